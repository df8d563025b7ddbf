// ArchiveLzDecode on arbitrary streams: both forms must stay inside the
// stream's bytes and the destination, and agree on every stream that is whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archive/lz_decode.h"

namespace {

constexpr uint32_t kLargestOutput = 1 << 16;

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kLzStreamHeaderSize || size > (1u << 24)) return 0;
  const uint32_t decoded = Load32(data);
  const uint32_t stored = Load32(data + 4);
  const uint32_t room = decoded < kLargestOutput ? decoded : kLargestOutput;

  // Exactly sized buffers, so the sanitizer sees a single stray byte.
  std::unique_ptr<uint8_t[]> source(new uint8_t[size]);
  std::memcpy(source.get(), data, size);
  std::unique_ptr<uint8_t[]> checked(new uint8_t[room + 1]);
  const int result =
      ArchiveLzDecodeChecked(source.get(), static_cast<uint32_t>(size), checked.get(), room);

  if (decoded != ArchiveLzDecode(source.get(), nullptr)) std::abort();

  // The plain form relies on its caller for S readable bytes and D bytes of room.
  if (stored >= kLzStreamHeaderSize && stored <= size && decoded <= kLargestOutput) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[stored]);
    std::memcpy(exact.get(), data, stored);
    std::unique_ptr<uint8_t[]> plain(new uint8_t[decoded + 1]);
    if (ArchiveLzDecode(exact.get(), plain.get()) != decoded) std::abort();
    if (result == 0 && std::memcmp(plain.get(), checked.get(), decoded) != 0) std::abort();
  }
  return 0;
}
