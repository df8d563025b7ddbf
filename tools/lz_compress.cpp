#include "tools/lz_compress.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "archive/lz_decode.h"
#include "tools/large_buffer.h"

namespace {

constexpr size_t kMinMatch = 4;
constexpr size_t kMaxMatch = 8195;        // length field of 13 bits, plus 4
constexpr size_t kMaxDistance = 1 << 24;  // three distance bytes
// Inputs of 8 KiB or more take no back-reference that saves fewer bytes than this, and the
// optimal parse prices each token at a byte less: the decoder's time goes mostly to its tokens,
// and with the back-references that save two or three bytes the streams shrink by less than
// they slow its decoding (those of binaries by 3 % for 8 % slower). With four, they decode as
// fast as the former parse's, which found fewer and shorter matches. Smaller inputs take every
// back-reference that saves a byte: their decode is short beside opening and reading them, and
// small files of few letters compress mostly by short repeats.
constexpr long kMinSave = 4;
constexpr size_t kSmallInput = size_t{8} << 10;
// Matches this long are taken as they are, without looking further for longer ones.
constexpr size_t kNiceLength = 64;
// LzCompressWhereItPays judges the input by its first eighth, and by this much at least.
constexpr size_t kGiveUpProbe = size_t{1} << 20;

// The bits of a table index for an input of `size` bytes: about one entry for each.
int BitsFor(size_t size) {
  int bits = 8;
  while (bits < 30 && (size_t{1} << bits) < size) ++bits;
  return bits;
}

// The hash of the `bytes` first of the eight bytes at p (all eight must be readable).
uint32_t HashAt(const uint8_t* p, int bytes, int bits) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return static_cast<uint32_t>(((v << (64 - 8 * bytes)) * 0xCF1BBCDCB7A56463ull) >> (64 - bits));
}

// A hash of the four bytes at p, of 24 bits: its high bits are a hash of fewer.
uint32_t HashAt4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 2654435761u) >> 8;
}

