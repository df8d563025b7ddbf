#include "archive/archive_key.h"

#include <cstring>

#include "host/win32.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// These constants are part of the archive format: changing one makes every
// existing archive unreadable. docs/archive-format.md lists the resulting bytes.
constexpr uint8_t kKeyFillByte = 0x6B;
constexpr uint8_t kSecondKeyByte = 0xA9;

enum class KeyOp : uint8_t { kInvert, kRotate, kXor, kRotateInvert, kRotateXor };

struct KeyStep {
  KeyOp op;
  uint8_t rotation;  // left rotation count, for the rotating operations
  uint8_t value;     // XOR byte, for the XOR-ing operations
};

constexpr KeyStep kKeySteps[12] = {
    {KeyOp::kInvert, 0, 0},       {KeyOp::kRotate, 3, 0},       {KeyOp::kXor, 0, 0xD1},
    {KeyOp::kRotateInvert, 5, 0}, {KeyOp::kRotateXor, 2, 0x37}, {KeyOp::kRotate, 7, 0},
    {KeyOp::kXor, 0, 0x4E},       {KeyOp::kRotateInvert, 1, 0}, {KeyOp::kRotateXor, 4, 0xE9},
    {KeyOp::kRotateXor, 6, 0x2C}, {KeyOp::kXor, 0, 0x85},       {KeyOp::kRotateInvert, 3, 0},
};

uint8_t RotateLeft(uint8_t b, unsigned count) {
  count &= 7;
  return count == 0 ? b : static_cast<uint8_t>((b << count) | (b >> (8 - count)));
}

uint8_t ApplyStep(uint8_t b, const KeyStep& step) {
  switch (step.op) {
    case KeyOp::kInvert:
      return static_cast<uint8_t>(~b);
    case KeyOp::kRotate:
      return RotateLeft(b, step.rotation);
    case KeyOp::kXor:
      return static_cast<uint8_t>(b ^ step.value);
    case KeyOp::kRotateInvert:
      return static_cast<uint8_t>(~RotateLeft(b, step.rotation));
    case KeyOp::kRotateXor:
      return static_cast<uint8_t>(RotateLeft(b, step.rotation) ^ step.value);
  }
  return b;
}

}  // namespace

const ArchiveKey SecondArchiveKey = {{kSecondKeyByte, kSecondKeyByte, kSecondKeyByte,
                                      kSecondKeyByte, kSecondKeyByte, kSecondKeyByte,
                                      kSecondKeyByte, kSecondKeyByte, kSecondKeyByte,
                                      kSecondKeyByte, kSecondKeyByte, kSecondKeyByte}};

void BuildArchiveKey(ArchiveKey* key) {
  std::memset(key->bytes, kKeyFillByte, sizeof key->bytes);
  for (int i = 0; i < 12; ++i) key->bytes[i] = ApplyStep(key->bytes[i], kKeySteps[i]);
}

void UnscrambleBytes(void* buffer, uint32_t length, int32_t position, const ArchiveKey& key) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  // Taken unsigned, so even a position that a damaged archive drove negative
  // can never index outside the key.
  const uint32_t k = static_cast<uint32_t>(position) % 12;
  // The key five times over: from any index below 12, the next 48 bytes are
  // the key bytes that 48 buffer bytes take, without a division per byte.
  uint8_t ext[60];
  for (int i = 0; i < 60; i += 12) std::memcpy(ext + i, key.bytes, 12);
  if (length < 48) {
    for (uint32_t i = 0; i < length; ++i) p[i] ^= ext[k + i];
    return;
  }
#if defined(__SSE2__)
  // Single bytes up to a 16-byte boundary, then aligned blocks: three 16-byte
  // XORs cover the key four times over.
  const uint32_t head = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(p) & 15);
  for (uint32_t i = 0; i < head; ++i) p[i] ^= ext[k + i];
  p += head;
  length -= head;
  uint32_t at = k + head;  // below 27
  at = at >= 24 ? at - 24 : at >= 12 ? at - 12 : at;
  const __m128i k0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ext + at));
  const __m128i k1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ext + at + 16));
  const __m128i k2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ext + at + 32));
  __m128i* v = reinterpret_cast<__m128i*>(p);
  for (; length >= 96; length -= 96, v += 6) {
    _mm_store_si128(v + 0, _mm_xor_si128(_mm_load_si128(v + 0), k0));
    _mm_store_si128(v + 1, _mm_xor_si128(_mm_load_si128(v + 1), k1));
    _mm_store_si128(v + 2, _mm_xor_si128(_mm_load_si128(v + 2), k2));
    _mm_store_si128(v + 3, _mm_xor_si128(_mm_load_si128(v + 3), k0));
    _mm_store_si128(v + 4, _mm_xor_si128(_mm_load_si128(v + 4), k1));
    _mm_store_si128(v + 5, _mm_xor_si128(_mm_load_si128(v + 5), k2));
  }
  // Fewer than 96 left: blocks of 16 with the key's next 16 bytes each time,
  // then single bytes.
  const __m128i ks[3] = {k0, k1, k2};
  uint32_t block = 0;
  for (; length >= 16; length -= 16, ++v, block = block == 2 ? 0 : block + 1)
    _mm_store_si128(v, _mm_xor_si128(_mm_load_si128(v), ks[block]));
  p = reinterpret_cast<uint8_t*>(v);
  const uint8_t* rest = ext + at + 16 * block;
  for (uint32_t i = 0; i < length; ++i) p[i] ^= rest[i];
#else
  // Whole runs of 12 as three little-endian words, from the key's index at p.
  uint32_t w0, w1, w2;
  std::memcpy(&w0, ext + k, 4);
  std::memcpy(&w1, ext + k + 4, 4);
  std::memcpy(&w2, ext + k + 8, 4);
  for (; length >= 12; length -= 12, p += 12) {
    uint32_t a, b, c;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + 4, 4);
    std::memcpy(&c, p + 8, 4);
    a ^= w0;
    b ^= w1;
    c ^= w2;
    std::memcpy(p, &a, 4);
    std::memcpy(p + 4, &b, 4);
    std::memcpy(p + 8, &c, 4);
  }
  for (uint32_t i = 0; i < length; ++i) p[i] ^= ext[k + i];
#endif
}

void ReadAndUnscramble(void* buffer, uint32_t length, PlainFile* file, const ArchiveKey& key) {
  const long long position = PlainFileTell(file);
  PlainFileRead(buffer, length, 1, file);
  while (PlainFileIdle(file) == 0) Sleep(0);
  UnscrambleBytes(buffer, length, static_cast<int32_t>(position), key);
}
