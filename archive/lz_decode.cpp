#include "archive/lz_decode.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Copies 16 bytes; source and target may lie closer than 16 only when the
// caller has made sure the bytes read are already final.
inline void Copy16(uint8_t* to, const uint8_t* from) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
#else
  uint64_t a, b;
  std::memcpy(&a, from, 8);
  std::memcpy(&b, from + 8, 8);
  std::memcpy(to, &a, 8);
  std::memcpy(to + 8, &b, 8);
#endif
}

// Bit i set where p[i] is the escape byte, for i from 0 to 63.
inline uint64_t EscapeBits64(const uint8_t* p, uint8_t escape) {
#if defined(__SSE2__)
  const __m128i e = _mm_set1_epi8(static_cast<char>(escape));
  uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    bits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, e))))
            << (16 * i);
  }
  return bits;
#else
  uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) bits |= uint64_t{p[i] == escape} << i;
  return bits;
#endif
}

inline void Copy32(uint8_t* to, const uint8_t* from) {
#if defined(__SSE2__)
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), b);
#else
  uint8_t block[32];
  std::memcpy(block, from, 32);
  std::memcpy(to, block, 32);
#endif
}

inline void Copy8(uint8_t* to, const uint8_t* from) {
  uint64_t v;
  std::memcpy(&v, from, 8);
  std::memcpy(to, &v, 8);
}

// A back-reference whose bytes all lie in the output already made, with room
// for 32 bytes past its end: whole blocks may overrun into that room.
inline void CopyMatchFast(uint8_t* op, const uint8_t* match, size_t distance, size_t length) {
  uint8_t* const end = op + length;
  if (distance >= 16) {
    // Most back-references are short: 32 bytes without a test of the length,
    // then a loop only for longer ones.
    if (distance >= 32) {
      Copy32(op, match);  // both halves read before either is written
    } else {
      Copy16(op, match);
      if (length <= 16) return;
      Copy16(op + 16, match + 16);
    }
    if (length <= 32) return;
    op += 32;
    match += 32;
    do {
      Copy16(op, match);
      op += 16;
      match += 16;
    } while (op < end);
    return;
  }
  if (distance < 8) {
    // Widen the distance to 8 or more: after these 8 bytes, match lies a
    // multiple of the distance behind op.
    static constexpr int kStep[8] = {0, 1, 2, 1, 0, 4, 4, 4};
    static constexpr int kBack[8] = {0, 0, 0, -1, -4, 1, 2, 3};
    op[0] = match[0];
    op[1] = match[1];
    op[2] = match[2];
    op[3] = match[3];
    match += kStep[distance];
    std::memcpy(op + 4, match, 4);
    match -= kBack[distance];
    op += 8;
  }
  // From here on match lies at least 8 bytes behind op.
  while (op < end) {
    Copy8(op, match);
    op += 8;
    match += 8;
  }
}