// The bytes from a and b that agree, at most limit.
size_t CommonLength(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + static_cast<size_t>(__builtin_ctzll(x ^ y) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

struct Match {
  size_t length = 0;
  size_t distance = 0;
};

// A back-reference's distance bytes: 0 for the repeated distance (the previous one plus one),
// else 1 to 3. The cost of a back-reference depends on nothing else but its length.
size_t DistanceBytes(size_t distance, size_t previous) {
  if (previous != 0 && distance == previous + 1) return 0;
  return distance <= 256 ? 1 : distance <= 65536 ? 2 : 3;
}

// The bytes of a back-reference: escape, code, the extra length byte past 35, its distance bytes.
size_t MatchBytes(size_t length, size_t distanceBytes) {
  return 2 + (length - 4 >= 32 ? 1 : 0) + distanceBytes;
}

// Near matches: for each position of the last 64 KiB, the one before it with the same hash, as a
// delta of 16 bits. Its tables (a few hundred KiB at most) stay in the processor's caches, so a
// chain is followed quickly. The hash is of four bytes in inputs below kSmallInput, which take
// back-references that save a byte, and of six in larger ones, whose shorter repeats save too
// little to be taken: their chains then hold only candidates that may be.
class NearFinder {
 public:
  static constexpr size_t kReach = 65536;
  NearFinder(const uint8_t* data, size_t size)
      : data_(data),
        size_(size),
        hashBytes_(size < kSmallInput ? 4 : 6),
        // A small input gets tables of its own size: they are cleared for every file.
        bits_(std::min(16, BitsFor(size))),
        head_(size_t{1} << bits_, 0),
        chain_(std::min(kReach, size), 0) {}
  // Enters every position before `at` not entered yet.
  void InsertUpTo(size_t at) {
    for (; next_ < at; ++next_) Insert(next_);
  }
  // Leaves out the positions not entered yet before `to`.
  void SkipTo(size_t to) { next_ = std::max(next_, to); }
  // The latest position before `at` with its hash, plus one (0 for none).
  uint32_t First(size_t at) const { return Hashed(at) ? head_[Hash(at)] : 0; }
  // How far back the one before `from` in its chain lies, 0 for none.
  size_t Delta(size_t from) const { return chain_[from & (kReach - 1)]; }

 private:
  // Whether the bytes that the hash reads at `at` are in the input (8 for a hash of six).
  bool Hashed(size_t at) const { return at + (hashBytes_ == 4 ? 4 : 8) <= size_; }
  uint32_t Hash(size_t at) const {
    return hashBytes_ == 4 ? HashAt4(data_ + at) >> (24 - bits_)
                           : HashAt(data_ + at, hashBytes_, bits_);
  }
  void Insert(size_t at) {
    if (!Hashed(at)) return;
    uint32_t& head = head_[Hash(at)];
    const size_t delta = head == 0 ? 0 : at - (head - 1);
    chain_[at & (kReach - 1)] = static_cast<uint16_t>(delta < kReach ? delta : 0);
    head = static_cast<uint32_t>(at + 1);
  }

  const uint8_t* data_;
  size_t size_;
  int hashBytes_;
  int bits_;
  size_t next_ = 0;
  std::vector<uint32_t> head_;
  std::vector<uint16_t> chain_;
};

// Far matches, over the whole reach of three distance bytes: for each hash of seven bytes, the
// last eight positions with it (in a table of a size the parse sets), each beside its first four
// bytes, so that most candidates that do not match are told apart without reading the data at them.
// A bucket is one cache line.
class FarFinder {
 public:
  static constexpr int kWays = 8;
  static constexpr int kHashBytes = 7;
  // At most 2^maxBits entries, 8 bytes each; a smaller input gets about an entry per byte.
  FarFinder(const uint8_t* data, size_t size, int maxBits)
      : data_(data), size_(size), bits_(std::min(maxBits, BitsFor(size)) - 3) {
    ReserveLargeBuffer(&table_, size_t{1} << bits_);
    table_.resize(size_t{1} << bits_);
  }
  void Prefetch(size_t at) const {
    if (at + 8 <= size_) __builtin_prefetch(&table_[Hash(at)], 1);
  }
  // Calls f(position) for the candidates of `at` whose first four bytes agree, then enters `at`.
  template <typename F>
  void FindAndInsert(size_t at, F&& f) {
    if (at + 8 > size_) return;
    Bucket& bucket = table_[Hash(at)];
    uint32_t check;
    std::memcpy(&check, data_ + at, 4);
    unsigned hits = 0;
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi32(static_cast<int>(check));
    for (int i = 0; i < kWays; i += 4) {
      const __m128i have = _mm_load_si128(reinterpret_cast<const __m128i*>(bucket.check + i));
      hits |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(have, want))))
              << i;
    }
#else
    for (int i = 0; i < kWays; ++i) hits |= unsigned{bucket.check[i] == check} << i;
#endif
    for (; hits != 0; hits &= hits - 1) {
      // An entry never written holds position 0.
      const uint32_t position = bucket.position[__builtin_ctz(hits)];
      if (position != 0) f(position - 1);
    }
    Enter(&bucket, at, check);
  }
  void Insert(size_t at) {
    if (at + 8 > size_) return;
    uint32_t check;
    std::memcpy(&check, data_ + at, 4);
    Enter(&table_[Hash(at)], at, check);
  }

 private:
  struct alignas(64) Bucket {
    uint32_t check[kWays] = {};
    uint32_t position[kWays] = {};  // plus one, the most recent first
  };
  uint32_t Hash(size_t at) const {
    return HashAt(data_ + at, kHashBytes, bits_);
  }
  static void Enter(Bucket* b, size_t at, uint32_t check) {
    // Through copies of fixed size, which the compiler keeps in registers.
    uint32_t checks[kWays - 1], positions[kWays - 1];
    std::memcpy(checks, b->check, sizeof checks);
    std::memcpy(positions, b->position, sizeof positions);
    std::memcpy(b->check + 1, checks, sizeof checks);
    std::memcpy(b->position + 1, positions, sizeof positions);
    b->check[0] = check;
    b->position[0] = static_cast<uint32_t>(at + 1);
  }

  const uint8_t* data_;
  size_t size_;
  int bits_;  // of the number of buckets
  std::vector<Bucket> table_;
};

