#include "archive/archive_lookup.h"

#include <cstring>

#include "archive/lz_decode.h"
#include "host/sjis.h"

namespace {

// Separators are sought outside double-byte characters; a lead byte right
// before the terminating NUL does not take the NUL with it.
bool HoldsSeparator(const char* path) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p != 0; ++p) {
    if (IsPathSeparator(*p)) return true;
    if (IsSjisLeadByte(*p) && p[1] != 0) ++p;
  }
  return false;
}

// The record at offset in the folder table, or null when it does not lie wholly
// inside the directory block (a damaged archive).
FolderRecord* FolderAt(const ArchiveObject* archive, uint32_t offset) {
  const uint64_t at = uint64_t{archive->header.folderTableOffset} + offset;
  if (at + sizeof(FolderRecord) > archive->header.directorySize) return nullptr;
  return reinterpret_cast<FolderRecord*>(archive->directory + at);
}

bool NameMatches(const ArchiveObject* archive, const FileEntry* entry, const SearchKey* key) {
  const uint32_t size = archive->header.directorySize;
  if (uint64_t{entry->nameOffset} + sizeof(NameRecord) > size) return false;
  const uint8_t* at = archive->nameTable + entry->nameOffset;
  const NameRecord* name = reinterpret_cast<const NameRecord*>(at);
  if (name->keyLength != key->length || name->checkValue != key->checkValue) return false;
  const uint64_t keyBytes = uint64_t{name->keyLength} * 4;
  // A length of 0 is no name at all; it also keeps too long a component from matching.
  if (keyBytes == 0 || uint64_t{entry->nameOffset} + sizeof(NameRecord) + keyBytes > size)
    return false;
  return std::memcmp(at + sizeof(NameRecord), key->bytes, keyBytes) == 0;
}

// The first entry of the current folder whose kind and name match, or null. Only
// entries lying wholly inside the directory block are looked at.
FileEntry* MatchInCurrentFolder(const ArchiveObject* archive, const SearchKey* key, bool folder) {
  const FolderRecord* current = archive->currentFolder;
  const int32_t count = static_cast<int32_t>(current->entryCount);
  if (count <= 0) return nullptr;
  const uint32_t entrySize = FileEntrySize(archive->header.version);
  const uint64_t first = uint64_t{archive->header.fileTableOffset} + current->firstEntryOffset;
  const uint64_t size = archive->header.directorySize;
  if (first >= size) return nullptr;
  uint64_t fitting = (size - first) / entrySize;
  if (fitting > static_cast<uint64_t>(count)) fitting = static_cast<uint64_t>(count);
  for (uint64_t i = 0; i < fitting; ++i) {
    FileEntry* entry = reinterpret_cast<FileEntry*>(archive->directory + first + i * entrySize);
    if (((entry->attributes & kFolderAttribute) != 0) != folder) continue;
    if (NameMatches(archive, entry, key)) return entry;
  }
  return nullptr;
}

// A file whose data does not lie inside the archive is treated as missing, so
// no later read can leave the file or the image.
bool FileDataFits(const ArchiveObject* archive, const FileEntry* entry) {
  const uint64_t start = uint64_t{archive->header.dataOffset} + entry->dataOffset;
  if (entry->dataSize > 0x7FFFFFFF) return false;
  uint64_t stored = entry->dataSize;
  if (IsCompressedEntry(archive, entry)) {
    stored = entry->storedSize;
    if (stored < kLzStreamHeaderSize) return false;
  }
  return start + stored <= archive->archiveSize;
}

void CopyKey(SearchKey* to, const SearchKey* from) {
  if (to == nullptr) return;
  std::memcpy(to->bytes, from->bytes, size_t{from->length} * 4);
  to->checkValue = from->checkValue;
  to->length = from->length;
}

bool AtLastComponent(const char* place) {
  return place[0] == 0 || (IsPathSeparator(static_cast<unsigned char>(place[0])) && place[1] == 0);
}

enum class Walk { kFolder, kMissingLast, kMissingEarlier };

