// The kit's file-function table -> these functions -> FindArchiveForPath, then an
// ArchiveStream on the archive found (OpenArchiveStream) or the host's plain file.
#include "archive/archive_file.h"

#include <climits>
#include <cstring>

#include "archive/archive_discovery.h"
#include "archive/archive_table.h"
#include "host/log.h"
#include "host/memory.h"
#include "host/win32.h"

namespace {

// 同時に開けるファイルの数が限界を超えました
constexpr char kTooManyFiles[] =
    "\x93\xaf\x8e\x9e\x82\xc9\x8a\x4a\x82\xaf\x82\xe9\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc"
    "\x90\x94\x82\xaa\x8c\xc0\x8a\x45\x82\xf0\x92\xb4\x82\xa6\x82\xdc\x82\xb5\x82\xbd\n";
// ファイルの情報を格納するメモリの確保に失敗しました
constexpr char kNoRecordMemory[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x8f\xee\x95\xf1\x82\xf0\x8a\x69\x94\x5b\x82\xb7"
    "\x82\xe9\x83\x81\x83\x82\x83\x8a\x82\xcc\x8a\x6d\x95\xdb\x82\xc9\x8e\xb8\x94\x73\x82\xb5"
    "\x82\xdc\x82\xb5\x82\xbd\n";
// ＤＸＡファイルの中に指定のファイルは見つかりませんでした
constexpr char kNotInArchive[] =
    "\x82\x63\x82\x77\x82\x60\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x92\x86\x82\xc9\x8e\x77"
    "\x92\xe8\x82\xcc\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcd\x8c\xa9\x82\xc2\x82\xa9\x82\xe8"
    "\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\n";

OpenFileRecord* OpenFileTable[kOpenFileSlots] = {};
int openFileCount = 0;  // always the number of non-empty slots

// The record a handle names, or null for an empty slot or a value no open returned.
OpenFileRecord* RecordOf(int handle) {
  const int slot = SlotOfFileHandle(handle, kOpenFileSlots);
  return slot < 0 ? nullptr : OpenFileTable[slot];
}

void EmptySlot(int slot) {
  OpenFileRecord* record = OpenFileTable[slot];
  std::memset(record, 0, sizeof(*record));
  KitFree(record);
  OpenFileTable[slot] = nullptr;
}

}  // namespace

int ArchiveFileOpen(const char* path, int cache, int /*third*/, int async) {
  if (openFileCount == kOpenFileSlots) {
    WriteLogLine(kTooManyFiles);
    return 0;
  }
  int slot = 0;
  while (OpenFileTable[slot] != nullptr) ++slot;  // found: fewer than 512 are taken

  auto* record = static_cast<OpenFileRecord*>(KitAlloc(sizeof(OpenFileRecord), "", 0));
  if (record == nullptr) {
    WriteLogLine(kNoRecordMemory);
    return 0;
  }
  std::memset(record, 0, sizeof(*record));
  OpenFileTable[slot] = record;

  char rest[kFullPathBytes];
  if (FindArchiveForPath(path, &record->archiveSlot, rest) == 0) {
    record->inArchive = 1;
    if (OpenArchiveStream(&record->stream, ArchiveInSlot(record->archiveSlot), rest, async) != 0) {
      // Once an archive stands for the path it alone decides: no loose file is tried.
      WriteLogLine(kNotInArchive);
      DropArchiveReference(record->archiveSlot);
      EmptySlot(slot);
      return 0;
    }
  } else {
    // The caller's own path, not the full path the lookup built.
    record->plainFile = PlainFileOpen(path, cache, 1, async);
    if (record->plainFile == nullptr) {
      EmptySlot(slot);
      return 0;
    }
  }
  ++openFileCount;
  return FileHandleOfSlot(slot);
}

int ArchiveFileClose(int handle) {
  const int slot = SlotOfFileHandle(handle, kOpenFileSlots);
  if (slot < 0 || OpenFileTable[slot] == nullptr) return -1;
  OpenFileRecord* record = OpenFileTable[slot];
  if (record->inArchive) {
    DropArchiveReference(record->archiveSlot);  // the archive stays open, unreferenced
    ArchiveStreamClose(&record->stream);
  } else {
    PlainFileClose(record->plainFile);
  }
  EmptySlot(slot);
  --openFileCount;
  return 0;
}

long long ArchiveFileTell(int handle) {
  OpenFileRecord* record = RecordOf(handle);
  if (record == nullptr) return -1;
  return record->inArchive ? ArchiveStreamTell(&record->stream) : PlainFileTell(record->plainFile);
}

int ArchiveFileSeek(int handle, long long offset, int origin) {
  OpenFileRecord* record = RecordOf(handle);
  if (record == nullptr) return -1;
  if (!record->inArchive) return PlainFileSeek(record->plainFile, offset, origin);

  // Streams take 32-bit offsets and clamp the target to their content. The target is formed
  // here in 64 bits and handed over from the start, so that a far offset is clamped like a
  // near one instead of wrapping round to some position inside the file.
  ArchiveStream* stream = &record->stream;
  long long base = 0;
  if (origin == 1) {
    base = ArchiveStreamTell(stream);
  } else if (origin == 2) {
    ArchiveStreamSeek(stream, 0, 2);
    base = ArchiveStreamTell(stream);
  }
  long long target;
  if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : LLONG_MAX;
  if (target < 0) target = 0;
  if (target > INT32_MAX) target = INT32_MAX;  // past every entry's end: the stream cuts it
  return ArchiveStreamSeek(stream, static_cast<int32_t>(target), 0);
}

long long ArchiveFileRead(void* buffer, size_t size, size_t count, int handle) {
  OpenFileRecord* record = RecordOf(handle);
  if (record == nullptr) return -1;
  if (!record->inArchive) {
    return static_cast<long long>(PlainFileRead(buffer, size, count, record->plainFile));
  }
  // A stream reads a 32-bit length of bytes; a larger request is refused rather than wrapped
  // into a smaller one.
  size_t bytes;
  if (__builtin_mul_overflow(size, count, &bytes) || bytes > INT32_MAX) return -1;
  return ArchiveStreamRead(&record->stream, buffer, static_cast<int32_t>(bytes));
}

int ArchiveFileEof(int handle) {
  OpenFileRecord* record = RecordOf(handle);
  if (record == nullptr) return -1;
  return record->inArchive ? ArchiveStreamEof(&record->stream) : PlainFileEof(record->plainFile);
}

int ArchiveFileIdle(int handle) {
  OpenFileRecord* record = RecordOf(handle);
  if (record == nullptr) return -1;
  return record->inArchive ? ArchiveStreamIdle(&record->stream) : PlainFileIdle(record->plainFile);
}

// The process's current directory: no folder inside an archive can become current.
int ArchiveSetCurrentDir(const char* path) {
  SetCurrentDirectoryA(path);
  return 0;
}

// A directory that cannot be read or does not fit leaves an empty text, never the buffer's
// old bytes.
int ArchiveGetCurrentDir(char* buffer) {
  const unsigned length = GetCurrentDirectoryA(256, buffer);
  if (length == 0 || length >= 256) buffer[0] = '\0';
  return 0;
}

OpenFileRecord* OpenFileRecordAt(int slot) {
  return slot >= 0 && slot < kOpenFileSlots ? OpenFileTable[slot] : nullptr;
}

int OpenFileCount() {
  return openFileCount;
}