// The longest match found at a position for each number of distance bytes, the index: [0] the
// repeated distance, [1] one byte, [2] two, [3] three. A back-reference costs the same whatever
// its distance within one of these, so a shorter one farther back is never worth pricing.
struct Candidates {
  size_t length[4];
  size_t distance[4];
  size_t longest;
};

// Both finders and the repeated distance, entered position by position as a parse moves on, so
// that memory is the finders' tables whatever the input repeats.
class Finder {
 public:
  // depth: the near chain's candidates tried per position; farBits: of the far table's largest
  // number of entries.
  Finder(const uint8_t* data, size_t size, int depth, int farBits)
      : data_(data), size_(size), depth_(depth), near_(data, size) {
    // Inputs the near chains cover whole need no far table.
    if (size > NearFinder::kReach) far_ = std::make_unique<FarFinder>(data, size, farBits);
  }
  // Fetches the far table's bucket for a position searched soon.
  void Prefetch(size_t at) const {
    if (far_) far_->Prefetch(at);
  }
  // Enters the positions up to `at` (searched last) and leaves out those after it, before `to`.
  void InsertAndSkip(size_t at, size_t to) {
    near_.InsertUpTo(at + 1);
    near_.SkipTo(to);
    farNext_ = std::max(farNext_, to);
  }
  // The candidates at `at`, where the previous back-reference had the distance `previous` (0 for
  // none); enters the positions up to `at`.
  void Find(size_t at, size_t previous, Candidates* c) {
    *c = Candidates{};
    if (at + kMinMatch > size_) return;
    Prefetch(at);
    const size_t limit = std::min(kMaxMatch, size_ - at);
    if (previous != 0 && previous + 1 <= at) {
      const size_t length = CommonLength(data_ + at, data_ + at - previous - 1, limit);
      if (length >= kMinMatch) Take(c, 0, length, previous + 1);
    }
    const size_t cap = std::min(limit, kNiceLength);
    size_t found = 0;  // the longest from the finders
    near_.InsertUpTo(at);
    if (const uint32_t first = near_.First(at); first != 0 && c->longest < kNiceLength) {
      size_t from = first - 1;
      for (int tries = depth_; tries > 0; --tries) {
        const size_t distance = at - from;
        if (distance > NearFinder::kReach) break;
        // Nearer candidates were cheaper: only a longer one adds anything.
        if (data_[from + found] == data_[at + found]) {
          const size_t length = CommonLength(data_ + at, data_ + from, limit);
          if (length > found && length >= kMinMatch) {
            found = length;
            Take(c, DistanceClass(distance), length, distance);
            if (length >= cap) break;
          }
        }
        const size_t delta = near_.Delta(from);
        if (delta == 0 || delta > from) break;
        from -= delta;
      }
    }
    if (far_) {
      InsertFar(at);
      farNext_ = at + 1;
      far_->FindAndInsert(at, [&](size_t from) {
        const size_t distance = at - from;
        if (distance > kMaxDistance || found >= cap) return;
        if (data_[from + found] != data_[at + found]) return;
        const size_t length = CommonLength(data_ + at, data_ + from, limit);
        if (length <= found || length < kMinMatch) return;
        found = length;
        const int cls = DistanceClass(distance);
        Take(c, cls, length, distance);
        // The farther classes' matches are shorter than this one: no longer worth pricing.
        for (int farther = cls + 1; farther < 4; ++farther) c->length[farther] = 0;
      });
    }
  }

