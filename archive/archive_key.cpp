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
  uint32_t k = static_cast<uint32_t>(position) % 12;
  if (length < 12) {
    for (uint32_t i = 0; i < length; ++i) {
      p[i] ^= key.bytes[k];
      k = k == 11 ? 0 : k + 1;
    }
    return;
  }
  if (k != 0) {
    for (; k < 12; ++k, --length) *p++ ^= key.bytes[k];
  }
  // From here on the key index is 0 at p.
#if defined(__SSE2__)
  // 48 bytes hold the key four times over: three 16-byte XORs per block.
  alignas(16) uint8_t pattern[48];
  for (int i = 0; i < 48; ++i) pattern[i] = key.bytes[i % 12];
  const __m128i k0 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
  const __m128i k1 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 16));
  const __m128i k2 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 32));
  for (; length >= 96; length -= 96, p += 96) {
    __m128i* v = reinterpret_cast<__m128i*>(p);
    _mm_storeu_si128(v + 0, _mm_xor_si128(_mm_loadu_si128(v + 0), k0));
    _mm_storeu_si128(v + 1, _mm_xor_si128(_mm_loadu_si128(v + 1), k1));
    _mm_storeu_si128(v + 2, _mm_xor_si128(_mm_loadu_si128(v + 2), k2));
    _mm_storeu_si128(v + 3, _mm_xor_si128(_mm_loadu_si128(v + 3), k0));
    _mm_storeu_si128(v + 4, _mm_xor_si128(_mm_loadu_si128(v + 4), k1));
    _mm_storeu_si128(v + 5, _mm_xor_si128(_mm_loadu_si128(v + 5), k2));
  }
#endif
  // Whole runs of 12 as three little-endian words.
  uint32_t w0, w1, w2;
  std::memcpy(&w0, key.bytes, 4);
  std::memcpy(&w1, key.bytes + 4, 4);
  std::memcpy(&w2, key.bytes + 8, 4);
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
  for (uint32_t i = 0; i < length; ++i) p[i] ^= key.bytes[i];
}

uint32_t ReadAndUnscramble(void* buffer, uint32_t length, PlainFile* file, const ArchiveKey& key) {
  const long long position = PlainFileTell(file);
  const long long got = PlainFileReadWait(buffer, length, 1, file);
  // Only bytes that arrived are unscrambled: the rest of the buffer was never filled.
  const uint32_t arrived = got > 0 ? static_cast<uint32_t>(got) : 0;
  UnscrambleBytes(buffer, arrived, static_cast<int32_t>(position), key);
  return arrived;
}
