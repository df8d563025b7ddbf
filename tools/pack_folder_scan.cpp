/*
 * Walks the folder to pack depth first, in sorted name order, and turns each regular file and
 * sub-folder into a PackEntry holding its disk path, its Shift-JIS archive path, its size and its
 * modification time as a FILETIME. Symbolic links are followed only when they end inside the real
 * folder and do not lead back to a folder on the current path; other special files are left out
 * with a note on stderr. Entries the archive cannot hold are refused: that clears the walk's flag,
 * but the walk goes on, so that one run reports every problem.
 */
#include "tools/pack_folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

namespace {

// State shared by the whole recursion: open holds the device and inode of each folder from the
// root down to the current one, pushed before a descent and popped after it.
struct FolderWalk {
  std::string realFolder;
  bool compress = true;
  std::vector<std::pair<dev_t, ino_t>> open;  // folders being walked: a link back to one loops
  std::vector<PackEntry>* entries = nullptr;
  bool ok = true;
};

// Unlike a bare ReportPackProblem, which only leaves an entry out, this fails the whole scan.
void Refuse(FolderWalk& walk, const std::string& what, const std::string& reason) {
  ReportPackProblem(what, reason);
  walk.ok = false;
}

// Seconds since 1970 as a FILETIME: 100-ns steps since 1601.
uint64_t FileTimeOf(const struct stat& info) {
  // Adds the seconds from 1601 to 1970, then scales to 100-ns steps: a time 0.5 s after 1970
  // becomes 11644473600 * 10^7 + 5000000.
  const uint64_t seconds = static_cast<uint64_t>(info.st_mtim.tv_sec) + 11644473600ull;
  return seconds * 10000000ull + static_cast<uint64_t>(info.st_mtim.tv_nsec) / 100;
}

// Why a UTF-8 name has no Shift-JIS form: its first character without one, or its first byte
// that is no UTF-8.
std::string WhyNoSjis(const std::string& name) {
  char text[96];
  for (size_t i = 0; i < name.size();) {
    const unsigned char lead = static_cast<unsigned char>(name[i]);
    // A continuation byte (0x80 to 0xBF) as lead gives 0, which counts as not UTF-8; lead 0xE3,
    // for example, gives 3.
    const size_t length = lead < 0x80    ? 1
                          : lead >= 0xF0 ? 4
                          : lead >= 0xE0 ? 3
                          : lead >= 0xC0 ? 2
                                         : 0;
    bool utf8 = length != 0 && i + length <= name.size();
    // Drops the lead's length bits: for length 3, 0x7F >> 3 = 0x0F keeps its low four bits, and
    // each continuation byte then adds six more.
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; utf8 && k < length; ++k) {
      const unsigned char c = static_cast<unsigned char>(name[i + k]);
      utf8 = (c & 0xC0) == 0x80;
      code = (code << 6) | (c & 0x3F);
    }
    if (!utf8) {
      std::snprintf(text, sizeof text, "the name is not UTF-8 (byte 0x%02X)", lead);
      return text;
    }
    std::string sjis;
    // Each character is converted on its own, so that the message names the first one that fails.
    if (!Utf8ToArchiveName(name.substr(i, length), &sjis)) {
      std::snprintf(text, sizeof text, "the name has a character Shift-JIS cannot write: U+%04X",
                    static_cast<unsigned>(code));
      return std::string(text) + " (" + name.substr(i, length) + ")";
    }
    i += length;
  }
  // Reached when every character converts on its own.
  return "the name has no Shift-JIS form";
}