 private:
  static int DistanceClass(size_t distance) { return static_cast<int>(DistanceBytes(distance, 0)); }
  static void Take(Candidates* c, int cls, size_t length, size_t distance) {
    c->length[cls] = length;
    c->distance[cls] = distance;
    c->longest = std::max(c->longest, length);
  }
  // Enters the far table's positions before `at` not entered yet: inside a match, one in
  // kFarStride (a repeat found a few bytes late is extended back), a few at a time, so that the
  // buckets of the next ones are fetched while these are entered.
  void InsertFar(size_t at) {
    constexpr size_t kFarStride = 4;
    constexpr size_t kAhead = 8 * kFarStride;
    size_t p = (farNext_ + kFarStride - 1) / kFarStride * kFarStride;
    for (size_t q = p; q < std::min(at, p + kAhead); q += kFarStride) far_->Prefetch(q);
    for (; p < at; p += kFarStride) {
      if (p + kAhead < at) far_->Prefetch(p + kAhead);
      far_->Insert(p);
    }
    farNext_ = std::max(farNext_, at);
  }

  const uint8_t* data_;
  size_t size_;
  int depth_;
  NearFinder near_;
  std::unique_ptr<FarFinder> far_;
  size_t farNext_ = 0;  // the first position not entered in the far table
};

class Compressor {
 public:
  Compressor(const uint8_t* data, size_t size, const LzCompressOptions& options)
      : data_(data), size_(size), options_(options) {}

  // Stops at the first point past `at` where the stream so far saves too little to be kept
  // (LzStoreRatherThanCompress); Run's stream is then of no use.
  void GiveUpPast(size_t at) { giveUpPast_ = at; }
  bool GaveUp() const { return gaveUp_; }
  std::vector<uint8_t> Run(LzTokenCounts* counts);

 private:
  // Whether the stream so far, which holds the input up to `done`, shows that the input is
  // better stored; tested once, at the first point past giveUpPast_.
  bool GivingUp(size_t done) {
    if (done < giveUpPast_) return false;
    giveUpPast_ = SIZE_MAX;
    gaveUp_ = LzStoreRatherThanCompress(done, used_ - kLzStreamHeaderSize);
    return gaveUp_;
  }
  // Candidates tried along the near chain: an input the near chains cover whole has no other
  // finder, and its chains are short, so it is searched deeper.
  int Depth() const {
    const int depth = std::max(1, options_.chainDepth);
    return size_ <= NearFinder::kReach ? 16 * depth : depth;
  }
  size_t NextSearch(size_t at, size_t step) const;
  void ParseLazy();
  void ParseOptimal();
  // Makes room for n more bytes of output. The stream's largest size is reserved at the start,
  // so this does not move it, and only the pages written are touched.
  void Need(size_t n) {
    if (used_ + n > out_.size())
      out_.resize(std::max(used_ + n, std::min(out_.capacity(), used_ + n + (1 << 20))));
  }
  void EmitLiterals(size_t from, size_t to);
  // Emits a match, shortened by one where its code would be 255; returns the length taken.
  size_t EmitMatch(size_t length, size_t distance);

  const uint8_t* data_;
  size_t size_;
  LzCompressOptions options_;
  std::vector<uint8_t> out_;
  size_t used_ = 0;  // bytes of out_ written
  uint8_t escape_ = 0;
  size_t previous_ = 0;
  size_t giveUpPast_ = SIZE_MAX;
  bool gaveUp_ = false;
  LzTokenCounts counts_;
};

void Compressor::EmitLiterals(size_t from, size_t to) {
  while (from < to) {
    const void* found = std::memchr(data_ + from, escape_, to - from);
    const size_t run =
        found == nullptr ? to - from : static_cast<const uint8_t*>(found) - (data_ + from);
    Need(run + 2);
    std::memcpy(out_.data() + used_, data_ + from, run);
    used_ += run;
    counts_.literals += run;
    from += run;
    if (from < to) {
      out_[used_++] = escape_;
      out_[used_++] = escape_;
      ++counts_.escapedEscapes;
      ++from;
    }
  }
}

