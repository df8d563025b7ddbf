// The open-archive table. Called by discovery (and through the slots by the file
// functions and folder search); calls the container's opens and closes.
#include "archive/archive_table.h"

#include <cstring>

#include "host/memory.h"
#include "host/plain_file.h"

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

// One more reference to the record, unless it must be trusted and its file is not. An archive
// opened by name is judged on the file it reads from, not on whatever the path names now; one
// read into memory from a file that nobody judged can no longer be, and is not handed out so.
int Revive(OpenArchiveRecord* record, int slot, bool trustedOnly) {
  if (trustedOnly && record->trusted == 0) {
    const ArchiveObject& archive = record->archive;
    if (archive.inMemory != 0 ||
        PlainFileTrustedHandle(static_cast<PlainFile*>(archive.source), record->path) == 0)
      return -1;
    record->trusted = 1;
  }
  ++record->references;
  return slot;
}

int OpenInTable(const char* path, int hint, int mode, int noWait, bool trustedOnly) {
  if (path == nullptr || !FitsRecord(path)) return -1;

  // The caller's slot from last time answers a repeated request with one comparison.
  if (ValidSlot(hint)) {
    OpenArchiveRecord* record = table.slots[hint];
    if (record != nullptr && std::strcmp(record->path, path) == 0)
      return Revive(record, hint, trustedOnly);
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
    if (std::strcmp(record->path, path) == 0) return Revive(record, slot, trustedOnly);
  }

  if (table.count == kOpenArchiveSlots) {
    ReleaseUnusedArchives();
    if (table.count == kOpenArchiveSlots) return -1;
  }
  if (emptySlot < 0) {
    emptySlot = 0;
    while (table.slots[emptySlot] != nullptr) ++emptySlot;  // count < 512: a hole exists
  }

  // A file that others could have planted or changed fails the open as if it were absent; it is
  // judged once opened, so nothing can be swapped in between.
  ArchiveObject archive;
  ClearArchiveObject(&archive);
  const int trust = trustedOnly ? 1 : 0;
  int opened = mode == 1 ? OpenArchiveInMemory(&archive, path, noWait, trust)
                         : OpenArchiveOnDisk(&archive, path, trust);
  if (opened < 0) return -1;

  auto* record = static_cast<OpenArchiveRecord*>(KitAlloc(sizeof(OpenArchiveRecord), "", 0));
  if (record == nullptr) {
    CloseAndClearArchive(&archive);
    return -1;
  }
  std::memset(record, 0, sizeof *record);
  std::memcpy(&record->archive, &archive, sizeof archive);  // nothing in it points at itself
  record->references = 1;
  record->trusted = trustedOnly ? 1 : 0;
  std::strcpy(record->path, path);
  table.slots[emptySlot] = record;
  ++table.count;
  return emptySlot;
}

}  // namespace

int OpenArchiveInTable(const char* path, int hint, int mode, int noWait) {
  return OpenInTable(path, hint, mode, noWait, false);
}

int OpenTrustedArchiveInTable(const char* path, int hint) {
  return OpenInTable(path, hint, 0, 0, true);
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
