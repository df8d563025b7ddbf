// The compressor behind the archive tool: every parse gives a stream that the reader's decoder
// turns back into the input, for every kind of input; the tool's entry point gives up on data
// that does not shrink and keeps what does.
#include "tools/lz_compress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "archive/lz_decode.h"
#include "tests/support/random_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Lines of words drawn from a small vocabulary: compresses as text does.
Bytes Words(size_t n, unsigned seed) {
  static const char* const kWords[] = {"the ",   "archive ", "reader ", "stream ", "of ",
                                       "bytes ", "window ",  "match ",  "folder ", "entry ",
                                       "is ",    "a ",       "file ",   "name ",   "key "};
  std::mt19937 random(seed);
  Bytes b;
  while (b.size() < n) {
    const std::string word = kWords[random() % 15];
    b.insert(b.end(), word.begin(), word.end());
    if (random() % 9 == 0) b.push_back('\n');
  }
  b.resize(n);
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// Runs of every length around the format's limits (35, 36, 8195, 8196) and beyond, of changing
// bytes.
Bytes Runs() {
  Bytes b;
  uint8_t value = 0;
  for (size_t length : {1, 3, 4, 5, 35, 36, 67, 8195, 8196, 20000, 2, 70000})
    b.insert(b.end(), length, value += 37);
  return b;
}

// Records of 24 bytes as a program's tables hold them: a counting field, one of a few names, a
// field of random bytes. Repeats at every distance, short and long.
Bytes Records(size_t n, unsigned seed) {
  static const char kNames[][16] = {"archive.dxa", "title.png", "start.wav", "button00.png",
                                    "game.ini"};
  std::mt19937 random(seed);
  Bytes b;
  for (uint32_t id = 0; b.size() < n; ++id) {
    const uint32_t field = random() % 4 == 0 ? static_cast<uint32_t>(random()) : 0;
    const char* name = kNames[random() % 5];
    b.insert(b.end(), reinterpret_cast<const uint8_t*>(&id),
             reinterpret_cast<const uint8_t*>(&id) + 4);
    b.insert(b.end(), name, name + 16);
    b.insert(b.end(), reinterpret_cast<const uint8_t*>(&field),
             reinterpret_cast<const uint8_t*>(&field) + 4);
  }
  b.resize(n);
  return b;
}

// The stream decodes, whole, to exactly the data.
void ExpectDecodesTo(const Bytes& stream, const Bytes& data) {
  Bytes out(data.size());
  ASSERT_EQ(ArchiveLzDecodeChecked(stream.data(), static_cast<uint32_t>(stream.size()), out.data(),
                                   static_cast<uint32_t>(out.size())),
            0);
  EXPECT_TRUE(out == data);
}

struct InputCase {
  const char* name;
  std::function<Bytes()> make;
};

const InputCase kInputs[] = {
    {"empty", [] { return Bytes{}; }},
    {"one_byte", [] { return Bytes{0x42}; }},
    {"seven_bytes", [] { return Bytes{1, 2, 3, 1, 2, 3, 1}; }},
    {"all_one_byte", [] { return Bytes(100000, 0x00); }},
    {"random", [] { return RandomBytes(300000, 1); }},
    {"text", [] { return Words(300000, 2); }},
    {"runs", Runs},
    // Matches found after the steps over random bytes, and at the start of the text.
    {"random_then_text",
     [] {
       return Concat({RandomBytes(200000, 3), Words(200000, 4)});
     }},
    // A repeat farther back than the match finder's window: still a valid stream.
    {"repeat_beyond_the_window",
     [] {
       const Bytes head = Words(4096, 5);
       return Concat({head, RandomBytes(1100000, 6), head});
     }},
    // Repeats that cross the optimal parse's windows and reach past the near chains.
    {"text_across_blocks", [] { return Words(2500000, 9); }},
    // Below 8 KiB: every back-reference that saves a byte.
    {"small_text", [] { return Words(6000, 15); }},
    {"records", [] { return Records(300000, 16); }},
    // Text found again 2 MiB on, through the far table.
    {"text_again_far_on",
     [] {
       const Bytes text = Words(200000, 17);
       return Concat({text, RandomBytes(2 << 20, 18), text});
     }},
};

struct ParseCase {
  const char* name;
  LzCompressOptions options;
};

const ParseCase kParses[] = {
    {"default", {}},
    {"greedy", {.lazy = false}},
    {"deep", {.chainDepth = 256}},
    {"shallow", {.chainDepth = 1}},
    {"optimal", {.chainDepth = 16, .optimal = true}},
    // Every byte of the input may be the escape byte here, not one in 256.
    {"escape_0x20", {.escape = 0x20}},
};

class LzCompressRoundTrip
    : public testing::TestWithParam<std::tuple<const InputCase*, const ParseCase*>> {};

TEST_P(LzCompressRoundTrip, DecodesToTheInput) {
  const auto& [input, parse] = GetParam();
  const Bytes data = input->make();
  const Bytes stream = LzCompress(data, parse->options);
  ASSERT_GE(stream.size(), 9u);
  uint32_t decoded, stored;
  std::memcpy(&decoded, stream.data(), 4);
  std::memcpy(&stored, stream.data() + 4, 4);
  EXPECT_EQ(decoded, data.size());
  EXPECT_EQ(stored, stream.size());
  // Not a byte more than the input as literals with every escape byte doubled.
  size_t escapes = 0;
  for (uint8_t b : data) escapes += b == stream[8];
  EXPECT_LE(stream.size(), 9 + data.size() + escapes);
  Bytes out(data.size() + 1, 0xA5);
  ASSERT_EQ(ArchiveLzDecodeChecked(stream.data(), stored, out.data(), decoded), 0);
  EXPECT_EQ(out.back(), 0xA5);
  out.pop_back();
  EXPECT_TRUE(out == data);
}

INSTANTIATE_TEST_SUITE_P(LzCompress, LzCompressRoundTrip,
                         testing::Combine(testing::ValuesIn([] {
                                            std::vector<const InputCase*> v;
                                            for (const InputCase& c : kInputs) v.push_back(&c);
                                            return v;
                                          }()),
                                          testing::ValuesIn([] {
                                            std::vector<const ParseCase*> v;
                                            for (const ParseCase& c : kParses) v.push_back(&c);
                                            return v;
                                          }())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)->name) + "_" +
                                  std::get<1>(info.param)->name;
                         });