size_t Compressor::EmitMatch(size_t length, size_t distance) {
  const bool repeated = previous_ != 0 && distance == previous_ + 1;
  // No code byte can stand for code 255: a repeated distance with the extra length byte and all
  // five low length bits set. Such a match is one byte shorter.
  if (repeated && length - 4 >= 32 && ((length - 4) & 31) == 31) --length;
  const size_t field = length - 4;
  Need(6);
  const size_t bytes = DistanceBytes(distance, previous_);
  unsigned code =
      static_cast<unsigned>((field & 31) << 3) | (repeated ? 3u : static_cast<unsigned>(bytes - 1));
  if (field >= 32) code |= 4;
  out_[used_++] = escape_;
  out_[used_++] = static_cast<uint8_t>(code >= escape_ ? code + 1 : code);
  if (field >= 32) {
    out_[used_++] = static_cast<uint8_t>(field >> 5);
    ++counts_.extraLength;
  }
  const size_t v = distance - 1;
  for (size_t i = 0; i < (repeated ? 0 : bytes); ++i)
    out_[used_++] = static_cast<uint8_t>(v >> (8 * i));
  ++counts_.distanceBytes[repeated ? 0 : bytes];
  previous_ = distance;
  return length;
}

// After every 256 positions in a row that found no match, the search steps one byte further on
// average (as lz4's acceleration does), so that data with nothing to find is crossed quickly; the
// first match found brings the step back to one. The step stays short enough to find the matches
// of compressible data that follows.
constexpr int kSkipShift = 8;
constexpr size_t kMaxStep = 32;

// The position after `at` to search next, about `step` bytes on: one whose hash of four bytes
// has as many low bits clear as the step's power of two above it, at most twice that far.
// Positions so chosen by their bytes, not by where the steps began, are the same in a repeat as
// in its source, so a long repeat is found at once, however far back, and with a larger step
// they are a part of those of a smaller one.
size_t Compressor::NextSearch(size_t at, size_t step) const {
  if (step <= 1) return at + 1;
  const uint32_t mask = (uint32_t{2} << (31 - __builtin_clz(static_cast<uint32_t>(step - 1)))) - 1;
  const size_t last = std::min(size_, at + 2 * (mask + 1));
  size_t p = at + 1;
  while (p + 4 <= last && (HashAt4(data_ + p) & mask) != 0) ++p;
  return p;
}

// Greedy, each candidate priced by the bytes it saves over literals, with a look one and two
// bytes ahead for a match that saves more (lazy).
void Compressor::ParseLazy() {
  // A long match is taken as it is: a byte on could gain little.
  constexpr size_t kLazyBelow = 32;
  constexpr int kLazySteps = 2;
  // A far table of 4 MiB at most: a larger one finds more in large files, but no longer fits the
  // processor's caches, and the look-ups, about one for each match, take longer than the rest.
  constexpr int kFarBits = 19;
  const long minSave = size_ < kSmallInput ? 1 : kMinSave;
  Finder finder(data_, size_, Depth(), kFarBits);
  Candidates c;
  // The candidate that saves the most (the longer of two that save as much), and what it saves.
  auto pick = [&](Match* m) {
    long best = minSave - 1;
    *m = Match{};
    for (int cls = 0; cls < 4; ++cls) {
      const size_t length = c.length[cls];
      if (length < kMinMatch) continue;
      const long save = static_cast<long>(length) - static_cast<long>(MatchBytes(length, cls));
      if (save > best || (save == best && length > m->length)) {
        best = save;
        *m = Match{length, c.distance[cls]};
      }
    }
    return best;
  };
  size_t anchor = 0;  // the first byte not emitted yet
  size_t at = 0;
  size_t misses = 0;
  while (at + kMinMatch <= size_) {
    if (GivingUp(anchor)) return;
    finder.Find(at, previous_, &c);
    Match m;
    long save = pick(&m);
    if (m.length == 0) {
      const size_t next = NextSearch(at, std::min(kMaxStep, 1 + (misses++ >> kSkipShift)));
      finder.InsertAndSkip(at, next);
      at = next;
      continue;
    }
    misses = 0;
    finder.Prefetch(at + m.length);
    // A match one byte on pays where it saves more; two bytes on, where it saves more by two.
    for (int steps = 0; options_.lazy && steps < kLazySteps && m.length < kLazyBelow;) {
      bool moved = false;
      for (int ahead = 1; ahead <= kLazySteps - steps && at + ahead + kMinMatch <= size_; ++ahead) {
        finder.Find(at + ahead, previous_, &c);
        Match next;
        const long nextSave = pick(&next);
        if (next.length != 0 && nextSave > save + (ahead - 1)) {
          at += ahead;
          steps += ahead;
          m = next;
          save = nextSave;
          finder.Prefetch(at + m.length);
          moved = true;
          break;
        }
      }
      if (!moved) break;
    }
    // A match found after a step, or after the far table's stride, may have begun before it.
    while (at > anchor && at > m.distance && m.length < kMaxMatch &&
           data_[at - 1] == data_[at - 1 - m.distance]) {
      --at;
      ++m.length;
    }
    EmitLiterals(anchor, at);
    at += EmitMatch(m.length, m.distance);
    anchor = at;
  }
  EmitLiterals(anchor, size_);
}

