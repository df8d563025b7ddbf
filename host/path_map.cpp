// Windows-style Shift-JIS paths onto the Linux file system: drive Z: is the Linux root.
#include "host/path_map.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/sjis.h"

namespace {

bool IsSeparator(unsigned char c) {
  return c == '\\' || c == '/';
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool EqualIgnoringAsciiCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
    if (x == 0) return true;
  }
}

// The current directory as a list of components (UTF-8).
bool CurrentDirectoryComponents(std::vector<std::string>* parts) {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return false;
    buffer.resize(buffer.size() * 2);
  }
  const char* p = buffer.data();
  while (*p != 0) {
    while (*p == '/') ++p;
    const char* end = std::strchr(p, '/');
    if (end == nullptr) end = p + std::strlen(p);
    if (end > p) parts->emplace_back(p, end);
    p = end;
  }
  return true;
}

// Appends the Shift-JIS components of text to parts, resolving "." and ".." by name
// as Windows does (".." never climbs above the root). false on bytes that are no Shift-JIS.
bool AppendComponents(const unsigned char* text, std::vector<std::string>* parts) {
  const unsigned char* p = text;
  while (*p != 0) {
    const unsigned char* start = p;
    while (*p != 0 && !IsSeparator(*p)) {
      if (IsSjisLeadByte(*p)) {
        if (p[1] == 0) return false;
        ++p;
      }
      ++p;
    }
    std::string component(reinterpret_cast<const char*>(start), p - start);
    if (*p != 0) ++p;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!parts->empty()) parts->pop_back();
      continue;
    }
    std::string utf8;
    if (!SjisToUtf8(component, &utf8)) return false;
    parts->push_back(std::move(utf8));
  }
  return true;
}

// The name in folder that equals name without regard to ASCII case; the smallest
// such name when several do, so the answer does not depend on the directory order.
bool FindIgnoringCase(const std::string& folder, const std::string& name, std::string* found) {
  DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
  if (dir == nullptr) return false;
  bool any = false;
  while (dirent* entry = readdir(dir)) {
    if (!EqualIgnoringAsciiCase(entry->d_name, name.c_str())) continue;
    if (!any || std::strcmp(entry->d_name, found->c_str()) < 0) *found = entry->d_name;
    any = true;
  }
  closedir(dir);
  return any;
}

}  // namespace

bool MapWindowsPath(const char* sjisPath, std::string* linuxPath) {
  if (sjisPath == nullptr || sjisPath[0] == 0) return false;
  auto* p = reinterpret_cast<const unsigned char*>(sjisPath);
  bool relative = true;
  if (IsSeparator(p[0]) && IsSeparator(p[1])) return false;  // UNC: no such place on Linux
  if (p[1] == ':') {
    if (p[0] != 'Z' && p[0] != 'z') return false;  // only Z: exists
    p += 2;
    if (IsSeparator(*p)) {
      relative = false;
      ++p;
    }
  } else if (IsSeparator(p[0])) {
    relative = false;  // the root of the current drive, which is Z:
    ++p;
  }

  std::vector<std::string> parts;
  if (relative && !CurrentDirectoryComponents(&parts)) return false;
  if (!AppendComponents(p, &parts)) return false;

  std::string exact;
  for (const std::string& part : parts) exact += "/" + part;
  if (parts.empty() || Exists(exact)) {
    *linuxPath = parts.empty() ? "/" : exact;
    return true;
  }

  // Some component differs in case: walk the path and look each missing one up.
  std::string resolved;
  size_t i = 0;
  for (; i < parts.size(); ++i) {
    std::string candidate = resolved + "/" + parts[i];
    if (Exists(candidate)) {
      resolved = std::move(candidate);
      continue;
    }
    std::string found;
    if (!FindIgnoringCase(resolved, parts[i], &found)) break;
    resolved += "/" + found;
  }
  for (; i < parts.size(); ++i) resolved += "/" + parts[i];  // missing: kept as written
  *linuxPath = std::move(resolved);
  return true;
}

bool LinuxPathToWindows(const std::string& linuxPath, std::string* sjisPath) {
  if (linuxPath.empty() || linuxPath[0] != '/') return false;
  std::string result = "Z:";
  size_t position = 0;
  while (position < linuxPath.size()) {
    while (position < linuxPath.size() && linuxPath[position] == '/') ++position;
    if (position == linuxPath.size()) break;
    size_t end = linuxPath.find('/', position);
    if (end == std::string::npos) end = linuxPath.size();
    std::string component = linuxPath.substr(position, end - position);
    position = end;
    // A backslash inside a Linux name would read as a separator on the way back.
    if (component.find('\\') != std::string::npos) return false;
    std::string sjis;
    if (!Utf8ToSjis(component, &sjis)) return false;
    result += "\\" + sjis;
  }
  if (result.size() == 2) result += "\\";
  *sjisPath = std::move(result);
  return true;
}
