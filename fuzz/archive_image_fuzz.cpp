// OpenArchiveImage on arbitrary bytes, then lookups of every name the archive
// holds: nothing may be read or written outside the image, and the close must
// give the image back its bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace {

struct Walker {
  ArchiveObject* archive;
  int budget = 300;  // a damaged archive may loop; the harness bounds its own walk

  // The name stored after a NameRecord's key, or false when it is not wholly in the directory.
  bool NameOf(const FileEntry* entry, std::string* name) const {
    const uint64_t size = archive->header.directorySize;
    uint64_t at = entry->nameOffset;
    if (at + 4 > size) return false;
    uint16_t keyLength;
    std::memcpy(&keyLength, archive->directory + at, 2);
    at += 4 + uint64_t{keyLength} * 4;
    name->clear();
    for (; at < size && archive->directory[at] != 0 && name->size() < 300; ++at)
      name->push_back(static_cast<char>(archive->directory[at]));
    return at < size;
  }

  void Look(const std::string& path) {
    const FileEntry* entry = FindFileEntry(archive, path.c_str());
    uint32_t position = 0, size = 0;
    const int located = GetEntryLocation(archive, path.c_str(), &position, &size);
    if ((entry != nullptr) != (located == 0)) std::abort();
    if (entry != nullptr) {
      const uint8_t* image = static_cast<uint8_t*>(GetArchiveImage(archive));
      if (IsCompressedEntry(archive, entry)) {
        const uint32_t room = size < (1u << 16) ? size : (1u << 16);
        std::unique_ptr<uint8_t[]> out(new uint8_t[room + 1]);
        ArchiveLzDecodeChecked(image + position, entry->storedSize, out.get(), room);
      } else {
        volatile uint8_t sink = 0;
        for (uint32_t i = 0; i < size; i += 97) sink = sink ^ image[position + i];
        (void)sink;
      }
    }
    FolderRecord* before = archive->currentFolder;
    if (ChangeArchiveFolder(archive, path.c_str(), 1, nullptr) == 0) {
      ChangeArchiveFolder(archive, "..", 0, nullptr);
    }
    archive->currentFolder = before;
  }

  // Every entry of the folder at record, with paths built from the root.
  void Walk(const FolderRecord* folder, const std::string& prefix, int depth) {
    if (depth > 6) return;
    const uint32_t entrySize = FileEntrySize(archive->header.version);
    const uint64_t size = archive->header.directorySize;
    const int32_t count = static_cast<int32_t>(folder->entryCount);
    for (int32_t i = 0; i < count && budget > 0; ++i, --budget) {
      const uint64_t at = uint64_t{archive->header.fileTableOffset} + folder->firstEntryOffset +
                          uint64_t(i) * entrySize;
      if (at + entrySize > size) return;
      const FileEntry* entry = reinterpret_cast<const FileEntry*>(archive->directory + at);
      std::string name;
      if (!NameOf(entry, &name)) continue;
      const std::string path = prefix + name;
      Look(path);
      if (entry->attributes & kFolderAttribute) {
        const uint64_t record = uint64_t{archive->header.folderTableOffset} + entry->dataOffset;
        if (record + sizeof(FolderRecord) <= size)
          Walk(reinterpret_cast<const FolderRecord*>(archive->directory + record), path + "\\",
               depth + 1);
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 22)) return 0;
  std::vector<uint8_t> stored(data, data + size);
  std::unique_ptr<uint8_t[]> image(new uint8_t[size + (size == 0)]);
  if (size > 0) std::memcpy(image.get(), data, size);
  ArchiveObject archive;
  ClearArchiveObject(&archive);
  if (OpenArchiveImage(&archive, image.get(), static_cast<uint32_t>(size)) == 0) {
    Walker walker{&archive};
    walker.Walk(archive.currentFolder, "", 0);
    for (const char* path : {".", "..", "\\", "/", "", "a/b", "//x", "x/"}) walker.Look(path);
    CloseArchive(&archive);
  }
  if (size > 0 && std::memcmp(image.get(), stored.data(), size) != 0) std::abort();
  return 0;
}