// The cheapest sequence of tokens for each window of positions, by dynamic programming, searched
// at every position (no steps over data that finds nothing): each position's cheapest way in, from
// a literal before it or a back-reference ending at it, the repeated distance followed along each
// way. Prices are in sixteenths of a byte plus a price for each token (back-reference or escaped
// escape) as the lazy parse's least saving sets it: in inputs of 8 KiB or more three bytes, so a
// back-reference pays where it saves four; in smaller ones a quarter, so of two sequences of one
// size the one with fewer tokens wins.
void Compressor::ParseOptimal() {
  constexpr size_t kWindow = 4096;
  constexpr uint32_t kUnit = 16;
  constexpr uint32_t kUnreached = ~uint32_t{0};
  // A far table of 16 MiB at most: this parse searches every position, slowly in any case, and
  // the larger table finds some 2 % more in large files.
  constexpr int kFarBits = 21;
  const uint32_t tokenPrice = size_ < kSmallInput ? kUnit / 4 : (kMinSave - 1) * kUnit;
  Finder finder(data_, size_, Depth(), kFarBits);
  struct Node {
    uint32_t price;
    uint32_t length;    // 1: a literal; else the back-reference ending here
    uint32_t distance;  // the back-reference's
    uint32_t last;      // the distance of the way's last back-reference
  };
  std::vector<Node> nodes(std::min(kWindow, size_) + 1);
  std::vector<std::pair<uint32_t, uint32_t>> steps;  // length and distance, from the end
  Candidates c;
  size_t anchor = 0;  // the first byte not emitted yet
  while (anchor < size_) {
    if (GivingUp(anchor)) return;
    const size_t n = std::min(kWindow, size_ - anchor);
    for (size_t k = 1; k <= n; ++k) nodes[k].price = kUnreached;
    nodes[0] = Node{0, 0, 0, static_cast<uint32_t>(previous_)};
    Match taken;  // a long match, taken where it was found
    size_t k = 0;
    for (; k < n; ++k) {
      const size_t at = anchor + k;
      const Node here = nodes[k];
      const uint32_t literal = here.price + (data_[at] == escape_ ? 2 * kUnit + tokenPrice : kUnit);
      if (literal < nodes[k + 1].price) nodes[k + 1] = Node{literal, 1, 0, here.last};
      if (at + kMinMatch > size_) continue;
      finder.Find(at, here.last, &c);
      if (c.longest < kMinMatch) continue;
      if (c.longest >= kNiceLength) {
        int cls = 0;
        while (c.length[cls] != c.longest) ++cls;
        taken = Match{c.longest, c.distance[cls]};
        break;
      }
      // Each class of distance offers the lengths past the cheaper classes' longest; the
      // repeated distance's lengths are offered again by the others.
      size_t covered = kMinMatch - 1;
      for (int cls = 0; cls < 4; ++cls) {
        const size_t longest = std::min(c.length[cls], n - k);  // cut at the window's end
        if (longest <= covered) continue;
        const uint32_t base = here.price + tokenPrice + kUnit * static_cast<uint32_t>(2 + cls);
        const uint32_t distance = static_cast<uint32_t>(c.distance[cls]);
        for (size_t length = covered + 1; length <= longest; ++length) {
          // No code byte stands for a repeated distance with the extra length byte and all five
          // low length bits set.
          if (cls == 0 && length - 4 >= 32 && ((length - 4) & 31) == 31) continue;
          const uint32_t price = base + (length - 4 >= 32 ? kUnit : 0);
          Node& to = nodes[k + length];
          if (price < to.price) to = Node{price, static_cast<uint32_t>(length), distance, distance};
        }
        if (cls != 0) covered = longest;
      }
    }
    // Walk back from the window's end, or from where the long match was found, then emit in
    // order.
    steps.clear();
    for (size_t p = taken.length != 0 ? k : n; p > 0; p -= nodes[p].length)
      steps.emplace_back(nodes[p].length, nodes[p].distance);
    if (taken.length != 0) steps.insert(steps.begin(), {taken.length, taken.distance});
    size_t at = anchor;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
      if (it->first == 1) {
        ++at;
        continue;
      }
      EmitLiterals(anchor, at);
      // A match shortened from code 255 leaves its last byte to a literal.
      anchor = at + EmitMatch(it->first, it->second);
      at += it->first;
    }
    EmitLiterals(anchor, at);
    anchor = at;
  }
}

