#include "tools/lz_compress.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kMinMatch = 4;
constexpr size_t kMaxMatch = 8195;        // length field of 13 bits, plus 4
constexpr size_t kMaxDistance = 1 << 24;  // three distance bytes
constexpr int kHashBits = 17;

uint32_t Hash4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 2654435761u) >> (32 - kHashBits);
}

size_t DistanceBytes(size_t distance, size_t previous) {
  if (previous != 0 && distance == previous + 1) return 0;
  return distance <= 256 ? 1 : distance <= 65536 ? 2 : 3;
}

size_t TokenCost(size_t length, size_t distance, size_t previous) {
  return 2 + (length - 4 >= 32 ? 1 : 0) + DistanceBytes(distance, previous);
}

struct Match {
  size_t length = 0;
  size_t distance = 0;
};

class Compressor {
 public:
  Compressor(const uint8_t* data, size_t size, const LzCompressOptions& options)
      : data_(data),
        size_(size),
        options_(options),
        head_(size_t{1} << kHashBits, -1),
        chain_(size, -1) {}

  std::vector<uint8_t> Run(LzTokenCounts* counts);

 private:
  void ParseGreedy();
  void ParseOptimal();
  // Longer matches than this are taken as they are, without weighing shorter ones.
  static constexpr size_t kNiceLength = 512;
  size_t MatchLength(size_t at, size_t from) const {
    const size_t limit = std::min(kMaxMatch, size_ - at);
    size_t n = 0;
    while (n < limit && data_[from + n] == data_[at + n]) ++n;
    return n;
  }
  void Insert(size_t at) {
    if (at + 4 > size_) return;
    const uint32_t h = Hash4(data_ + at);
    chain_[at] = head_[h];
    head_[h] = static_cast<int64_t>(at);
  }
  // The match at `at` that saves the most bytes over literals.
  Match Best(size_t at) const;
  long Gain(const Match& m) const {
    if (m.length < kMinMatch) return 0;
    return static_cast<long>(m.length) -
           static_cast<long>(TokenCost(m.length, m.distance, previous_));
  }
  void EmitLiteral(uint8_t b);
  void EmitMatch(size_t length, size_t distance);

  const uint8_t* data_;
  size_t size_;
  LzCompressOptions options_;
  std::vector<int64_t> head_;
  std::vector<int64_t> chain_;
  std::vector<uint8_t> out_;
  uint8_t escape_ = 0;
  size_t previous_ = 0;
  LzTokenCounts counts_;
};

Match Compressor::Best(size_t at) const {
  Match best;
  if (at + kMinMatch > size_) return best;
  long bestGain = 0;
  auto consider = [&](size_t distance) {
    const size_t length = MatchLength(at, at - distance);
    const Match m{length, distance};
    const long gain = Gain(m);
    if (gain > bestGain) {
      bestGain = gain;
      best = m;
    }
  };
  if (previous_ != 0 && previous_ + 1 <= at) consider(previous_ + 1);
  int depth = options_.chainDepth;
  for (int64_t c = head_[Hash4(data_ + at)]; c >= 0 && depth-- > 0; c = chain_[c]) {
    const size_t distance = at - static_cast<size_t>(c);
    if (distance > kMaxDistance) break;
    if (best.length > 0 && at + best.length < size_ &&
        data_[c + best.length] != data_[at + best.length])
      continue;
    consider(distance);
    if (best.length == std::min(kMaxMatch, size_ - at)) break;
  }
  return best;
}

void Compressor::EmitLiteral(uint8_t b) {
  out_.push_back(b);
  if (b == escape_) {
    out_.push_back(escape_);
    ++counts_.escapedEscapes;
  } else {
    ++counts_.literals;
  }
}

void Compressor::EmitMatch(size_t length, size_t distance) {
  size_t field = length - 4;
  const bool repeated = previous_ != 0 && distance == previous_ + 1;
  const size_t bytes = DistanceBytes(distance, previous_);
  unsigned code =
      static_cast<unsigned>((field & 31) << 3) | (repeated ? 3u : static_cast<unsigned>(bytes - 1));
  if (field >= 32) code |= 4;
  out_.push_back(escape_);
  out_.push_back(static_cast<uint8_t>(code >= escape_ ? code + 1 : code));
  if (field >= 32) {
    out_.push_back(static_cast<uint8_t>(field >> 5));
    ++counts_.extraLength;
  }
  const size_t v = distance - 1;
  for (size_t i = 0; i < (repeated ? 0 : bytes); ++i)
    out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  ++counts_.distanceBytes[repeated ? 0 : bytes];
  previous_ = distance;
}

void Compressor::ParseGreedy() {
  size_t at = 0;
  while (at < size_) {
    Match m = Best(at);
    Insert(at);
    if (m.length < kMinMatch) {
      EmitLiteral(data_[at]);
      ++at;
      continue;
    }
    // Lazy: a literal now pays when the match one byte on saves more.
    while (options_.lazy && at + 1 < size_) {
      const Match next = Best(at + 1);
      if (Gain(next) <= Gain(m)) break;
      EmitLiteral(data_[at]);
      ++at;
      Insert(at);
      m = next;
    }
    // No code byte can stand for code 255: a repeated distance with the extra
    // length byte and all five low length bits set. Shorten such a match by one.
    const bool repeated = previous_ != 0 && m.distance == previous_ + 1;
    if (repeated && m.length - 4 >= 32 && ((m.length - 4) & 31) == 31) --m.length;
    EmitMatch(m.length, m.distance);
    for (size_t i = 1; i < m.length; ++i) Insert(at + i);
    at += m.length;
  }
}

