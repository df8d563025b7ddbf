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

#if defined(__SSE2__)
// Bytes 16 * i + at to 16 * i + at + 15 of the key repeated, for i = 0, 1, 2:
// from the key repeated from index 0 (a, b, c), shifted by at bytes.
template <int N>
inline void ShiftedKeyBlocks(__m128i a, __m128i b, __m128i c, __m128i* k0, __m128i* k1,
                             __m128i* k2) {
  *k0 = _mm_or_si128(_mm_srli_si128(a, N), _mm_slli_si128(b, 16 - N));
  *k1 = _mm_or_si128(_mm_srli_si128(b, N), _mm_slli_si128(c, 16 - N));
  *k2 = _mm_or_si128(_mm_srli_si128(c, N), _mm_slli_si128(a, 16 - N));
}

inline void KeyBlocks(const ArchiveKey& key, uint32_t at, __m128i* k0, __m128i* k1, __m128i* k2) {
  uint32_t last;
  std::memcpy(&last, key.bytes + 8, 4);
  // The key's 12 bytes, then 4 zero bytes.
  const __m128i once =
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(key.bytes)),
                         _mm_cvtsi32_si128(static_cast<int>(last)));
  const __m128i a = _mm_or_si128(once, _mm_slli_si128(once, 12));                    // 0..11, 0..3
  const __m128i b = _mm_or_si128(_mm_srli_si128(once, 4), _mm_slli_si128(once, 8));  // 4..11, 0..7
  const __m128i c = _mm_or_si128(_mm_srli_si128(once, 8), _mm_slli_si128(once, 4));  // 8..11, 0..11
  switch (at) {
    case 0:
      ShiftedKeyBlocks<0>(a, b, c, k0, k1, k2);
      break;
    case 1:
      ShiftedKeyBlocks<1>(a, b, c, k0, k1, k2);
      break;
    case 2:
      ShiftedKeyBlocks<2>(a, b, c, k0, k1, k2);
      break;
    case 3:
      ShiftedKeyBlocks<3>(a, b, c, k0, k1, k2);
      break;
    case 4:
      ShiftedKeyBlocks<4>(a, b, c, k0, k1, k2);
      break;
    case 5:
      ShiftedKeyBlocks<5>(a, b, c, k0, k1, k2);
      break;
    case 6:
      ShiftedKeyBlocks<6>(a, b, c, k0, k1, k2);
      break;
    case 7:
      ShiftedKeyBlocks<7>(a, b, c, k0, k1, k2);
      break;
    case 8:
      ShiftedKeyBlocks<8>(a, b, c, k0, k1, k2);
      break;
    case 9:
      ShiftedKeyBlocks<9>(a, b, c, k0, k1, k2);
      break;
    case 10:
      ShiftedKeyBlocks<10>(a, b, c, k0, k1, k2);
      break;
    default:
      ShiftedKeyBlocks<11>(a, b, c, k0, k1, k2);
      break;
  }
}
#endif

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
#if defined(__SSE2__)
  if (length >= 48) {
    // Single bytes up to a 16-byte boundary, then aligned blocks: three 16-byte
    // XORs cover the key four times over.
    const uint32_t head = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(p) & 15);
    uint32_t at = k;
    for (uint32_t i = 0; i < head; ++i) {
      p[i] ^= key.bytes[at];
      at = at == 11 ? 0 : at + 1;
    }
    p += head;
    length -= head;
    // The three blocks, built in registers: loaded from small stores just made,
    // they would wait for those stores to reach the cache, a cost a short
    // buffer feels.
    __m128i k0, k1, k2;
    KeyBlocks(key, at, &k0, &k1, &k2);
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
    // then single bytes from the next block.
    for (; length >= 16; length -= 16, ++v) {
      _mm_store_si128(v, _mm_xor_si128(_mm_load_si128(v), k0));
      const __m128i next = k1;
      k1 = k2;
      k2 = k0;
      k0 = next;
    }
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), k0);
    p = reinterpret_cast<uint8_t*>(v);
    for (uint32_t i = 0; i < length; ++i) p[i] ^= rest[i];
    return;
  }
#endif
  // The key five times over: from any index below 12, the next 48 bytes are
  // the key bytes that 48 buffer bytes take, without a division per byte.
  uint8_t ext[60];
  for (int i = 0; i < 60; i += 12) std::memcpy(ext + i, key.bytes, 12);
  if (length < 48) {
    for (uint32_t i = 0; i < length; ++i) p[i] ^= ext[k + i];
    return;
  }
#if !defined(__SSE2__)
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

uint32_t ReadAndUnscramble(void* buffer, uint32_t length, PlainFile* file, const ArchiveKey& key) {
  const long long position = PlainFileTell(file);
  const long long got = PlainFileReadWait(buffer, length, 1, file);
  // Only bytes that arrived are unscrambled: the rest of the buffer was never filled.
  const uint32_t arrived = got > 0 ? static_cast<uint32_t>(got) : 0;
  UnscrambleBytes(buffer, arrived, static_cast<int32_t>(position), key);
  return arrived;
}
