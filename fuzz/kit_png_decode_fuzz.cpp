// The kit's PNG decoder on arbitrary bytes, read through the table's stream slots as
// the picture loader reads a file: it must stay inside its buffers and, whatever the
// bytes, give back every block it took.
#include <cstdint>
#include <cstdlib>

#include "host/memory.h"
#include "kit/file_table.h"
#include "kit/file_table_internal.h"
#include "kit/png_decode.h"

namespace {

// The memory slots, put where the decoders look for a file's stream slots.
FileFunctionTable MemoryStreamTable() {
  FileFunctionTable table = *GetFileFunctionTable();
  table.streamTell = table.memoryTell;
  table.streamSeek = table.memorySeek;
  table.streamRead = table.memoryRead;
  table.streamEof = table.memoryEof;
  table.streamIdle = table.memoryIdle;
  table.streamClose = table.memoryClose;
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FileFunctionTable table = MemoryStreamTable();
  const FileHandle handle = OpenMemoryStream(data, size);
  if (handle == 0) std::abort();
  const long long blocksBefore = KitLiveBlocks();
  {
    kit::DecodedPicture picture;
    if (kit::DecodePng(&table, handle, &picture) == 0) {
      if (picture.Width() <= 0 || picture.Height() <= 0 || picture.Pixels() == nullptr)
        std::abort();
      // Touch the first and the last pixel, so that a short buffer shows.
      const long long pixels = static_cast<long long>(picture.Width()) * picture.Height();
      volatile uint32_t first = picture.Pixels()[0];
      volatile uint32_t last = picture.Pixels()[pixels - 1];
      (void)first;
      (void)last;
    }
  }
  table.streamClose(handle);
  if (KitLiveBlocks() != blocksBefore) std::abort();
  return 0;
}
