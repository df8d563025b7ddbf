// The folder search's matcher and split on arbitrary bytes, and searches over an
// arbitrary archive image: every name listed with '*' in every folder reached. The same
// bytes are also an archive file that discovery finds, searched through the file
// functions' folder search as the kit's slots 10 to 12 reach it, with patterns from the
// names found and from the input. Nothing may be read or written outside the image or a
// buffer, the archive's current folder is where it was after every search, the close
// gives the image its bytes back, and no search, archive or block outlives the input.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_find.h"
#include "archive/archive_table.h"
#include "host/memory.h"

namespace {

constexpr size_t kFoldersSearchedOnDisk = 6;  // each search builds a full path and looks it up
constexpr size_t kLongestInputPattern = 32;
constexpr int kListedAtMost = 400;  // hits of one walk: a damaged archive may loop or nest

// The archive file F.DXA in a folder of this run's own inside the current directory, so
// that "...\F\pattern" is searched inside it. Kept open and rewritten in place for each
// input; removed at exit, and before a finding stops the run.
struct DiskArchive {
  std::string folder;      // Linux path of the run's folder
  std::string file;        // Linux path of F.DXA
  std::string searchRoot;  // how the kit names the folder F stands for, with a separator
  int fd = -1;
};

DiskArchive disk;

void RemoveDiskArchive() {
  if (disk.fd < 0) return;
  close(disk.fd);
  disk.fd = -1;
  unlink(disk.file.c_str());
  rmdir(disk.folder.c_str());
}

[[noreturn]] void Fail() {
  RemoveDiskArchive();
  std::abort();
}

void Check(bool ok) {
  if (!ok) Fail();
}

// A run stopped by a signal or a sanitizer exits without its exit handlers: the folders of
// runs that are no longer alive go when the next run starts.
void RemoveFoldersOfEndedRuns() {
  DIR* here = opendir(".");
  if (here == nullptr) return;
  constexpr char kPrefix[] = "archive_find_fuzz-";
  while (const dirent* entry = readdir(here)) {
    if (std::strncmp(entry->d_name, kPrefix, sizeof kPrefix - 1) != 0) continue;
    const long pid = std::strtol(entry->d_name + sizeof kPrefix - 1, nullptr, 10);
    if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    const std::string folder = entry->d_name;
    unlink((folder + "/F.DXA").c_str());
    rmdir(folder.c_str());
  }
  closedir(here);
}

void CreateDiskArchive() {
  RemoveFoldersOfEndedRuns();
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return;
  disk.folder = std::string(cwd) + "/archive_find_fuzz-" + std::to_string(getpid());
  disk.file = disk.folder + "/F.DXA";
  disk.searchRoot = "Z:" + disk.folder + "/F\\";
  // Full paths hold 255 bytes: leave room for the folders and patterns searched.
  if (disk.searchRoot.size() > 150) {
    std::fprintf(stderr, "archive_find_fuzz: current directory too deep, no searches on disk\n");
    return;
  }
  if (mkdir(disk.folder.c_str(), 0700) != 0) return;
  disk.fd = open(disk.file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (disk.fd < 0) {
    rmdir(disk.folder.c_str());
    return;
  }
  std::atexit(RemoveDiskArchive);
}

bool WriteDiskArchive(const uint8_t* data, size_t size) {
  if (disk.fd < 0) return false;
  if (size > 0 && pwrite(disk.fd, data, size, 0) != static_cast<ssize_t>(size)) return false;
  return ftruncate(disk.fd, static_cast<off_t>(size)) == 0;
}

// A text in a heap block of its own length plus the NUL, so that a read past the NUL
// leaves the block.
std::unique_ptr<char[]> Exact(const uint8_t* bytes, size_t size) {
  std::unique_ptr<char[]> text(new char[size + 1]);
  if (size > 0) std::memcpy(text.get(), bytes, size);
  text[size] = 0;
  return text;
}

bool HoldsWildcard(const char* text) {
  return std::strchr(text, '*') != nullptr || std::strchr(text, '?') != nullptr;
}

// Pattern, then text, each up to the next NUL of the input.
void MatchAndSplit(const uint8_t* data, size_t size) {
  const uint8_t* cut = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t patternSize = cut == nullptr ? size : static_cast<size_t>(cut - data);
  const uint8_t* rest = cut == nullptr ? data + size : cut + 1;
  const size_t restSize = static_cast<size_t>(data + size - rest);
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(rest, 0, restSize));
  const size_t textSize = end == nullptr ? restSize : static_cast<size_t>(end - rest);
  std::unique_ptr<char[]> pattern = Exact(data, patternSize);
  std::unique_ptr<char[]> text = Exact(rest, textSize);

  const int result = MatchWildcard(text.get(), pattern.get());
  if (result != 0 && result != -1) Fail();
  if (MatchWildcard(text.get(), "*") != 0) Fail();
  if (!HoldsWildcard(pattern.get()) && MatchWildcard(pattern.get(), pattern.get()) != 0) Fail();

  for (const char* path : {pattern.get(), text.get()}) {
    char name[kSearchTextBytes], folder[kSearchTextBytes];
    const size_t length = std::strlen(path);
    if (SplitPath(path, name, folder) == 0) {
      const size_t nameLength = std::strlen(name), folderLength = std::strlen(folder);
      // The name is the path's tail, the folder its head; at most one separator between.
      if (nameLength > length || std::memcmp(path + length - nameLength, name, nameLength) != 0)
        Fail();
      if (folderLength > length || std::memcmp(path, folder, folderLength) != 0) Fail();
      if (length != folderLength + nameLength && length != folderLength + nameLength + 1) Fail();
    } else if (name[0] != 0 || folder[0] != 0 || length < kSearchTextBytes) {
      Fail();
    }
  }
}

struct Walker {
  ArchiveObject* archive = nullptr;
  int budget = kListedAtMost;           // hits over the whole run
  std::vector<std::string> folders;     // every folder listed, in the order reached
  std::vector<std::string> firstNames;  // the first name listed in each of them
  std::vector<std::string> rootNames;

