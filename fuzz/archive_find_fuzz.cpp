// The folder search's matcher and split on arbitrary bytes, and searches over an
// arbitrary archive image: every name listed with '*' in every folder reached. Nothing
// may be read or written outside the image or a buffer, the archive's current folder
// is where it was after every search, and the close gives the image its bytes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_find.h"

namespace {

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
  if (result != 0 && result != -1) std::abort();
  if (MatchWildcard(text.get(), "*") != 0) std::abort();
  if (!HoldsWildcard(pattern.get()) && MatchWildcard(pattern.get(), pattern.get()) != 0)
    std::abort();

  for (const char* path : {pattern.get(), text.get()}) {
    char name[kSearchTextBytes], folder[kSearchTextBytes];
    const size_t length = std::strlen(path);
    if (SplitPath(path, name, folder) == 0) {
      const size_t nameLength = std::strlen(name), folderLength = std::strlen(folder);
      // The name is the path's tail, the folder its head; at most one separator between.
      if (nameLength > length || std::memcmp(path + length - nameLength, name, nameLength) != 0)
        std::abort();
      if (folderLength > length || std::memcmp(path, folder, folderLength) != 0) std::abort();
      if (length != folderLength + nameLength && length != folderLength + nameLength + 1)
        std::abort();
    } else if (name[0] != 0 || folder[0] != 0 || length < kSearchTextBytes) {
      std::abort();
    }
  }
}

struct Walker {
  ArchiveObject* archive;
  int budget = 400;  // hits over the whole run: a damaged archive may nest without end

  // Lists folder (a path inside the archive ending in a separator, or empty) with '*',
  // checks a second listing without records against it, and enters every sub-folder.
  void Walk(const std::string& folder, int depth) {
    if (depth > 5 || budget <= 0) return;
    FolderRecord* const before = archive->currentFolder;
    const std::string pattern = folder + "*";
    FindRecord record;
    std::vector<FindRecord> hits;
    const int search = ArchiveSearchFirst(archive, pattern.c_str(), &record);
    if (archive->currentFolder != before) std::abort();
    if (search == -1) return;
    const int count = ArchiveSearchFirst(archive, pattern.c_str(), nullptr);
    if (count == -1) std::abort();
    int counted = 1;
    do {
      if (std::memchr(record.name, 0, sizeof record.name) == nullptr) std::abort();
      if (record.sizeHigh != 0 || (record.isFolder != 0 && record.isFolder != 1)) std::abort();
      hits.push_back(record);
      --budget;
    } while (budget > 0 && ArchiveSearchNext(search, &record) == 0);
    while (counted < static_cast<int>(hits.size()) && ArchiveSearchNext(count, nullptr) == 0)
      ++counted;
    if (counted != static_cast<int>(hits.size())) std::abort();
    if (ArchiveSearchClose(search) != 0 || ArchiveSearchClose(count) != 0) std::abort();
    if (ArchiveSearchNext(search, &record) != -1) std::abort();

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  MatchAndSplit(data, size);

  std::unique_ptr<uint8_t[]> image(new uint8_t[size + (size == 0)]);
  if (size > 0) std::memcpy(image.get(), data, size);
  ArchiveObject archive;
  ClearArchiveObject(&archive);
  if (OpenArchiveImage(&archive, image.get(), static_cast<uint32_t>(size)) == 0) {
    Walker walker{&archive};
    walker.Walk("", 0);
    for (const char* path : {"..\\*", "\\*", "?", "*\\*", ""}) {
      const int search = ArchiveSearchFirst(&archive, path, nullptr);
      if (search != -1) ArchiveSearchClose(search);
    }
    CloseArchive(&archive);
  }
  if (size > 0 && std::memcmp(image.get(), data, size) != 0) std::abort();
  return 0;
}
