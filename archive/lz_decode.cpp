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

// Copies a literal run of up to 16 bytes, stopping before the first escape byte.
// Returns the number of literals, 16 when there was no escape among them.
inline unsigned CopyLiterals16(uint8_t* op, const uint8_t* ip, uint8_t escape) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ip));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(op), v);
  const unsigned mask = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(escape)))));
  return mask ? static_cast<unsigned>(__builtin_ctz(mask)) : 16;
#else
  Copy16(op, ip);
  for (unsigned i = 0; i < 16; ++i)
    if (ip[i] == escape) return i;
  return 16;
#endif
}

// The body decoder. op runs from ostart towards oend, which is where output must
// stop; ip runs towards iend, the stream's end. Every length and distance is
// checked against those ends before it is used, so damage stops the loop
// instead of taking it outside either buffer. Returns the end of the output, or
// nullptr for a damaged body.
uint8_t* DecodeBody(const uint8_t* ip, const uint8_t* const iend, uint8_t* const ostart,
                    uint8_t* const oend, const uint8_t escape) {
  uint8_t* op = ostart;
  size_t previousDistance = 0;  // 0: no back-reference yet
  for (;;) {
    // Literals: the common case, 16 at a time while both buffers have room for a whole block.
    while (iend - ip >= 16 && oend - op >= 16) {
      const unsigned n = CopyLiterals16(op, ip, escape);
      ip += n;
      op += n;
      if (n < 16) goto token;
    }
    while (ip < iend && *ip != escape) {
      if (op == oend) return nullptr;
      *op++ = *ip++;
    }
    if (ip == iend) return op;

  token : {
    // ip is at an escape byte.
    if (iend - ip < 2) return nullptr;
    const unsigned c = ip[1];
    ip += 2;
    if (c == escape) {
      if (op == oend) return nullptr;
      *op++ = escape;
      continue;
    }
    const unsigned code = c > escape ? c - 1 : c;
    size_t length = code >> 3;
    if (code & 4) {
      if (ip == iend) return nullptr;
      length |= static_cast<size_t>(*ip++) << 5;
    }
    length += 4;
    size_t distance;
    switch (code & 3) {
      case 0:
        if (ip == iend) return nullptr;
        distance = static_cast<size_t>(ip[0]) + 1;
        ip += 1;
        break;
      case 1:
        if (iend - ip < 2) return nullptr;
        distance = (static_cast<size_t>(ip[0]) | static_cast<size_t>(ip[1]) << 8) + 1;
        ip += 2;
        break;
      case 2:
        if (iend - ip < 3) return nullptr;
        distance = (static_cast<size_t>(ip[0]) | static_cast<size_t>(ip[1]) << 8 |
                    static_cast<size_t>(ip[2]) << 16) +
                   1;
        ip += 3;
        break;
      default:
        if (previousDistance == 0) return nullptr;
        distance = previousDistance + 1;
        break;
    }
    previousDistance = distance;
    if (distance > static_cast<size_t>(op - ostart)) return nullptr;
    const size_t room = static_cast<size_t>(oend - op);
    if (length > room) return nullptr;

    const uint8_t* match = op - distance;
    uint8_t* const end = op + length;
    if (room >= length + 16) {
      // Enough room behind the copy to let whole 16-byte blocks overrun its end.
      if (distance >= 16) {
        do {
          Copy16(op, match);
          op += 16;
          match += 16;
        } while (op < end);
      } else if (distance == 1) {
        std::memset(op, *match, length);
      } else {
        // A short repeating pattern: lay out 16 bytes of it, then store that
        // block at steps of the largest multiple of the distance up to 16.
        uint8_t pattern[16];
        for (size_t i = 0; i < 16; ++i) pattern[i] = match[i % distance];
        const size_t step = 16 - 16 % distance;
        do {
          std::memcpy(op, pattern, 16);
          op += step;
        } while (op < end);
      }
    } else if (distance >= length) {
      std::memcpy(op, match, length);
    } else {
      for (size_t i = 0; i < length; ++i) op[i] = match[i];
    }
    op = end;
  }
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
