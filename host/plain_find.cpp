// Folder listing with '*' and '?' patterns. A search takes its snapshot of the folder
// at the first call, sorted by name as the Windows file system lists it, and hands out
// one hit per call; names without a Shift-JIS form cannot be named by a caller, so
// they are left out.
#include "host/plain_find.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/path_map.h"
#include "host/sjis.h"

namespace {

constexpr long long kTicksPerSecond = 10000000;
constexpr long long kSecondsFrom1601To1970 = 11644473600LL;

struct Search {
  std::vector<FindRecord> hits;
  size_t next = 0;
};

std::mutex searchesMutex;
std::vector<std::unique_ptr<Search>> searches;  // the handle is the index

// One character of a Shift-JIS text: a double-byte character as one unit, ASCII
// letters folded to lower case.
std::vector<unsigned> Characters(const std::string& text) {
  std::vector<unsigned> characters;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsSjisLeadByte(c) && i + 1 < text.size()) {
      characters.push_back(c << 8 | static_cast<unsigned char>(text[++i]));
    } else {
      characters.push_back(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
  }
  return characters;
}

// '*' takes any run of characters, '?' any one; on a mismatch the last '*' takes
// one character more.
bool MatchesPattern(const std::string& name, const std::string& pattern) {
  std::vector<unsigned> text = Characters(name), wild = Characters(pattern);
  size_t t = 0, w = 0, starW = std::string::npos, starT = 0;
  while (t < text.size()) {
    if (w < wild.size() && (wild[w] == '?' || wild[w] == text[t])) {
      ++t;
      ++w;
    } else if (w < wild.size() && wild[w] == '*') {
      starW = w++;
      starT = t;
    } else if (starW != std::string::npos) {
      w = starW + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (w < wild.size() && wild[w] == '*') ++w;
  return w == wild.size();
}

uint64_t ToFileTime(const struct statx_timestamp& time) {
  long long seconds = time.tv_sec + kSecondsFrom1601To1970;
  if (seconds < 0) return 0;
  return static_cast<uint64_t>(seconds) * kTicksPerSecond + time.tv_nsec / 100;
}

// Fills record from the file at path; false when it cannot be examined.
bool Describe(const std::string& path, const std::string& sjisName, FindRecord* record) {
  struct statx info;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0 &&
      statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) !=
          0) {
    return false;
  }
  *record = FindRecord{};
  std::memcpy(record->name, sjisName.c_str(), sjisName.size() + 1);
  record->isFolder = S_ISDIR(info.stx_mode) ? 1 : 0;
  uint64_t size = record->isFolder ? 0 : info.stx_size;  // folders have no size of their own
  record->sizeLow = static_cast<uint32_t>(size);
  record->sizeHigh = static_cast<uint32_t>(size >> 32);
  // Without a birth time from the file system, the last write is the best stand-in.
  const struct statx_timestamp& born =
      (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
  FileTimeToDateTime(ToFileTime(born), &record->created);
  FileTimeToDateTime(ToFileTime(info.stx_mtime), &record->lastWritten);
  return true;
}

bool ComesBefore(const FindRecord& a, const FindRecord& b) {
  std::vector<unsigned> x = Characters(a.name), y = Characters(b.name);
  if (x != y) return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
  return std::strcmp(a.name, b.name) < 0;
}

// The hits of pattern in folder (Linux path), in listing order; a drive's root has no "." or "..".
std::vector<FindRecord> ListFolder(const std::string& folder, bool driveRoot,
                                   const std::string& pattern) {
  std::vector<FindRecord> hits;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return hits;
  std::string prefix = folder == "/" ? "/" : folder + "/";
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // A backslash in a Linux name would read as a separator on the way back.
    if (std::strchr(entry->d_name, '\\') != nullptr) continue;
    std::string sjis;
    if (!Utf8ToSjis(entry->d_name, &sjis) || sjis.size() >= sizeof(FindRecord::name)) continue;
    if (!MatchesPattern(sjis, pattern)) continue;
    FindRecord record;
    if (Describe(prefix + entry->d_name, sjis, &record)) hits.push_back(record);
  }
  closedir(dir);
  std::sort(hits.begin(), hits.end(), ComesBefore);

  if (!driveRoot) {
    std::vector<FindRecord> dots;
    for (const char* name : {".", ".."}) {
      FindRecord record;
      if (MatchesPattern(name, pattern) && Describe(prefix + name, name, &record)) {
        dots.push_back(record);
      }
    }
    hits.insert(hits.begin(), dots.begin(), dots.end());
  }
  return hits;
}

Search* SearchOf(int handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= searches.size()) return nullptr;
  return searches[handle].get();
}

}  // namespace

int PlainFindFirst(const char* path, FindRecord* record) {
  if (path == nullptr) return -1;
  // The pattern is what follows the last separator or drive colon.
  const size_t split = SjisNameStart(path);
  std::string folderPart(path, split), pattern(path + split);
  if (pattern.empty()) return -1;
  MappedPath folder;
  if (!MapWindowsPath(folderPart.empty() ? "." : folderPart.c_str(), &folder)) return -1;

  auto search = std::make_unique<Search>();
  search->hits = ListFolder(folder.linuxPath, folder.driveRoot, pattern);
  if (search->hits.empty()) return -1;
  if (record != nullptr) *record = search->hits[0];
  search->next = 1;

  std::lock_guard<std::mutex> lock(searchesMutex);
  auto freeSlot = std::find(searches.begin(), searches.end(), nullptr);
  if (freeSlot != searches.end()) {
    *freeSlot = std::move(search);
    return static_cast<int>(freeSlot - searches.begin());
  }
  searches.push_back(std::move(search));
  return static_cast<int>(searches.size() - 1);
}

int PlainFindNext(int handle, FindRecord* record) {
  std::lock_guard<std::mutex> lock(searchesMutex);
  Search* search = SearchOf(handle);
  if (search == nullptr || search->next >= search->hits.size()) return -1;
  if (record != nullptr) *record = search->hits[search->next];
  ++search->next;
  return 0;
}

int PlainFindClose(int handle) {
  std::lock_guard<std::mutex> lock(searchesMutex);
  if (SearchOf(handle) == nullptr) return -1;
  searches[handle].reset();
  return 0;
}