// Walks path component by component from the current folder.
Walk WalkPath(ArchiveObject* archive, const char* path, unsigned char restore, SearchKey* keyOut) {
  WaitForArchiveLoad(archive);
  if (std::strcmp(path, ".") == 0) return Walk::kFolder;
  if (std::strcmp(path, "\\") == 0 || std::strcmp(path, "/") == 0) {
    archive->currentFolder = reinterpret_cast<FolderRecord*>(archive->folderTable);
    return Walk::kFolder;
  }
  if (std::strcmp(path, "..") == 0) {
    const uint32_t parent = archive->currentFolder->parentOffset;
    FolderRecord* record = parent == kNoParentFolder ? nullptr : FolderAt(archive, parent);
    if (record == nullptr) return Walk::kMissingLast;
    archive->currentFolder = record;
    return Walk::kFolder;
  }
  FolderRecord* const start = archive->currentFolder;
  SearchKey key;
  if (!HoldsSeparator(path)) {
    BuildSearchKey(&key, path, nullptr);
    CopyKey(keyOut, &key);
    return EnterSubFolder(archive, &key) == 0 ? Walk::kFolder : Walk::kMissingLast;
  }
  const char* place = path;
  for (;;) {
    int n = 0;
    BuildSearchKey(&key, place, &n);
    place += n;
    if (n == 0) {
      // An empty component (a leading or doubled separator) goes back to the root.
      archive->currentFolder = reinterpret_cast<FolderRecord*>(archive->folderTable);
    } else if (EnterSubFolder(archive, &key) != 0) {
      if (restore == 1) archive->currentFolder = start;
      CopyKey(keyOut, &key);
      return AtLastComponent(place) ? Walk::kMissingLast : Walk::kMissingEarlier;
    }
    if (AtLastComponent(place)) {
      CopyKey(keyOut, &key);
      return Walk::kFolder;
    }
    ++place;  // the one separator
  }
}

}  // namespace

int BuildSearchKey(SearchKey* key, const char* name, int* count) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
  uint32_t n = 0;
  uint32_t sum = 0;
  auto store = [&](unsigned char c) {
    if (n < kSearchKeyBytes) key->bytes[n] = c;
    sum += c;
    ++n;
  };
  while (*p != 0 && !IsPathSeparator(*p)) {
    if (IsSjisLeadByte(*p) && p[1] != 0) {
      store(p[0]);
      store(p[1]);
      p += 2;
    } else {
      store(*p >= 'a' && *p <= 'z' ? static_cast<unsigned char>(*p - 0x20) : *p);
      ++p;
    }
  }
  if (count != nullptr) *count = static_cast<int>(n);
  if (n >= kSearchKeyBytes) {
    key->checkValue = 0;
    key->length = 0;
    return 0;
  }
  const uint32_t length = (n + 4) / 4;
  std::memset(key->bytes + n, 0, length * 4 - n);
  key->checkValue = static_cast<uint16_t>(sum);
  key->length = static_cast<uint16_t>(length);
  return 0;
}

int EnterSubFolder(ArchiveObject* archive, const SearchKey* key) {
  WaitForArchiveLoad(archive);
  const FileEntry* entry = MatchInCurrentFolder(archive, key, true);
  if (entry == nullptr) return -1;
  FolderRecord* folder = FolderAt(archive, entry->dataOffset);
  if (folder == nullptr) return -1;
  archive->currentFolder = folder;
  return 0;
}

int ChangeArchiveFolder(ArchiveObject* archive, const char* path, unsigned char restore,
                        SearchKey* keyOut) {
  return WalkPath(archive, path, restore, keyOut) == Walk::kFolder ? 0 : -1;
}

FileEntry* FindFileEntry(ArchiveObject* archive, const char* path) {
  FolderRecord* const remembered = archive->currentFolder;
  SearchKey key;
  if (HoldsSeparator(path)) {
    if (WalkPath(archive, path, 0, &key) != Walk::kMissingLast) {
      archive->currentFolder = remembered;
      return nullptr;
    }
  } else {
    BuildSearchKey(&key, path, nullptr);
  }
  FileEntry* entry = MatchInCurrentFolder(archive, &key, false);
  archive->currentFolder = remembered;
  if (entry == nullptr || !FileDataFits(archive, entry)) return nullptr;
  return entry;
}

int GetEntryLocation(ArchiveObject* archive, const char* path, uint32_t* position, uint32_t* size) {
  WaitForArchiveLoad(archive);
  const FileEntry* entry = FindFileEntry(archive, path);
  if (entry == nullptr) return -1;
  if (position != nullptr) *position = archive->header.dataOffset + entry->dataOffset;
  if (size != nullptr) *size = entry->dataSize;
  return 0;
}

int IsCompressedEntry(const ArchiveObject* archive, const FileEntry* entry) {
  // Entries below version 2 are 40 bytes long: their storedSize field is not there to read.
  return archive->header.version >= 2 && entry->storedSize != kStoredUncompressed ? 1 : 0;
}