// The body decoder. op runs from ostart towards oend, which is where output must
// stop; ip runs towards iend, the stream's end. Every length and distance is
// checked against those ends before it is used, so damage stops the loop
// instead of taking it outside either buffer. Returns the end of the output, or
// nullptr for a damaged body.
uint8_t* DecodeBody(const uint8_t* ip, const uint8_t* const iend, uint8_t* const ostart,
                    uint8_t* const oend, const uint8_t escape) {
  static constexpr uint8_t kDistanceBytes[4] = {1, 2, 3, 0};
  uint8_t* op = ostart;
  size_t previousDistance = 0;  // 0: no back-reference yet

  // Fast loop. The escape bytes of the next 64 stream bytes are found at once,
  // as bits of one word; each token then finds the next escape with one shift
  // and one bit scan instead of a fresh search. 80 bytes left in the stream
  // and in the output leave room for the 64-byte window, a token read as 2
  // bytes and one 8-byte word, and copies in whole 16-byte blocks.
  const uint8_t* window = ip;
  uint64_t escapes = iend - ip >= 80 ? EscapeBits64(ip, escape) : 0;
  while (iend - ip >= 80 && oend - op >= 80) {
    size_t offset = static_cast<size_t>(ip - window);
    if (offset >= 64) {
      window = ip;
      escapes = EscapeBits64(ip, escape);
      offset = 0;
    }
    const uint64_t rest = escapes >> offset;
    if (rest == 0) {
      // Literals to the end of the window.
      const size_t n = 64 - offset;
      for (size_t i = 0; i < n; i += 16) Copy16(op + i, ip + i);
      ip += n;
      op += n;
      continue;
    }
    const size_t n = static_cast<size_t>(__builtin_ctzll(rest));
    Copy16(op, ip);
    for (size_t i = 16; i < n; i += 16) Copy16(op + i, ip + i);
    ip += n;
    op += n;
    // ip is at an escape byte.
    const unsigned c = ip[1];
    if (c == escape) {
      *op++ = escape;
      ip += 2;
      continue;
    }
    const unsigned code = c > escape ? c - 1 : c;
    size_t length = (code >> 3) + 4;
    ip += 2;
    // Branch-free: the extra length byte and the distance bytes are read as
    // one little-endian word and taken apart by the code's bits.
    const unsigned extra = (code >> 2) & 1;
    const unsigned form = code & 3;
    const unsigned distanceBytes = (form + 1) & 3;
    uint64_t word;
    std::memcpy(&word, ip, 8);
    length += static_cast<size_t>(word & (0xFFu * extra)) << 5;
    word >>= 8 * extra;
    const size_t explicitDistance =
        static_cast<size_t>(word & ((uint64_t{1} << (8 * distanceBytes)) - 1)) + 1;
    ip += extra + distanceBytes;
    if (form == 3) {
      if (previousDistance == 0) return nullptr;
      previousDistance += 1;
    } else {
      previousDistance = explicitDistance;
    }
    const size_t distance = previousDistance;
    if (distance > static_cast<size_t>(op - ostart)) return nullptr;
    const size_t room = static_cast<size_t>(oend - op);
    if (length + 32 <= room) {
      CopyMatchFast(op, op - distance, distance, length);
    } else {
      if (length > room) return nullptr;
      const uint8_t* match = op - distance;
      for (size_t i = 0; i < length; ++i) op[i] = match[i];
    }
    op += length;
  }

  // The last bytes of the stream or of the output, token by token with every read checked.
  for (;;) {
    while (ip < iend && *ip != escape) {
      if (op == oend) return nullptr;
      *op++ = *ip++;
    }
    if (ip == iend) return op;
    if (iend - ip < 2) return nullptr;
    const unsigned c = ip[1];
    ip += 2;
    if (c == escape) {
      if (op == oend) return nullptr;
      *op++ = escape;
      continue;
    }
    const unsigned code = c > escape ? c - 1 : c;
    size_t length = (code >> 3) + 4;
    if (code & 4) {
      if (ip == iend) return nullptr;
      length += static_cast<size_t>(*ip++) << 5;
    }
    const unsigned form = code & 3;
    if (form == 3) {
      if (previousDistance == 0) return nullptr;
      previousDistance += 1;
    } else {
      if (static_cast<size_t>(iend - ip) < kDistanceBytes[form]) return nullptr;
      size_t v = 0;
      for (unsigned i = 0; i < kDistanceBytes[form]; ++i)
        v |= static_cast<size_t>(ip[i]) << (8 * i);
      ip += kDistanceBytes[form];
      previousDistance = v + 1;
    }
    const size_t distance = previousDistance;
    if (distance > static_cast<size_t>(op - ostart)) return nullptr;
    if (length > static_cast<size_t>(oend - op)) return nullptr;
    const uint8_t* match = op - distance;
    for (size_t i = 0; i < length; ++i) op[i] = match[i];
    op += length;
  }
}

}  // namespace

int ArchiveLzDecodeChecked(const void* source, uint32_t sourceSize, void* destination,
                           uint32_t destinationSize) {
  if (sourceSize < kLzStreamHeaderSize) return -1;
  const uint8_t* s = static_cast<const uint8_t*>(source);
  const uint32_t decodedSize = Load32(s);
  const uint32_t storedSize = Load32(s + 4);
  if (storedSize < kLzStreamHeaderSize || storedSize > sourceSize) return -1;
  if (decodedSize > destinationSize) return -1;
  uint8_t* out = static_cast<uint8_t*>(destination);
  if (out == nullptr) return decodedSize == 0 && storedSize == kLzStreamHeaderSize ? 0 : -1;
  uint8_t* end = DecodeBody(s + kLzStreamHeaderSize, s + storedSize, out, out + decodedSize, s[8]);
  return end == out + decodedSize ? 0 : -1;
}

uint32_t ArchiveLzDecode(const void* source, void* destination) {
  const uint8_t* s = static_cast<const uint8_t*>(source);
  const uint32_t decodedSize = Load32(s);
  if (destination == nullptr) return decodedSize;
  const uint32_t storedSize = Load32(s + 4);
  if (storedSize >= kLzStreamHeaderSize) {
    uint8_t* out = static_cast<uint8_t*>(destination);
    DecodeBody(s + kLzStreamHeaderSize, s + storedSize, out, out + decodedSize, s[8]);
  }
  return decodedSize;
}