// A repeat farther back than the format's three distance bytes reach (16 MiB): the streams of
// the parses that step over random bytes stay valid (the optimal parse takes minutes here).
TEST(LzCompress, RoundTripsRepeatsBeyondTheFormatsDistances) {
  const Bytes head = Words(65536, 7);
  const Bytes data = Concat({head, RandomBytes((size_t{16} << 20) + 100, 8), head});
  for (const LzCompressOptions& options : {LzCompressOptions{}, LzCompressOptions{.lazy = false}}) {
    ExpectDecodesTo(LzCompress(data, options), data);
  }
}

// What each parse makes of inputs whose best encoding is known.
TEST(LzCompress, ShrinksRepeatsAndTextAndKeepsRandomBytesAsTheyAre) {
  for (const ParseCase& parse : kParses) {
    SCOPED_TRACE(parse.name);
    // A run: a literal, then back-references of the longest length.
    EXPECT_LT(LzCompress(Bytes(100000, 7), parse.options).size(), 9 + 1 + 100000 / 8195 * 6 + 12);
    EXPECT_LT(LzCompress(Words(300000, 2), parse.options).size(), 300000 * 2 / 5);
    if (parse.options.escape < 0) {
      EXPECT_LE(LzCompress(RandomBytes(300000, 1), parse.options).size(),
                9 + 300000 + 300000 / 256);
    }
  }
}

TEST(LzCompress, FindsTextAfterRandomBytesAgain) {
  // After 1 MiB that found nothing the parse steps over bytes; the first match it finds in the
  // text brings it back to every byte, so the text compresses nearly as well as alone.
  const Bytes text = Words(1 << 20, 11);
  const size_t alone = LzCompress(text).size();
  const size_t after = LzCompress(Concat({RandomBytes(1 << 20, 12), text})).size() - (1 << 20);
  EXPECT_LT(after, alone + alone / 20) << alone;
}