  // Lists folder (a path inside the archive ending in a separator, or empty) with '*',
  // checks a second listing without records against it, and enters every sub-folder.
  void Walk(const std::string& folder, int depth) {
    if (depth > 5 || budget <= 0) return;
    FolderRecord* const before = archive->currentFolder;
    const std::string pattern = folder + "*";
    FindRecord record;
    std::vector<FindRecord> hits;
    const int search = ArchiveSearchFirst(archive, pattern.c_str(), &record);
    if (archive->currentFolder != before) Fail();
    if (search == -1) return;
    const int count = ArchiveSearchFirst(archive, pattern.c_str(), nullptr);
    if (count == -1) Fail();
    int counted = 1;
    do {
      if (std::memchr(record.name, 0, sizeof record.name) == nullptr) Fail();
      if (record.sizeHigh != 0 || (record.isFolder != 0 && record.isFolder != 1)) Fail();
      hits.push_back(record);
      --budget;
    } while (budget > 0 && ArchiveSearchNext(search, &record) == 0);
    while (counted < static_cast<int>(hits.size()) && ArchiveSearchNext(count, nullptr) == 0)
      ++counted;
    if (counted != static_cast<int>(hits.size())) Fail();
    if (ArchiveSearchClose(search) != 0 || ArchiveSearchClose(count) != 0) Fail();
    if (ArchiveSearchNext(search, &record) != -1) Fail();
    folders.push_back(folder);
    firstNames.push_back(hits.front().name);
    if (folder.empty())
      for (const FindRecord& hit : hits) rootNames.push_back(hit.name);

    const std::string dotted = folder + "*.*";
    const int other = ArchiveSearchFirst(archive, dotted.c_str(), &record);
    if (other != -1) ArchiveSearchClose(other);

    for (const FindRecord& hit : hits) {
      if (hit.isFolder != 1 || std::strcmp(hit.name, ".") == 0 || std::strcmp(hit.name, "..") == 0)
        continue;
      Walk(folder + hit.name + "\\", depth + 1);
    }
  }
};

// The input's last run of bytes without a NUL, as a pattern of its own.
std::string PatternFromInput(const uint8_t* data, size_t size) {
  size_t start = size;
  while (start > 0 && data[start - 1] != 0 && size - start < kLongestInputPattern) --start;
  return std::string(reinterpret_cast<const char*>(data + start), size - start);
}

// One search through the file functions' folder search: every hit well formed, the walk
// ended by -1, the handle refused once closed. The names found, in order.
std::vector<std::string> FindOnDisk(const std::string& pattern, bool withRecord) {
  std::vector<std::string> names;
  FindRecord record;
  FindRecord* const out = withRecord ? &record : nullptr;
  const FindHandle find = ArchiveFindFirst(pattern.c_str(), out);
  if (find == -1) return names;
  Check(FindStateOf(find) != nullptr);
  int budget = kListedAtMost;
  do {
    if (withRecord) {
      Check(std::memchr(record.name, 0, sizeof record.name) != nullptr);
      Check(record.isFolder == 0 || record.isFolder == 1);
      names.push_back(record.name);
    } else {
      names.emplace_back();
    }
  } while (--budget > 0 && ArchiveFindNext(find, out) == 0);
  Check(ArchiveFindClose(find) == 0);
  Check(ArchiveFindClose(find) == -1);
  Check(ArchiveFindNext(find, out) == -1);
  return names;
}

// The archive file searched through discovery: the root listed with '*' gives what the
// image gave, with and without records; the other folders and patterns keep the forms.
void SearchDiskArchive(const Walker* walker, const std::string& inputPattern) {
  const std::string root = disk.searchRoot;
  const std::vector<std::string> listed = FindOnDisk(root + "*", true);
  if (walker == nullptr) {
    Check(listed.empty());
    return;
  }
  Check(listed == walker->rootNames);
  Check(FindOnDisk(root + "*", false).size() == listed.size());
  for (size_t i = 0; i < walker->folders.size() && i < kFoldersSearchedOnDisk; ++i) {
    // The folder's first name with its first byte left open, and that byte alone with '*'.
    const std::string& name = walker->firstNames[i];
    const std::string patterns[] = {name.empty() ? "?" : "?" + name.substr(1),
                                    name.substr(0, 1) + "*", inputPattern, "*.*"};
    for (const std::string& pattern : patterns)
      FindOnDisk(root + walker->folders[i] + pattern, true);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const bool diskCreated = (CreateDiskArchive(), true);
  (void)diskCreated;
  MatchAndSplit(data, size);

  const long long live = KitLiveBlocks();
  // Opening the archive file starts its reader thread and costs ten times the rest of a
  // run: one input in four (by its last byte) is also searched on disk. The seeds named
  // *_on_disk are the archive seeds with a last byte that makes them so.
  const bool onDisk = size > 0 && (data[size - 1] & 3) == 0 && WriteDiskArchive(data, size);
  std::unique_ptr<uint8_t[]> image(new uint8_t[size + (size == 0)]);
  if (size > 0) std::memcpy(image.get(), data, size);
  ArchiveObject archive;
  ClearArchiveObject(&archive);
  if (OpenArchiveImage(&archive, image.get(), static_cast<uint32_t>(size)) == 0) {
    Walker walker;
    walker.archive = &archive;
    walker.Walk("", 0);
    for (const char* path : {"..\\*", "\\*", "?", "*\\*", ""}) {
      const int search = ArchiveSearchFirst(&archive, path, nullptr);
      if (search != -1) ArchiveSearchClose(search);
    }
    if (onDisk) SearchDiskArchive(&walker, PatternFromInput(data, size));
    CloseArchive(&archive);
  } else if (onDisk) {
    SearchDiskArchive(nullptr, PatternFromInput(data, size));
  }
  if (size > 0 && std::memcmp(image.get(), data, size) != 0) Fail();
  // The next input is another file under the same path: nothing may be revived from here.
  ReleaseUnusedArchives();
  Check(OpenArchiveCount() == 0);
  Check(KitLiveBlocks() == live);
  return 0;
}
