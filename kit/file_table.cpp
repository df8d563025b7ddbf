// The file-function table. Slots 1 to 9 are the archive reader's file functions, whose
// table of open files is the only one; 10 to 12 its folder search, inside archives or on
// disk; 13 to 18 are the stream slots the decoders use; 19 to 24 serve blocks of memory.
#include "kit/file_table.h"

#include <array>
#include <cstring>

#include "archive/archive_file.h"
#include "archive/archive_find.h"
#include "kit/file_table_internal.h"
#include "kit/kit_internal.h"

namespace {

// ---- Streams (slots 13 to 18): the decoders' view of an open file.

long long StreamTell(FileHandle handle) {
  return GetFileFunctionTable()->tell(handle);
}
int StreamSeek(FileHandle handle, long long offset, int origin) {
  return GetFileFunctionTable()->seek(handle, offset, origin);
}
long long StreamRead(void* buffer, size_t size, size_t count, FileHandle handle) {
  return GetFileFunctionTable()->read(buffer, size, count, handle);
}
int StreamEof(FileHandle handle) {
  return GetFileFunctionTable()->eof(handle);
}
int StreamIdle(FileHandle handle) {
  return GetFileFunctionTable()->idle(handle);
}
int StreamClose(FileHandle handle) {
  return GetFileFunctionTable()->close(handle);
}

// ---- Memory streams (slots 19 to 24): a block that the caller keeps alive.

struct MemoryStream {
  const unsigned char* data = nullptr;
  long long size = 0;
  long long position = 0;
  bool atEnd = false;
  bool open = false;
  explicit operator bool() const { return open; }
};

std::array<MemoryStream, 64> memoryStreams{};

// -1 for values that no open returned or whose block is closed.
int SlotOf(FileHandle handle) {
  const int slot = SlotOfFileHandle(handle, static_cast<int>(memoryStreams.size()));
  return slot < 0 || !memoryStreams[slot] ? -1 : slot;
}

long long MemoryTell(FileHandle handle) {
  const int slot = SlotOf(handle);
  return slot < 0 ? -1 : memoryStreams[slot].position;
}

int MemorySeek(FileHandle handle, long long offset, int origin) {
  const int slot = SlotOf(handle);
  if (slot < 0) return -1;
  MemoryStream& s = memoryStreams[slot];
  long long base = 0;
  if (origin == 1)
    base = s.position;
  else if (origin == 2)
    base = s.size;
  else if (origin != 0)
    return -1;
  // Positions stay inside the block, also for targets beyond a long long.
  long long target;
  if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : s.size;
  if (target < 0) target = 0;
  if (target > s.size) target = s.size;
  s.position = target;
  s.atEnd = false;
  return 0;
}

// Whole items, as the plain files read.
long long MemoryRead(void* buffer, size_t size, size_t count, FileHandle handle) {
  const int slot = SlotOf(handle);
  if (slot < 0) return -1;
  MemoryStream& s = memoryStreams[slot];
  if (size == 0) return 0;
  const size_t remaining = static_cast<size_t>(s.size - s.position);
  size_t items = remaining / size;
  if (items > count) items = count;
  if (items == 0) {
    s.atEnd = true;
    return 0;
  }
  std::memcpy(buffer, s.data + s.position, items * size);
  s.position += static_cast<long long>(items * size);
  return static_cast<long long>(items);
}

int MemoryEof(FileHandle handle) {
  const int slot = SlotOf(handle);
  return slot < 0 || memoryStreams[slot].atEnd ? -1 : 0;
}

int MemoryIdle(FileHandle handle) {
  return SlotOf(handle) < 0 ? -1 : 1;
}

int MemoryClose(FileHandle handle) {
  const int slot = SlotOf(handle);
  if (slot < 0) return -1;
  memoryStreams[slot] = MemoryStream{};
  return 0;
}

// What stands in the table from process start; InitKit installs slots 1 to 12 again.
// clang-format off
constexpr FileFunctionTable kFileFunctions = {
    ArchiveFileOpen, ArchiveFileClose, ArchiveFileTell, ArchiveFileSeek, ArchiveFileRead,  // 1-5
    ArchiveFileEof, ArchiveFileIdle, ArchiveSetCurrentDir, ArchiveGetCurrentDir,           // 6-9
    ArchiveFindFirst, ArchiveFindNext, ArchiveFindClose,                                   // 10-12
    StreamTell, StreamSeek, StreamRead, StreamEof, StreamIdle, StreamClose,                // 13-18
    MemoryTell, MemorySeek, MemoryRead, MemoryEof, MemoryIdle, MemoryClose};               // 19-24
// clang-format on

FileFunctionTable table = kFileFunctions;

}  // namespace

FileFunctionTable* GetFileFunctionTable() {
  return &table;
}

FileHandle OpenMemoryStream(const void* data, size_t size) {
  if (data == nullptr && size != 0) return 0;
  for (size_t slot = 0; slot < memoryStreams.size(); ++slot) {
    if (!memoryStreams[slot]) {
      memoryStreams[slot] = MemoryStream{static_cast<const unsigned char*>(data),
                                         static_cast<long long>(size), 0, false, true};
      return FileHandleOfSlot(static_cast<int>(slot));
    }
  }
  return 0;
}

namespace kit {

void InstallFileFunctions() {
  table.open = kFileFunctions.open;
  table.close = kFileFunctions.close;
  table.tell = kFileFunctions.tell;
  table.seek = kFileFunctions.seek;
  table.read = kFileFunctions.read;
  table.eof = kFileFunctions.eof;
  table.idle = kFileFunctions.idle;
  table.setCurrentDir = kFileFunctions.setCurrentDir;
  table.getCurrentDir = kFileFunctions.getCurrentDir;
  table.findFirst = kFileFunctions.findFirst;
  table.findNext = kFileFunctions.findNext;
  table.findClose = kFileFunctions.findClose;
}

}  // namespace kit
