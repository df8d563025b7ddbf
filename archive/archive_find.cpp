// Folder search: the kit's slots 10 to 12 -> ArchiveFindFirst/Next/Close ->
// FindArchiveForPath, then ArchiveSearchFirst/Next/Close in the archive's folder
// tables, or the host's plain find where no archive stands for the path.
#include "archive/archive_find.h"

#include <cstddef>
#include <cstring>

#include "archive/archive_discovery.h"
#include "archive/archive_lookup.h"
#include "archive/archive_table.h"
#include "host/memory.h"
#include "host/sjis.h"

namespace {

// ---- Values that name open records ----------------------------------------------------------

constexpr unsigned kSlotBits = 9;  // 512 slots
constexpr unsigned kSlotMask = (1u << kSlotBits) - 1;
constexpr unsigned kGenerationMask = 0x7FFFu;  // bits 9 to 23
constexpr unsigned kTagMask = 0xFF000000u;

template <int Slots>
struct ValueTable {
  static_assert(Slots <= (1 << kSlotBits));
  void* records[Slots];
  uint16_t generations[Slots];
};

ValueTable<kArchiveSearchSlots> searches;
ValueTable<kFindStateSlots> findStates;

// Enters record in the lowest empty slot: its value, or -1 when the table is full.
template <int Slots>
int TakeSlot(ValueTable<Slots>* table, unsigned tag, void* record) {
  for (int slot = 0; slot < Slots; ++slot) {
    if (table->records[slot] != nullptr) continue;
    const unsigned generation = (table->generations[slot] + 1u) & kGenerationMask;
    table->generations[slot] = static_cast<uint16_t>(generation);
    table->records[slot] = record;
    return static_cast<int>(tag | generation << kSlotBits | static_cast<unsigned>(slot));
  }
  return -1;
}

// The slot that value names while its record is open, or -1.
template <int Slots>
int SlotOfValue(const ValueTable<Slots>* table, unsigned tag, int value) {
  const unsigned bits = static_cast<unsigned>(value);
  if ((bits & kTagMask) != tag) return -1;
  const unsigned slot = bits & kSlotMask;
  if (slot >= static_cast<unsigned>(Slots) || table->records[slot] == nullptr) return -1;
  if (((bits >> kSlotBits) & kGenerationMask) != table->generations[slot]) return -1;
  return static_cast<int>(slot);
}

// ---- Matching -------------------------------------------------------------------------------

// The wildcard match over texts of known length: no byte at or past either length is
// read, so a lead byte at the end of either text cannot take a terminator with it.
int MatchBytes(const unsigned char* text, size_t textLength, const unsigned char* pattern,
               size_t patternLength) {
  size_t t = 0, p = 0;
  bool first = true;
  for (;;) {
    const bool textEnded = t == textLength, patternEnded = p == patternLength;
    if (textEnded && patternEnded) return 0;
    if (textEnded || patternEnded) {
      // After a step the one that ended first decides against a match. An empty text
      // is matched only by asterisks: nothing else has a byte to take.
      if (!first || patternEnded) return -1;
      while (p < patternLength && pattern[p] == '*') ++p;
      return p == patternLength ? 0 : -1;
    }
    first = false;
    const unsigned char c = pattern[p];
    if (IsSjisLeadByte(c) && p + 1 < patternLength) {
      if (textLength - t < 2 || text[t] != c || text[t + 1] != pattern[p + 1]) return -1;
      t += 2;
      p += 2;
    } else if (c == '*') {
      while (p < patternLength && pattern[p] == '*') ++p;
      if (p == patternLength) return 0;
      // No backtracking: the run ends at the first occurrence of the byte after it.
      const void* found = std::memchr(text + t, pattern[p], textLength - t);
      if (found == nullptr) return -1;
      t = static_cast<size_t>(static_cast<const unsigned char*>(found) - text) + 1;
      ++p;
    } else if (c == '?') {
      ++t;
      ++p;
    } else {
      // A lead byte at the pattern's end stands for itself alone.
      if (text[t] != c) return -1;
      ++t;
      ++p;
    }
  }
}

// ---- Entries of a folder --------------------------------------------------------------------

// The folder's entries that lie wholly inside the directory block, from its first one:
// a damaged count or offset never leads a step outside the block.
int32_t EntriesInBlock(const ArchiveObject* archive, const FolderRecord* folder, uint64_t* first) {
  const int32_t count = static_cast<int32_t>(folder->entryCount);
  if (count <= 0) return 0;
  const uint64_t size = archive->header.directorySize;
  *first = uint64_t{archive->header.fileTableOffset} + folder->firstEntryOffset;
  if (*first >= size) return 0;
  const uint64_t fitting = (size - *first) / FileEntrySize(archive->header.version);
  return fitting < static_cast<uint64_t>(count) ? static_cast<int32_t>(fitting) : count;
}

struct EntryTexts {
  const unsigned char* key;  // the search key, upper-cased
  size_t keyLength;
  const char* name;  // the stored name
  size_t nameLength;
};

// The search key and stored name of an entry. False for a name record that does not lie
// inside the directory block, a key without its zero fill, or a stored name without a
// NUL within the record's 259 bytes: such an entry is passed over, as the plain find
// passes over a name that would not fit the record.
bool ReadEntryTexts(const ArchiveObject* archive, const FileEntry* entry, EntryTexts* texts) {
  const uint64_t size = archive->header.directorySize;
  const uint64_t at = entry->nameOffset;
  if (at + sizeof(NameRecord) > size) return false;
  const NameRecord* record = reinterpret_cast<const NameRecord*>(archive->nameTable + at);
  const uint64_t keyBytes = uint64_t{record->keyLength} * 4;
  const uint64_t nameAt = at + sizeof(NameRecord) + keyBytes;
  if (keyBytes == 0 || nameAt > size) return false;
  texts->key = archive->nameTable + at + sizeof(NameRecord);
  const void* keyEnd = std::memchr(texts->key, 0, keyBytes);
  if (keyEnd == nullptr) return false;
  texts->keyLength = static_cast<size_t>(static_cast<const unsigned char*>(keyEnd) - texts->key);
  texts->name = reinterpret_cast<const char*>(archive->nameTable + nameAt);
  const uint64_t room =
      size - nameAt < sizeof(FindRecord::name) ? size - nameAt : sizeof(FindRecord::name);
  const void* nameEnd = std::memchr(texts->name, 0, room);
  if (nameEnd == nullptr) return false;
  texts->nameLength = static_cast<size_t>(static_cast<const char*>(nameEnd) - texts->name);
  return true;
}

void FillPseudoRecord(FindRecord* record, const char* name) {
  std::memset(record, 0, sizeof *record);
  std::memcpy(record->name, name, std::strlen(name) + 1);
  record->isFolder = 1;
}

void FillEntryRecord(FindRecord* record, const FileEntry* entry, const EntryTexts& texts) {
  std::memset(record, 0, sizeof *record);
  std::memcpy(record->name, texts.name, texts.nameLength);
  record->isFolder = (entry->attributes & kFolderAttribute) != 0 ? 1 : 0;
  record->sizeLow = entry->dataSize;
  record->sizeHigh = 0;
  FileTimeToDateTime(entry->created, &record->created);
  FileTimeToDateTime(entry->lastWritten, &record->lastWritten);
}

void FreeSearch(ArchiveSearch* search) {
  std::memset(search, 0, sizeof *search);
  KitFree(search);
}

void FreeFindState(FindState* state) {
  std::memset(state, 0, sizeof *state);
  KitFree(state);
}

}  // namespace

