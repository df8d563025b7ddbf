#include "tools/lz_compress.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "archive/lz_decode.h"
#include "tools/large_buffer.h"

namespace {

constexpr size_t kMinMatch = 4;
constexpr size_t kMaxMatch = 8195;        // length field of 13 bits, plus 4
constexpr size_t kMaxDistance = 1 << 24;  // three distance bytes
// Candidates are found by a hash of six bytes: shorter matches save a byte at most, and with
// four the chains of text fill up with the few that do not.
constexpr size_t kHashLength = 6;
constexpr int kHashBits = 18;
// Beside the chains, the last position of each hash of four bytes: one more candidate, for the
// short matches near by that are common in small files.
constexpr int kShortHashBits = 16;
// The match finder remembers this many earlier positions: its chain table has one entry for
// each, whatever the size of the input. A larger window finds more in large text, but its
// tables no longer fit the processor's caches and every step along a chain is slower.
constexpr int kWindowBits = 20;
constexpr size_t kWindow = size_t{1} << kWindowBits;
static_assert(kWindow <= kMaxDistance);
// The default parse takes no back-reference that saves fewer bytes than this: each costs the
// decoder more time than reading a few more bytes does, and without them its streams decode
// faster than the optimal parse's, for some 2 % more bytes. Inputs below kSmallInput take every
// back-reference that saves a byte: their decode is short beside opening and reading them, and
// small files of few letters compress mostly by short repeats.
constexpr long kMinGain = 3;
constexpr size_t kSmallInput = size_t{8} << 10;
// LzCompressWhereItPays judges the input by its first eighth, and by this much at least.
constexpr size_t kGiveUpProbe = size_t{1} << 20;

// The hash of four bytes for the table of short matches.
uint32_t ShortHashAt(const uint8_t* p, int bits) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 2654435761u) >> (32 - bits);
}

// Needs eight readable bytes at p.
uint32_t HashAt(const uint8_t* p, int bits) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return static_cast<uint32_t>(((v << (64 - 8 * kHashLength)) * 0xCF1BBCDCB7A56463ull) >>
                               (64 - bits));
}

size_t DistanceBytes(size_t distance, size_t previous) {
  if (previous != 0 && distance == previous + 1) return 0;
  return distance <= 256 ? 1 : distance <= 65536 ? 2 : 3;
}

// The bytes of a back-reference: escape, code, the extra length byte past 35, its distance bytes.
size_t MatchBytes(size_t length, size_t distanceBytes) {
  return 2 + (length - 4 >= 32 ? 1 : 0) + distanceBytes;
}

