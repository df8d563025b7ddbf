// An LZ compressor for archive streams (the archive tool, tests and benchmarks). It emits
// every token form: literals, escaped escapes, back-references with one, two
// or three distance bytes, the repeated distance (previous + 1) and the extra
// length byte.
//
// Matches are found through hash chains over a window of the last 1 MiB, cut at a fixed depth,
// so memory grows with the window and the stream, never with the input's repeats; data that
// finds no matches is crossed in growing steps. The default parse is greedy with a look one
// byte ahead, and in inputs of 8 KiB or more takes only back-references that save three bytes
// or more, which decode faster; the optimal parse, far slower, prices every token sequence of
// each 1 MiB block and finds the short repeats among random bytes that the steps pass over.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct LzCompressOptions {
  int escape = -1;       // the escape byte, or -1 for the least frequent byte of the input
  int chainDepth = 8;    // match candidates tried per position: more is slower and smaller
  bool lazy = true;      // greedy parse: look one byte ahead for a better match before taking one
  bool optimal = false;  // choose the cheapest sequence of tokens, block by block, instead
};

// How many tokens of each form a compression emitted.
struct LzTokenCounts {
  size_t literals = 0;
  size_t escapedEscapes = 0;
  size_t distanceBytes[4] = {};  // back-references by distance bytes: [0] is the repeated distance
  size_t extraLength = 0;        // back-references with the extra length byte
};

// The whole stream: the 9-byte header and the body.
std::vector<uint8_t> LzCompress(const uint8_t* data, size_t size,
                                const LzCompressOptions& options = {},
                                LzTokenCounts* counts = nullptr);
inline std::vector<uint8_t> LzCompress(const std::vector<uint8_t>& data,
                                       const LzCompressOptions& options = {},
                                       LzTokenCounts* counts = nullptr) {
  return LzCompress(data.data(), data.size(), options, counts);
}

// The stream of data where it pays: true with the stream in *stream when that is smaller than
// the data by a twelfth at least (LzStoreRatherThanCompress); false, with *stream empty, when
// the data is better stored as it is. Data whose first eighth (1 MiB at least) does not shrink
// that much is given up there instead of searched to its end: media that is compressed
// already is crossed in a fraction of the time of a whole compression.
bool LzCompressWhereItPays(const uint8_t* data, size_t size, const LzCompressOptions& options,
                           std::vector<uint8_t>* stream);

// Whether data of originalSize bytes is better stored as it is than as a stream of streamSize
// bytes: a stream that is not at least a twelfth smaller saves too little reading to pay for its
// decode (a few times slower than a plain copy). Media that is compressed already gains about
// 1.07x and is stored.
inline bool LzStoreRatherThanCompress(size_t originalSize, size_t streamSize) {
  return streamSize > originalSize - originalSize / 12;
}
