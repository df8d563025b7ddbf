#include "archive/lz_decode.h"

#include <algorithm>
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

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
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
// for 48 bytes from op and 16 past the copy's end: whole blocks may overrun
// into that room.
inline void CopyMatchFast(uint8_t* op, const uint8_t* match, size_t distance, size_t length) {
  uint8_t* const end = op + length;
  if (distance >= 32) [[likely]] {
    // Most back-references are short: 48 bytes without a test of the length
    // cover all of them that have no extra length byte.
    Copy32(op, match);            // both halves read before either is written
    Copy16(op + 32, match + 32);  // may read what the first half wrote: final bytes
    if (length <= 48) [[likely]]
      return;
    op += 48;
    match += 48;
  } else if (distance >= 16) {
    Copy16(op, match);
    if (length <= 16) return;
    Copy16(op + 16, match + 16);
    if (length <= 32) return;
    op += 32;
    match += 32;
  } else {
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
    return;
  }
  do {
    Copy16(op, match);
    op += 16;
    match += 16;
  } while (op < end);
}

// Copies length bytes to op from distance bytes back and writes nothing past
// them. Where source and target overlap, each pass copies only bytes that are
// already final, so the result is that of the byte-by-byte rule.
inline void CopyMatchExact(uint8_t* op, size_t distance, size_t length) {
  const uint8_t* const match = op - distance;
  uint8_t* const end = op + length;
  while (op < end) {
    const size_t n = std::min(static_cast<size_t>(end - op), static_cast<size_t>(op - match));
    std::memcpy(op, match, n);
    op += n;
  }
}

// Stream bytes the fast loop may read from a window's start: the 64 scanned,
// then a token that starts in the last of them (escape, code and an 8-byte word)
// and a 16-byte literal block that ends after it.
constexpr ptrdiff_t kReadAhead = 80;
// Output room the fast loop keeps past a token's literals: a back-reference
// without the extra length byte is at most 35 bytes, copied in blocks of up to 48.
constexpr ptrdiff_t kWriteAhead = 48;
// The distance before the first back-reference: a repeated distance from it
// (this + 1) lies before any output, so the distance check refuses it.
constexpr size_t kNoDistance = ~size_t{0} - 1;

// What a back-reference's code says, looked up in one step: its length
// without the extra byte, the bytes that follow the code byte (extra length
// byte and distance bytes), the mask of its distance bytes, and whether it
// repeats the previous distance.
struct CodeFields {
  uint32_t distanceMask;
  uint8_t length;
  uint8_t size;
  uint8_t extra;
  uint8_t repeated;
};

constexpr CodeFields MakeCodeFields(unsigned code) {
  const unsigned form = code & 3;
  const unsigned extra = (code >> 2) & 1;
  constexpr uint32_t kMask[4] = {0xFF, 0xFFFF, 0xFFFFFF, 0};
  constexpr uint8_t kBytes[4] = {1, 2, 3, 0};
  return CodeFields{kMask[form], static_cast<uint8_t>((code >> 3) + 4),
                    static_cast<uint8_t>(extra + kBytes[form]), static_cast<uint8_t>(extra),
                    static_cast<uint8_t>(form == 3)};
}

struct CodeTable {
  CodeFields entry[256];
  constexpr CodeTable() : entry() {
    for (unsigned code = 0; code < 256; ++code) entry[code] = MakeCodeFields(code);
  }
};
constexpr CodeTable kCodes;

// The stream's last bytes, copied so that the fast loop can read whole windows
// to the very end: escape bytes follow them, so a literal run stops at the
// stream's end, and a token that would reach past it ends the loop.
struct StreamTail {
  uint8_t bytes[2 * kReadAhead];
  // Moves ip and iend into the copy; rest = iend - ip is below kReadAhead.
  // Returns the last place for a window's start, which no ip in the copy passes.
  const uint8_t* Take(const uint8_t*& ip, const uint8_t*& iend, uint8_t escape) {
    const size_t rest = static_cast<size_t>(iend - ip);
    std::memcpy(bytes, ip, rest);
    std::memset(bytes + rest, escape, sizeof(bytes) - rest);
    ip = bytes;
    iend = bytes + rest;
    return bytes + kReadAhead;
  }
};

