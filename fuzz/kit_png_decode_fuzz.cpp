// The kit's PNG decoder on arbitrary bytes, read through stream slots as the picture
// loader reads a file: it must stay inside its buffers and, whatever the bytes, give
// back every block it took.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/memory.h"
#include "kit/png_decode.h"

namespace {

// One file held in memory, with a plain file's whole-item reads.
struct FuzzFile {
  const uint8_t* data = nullptr;
  long long size = 0;
  long long position = 0;
  bool atEnd = false;
} file;

long long Tell(FileHandle) {
  return file.position;
}
int Seek(FileHandle, long long offset, int origin) {
  const long long target = origin == 1   ? file.position + offset
                           : origin == 2 ? file.size + offset
                                         : offset;
  if (target < 0) return -1;
  file.position = target;
  file.atEnd = false;
  return 0;
}
long long Read(void* buffer, size_t size, size_t count, FileHandle) {
  if (size == 0) return 0;
  const long long left = file.position < file.size ? file.size - file.position : 0;
  size_t items = static_cast<size_t>(left) / size;
  if (items > count) items = count;
  if (items == 0) {
    file.atEnd = true;
    return 0;
  }
  std::memcpy(buffer, file.data + file.position, items * size);
  file.position += static_cast<long long>(items * size);
  return static_cast<long long>(items);
}
int Eof(FileHandle) {
  return file.atEnd ? -1 : 0;
}
int Idle(FileHandle) {
  return 1;
}
int Close(FileHandle) {
  return 0;
}

FileFunctionTable MakeTable() {
  FileFunctionTable table{};
  table.close = table.streamClose = Close;
  table.tell = table.streamTell = Tell;
  table.seek = table.streamSeek = Seek;
  table.read = table.streamRead = Read;
  table.eof = table.streamEof = Eof;
  table.idle = table.streamIdle = Idle;
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FileFunctionTable table = MakeTable();
  file = FuzzFile{data, static_cast<long long>(size), 0, false};
  const long long blocksBefore = KitLiveBlocks();
  {
    kit::DecodedPicture picture;
    if (kit::DecodePng(&table, static_cast<FileHandle>(0xF0000000u), &picture) == 0) {
      const long long pixels = static_cast<long long>(picture.Width()) * picture.Height();
      if (picture.Width() <= 0 || picture.Height() <= 0 || picture.Pixels() == nullptr)
        std::abort();
      // Touch the first and last pixel, so a short buffer shows.
      volatile uint32_t first = picture.Pixels()[0];
      volatile uint32_t last = picture.Pixels()[pixels - 1];
      (void)first;
      (void)last;
    }
  }
  if (KitLiveBlocks() != blocksBefore) std::abort();
  return 0;
}