int MatchWildcard(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return -1;
  return MatchBytes(reinterpret_cast<const unsigned char*>(text), std::strlen(text),
                    reinterpret_cast<const unsigned char*>(pattern), std::strlen(pattern));
}

int SplitPath(const char* path, char* name, char* folder) {
  if (name != nullptr) name[0] = 0;
  if (folder != nullptr) folder[0] = 0;
  if (path == nullptr) return -1;
  const size_t length = std::strlen(path);
  const size_t nameStart = SjisNameStart(path);  // one past the split point, or 0 without one
  const size_t folderLength = nameStart == 0 ? 0 : nameStart - 1;
  const size_t nameLength = length - nameStart;
  if (folderLength >= kSearchTextBytes || nameLength >= kSearchTextBytes) return -1;
  if (name != nullptr) std::memcpy(name, path + nameStart, nameLength + 1);
  if (folder != nullptr) {
    std::memcpy(folder, path, folderLength);
    folder[folderLength] = 0;
  }
  return 0;
}

int ArchiveSearchStep(ArchiveSearch* search, FindRecord* record) {
  if (search == nullptr) return -1;
  const ArchiveObject* archive = search->archive;
  const FolderRecord* folder = search->folder;
  const int32_t pseudo = folder->parentOffset == kNoParentFolder ? 1 : 2;
  uint64_t first = 0;
  const int32_t end = EntriesInBlock(archive, folder, &first) + pseudo;
  if (search->nextIndex < 0 || search->nextIndex >= end) return -1;
  const unsigned char* pattern = reinterpret_cast<const unsigned char*>(search->pattern);
  const size_t patternLength = strnlen(search->pattern, sizeof search->pattern);
  const uint32_t entrySize = FileEntrySize(archive->header.version);
  for (int32_t index = search->nextIndex; index < end; ++index) {
    if (index < pseudo) {
      const char* name = index == 0 ? "." : "..";
      if (MatchBytes(reinterpret_cast<const unsigned char*>(name), std::strlen(name), pattern,
                     patternLength) != 0) {
        continue;
      }
      search->nextIndex = index;
      if (record != nullptr) FillPseudoRecord(record, name);
      return 0;
    }
    const FileEntry* entry = reinterpret_cast<const FileEntry*>(
        archive->directory + first + uint64_t(index - pseudo) * entrySize);
    EntryTexts texts;
    if (!ReadEntryTexts(archive, entry, &texts)) continue;
    if (MatchBytes(texts.key, texts.keyLength, pattern, patternLength) != 0) continue;
    search->nextIndex = index;
    if (record != nullptr) FillEntryRecord(record, entry, texts);
    return 0;
  }
  search->nextIndex = end;
  return -1;
}