// The body decoder. op runs from ostart towards oend, which is where output must
// stop; ip runs towards iend, the stream's end. Every length and distance is
// checked against those ends before it is used, so damage stops the loop
// instead of taking it outside either buffer. Returns the end of the output, or
// nullptr for a damaged body.
uint8_t* DecodeBody(const uint8_t* ip, const uint8_t* iend, uint8_t* const ostart,
                    uint8_t* const oend, const uint8_t escape) {
  static constexpr uint8_t kDistanceBytes[4] = {1, 2, 3, 0};
  uint8_t* op = ostart;
  size_t previousDistance = kNoDistance;
  StreamTail tail;

  // Fast loop, while the output has room for a token's overrun. The escape
  // bytes of a 64-byte window are found at once, as bits of one word; each
  // token's escape is the lowest bit left, so the step from one token to the
  // next is a bit scan that waits for no byte of the token before.
  if (oend - op >= kWriteAhead) {
    uint8_t* const olimit = oend - kWriteAhead;  // a token's literals may end up to here
    // A window may start up to ilimit.
    const uint8_t* ilimit =
        iend - ip >= kReadAhead ? iend - kReadAhead : tail.Take(ip, iend, escape);
    const uint8_t* base = ip;
    uint64_t bits = 0;
    for (;;) {
      if (bits == 0) {
        if (ip > ilimit) ilimit = tail.Take(ip, iend, escape);
        base = ip;
        bits = EscapeBits64(ip, escape);
        if (bits == 0) {
          // 64 literals.
          if (olimit - op < 64) break;
          Copy32(op, ip);
          Copy32(op + 32, ip + 32);
          ip += 64;
          op += 64;
          continue;
        }
      }
      const uint8_t* const p = base + static_cast<unsigned>(__builtin_ctzll(bits));
      if (p < ip) [[unlikely]] {
        // An extra length or distance byte of the token before that equals the
        // escape, or the second byte of an escaped escape: no token starts there.
        bits &= bits - 1;
        continue;
      }
      const size_t n = static_cast<size_t>(p - ip);
      if (static_cast<ptrdiff_t>(n) > olimit - op) [[unlikely]]
        break;
      // Literals up to the escape, in whole blocks that end inside the window's
      // read-ahead; most runs are short, so one block is written without a test.
      Copy16(op, ip);
      if (n > 16) {
        Copy16(op + 16, ip + 16);
        for (size_t i = 32; i < n; i += 16) Copy16(op + i, ip + i);
      }
      op += n;
      ip = p;
      const unsigned c = p[1];
      if (c == escape) [[unlikely]] {
        if (iend - p < 2) break;
        *op++ = escape;
        ip = p + 2;
        bits &= bits - 1;
        continue;
      }
      const CodeFields& f = kCodes.entry[c > escape ? c - 1 : c];
      const uint8_t* const next = p + 2 + f.size;
      if (next > iend) [[unlikely]]
        break;
      // The extra length byte and the distance bytes, read as one word: the
      // window's read-ahead covers it.
      uint64_t word = Load64(p + 2);
      size_t length = f.length;
      if (f.extra) [[unlikely]] {
        length += static_cast<size_t>(word & 0xFF) << 5;
        word >>= 8;
        if (static_cast<ptrdiff_t>(length) > olimit - op) break;
      }
      // Without a branch: the repeated form has no distance bytes (its mask is
      // 0), so its distance is 1 + the previous one.
      const size_t distance =
          (word & f.distanceMask) + 1 + (previousDistance & (size_t{0} - f.repeated));
      if (distance > static_cast<size_t>(op - ostart)) [[unlikely]]
        return nullptr;
      previousDistance = distance;
      CopyMatchFast(op, op - distance, distance, length);
      op += length;
      ip = next;
      bits &= bits - 1;
    }
  }

  // The last bytes of the output (or a token cut short), token by token with
  // every read and write checked and copied exactly.
  for (;;) {
    const uint8_t* p = static_cast<const uint8_t*>(std::memchr(ip, escape, iend - ip));
    if (p == nullptr) p = iend;
    const size_t n = static_cast<size_t>(p - ip);
    if (n > static_cast<size_t>(oend - op)) return nullptr;
    std::memcpy(op, ip, n);
    op += n;
    ip = p;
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
    size_t distance = previousDistance + 1;
    if (form != 3) {
      if (static_cast<size_t>(iend - ip) < kDistanceBytes[form]) return nullptr;
      size_t v = 0;
      for (unsigned i = 0; i < kDistanceBytes[form]; ++i)
        v |= static_cast<size_t>(ip[i]) << (8 * i);
      ip += kDistanceBytes[form];
      distance = v + 1;
    }
    if (distance > static_cast<size_t>(op - ostart)) return nullptr;
    if (length > static_cast<size_t>(oend - op)) return nullptr;
    previousDistance = distance;
    CopyMatchExact(op, distance, length);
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
