// An LZ compressor for archive streams (the archive tool, tests and benchmarks). It emits
// every token form: literals, escaped escapes, back-references with one, two or three distance
// bytes, the repeated distance (previous + 1) and the extra length byte.
//
// Two match finders, whose memory is fixed by their tables, never by the input's repeats: hash
// chains over the last 64 KiB for repeats near by, and a table of the last eight positions of
// each hash of seven bytes (4 MiB; 16 MiB for the optimal parse) for longer ones anywhere within
// the format's reach of 16 MiB. At each position they offer, for each number of distance bytes,
// the longest match found. The default parse takes the one that saves the most bytes, after a
// look one and two bytes ahead; the optimal parse prices every sequence of tokens over windows
// of 4 KiB, a few times slower for a few per cent less. In inputs of 8 KiB or more both leave
// out the back-references that save fewer than four bytes, so that the streams decode as fast
// as the former parse's: the decoder's time goes mostly to its tokens. Data that finds no
// matches is crossed in growing steps, at positions chosen by their bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct LzCompressOptions {
  int escape = -1;  // the escape byte, or -1 for the least frequent byte of the input
  // Candidates tried along the near chain per position (16 times as many in inputs of 64 KiB or
  // less, which the near chains cover whole): more is slower and smaller.
  int chainDepth = 4;
  bool lazy = true;      // greedy parse: look one and two bytes ahead for a match that saves more
  bool optimal = false;  // choose the cheapest sequence of tokens, window by window, instead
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