int ArchiveSearchFirst(ArchiveObject* archive, const char* path, FindRecord* record) {
  if (archive == nullptr || archive->source == nullptr || path == nullptr) return -1;
  WaitForArchiveLoad(archive);
  ArchiveSearch* search = static_cast<ArchiveSearch*>(KitAlloc(sizeof(ArchiveSearch), "", 0));
  if (search == nullptr) return -1;
  std::memset(search, 0, sizeof *search);
  search->archive = archive;

  char name[kSearchTextBytes];
  char folderPart[kSearchTextBytes];
  if (SplitPath(path, name, folderPart) != 0) {
    FreeSearch(search);
    return -1;
  }
  SjisUpper(name);
  SjisUpper(folderPart);

  // The walk moves the archive's current folder; it is put back whatever the outcome.
  FolderRecord* const remembered = archive->currentFolder;
  if (folderPart[0] != 0) {
    if (ChangeArchiveFolder(archive, folderPart, 0, nullptr) != 0) {
      archive->currentFolder = remembered;
      FreeSearch(search);
      return -1;
    }
    search->folder = archive->currentFolder;
    archive->currentFolder = remembered;
  } else {
    search->folder = remembered;
  }
  search->nextIndex = 0;
  std::memcpy(search->pattern, name, sizeof name);

  // The slot is taken before the step, so that a full table leaves the record untouched.
  const int value = TakeSlot(&searches, kSearchValueTag, search);
  if (value == -1) {
    FreeSearch(search);
    return -1;
  }
  if (ArchiveSearchStep(search, record) != 0) {
    ArchiveSearchClose(value);
    return -1;
  }
  ++search->nextIndex;
  return value;
}

ArchiveSearch* ArchiveSearchOf(int search) {
  const int slot = SlotOfValue(&searches, kSearchValueTag, search);
  return slot == -1 ? nullptr : static_cast<ArchiveSearch*>(searches.records[slot]);
}

int ArchiveSearchNext(int search, FindRecord* record) {
  ArchiveSearch* open = ArchiveSearchOf(search);
  if (open == nullptr || ArchiveSearchStep(open, record) != 0) return -1;
  ++open->nextIndex;
  return 0;
}

int ArchiveSearchClose(int search) {
  const int slot = SlotOfValue(&searches, kSearchValueTag, search);
  if (slot == -1) return -1;
  FreeSearch(static_cast<ArchiveSearch*>(searches.records[slot]));
  searches.records[slot] = nullptr;
  return 0;
}

FindHandle ArchiveFindFirst(const char* pattern, FindRecord* record) {
  if (pattern == nullptr) return -1;
  FindState* state = static_cast<FindState*>(KitAlloc(sizeof(FindState), "", 0));
  if (state == nullptr) return -1;
  std::memset(state, 0, sizeof *state);
  // The handle is taken first, so that a full table costs no archive lookup.
  const FindHandle handle = TakeSlot(&findStates, kFindHandleTag, state);
  if (handle == -1) {
    FreeFindState(state);
    return -1;
  }

  char rest[kFullPathBytes];
  if (FindArchiveForPath(pattern, &state->archiveSlot, rest) != 0) {
    state->inArchive = 0;
    state->inner = PlainFindFirst(pattern, record);
  } else {
    // Loose files never stand in for a folder that an archive covers: no plain find here.
    state->inArchive = 1;
    ArchiveObject* archive = ArchiveInSlot(state->archiveSlot);
    state->inner = archive == nullptr ? -1 : ArchiveSearchFirst(archive, rest, record);
  }
  if (state->inner == -1) {
    if (state->inArchive == 1) DropArchiveReference(state->archiveSlot);
    findStates.records[handle & kSlotMask] = nullptr;
    FreeFindState(state);
    return -1;
  }
  return handle;
}

FindState* FindStateOf(FindHandle handle) {
  const int slot = SlotOfValue(&findStates, kFindHandleTag, handle);
  return slot == -1 ? nullptr : static_cast<FindState*>(findStates.records[slot]);
}

int ArchiveFindNext(FindHandle handle, FindRecord* record) {
  const FindState* state = FindStateOf(handle);
  if (state == nullptr) return -1;
  if (state->inArchive == 0) return PlainFindNext(state->inner, record);
  return ArchiveSearchNext(state->inner, record);
}

int ArchiveFindClose(FindHandle handle) {
  const int slot = SlotOfValue(&findStates, kFindHandleTag, handle);
  if (slot == -1) return -1;
  FindState* state = static_cast<FindState*>(findStates.records[slot]);
  if (state->inArchive == 0) {
    PlainFindClose(state->inner);  // a failed platform close changes nothing for the caller
  } else {
    ArchiveSearchClose(state->inner);
    DropArchiveReference(state->archiveSlot);
  }
  findStates.records[slot] = nullptr;
  FreeFindState(state);
  return 0;
}
