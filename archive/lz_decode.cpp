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
  if (distance >= 16) [[likely]] {
    // Most back-references are short: 48 bytes without a test of the length
    // cover all of them that have no extra length byte. Each block reads bytes
    // at least 16 behind it, final by then (one test of the distance, where
    // telling 32 and more apart was a branch often mispredicted).
    Copy16(op, match);
    Copy16(op + 16, match + 16);
    Copy16(op + 32, match + 32);
    if (length <= 48) [[likely]]
      return;
    op += 48;
    match += 48;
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

// Copies n bytes, writing none past them; from lies at least 16 bytes behind
// to, or n is below 16 and the two do not overlap, or from lies after to.
inline void CopyExact(uint8_t* to, const uint8_t* from, size_t n) {
  while (n >= 16) {
    Copy16(to, from);
    to += 16;
    from += 16;
    n -= 16;
  }
  // The rest as two overlapping words, written after both are read.
  if (n >= 8) {
    const uint64_t a = Load64(from), b = Load64(from + n - 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
  } else if (n >= 4) {
    const uint32_t a = Load32(from), b = Load32(from + n - 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// Copies n bytes, n at most 16, as one block of 16 that writes back the
// destination's own bytes past n: 16 bytes are readable at from and at to and
// writable at to, and the n bytes read are final (from lies n or more behind to,
// or after it).
inline void CopyUpTo16(uint8_t* to, const uint8_t* from, size_t n) {
#if defined(__SSE2__)
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i taken = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(n)), index);
  const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                   _mm_or_si128(_mm_and_si128(taken, source), _mm_andnot_si128(taken, kept)));
#else
  uint8_t block[16];
  std::memcpy(block, to, 16);
  std::memcpy(block, from, n);
  std::memcpy(to, block, 16);
#endif
}

// Copies length bytes to op from distance bytes back and writes nothing past
// them. Where source and target overlap closer than a block, byte by byte, so
// the result is that of the byte-by-byte rule.
inline void CopyMatchExact(uint8_t* op, size_t distance, size_t length) {
  const uint8_t* const match = op - distance;
  // Blocks of 16 that lie 16 or more behind read only bytes already final, and
  // so do the last words of a copy that does not overlap itself.
  if (distance >= 16 || distance >= length) {
    CopyExact(op, match, length);
    return;
  }
  for (size_t i = 0; i < length; ++i) op[i] = match[i];
}

// Stream bytes that the fast loop keeps ahead of a window's start on the
// stream itself: the 64 scanned, a token that starts in the last of them
// (escape, code and an 8-byte word), and 96 more, so that a stream that ends
// early, cut short, still makes more output after that part than the 44 bytes
// its blocks can have written past the last token (no token takes more than 2
// stream bytes per output byte).
constexpr ptrdiff_t kReadAhead = 176;
// Output room the fast loop keeps past a token's literals: a back-reference
// without the extra length byte is at most 35 bytes, copied in blocks of up to 48.
constexpr ptrdiff_t kWriteAhead = 48;
// Destination bytes kept while the fast loop decodes the stream's last bytes,
// where the stream may end before the output does.
constexpr size_t kKeptBytes = 512;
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
  // Escape bytes after the copy: nothing reads further past its end than a
  // window that starts on its last byte, with the token in the window's last byte.
  static constexpr size_t kPadding = 80;
  uint8_t bytes[kReadAhead + kPadding];
  // Moves ip and iend into the copy; rest = iend - ip is below kReadAhead.
  void Take(const uint8_t*& ip, const uint8_t*& iend, uint8_t escape) {
    const size_t rest = static_cast<size_t>(iend - ip);
    std::memcpy(bytes, ip, rest);
    std::memset(bytes + rest, escape, kPadding);
    ip = bytes;
    iend = bytes + rest;
  }
};

// The output bytes that the fast loop may overwrite ahead of its tokens while
// it decodes the stream's last bytes: kept, and put back past the output's end
// when the stream ends (or breaks off) before the destination's end.
struct KeptBytes {
  uint8_t* from = nullptr;
  size_t count = 0;
  uint8_t bytes[kKeptBytes];
  void Keep(uint8_t* op, uint8_t* oend) {
    from = op;
    count = std::min(kKeptBytes, static_cast<size_t>(oend - op));
    std::memcpy(bytes, op, count);
  }
  void PutBackFrom(uint8_t* op) const {
    if (count == 0 || op >= from + count) return;
    const size_t skip = op > from ? static_cast<size_t>(op - from) : 0;
    std::memcpy(from + skip, bytes + skip, count - skip);
  }
};

// The last tokens, one by one with every read and write checked and copied
// exactly. Output that would pass oend stops there: the bytes up to it are
// made, as the byte rule makes them. padded: escape bytes follow iend, at least
// 16 (the stream's end lies in a StreamTail). Returns whether the body was
// whole; *end is the output's end either way.
__attribute__((noinline)) bool DecodeExact(const uint8_t* ip, const uint8_t* const iend,
                                           const bool padded, uint8_t* const ostart, uint8_t* op,
                                           uint8_t* const oend, const uint8_t escape,
                                           size_t previousDistance, uint8_t** end) {
  static constexpr uint8_t kDistanceBytes[4] = {1, 2, 3, 0};
  static constexpr uint32_t kDistanceMask[4] = {0xFF, 0xFFFF, 0xFFFFFF, 0};
  // Stream bytes up to here may be read; short runs and copies are then one
  // block each, without the branches of an exact copy, while the output has
  // room for a block.
  const uint8_t* const ireadable = padded ? iend + 16 : iend;
  bool whole = false;
  for (;;) {
    // Literals up to the next escape.
    const uint8_t* p = ip;
#if defined(__SSE2__)
    const __m128i e = _mm_set1_epi8(static_cast<char>(escape));
    for (;;) {
      // Blocks may run into the padding, whose first byte stops the scan at iend.
      if (!padded && iend - p < 16) {
        while (p < iend && *p != escape) ++p;
        break;
      }
      const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), e)));
      if (m != 0) {
        p += __builtin_ctz(m);
        break;
      }
      p += 16;
    }
