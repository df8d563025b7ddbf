// The file-function table. Slots 1 to 12 pass straight to the host's plain files and
// plain find until the archive reader's functions take their place; 13 to 18 are the
// stream slots the decoders use; 19 to 24 serve blocks of memory.
#include "kit/file_table.h"

#include <array>
#include <cstring>

#include "host/plain_file.h"
#include "host/plain_find.h"
#include "host/win32.h"
#include "kit/file_table_internal.h"
#include "kit/kit_internal.h"

namespace {

constexpr int kSlots = 512;
constexpr unsigned kHandleBits = 0xF0000000u;
constexpr unsigned kSlotMask = 0x0FFFFFFFu;

FileHandle HandleOf(int slot) {
  return static_cast<FileHandle>(kHandleBits | static_cast<unsigned>(slot));
}

// -1 for values that no open returned or whose file is closed.
template <typename Slot, size_t N>
int SlotOf(const std::array<Slot, N>& table, FileHandle handle) {
  const unsigned index = static_cast<unsigned>(handle) & kSlotMask;
  if (index >= N || !table[index]) return -1;
  return static_cast<int>(index);
}

// ---- Plain files (slots 1 to 7)

std::array<PlainFile*, kSlots> plainFiles{};

FileHandle PlainOpen(const char* path, int cache, int third, int async) {
  int slot = 0;
  while (slot < kSlots && plainFiles[slot] != nullptr) ++slot;
  if (slot == kSlots || path == nullptr) return 0;
  PlainFile* file = PlainFileOpen(path, cache, third, async);
  if (file == nullptr) return 0;
  plainFiles[slot] = file;
  return HandleOf(slot);
}

int PlainClose(FileHandle handle) {
  const int slot = SlotOf(plainFiles, handle);
  if (slot < 0) return -1;
  PlainFileClose(plainFiles[slot]);
  plainFiles[slot] = nullptr;
  return 0;
}

long long PlainTell(FileHandle handle) {
  const int slot = SlotOf(plainFiles, handle);
  return slot < 0 ? -1 : PlainFileTell(plainFiles[slot]);
}

int PlainSeek(FileHandle handle, long long offset, int origin) {
  const int slot = SlotOf(plainFiles, handle);
  return slot < 0 ? -1 : PlainFileSeek(plainFiles[slot], offset, origin);
}

long long PlainRead(void* buffer, size_t size, size_t count, FileHandle handle) {
  const int slot = SlotOf(plainFiles, handle);
  if (slot < 0) return -1;
  return static_cast<long long>(PlainFileRead(buffer, size, count, plainFiles[slot]));
}

int PlainEof(FileHandle handle) {
  const int slot = SlotOf(plainFiles, handle);
  return slot < 0 ? -1 : PlainFileEof(plainFiles[slot]);
}

int PlainIdle(FileHandle handle) {
  const int slot = SlotOf(plainFiles, handle);
  return slot < 0 ? -1 : PlainFileIdle(plainFiles[slot]);
}

// ---- Current directory (slots 8 and 9): the process's own, whatever the system says.

int SetCurrentDir(const char* path) {
  SetCurrentDirectoryA(path);
  return 0;
}

int GetCurrentDir(char* buffer) {
  GetCurrentDirectoryA(256, buffer);
  return 0;
}

// ---- Folder search (slots 10 to 12)

int FindFirst(const char* pattern, FindRecord* record) {
  return PlainFindFirst(pattern, record);
}
int FindNext(int find, FindRecord* record) {
  return PlainFindNext(find, record);
}
int FindClose(int find) {
  return PlainFindClose(find);
}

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

long long MemoryTell(FileHandle handle) {
  const int slot = SlotOf(memoryStreams, handle);
  return slot < 0 ? -1 : memoryStreams[slot].position;
}

int MemorySeek(FileHandle handle, long long offset, int origin) {
  const int slot = SlotOf(memoryStreams, handle);
  if (slot < 0) return -1;
  MemoryStream& s = memoryStreams[slot];
  long long base = 0;
  if (origin == 1)
    base = s.position;
  else if (origin == 2)
    base = s.size;
  else if (origin != 0)
    return -1;
  // Positions stay inside the block.
  long long target = base + offset;
  if (target < 0) target = 0;
  if (target > s.size) target = s.size;
  s.position = target;
  s.atEnd = false;
  return 0;
}

// Whole items, as the plain files read.
long long MemoryRead(void* buffer, size_t size, size_t count, FileHandle handle) {
  const int slot = SlotOf(memoryStreams, handle);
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
  const int slot = SlotOf(memoryStreams, handle);
  return slot < 0 || memoryStreams[slot].atEnd ? -1 : 0;
}

int MemoryIdle(FileHandle handle) {
  return SlotOf(memoryStreams, handle) < 0 ? -1 : 1;
}

int MemoryClose(FileHandle handle) {
  const int slot = SlotOf(memoryStreams, handle);
  if (slot < 0) return -1;
  memoryStreams[slot] = MemoryStream{};
  return 0;
}

// The twelve functions of slots 1 to 12.
constexpr FileFunctionTable kFileFunctions = {
    PlainOpen,  PlainClose,    PlainTell,     PlainSeek, PlainRead,  PlainEof,
    PlainIdle,  SetCurrentDir, GetCurrentDir, FindFirst, FindNext,   FindClose,
    StreamTell, StreamSeek,    StreamRead,    StreamEof, StreamIdle, StreamClose,
    MemoryTell, MemorySeek,    MemoryRead,    MemoryEof, MemoryIdle, MemoryClose};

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
      return HandleOf(static_cast<int>(slot));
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
