// The open-archive table. Called by discovery (and through the slots by the file
// functions and folder search); calls the container's opens and closes.
#include "archive/archive_table.h"

#include <cstring>

#include "host/memory.h"

namespace {

struct ArchiveTable {
  OpenArchiveRecord* slots[kOpenArchiveSlots];
  int count;  // occupied slots
};

ArchiveTable table;  // static storage: empty at start

bool ValidSlot(int slot) {
  return slot >= 0 && slot < kOpenArchiveSlots;
}

// A path that would not fit a record is refused, never cut into another path.
bool FitsRecord(const char* path) {
  return std::memchr(path, 0, kArchivePathBytes) != nullptr;
}

}  // namespace

int OpenArchiveInTable(const char* path, int hint, int mode, int noWait) {
  if (path == nullptr || !FitsRecord(path)) return -1;

  // The caller's slot from last time answers a repeated request with one comparison.
  if (ValidSlot(hint)) {
    OpenArchiveRecord* record = table.slots[hint];
    if (record != nullptr && std::strcmp(record->path, path) == 0) {
      ++record->references;
      return hint;
    }
  }

  // Look for the path among the occupied slots; remember the last hole below the highest.
  int emptySlot = -1;
  for (int slot = 0, seen = 0; slot < kOpenArchiveSlots && seen < table.count; ++slot) {
    OpenArchiveRecord* record = table.slots[slot];
    if (record == nullptr) {
      emptySlot = slot;
      continue;
    }
    ++seen;
    if (std::strcmp(record->path, path) == 0) {
      ++record->references;
      return slot;
    }
  }

  if (table.count == kOpenArchiveSlots) {
    ReleaseUnusedArchives();
    if (table.count == kOpenArchiveSlots) return -1;
  }
  if (emptySlot < 0) {
    emptySlot = 0;
    while (table.slots[emptySlot] != nullptr) ++emptySlot;  // count < 512: a hole exists
  }

  ArchiveObject archive;
  ClearArchiveObject(&archive);
  int opened =
      mode == 1 ? OpenArchiveInMemory(&archive, path, noWait) : OpenArchiveOnDisk(&archive, path);
  if (opened < 0) return -1;

  auto* record = static_cast<OpenArchiveRecord*>(KitAlloc(sizeof(OpenArchiveRecord), "", 0));
  if (record == nullptr) {
    CloseAndClearArchive(&archive);
    return -1;
  }
  std::memset(record, 0, sizeof *record);
  std::memcpy(&record->archive, &archive, sizeof archive);  // nothing in it points at itself
  record->references = 1;
  std::strcpy(record->path, path);
  table.slots[emptySlot] = record;
  ++table.count;
  return emptySlot;
}

int DropArchiveReference(int slot) {
  if (!ValidSlot(slot)) return -1;
  OpenArchiveRecord* record = table.slots[slot];
  if (record == nullptr || record->references <= 0) return -1;
  --record->references;  // an idle archive stays open and listed
  return 0;
}

void ReleaseUnusedArchives() {
  const int occupied = table.count;
  for (int slot = 0, seen = 0; slot < kOpenArchiveSlots && seen < occupied; ++slot) {
    OpenArchiveRecord* record = table.slots[slot];
    if (record == nullptr) continue;
    ++seen;
    if (record->references > 0) continue;
    CloseAndClearArchive(&record->archive);
    std::memset(record, 0, sizeof *record);
    KitFree(record);
    table.slots[slot] = nullptr;
    --table.count;
  }
}

int InitArchiveTable() {
  return EndArchiveTable();
}

int EndArchiveTable() {
  ReleaseUnusedArchives();
  return 0;
}

OpenArchiveRecord* OpenArchiveRecordAt(int slot) {
  return ValidSlot(slot) ? table.slots[slot] : nullptr;
}

ArchiveObject* ArchiveInSlot(int slot) {
  OpenArchiveRecord* record = OpenArchiveRecordAt(slot);
  return record == nullptr ? nullptr : &record->archive;
}

int OpenArchiveCount() {
  return table.count;
}
