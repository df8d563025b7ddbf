// The open-archive table: every archive the process has opened, entered under the
// full path of its file and shared by reference count. Other code names an open
// archive by its slot. An archive nobody references stays open (a later request
// revives it without reading the file) until ReleaseUnusedArchives closes it.
#pragma once
#include <cstdint>

#include "archive/archive_container.h"

constexpr int kOpenArchiveSlots = 512;
constexpr int kArchivePathBytes = 256;  // 255 characters and the NUL

struct OpenArchiveRecord {
  int32_t references;            // references given out and not dropped; 0: idle, still open
  ArchiveObject archive;         // never moves while the record lives
  char path[kArchivePathBytes];  // as opened; compared byte for byte
  int32_t trusted;               // 1 once the file it reads from has passed PlainFileTrustedHandle
};

// clang-format off
// The slot of the archive opened under path, with one more reference; -1 when it cannot be
// opened, the table is full of archives in use, or path has 256 characters or more.
// hint: -1, or a slot an earlier call returned. mode 1 opens in memory, else on disk.
int OpenArchiveInTable(const char* path, int hint, int mode, int noWait);
// The same on disk, for an archive that probing found rather than one the caller named: a file
// that someone else could have put there or changed (PlainFileTrustedHandle, judged on the file
// opened) counts as absent, and an archive that the table opened by name is handed out here only
// once the file it reads from passes that test (never one that was read into memory).
int OpenTrustedArchiveInTable(const char* path, int hint);
int DropArchiveReference(int slot);   // 0 when one reference was taken off; -1 empty slot or count 0
void ReleaseUnusedArchives();         // closes and removes every archive without references
int InitArchiveTable();               // the kit's start: releases unused archives; 0
int EndArchiveTable();                // the kit's end: releases unused archives; 0

OpenArchiveRecord* OpenArchiveRecordAt(int slot);  // the record in slot, or null (empty, out of range)
ArchiveObject* ArchiveInSlot(int slot);            // its archive, or null
int OpenArchiveCount();                            // occupied slots
// clang-format on