TEST(LzCompress, FindsRepeatsWithinTheFormatsReachOnly) {
  // 64 KiB of random bytes repeated after a gap: found by the far table while the gap leaves it
  // within three distance bytes' reach (16 MiB), also past the near chains' 64 KiB and the
  // former window of 1 MiB, and no longer beyond.
  const Bytes repeat = RandomBytes(65536, 13);
  for (const auto& [gap, found] : {std::pair<size_t, bool>{500000, true},
                                   {3000000, true},
                                   {(size_t{16} << 20) + 100, false}}) {
    const Bytes data = Concat({repeat, RandomBytes(gap, 14), repeat});
    const Bytes stream = LzCompress(data);
    // Every byte a literal, each escape byte doubled: the stream of data with nothing to find.
    const size_t literals = 9 + data.size() + std::count(data.begin(), data.end(), stream[8]);
    EXPECT_EQ(stream.size() < literals - 60000, found) << gap;
  }
}

// Inputs whose best encoding needs one token form: each parse emits it.
struct FormCase {
  const char* name;
  std::function<Bytes()> make;
  LzCompressOptions options;
  int distanceBytes;  // index into LzTokenCounts::distanceBytes: 0 is the repeated distance
};

// Text, then 3 MiB of random bytes, then the text again: found only three distance bytes back.
Bytes TextAfterFar() {
  const Bytes text = Words(20000, 21);
  return Concat({text, RandomBytes(3 << 20, 22), text});
}

// Text, then the same text with a byte put in every 50: each piece after such a byte lies one
// byte farther back than the piece before it, the repeated distance.
Bytes TextWithBytesPutIn() {
  const Bytes text = Words(20000, 23);
  Bytes b = text;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i % 50 == 25) b.push_back('#');
    b.push_back(text[i]);
  }
  return b;
}

const FormCase kForms[] = {
    {"three_distance_bytes", TextAfterFar, {}, 3},
    {"three_distance_bytes_optimal", TextAfterFar, {.optimal = true}, 3},
    {"repeated_distance", TextWithBytesPutIn, {}, 0},
    {"repeated_distance_optimal", TextWithBytesPutIn, {.optimal = true}, 0},
};

void PrintTo(const FormCase& c, std::ostream* os) {
  *os << c.name;
}

class LzCompressForms : public testing::TestWithParam<FormCase> {};

TEST_P(LzCompressForms, EmitsTheFormTheInputNeeds) {
  const Bytes data = GetParam().make();
  LzTokenCounts counts;
  const Bytes stream = LzCompress(data, GetParam().options, &counts);
  EXPECT_GT(counts.distanceBytes[GetParam().distanceBytes], 0u);
  ExpectDecodesTo(stream, data);
}

INSTANTIATE_TEST_SUITE_P(LzCompress, LzCompressForms, testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

struct PaysCase {
  const char* name;
  std::function<Bytes()> make;
  bool pays;
};

const PaysCase kPays[] = {
    {"empty", [] { return Bytes{}; }, false},
    {"short_text", [] { return Words(12, 1); }, false},
    {"text", [] { return Words(200000, 2); }, true},
    {"random", [] { return RandomBytes(3 << 20, 3); }, false},
    // A twentieth repeats: saves less than a twelfth.
    {"barely_shrinks",
     [] {
       Bytes b = RandomBytes(200000, 4);
       std::copy(b.begin(), b.begin() + 10000, b.begin() + 100000);
       return b;
     },
     false},
    // Judged by its first eighth: random bytes there, so the text after them is not sought.
    {"random_first_eighth",
     [] {
       return Concat({RandomBytes(1 << 20, 5), Words(7 << 20, 6)});
     },
     false},
    // Text in the first eighth: compressed to its end.
    {"text_first_eighth",
     [] {
       return Concat({Words(3 << 20, 7), RandomBytes(5 << 20, 8)});
     },
     true},
};

class LzCompressWhereItPaysCases : public testing::TestWithParam<PaysCase> {};

TEST_P(LzCompressWhereItPaysCases, KeepsTheStreamOnlyWhereItSavesATwelfth) {
  const Bytes data = GetParam().make();
  Bytes stream = {1, 2, 3};
  const bool pays = LzCompressWhereItPays(data.data(), data.size(), {}, &stream);
  EXPECT_EQ(pays, GetParam().pays);
  if (!pays) {
    EXPECT_TRUE(stream.empty());
    return;
  }
  EXPECT_FALSE(LzStoreRatherThanCompress(data.size(), stream.size()));
  ExpectDecodesTo(stream, data);
}

INSTANTIATE_TEST_SUITE_P(LzCompress, LzCompressWhereItPaysCases, testing::ValuesIn(kPays),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
