// ArchiveLzDecode on arbitrary streams: both forms must stay inside the
// stream's bytes and the destination, agree on every stream that is whole, and
// (unless a back-reference reaches before the output's start) make the bytes
// that the byte rule makes and leave the destination past them as it was.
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

// The byte rule, stopping at the first damage or at room bytes: the bytes
// made, and whether a back-reference reached before the output's start.
size_t ByteRule(const uint8_t* s, uint32_t stored, uint8_t* out, uint32_t room, bool* farBack) {
  const uint8_t escape = s[8];
  size_t at = kLzStreamHeaderSize, made = 0, previous = 0;
  *farBack = false;
  while (at < stored) {
    if (s[at] != escape || (at + 1 < stored && s[at + 1] == escape)) {
      if (made == room) break;
      out[made++] = s[at];
      at += s[at] == escape ? 2 : 1;
      continue;
    }
    if (at + 1 >= stored) break;
    const unsigned c = s[at + 1];
    at += 2;
    const unsigned code = c > escape ? c - 1 : c;
    size_t length = (code >> 3) + 4;
    if (code & 4) {
      if (at >= stored) break;
      length += size_t{s[at++]} << 5;
    }
    size_t distance = previous + 1;
    if ((code & 3) != 3) {
      const unsigned bytes = (code & 3) + 1;
      if (stored - at < bytes) break;
      distance = 1;
      for (unsigned i = 0; i < bytes; ++i) distance += size_t{s[at++]} << (8 * i);
    } else if (previous == 0) {
      *farBack = true;
      break;
    }
    if (distance > made) {
      *farBack = true;
      break;
    }
    previous = distance;
    for (size_t i = 0; i < length && made < room; ++i, ++made) out[made] = out[made - distance];
    if (made == room) break;
  }
  return made;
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
    std::memset(plain.get(), 0xA5, decoded);
    if (ArchiveLzDecode(exact.get(), plain.get()) != decoded) std::abort();
    if (result == 0 && std::memcmp(plain.get(), checked.get(), decoded) != 0) std::abort();
    std::unique_ptr<uint8_t[]> rule(new uint8_t[decoded + 1]);
    bool farBack = false;
    const size_t made = ByteRule(exact.get(), stored, rule.get(), decoded, &farBack);
    if (!farBack) {
      if (std::memcmp(plain.get(), rule.get(), made) != 0) std::abort();
      for (size_t i = made; i < decoded; ++i)
        if (plain[i] != 0xA5) std::abort();
    }
  }
  return 0;
}