std::vector<uint8_t> Compressor::Run(LzTokenCounts* counts) {
  if (options_.escape >= 0) {
    escape_ = static_cast<uint8_t>(options_.escape);
  } else {
    size_t histogram[256] = {};
    for (size_t i = 0; i < size_; ++i) ++histogram[data_[i]];
    escape_ = static_cast<uint8_t>(std::min_element(histogram, histogram + 256) - histogram);
  }
  // The largest stream: every byte a literal, and the escape byte, at most one in 256 of the
  // input's bytes when chosen here, doubled.
  const size_t escapes = options_.escape >= 0 ? size_ : size_ / 256 + 1;
  ReserveLargeBuffer(&out_, kLzStreamHeaderSize + size_ + escapes + 16);
  out_.resize(kLzStreamHeaderSize);
  used_ = kLzStreamHeaderSize;
  if (options_.optimal) {
    ParseOptimal();
  } else {
    ParseLazy();
  }
  out_.resize(used_);
  const uint32_t decoded = static_cast<uint32_t>(size_);
  const uint32_t stored = static_cast<uint32_t>(out_.size());
  std::memcpy(out_.data(), &decoded, 4);
  std::memcpy(out_.data() + 4, &stored, 4);
  out_[8] = escape_;
  if (counts != nullptr) *counts = counts_;
  return std::move(out_);
}

}  // namespace

std::vector<uint8_t> LzCompress(const uint8_t* data, size_t size, const LzCompressOptions& options,
                                LzTokenCounts* counts) {
  return Compressor(data, size, options).Run(counts);
}

bool LzCompressWhereItPays(const uint8_t* data, size_t size, const LzCompressOptions& options,
                           std::vector<uint8_t>* stream) {
  Compressor compressor(data, size, options);
  compressor.GiveUpPast(std::max(kGiveUpProbe, size / 8));
  *stream = compressor.Run(nullptr);
  if (!compressor.GaveUp() && !LzStoreRatherThanCompress(size, stream->size())) return true;
  stream->clear();
  stream->shrink_to_fit();
  return false;
}