// The cheapest token sequence by dynamic programming over positions. Prices are
// in eighths of a byte plus one per back-reference, so that of two equally small
// encodings the one with fewer tokens, quicker to decode, wins.
void Compressor::ParseOptimal() {
  constexpr uint64_t kTokenPrice = 1;
  constexpr uint64_t kUnreached = ~uint64_t{0};
  std::vector<uint64_t> price(size_ + 1, kUnreached);
  std::vector<uint32_t> stepLength(size_ + 1, 0);  // 1: a literal, else a match of that length
  std::vector<uint32_t> stepDistance(size_ + 1, 0);
  std::vector<uint32_t> lastDistance(size_ + 1, 0);  // the distance of the path's last match
  price[0] = 0;
  auto relax = [&](size_t to, uint64_t cost, uint32_t length, uint32_t distance, uint32_t last) {
    if (cost < price[to]) {
      price[to] = cost;
      stepLength[to] = length;
      stepDistance[to] = distance;
      lastDistance[to] = last;
    }
  };
  auto matchPrice = [](size_t length, size_t distanceBytes) {
    return (2 + (length - 4 >= 32 ? 1 : 0) + distanceBytes) * 8 + kTokenPrice;
  };
  size_t at = 0;
  while (at < size_) {
    const uint64_t here = price[at];
    relax(at + 1, here + (data_[at] == escape_ ? 16 + kTokenPrice : 8), 1, 0, lastDistance[at]);
    size_t longest = 0;
    const size_t limit = std::min(kMaxMatch, size_ - at);
    // The repeated distance first: it needs no distance bytes.
    const size_t previous = lastDistance[at];
    if (previous != 0 && previous + 1 <= at && at + kMinMatch <= size_) {
      const size_t length = MatchLength(at, at - previous - 1);
      for (size_t l = kMinMatch; l <= length; ++l)
        relax(at + l, here + matchPrice(l, 0), static_cast<uint32_t>(l),
              static_cast<uint32_t>(previous + 1), static_cast<uint32_t>(previous + 1));
    }
    if (at + kMinMatch <= size_) {
      int depth = options_.chainDepth;
      for (int64_t c = head_[Hash4(data_ + at)]; c >= 0 && depth-- > 0; c = chain_[c]) {
        const size_t distance = at - static_cast<size_t>(c);
        if (distance > kMaxDistance) break;
        if (longest > 0 && (longest >= limit || data_[c + longest] != data_[at + longest]))
          continue;
        const size_t length = MatchLength(at, static_cast<size_t>(c));
        if (length <= longest) continue;
        // Nearer candidates were cheaper for the shorter lengths; this one adds the longer ones.
        const size_t bytes = DistanceBytes(distance, 0);
        for (size_t l = std::max(longest + 1, kMinMatch); l <= length; ++l)
          relax(at + l, here + matchPrice(l, bytes), static_cast<uint32_t>(l),
                static_cast<uint32_t>(distance), static_cast<uint32_t>(distance));
        longest = length;
        if (longest >= kNiceLength || longest == limit) break;
      }
    }
    Insert(at);
    if (longest >= kNiceLength) {
      // A long repeat: take it whole, without pricing every position inside it.
      for (size_t i = 1; i < longest; ++i) Insert(at + i);
      at += longest;
    } else {
      ++at;
    }
  }
  // Walk back from the end, then emit in order.
  std::vector<std::pair<uint32_t, uint32_t>> steps;
  for (size_t p = size_; p > 0; p -= stepLength[p])
    steps.emplace_back(stepLength[p], stepDistance[p]);
  size_t p = 0;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    size_t length = it->first;
    if (length == 1) {
      EmitLiteral(data_[p++]);
      continue;
    }
    const size_t distance = it->second;
    const bool repeated = previous_ != 0 && distance == previous_ + 1;
    // No code byte can stand for code 255 (see ParseGreedy): one literal takes the last byte.
    const bool shorten = repeated && length - 4 >= 32 && ((length - 4) & 31) == 31;
    EmitMatch(length - shorten, distance);
    p += length - shorten;
    if (shorten) EmitLiteral(data_[p++]);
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
  out_.assign(9, 0);
  out_[8] = escape_;
  if (options_.optimal) {
    ParseOptimal();
  } else {
    ParseGreedy();
  }
  const uint32_t decoded = static_cast<uint32_t>(size_);
  const uint32_t stored = static_cast<uint32_t>(out_.size());
  std::memcpy(out_.data(), &decoded, 4);
  std::memcpy(out_.data() + 4, &stored, 4);
  if (counts != nullptr) *counts = counts_;
  return std::move(out_);
}

}  // namespace

std::vector<uint8_t> LzCompress(const uint8_t* data, size_t size, const LzCompressOptions& options,
                                LzTokenCounts* counts) {
  return Compressor(data, size, options).Run(counts);
}