#else
    while (p < iend && *p != escape) ++p;
#endif
    const size_t n = static_cast<size_t>(p - ip);
    const size_t room = static_cast<size_t>(oend - op);
    if (n > room) {
      CopyExact(op, ip, room);
      op = oend;
      break;
    }
    if (n <= 16 && room >= 16 && ireadable - ip >= 16) {
      CopyUpTo16(op, ip, n);
    } else {
      CopyExact(op, ip, n);
    }
    op += n;
    ip = p;
    if (ip == iend) {
      whole = true;
      break;
    }
    if (iend - ip < 2) break;
    const unsigned c = ip[1];
    ip += 2;
    if (c == escape) {
      if (op == oend) break;
      *op++ = escape;
      continue;
    }
    const unsigned code = c > escape ? c - 1 : c;
    size_t length = (code >> 3) + 4;
    if (code & 4) {
      if (ip == iend) break;
      length += static_cast<size_t>(*ip++) << 5;
    }
    const unsigned form = code & 3;
    size_t distance = previousDistance + 1;
    if (form != 3) {
      if (static_cast<size_t>(iend - ip) < kDistanceBytes[form]) break;
      size_t v = 0;
      if (ireadable - ip >= 4) {
        v = Load32(ip) & kDistanceMask[form];
      } else {
        for (unsigned i = 0; i < kDistanceBytes[form]; ++i)
          v |= static_cast<size_t>(ip[i]) << (8 * i);
      }
      ip += kDistanceBytes[form];
      distance = v + 1;
    }
    if (distance > static_cast<size_t>(op - ostart)) break;
    previousDistance = distance;
    if (length > static_cast<size_t>(oend - op)) {
      CopyMatchExact(op, distance, static_cast<size_t>(oend - op));
      op = oend;
      break;
    }
    if (length <= 16 && distance >= length && oend - op >= 16) {
      CopyUpTo16(op, op - distance, length);
    } else {
      CopyMatchExact(op, distance, length);
    }
    op += length;
  }
  *end = op;
  return whole;
}

// The body decoder. op runs from ostart towards oend, which is where output must
// stop; ip runs towards iend, the stream's end. Every length and distance is
// checked against those ends before it is used, so damage stops the loop
// instead of taking it outside either buffer. Returns the end of the output, or
// nullptr for a damaged body. Past the output it made, the destination keeps
// its bytes, unless a back-reference reached before the destination's start.
// Starts on a 64-byte boundary, so that its loop's speed does not depend on
// the size of the code before it.
__attribute__((aligned(64))) uint8_t* DecodeBody(const uint8_t* ip, const uint8_t* iend,
                                                 uint8_t* const ostart, uint8_t* const oend,
                                                 const uint8_t escape) {
  uint8_t* op = ostart;
  size_t previousDistance = kNoDistance;
  StreamTail tail;
  KeptBytes kept;
  bool padded = false;  // ip and iend lie in tail

  // Fast loop, while the output has room for a token's overrun. The escape
  // bytes of a 64-byte window are found at once, as bits of one word; each
  // token's escape is the lowest bit left, so the step from one token to the
  // next is a bit scan that waits for no byte of the token before.
  if (oend - op >= kWriteAhead) {
    uint8_t* olimit = oend - kWriteAhead;  // a token's literals may end up to here
    // A window may start up to ilimit: kReadAhead before the stream's end, then
    // anywhere in the copy of its last bytes. There the output's bytes ahead are
    // kept, and no block is written past those kept.
    const uint8_t* ilimit = iend;
    bool inTail = false;
    auto enterTail = [&] {
      kept.Keep(op, oend);
      if (kept.count < kWriteAhead || ip == iend) return false;
      tail.Take(ip, iend, escape);
      ilimit = iend - 1;
      olimit = op + (kept.count - kWriteAhead);
      inTail = true;
      return true;
    };
    const uint8_t* base = ip;
    uint64_t bits = 0;
    bool start = true;
    if (iend - ip >= kReadAhead) {
      ilimit = iend - kReadAhead;
    } else {
      start = enterTail() && ip <= ilimit;
    }
    while (start) {
      if (bits == 0) {
        if (ip > ilimit) [[unlikely]] {
          if (inTail || !enterTail() || ip > ilimit) break;
        }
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
      // read-ahead; most runs are short, so two blocks are written without a test.
      Copy32(op, ip);
      if (n > 32) [[unlikely]] {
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
        break;
      previousDistance = distance;
      CopyMatchFast(op, op - distance, distance, length);
      op += length;
      ip = next;
      bits &= bits - 1;
    }
    padded = inTail;
  }

  uint8_t* end;
  const bool whole =
      DecodeExact(ip, iend, padded, ostart, op, oend, escape, previousDistance, &end);
  kept.PutBackFrom(end);
  return whole ? end : nullptr;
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