void WalkFolder(FolderWalk& walk, const std::string& diskPath, const std::string& archivePath) {
  DIR* dir = opendir(diskPath.c_str());
  if (dir == nullptr) return Refuse(walk, diskPath, std::strerror(errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; errno cleared before each call tells the
  // two apart.
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.push_back(entry->d_name);
    errno = 0;
  }
  const int readError = errno;
  closedir(dir);
  if (readError != 0) return Refuse(walk, diskPath, std::strerror(readError));
  std::sort(names.begin(), names.end());  // the same folder packs into the same archive

  // The reader finds a file only among files and a folder only among folders: a name clashes
  // with one of the same kind.
  std::map<std::string, std::string> seen[2];
  for (const std::string& name : names) {
    const std::string path = diskPath + "/" + name;
    struct stat info;
    // lstat, so that a link is seen as a link and not as its target.
    if (lstat(path.c_str(), &info) != 0) {
      Refuse(walk, path, std::strerror(errno));
      continue;
    }
    if (S_ISLNK(info.st_mode)) {
      char target[PATH_MAX];
      // A dangling or unresolvable link is only left out; it does not fail the scan.
      if (realpath(path.c_str(), target) == nullptr) {
        ReportPackProblem(path, std::string("symbolic link left out: ") + std::strerror(errno));
        continue;
      }
      if (!PathIsWithin(target, walk.realFolder)) {
        ReportPackProblem(
            path, std::string("symbolic link left out: it leads outside the folder, to ") + target);
        continue;
      }
      // The target's stat replaces the link's, so the entry takes the target's kind, size and
      // time.
      if (stat(target, &info) != 0) {
        ReportPackProblem(path, std::string("symbolic link left out: ") + std::strerror(errno));
        continue;
      }
      // Only folders on the current path are checked: a link to one of them would recurse without
      // end.
      if (S_ISDIR(info.st_mode) &&
          std::find(walk.open.begin(), walk.open.end(), std::make_pair(info.st_dev, info.st_ino)) !=
              walk.open.end()) {
        ReportPackProblem(path, std::string("symbolic link left out: it loops back to ") + target);
        continue;
      }
    }
    const bool folder = S_ISDIR(info.st_mode);
    if (!folder && !S_ISREG(info.st_mode)) {
      ReportPackProblem(path, "left out: neither a regular file nor a folder");
      continue;
    }
    if (name.find('\\') != std::string::npos) {
      Refuse(walk, path, "the archive cannot hold a name with '\\': it reads it as a separator");
      continue;
    }
    std::string sjis;
    if (!Utf8ToArchiveName(name, &sjis)) {
      Refuse(walk, path, WhyNoSjis(name));
      continue;
    }
    // Indexed by the bool: [0] for files, [1] for folders. In sorted order the first name keeps
    // its place and a later clashing one is refused.
    auto [clash, fresh] = seen[folder].emplace(ArchiveNameKey(sjis), name);
    if (!fresh) {
      const std::string other = diskPath + "/" + clash->second;
      // Names equal but for ASCII letter case get the case message; any other clash is in the
      // Shift-JIS forms.
      Refuse(walk, path,
             strcasecmp(name.c_str(), clash->second.c_str()) == 0
                 ? "its name differs from " + other +
                       " only in letter case, which the archive's lookups ignore"
                 : "its name becomes the same Shift-JIS as " + other +
                       "'s: the archive cannot tell them apart");
      continue;
    }
    if (!folder) {
      // Opened and closed at once, so that an unreadable file fails the scan rather than the pack
      // half-way.
      const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (file < 0) {
        Refuse(walk, path, std::strerror(errno));
        continue;
      }
      close(file);
      if (!FitsArchiveLimit(static_cast<uint64_t>(info.st_size))) {
        Refuse(walk, path,
               std::to_string(info.st_size) + " bytes, over the archive format's limit of " +
                   std::to_string(kArchiveSizeLimit) + " bytes (2 GiB)");
        continue;
      }
    }
    PackEntry entry;
    entry.diskPath = path;
    // Joined from the root's empty prefix: file a in folder b becomes "b/a".
    entry.item.path = archivePath.empty() ? sjis : archivePath + "/" + sjis;
    entry.item.folder = folder;
    entry.item.compress = !folder && walk.compress;
    entry.item.created = entry.item.lastWritten = FileTimeOf(info);
    // A folder's size 0 adds nothing to the bytes to read.
    entry.size = folder ? 0 : static_cast<uint64_t>(info.st_size);
    walk.entries->push_back(entry);
    // Pushed before the descent, so that a link inside leading back here counts as a loop.
    if (folder) {
      walk.open.emplace_back(info.st_dev, info.st_ino);
      WalkFolder(walk, path, entry.item.path);
      walk.open.pop_back();
    }
  }
}

}  // namespace

void ReportPackProblem(const std::string& what, const std::string& reason) {
  // An empty name quoted, as coreutils do, so that it shows.
  std::fprintf(stderr, "pack_archive: %s: %s\n", what.empty() ? "''" : what.c_str(),
               reason.c_str());
}

// A prefix match on a component boundary: "/data" holds "/data" and "/data/x" but not "/database";
// "/" holds every path.
bool PathIsWithin(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

bool ScanPackFolder(const std::string& folder, const std::string& realFolder,
                    const struct stat& folderInfo, bool compress, std::vector<PackEntry>* entries) {
  FolderWalk walk;
  walk.realFolder = realFolder;
  walk.compress = compress;
  walk.entries = entries;
  // The root's identity is seeded, so that a link back to the packed folder itself counts as a
  // loop.
  walk.open.emplace_back(folderInfo.st_dev, folderInfo.st_ino);
  // Walks the folder as given, so that messages show paths as typed; realFolder serves only the
  // link checks.
  WalkFolder(walk, folder, "");
  return walk.ok;
}