size_t TokenCost(size_t length, size_t distance, size_t previous) {
  return MatchBytes(length, DistanceBytes(distance, previous));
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

// Hash chains over the last kWindow positions: head_ holds the latest position (plus one) of
// each hash, chain_ the position before it with the same hash, indexed by the
// position modulo the window.
class MatchFinder {
 public:
  MatchFinder(const uint8_t* data, size_t size)
      : data_(data),
        size_(size),
        // A small input gets tables of its own size: they are cleared for every file.
        hashBits_(std::min(kHashBits, BitsFor(size))),
        shortBits_(std::min(kShortHashBits, BitsFor(size))),
        head_(size_t{1} << hashBits_, 0),
        short_(size_t{1} << shortBits_, 0) {
    ReserveLargeBuffer(&chain_, std::min(kWindow, size + 1));
    chain_.resize(std::min(kWindow, size + 1), 0);
  }

  // Enters every position before `at` not entered yet.
  void InsertUpTo(size_t at) {
    for (; next_ < at; ++next_) Insert(next_);
  }
  // Enters `at` and leaves out the positions after it, before `to`.
  void InsertAndSkip(size_t at, size_t to) {
    Insert(at);
    next_ = to;
  }
  // Leaves out the positions not entered yet before `to`.
  void SkipTo(size_t to) { next_ = std::max(next_, to); }
  // The first candidate for `at` (entered up to at - 1), 0 for none; Next follows the chain.
  // A candidate is a position plus one.
  uint32_t First(size_t at) const {
    return at + 8 <= size_ ? head_[HashAt(data_ + at, hashBits_)] : 0;
  }
  uint32_t Next(uint32_t candidate) const { return chain_[(candidate - 1) & (kWindow - 1)]; }
  // The last position (plus one) with the same four bytes' hash as `at`, 0 for none.
  uint32_t Short(size_t at) const {
    return at + 4 <= size_ ? short_[ShortHashAt(data_ + at, shortBits_)] : 0;
  }
  // Whether a candidate at that distance is still in the window.
  static bool Reaches(size_t distance) { return distance < kWindow; }

 private:
  void Insert(size_t at) {
    if (at + 4 > size_) return;
    short_[ShortHashAt(data_ + at, shortBits_)] = static_cast<uint32_t>(at + 1);
    if (at + 8 > size_) return;
    uint32_t& head = head_[HashAt(data_ + at, hashBits_)];
    chain_[at & (kWindow - 1)] = head;
    head = static_cast<uint32_t>(at + 1);
  }

  // The bits of a table index for an input of `size` bytes: about one entry for each.
  static int BitsFor(size_t size) {
    int bits = 8;
    while (bits < 30 && (size_t{1} << bits) < size) ++bits;
    return bits;
  }

  const uint8_t* data_;
  size_t size_;
  int hashBits_;
  int shortBits_;
  size_t next_ = 0;
  std::vector<uint32_t> head_;
  std::vector<uint32_t> short_;
  std::vector<uint32_t> chain_;
};

class Compressor {
 public:
  Compressor(const uint8_t* data, size_t size, const LzCompressOptions& options)
      : data_(data), size_(size), options_(options), finder_(data, size) {}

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
  void ParseLazy();
  void ParseOptimal();
  void ParseOptimalBlock(size_t start, size_t end);
  // Longer matches than this are taken as they are, without looking for longer ones.
  static constexpr size_t kNiceLength = 256;
  // The match at `at`, within [at, end), that saves the most bytes over literals.
  Match Best(size_t at, size_t end);
  long Gain(const Match& m) const {
    if (m.length < kMinMatch) return 0;
    return static_cast<long>(m.length) -
           static_cast<long>(TokenCost(m.length, m.distance, previous_));
  }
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
  MatchFinder finder_;
  std::vector<uint8_t> out_;
  size_t used_ = 0;  // bytes of out_ written
  uint8_t escape_ = 0;
  size_t previous_ = 0;
  size_t giveUpPast_ = SIZE_MAX;
  bool gaveUp_ = false;
  LzTokenCounts counts_;
  std::vector<uint64_t> price_;
  std::vector<uint32_t> stepLength_, stepDistance_, lastDistance_;
};

Match Compressor::Best(size_t at, size_t end) {
  Match best;
  if (at + kMinMatch > end) return best;
  const size_t limit = std::min(kMaxMatch, end - at);
  long bestGain = (size_ < kSmallInput ? 1 : kMinGain) - 1;
  auto consider = [&](size_t distance, size_t length) {
    const Match m{length, distance};
    const long gain = Gain(m);
    if (gain > bestGain) {
      bestGain = gain;
      best = m;
    }
  };
  if (previous_ != 0 && previous_ + 1 <= at)
    consider(previous_ + 1, CommonLength(data_ + at, data_ + at - previous_ - 1, limit));
  finder_.InsertUpTo(at);
  if (const uint32_t c = finder_.Short(at); c != 0 && c - 1 < at) {
    const size_t from = c - 1;
    if (MatchFinder::Reaches(at - from))
      consider(at - from, CommonLength(data_ + at, data_ + from, limit));
  }
  int depth = options_.chainDepth;
  for (uint32_t c = finder_.First(at); c != 0 && depth-- > 0; c = finder_.Next(c)) {
    const size_t from = c - 1;
    const size_t distance = at - from;
    if (from >= at || !MatchFinder::Reaches(distance)) break;
    // Farther candidates cost as much or more: only a longer match can save more.
    if (best.length >= limit) break;
    if (data_[from + best.length] != data_[at + best.length]) continue;
    consider(distance, CommonLength(data_ + at, data_ + from, limit));
    if (best.length >= kNiceLength) break;
  }
  return best;
}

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

// Greedy with a look one byte ahead (lazy), and lz4's acceleration: after every 256 positions in a
// row that found no match, the search steps one byte further, so that data with nothing to find
// is crossed quickly; the first match found brings the step back to one. The step stays short
// enough to find the matches of compressible data that follows.
void Compressor::ParseLazy() {
  constexpr int kSkipShift = 8;
  constexpr size_t kMaxStep = 32;
  constexpr size_t kLazyBelow = 32;
  constexpr size_t kEdge = 16;
  size_t anchor = 0;  // the first byte not emitted yet
  size_t at = 0;
  size_t misses = 0;
  while (at + kMinMatch <= size_) {
    if (GivingUp(anchor)) return;
    Match m = Best(at, size_);
    if (m.length < kMinMatch) {
      const size_t step = std::min(kMaxStep, 1 + (misses++ >> kSkipShift));
      if (step > 1) finder_.InsertAndSkip(at, at + step);
      at += step;
      continue;
    }
    misses = 0;
    // Lazy: a literal now pays when the match one byte on saves more. A long match is taken
    // as it is: one byte on could gain little.
    while (options_.lazy && m.length < kLazyBelow && at + 1 + kMinMatch <= size_) {
      const Match next = Best(at + 1, size_);
      if (Gain(next) <= Gain(m)) break;
      ++at;
      m = next;
    }
    // A match found after a step may have begun before it.
    while (at > anchor && at > m.distance && m.length < kMaxMatch &&
           data_[at - 1] == data_[at - 1 - m.distance]) {
      --at;
      ++m.length;
    }
    EmitLiterals(anchor, at);
    const size_t taken = EmitMatch(m.length, m.distance);
    // Inside a long match, only its first and last positions are entered: the ones between
    // would mostly find this same repeat again.
    if (taken > 2 * kEdge) {
      finder_.InsertUpTo(at + kEdge);
      finder_.SkipTo(at + taken - kEdge);
    }
    at += taken;
    anchor = at;
  }
  EmitLiterals(anchor, size_);
}

// The cheapest token sequence by dynamic programming over positions, block by block so that
// its tables stay of one block's size. Prices are in eighths of a byte plus one per
// back-reference, so that of two equally small encodings the one with fewer tokens, quicker
// to decode, wins.
void Compressor::ParseOptimal() {
  constexpr size_t kBlock = size_t{1} << 20;
  for (size_t start = 0; start < size_ && !GivingUp(start); start += kBlock)
    ParseOptimalBlock(start, std::min(size_, start + kBlock));
}

void Compressor::ParseOptimalBlock(size_t start, size_t end) {
  constexpr uint64_t kTokenPrice = 1;
  constexpr uint64_t kUnreached = ~uint64_t{0};
  const size_t n = end - start;
  // The tables of one block, kept for the next: allocated once, their pages touched once.
  price_.assign(n + 1, kUnreached);
  stepLength_.assign(n + 1, 0);
  stepDistance_.assign(n + 1, 0);
  lastDistance_.assign(n + 1, 0);
  std::vector<uint64_t>& price = price_;
  std::vector<uint32_t>& stepLength = stepLength_;  // 1: a literal, else a match of that length
  std::vector<uint32_t>& stepDistance = stepDistance_;
  std::vector<uint32_t>& lastDistance = lastDistance_;  // the distance of the path's last match
  price[0] = 0;
  lastDistance[0] = static_cast<uint32_t>(previous_);
  auto relax = [&](size_t to, uint64_t cost, uint32_t length, uint32_t distance, uint32_t last) {
    if (cost < price[to]) {
      price[to] = cost;
      stepLength[to] = length;
      stepDistance[to] = distance;
      lastDistance[to] = last;
    }
  };
  auto matchPrice = [](size_t length, size_t distanceBytes) {
    return MatchBytes(length, distanceBytes) * 8 + kTokenPrice;
  };
  size_t i = 0;
  while (i < n) {
    const size_t at = start + i;
    const uint64_t here = price[i];
    relax(i + 1, here + (data_[at] == escape_ ? 16 + kTokenPrice : 8), 1, 0, lastDistance[i]);
    size_t longest = 0;
    const size_t limit = std::min(kMaxMatch, end - at);
    // The repeated distance first: it needs no distance bytes.
    const size_t previous = lastDistance[i];
    if (previous != 0 && previous + 1 <= at && limit >= kMinMatch) {
      const size_t length = CommonLength(data_ + at, data_ + at - previous - 1, limit);
      for (size_t l = kMinMatch; l <= length; ++l)
        relax(i + l, here + matchPrice(l, 0), static_cast<uint32_t>(l),
              static_cast<uint32_t>(previous + 1), static_cast<uint32_t>(previous + 1));
    }
    finder_.InsertUpTo(at);
    if (limit >= kMinMatch) {
      int depth = options_.chainDepth;
      for (uint32_t c = finder_.First(at); c != 0 && depth-- > 0; c = finder_.Next(c)) {
        const size_t from = c - 1;
        const size_t distance = at - from;
        if (from >= at || !MatchFinder::Reaches(distance)) break;
        if (longest >= limit) break;
        if (data_[from + longest] != data_[at + longest] ||
            std::memcmp(data_ + from, data_ + at, kMinMatch) != 0)
          continue;
        const size_t length = CommonLength(data_ + at, data_ + from, limit);
        if (length <= longest) continue;
        // Nearer candidates were cheaper for the shorter lengths; this one adds the longer ones.
        const size_t bytes = DistanceBytes(distance, 0);
        for (size_t l = std::max(longest + 1, kMinMatch); l <= length; ++l)
          relax(i + l, here + matchPrice(l, bytes), static_cast<uint32_t>(l),
                static_cast<uint32_t>(distance), static_cast<uint32_t>(distance));
        longest = length;
        if (longest >= kNiceLength) break;
      }
    }
    // A long repeat is taken whole, without pricing every position inside it.
    i += longest >= kNiceLength ? longest : 1;
  }
  // Walk back from the block's end, then emit in order.
  std::vector<std::pair<uint32_t, uint32_t>> steps;
  for (size_t p = n; p > 0; p -= stepLength[p]) steps.emplace_back(stepLength[p], stepDistance[p]);
  size_t at = start;
  size_t anchor = start;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const size_t length = it->first;
    if (length == 1) {
      ++at;
      continue;
    }
    EmitLiterals(anchor, at);
    const size_t taken = EmitMatch(length, it->second);
    at += taken;
    anchor = at;
    // A match shortened from code 255 leaves its last byte to a literal.
    at += length - taken;
  }
  EmitLiterals(anchor, end);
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
