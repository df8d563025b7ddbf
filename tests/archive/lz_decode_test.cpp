#include "archive/lz_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/support/lz_compress.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A stream from its escape byte, decoded size and body; S is counted here.
Bytes Stream(uint8_t escape, uint32_t decoded, const Bytes& body) {
  Bytes s(9);
  const uint32_t stored = static_cast<uint32_t>(9 + body.size());
  std::memcpy(s.data(), &decoded, 4);
  std::memcpy(s.data() + 4, &stored, 4);
  s[8] = escape;
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

Bytes Decode(const Bytes& stream, uint32_t size, int* checked = nullptr) {
  Bytes out(size, 0xCC);
  EXPECT_EQ(ArchiveLzDecode(stream.data(), out.data()), size);
  if (checked != nullptr) {
    Bytes again(size, 0xCC);
    *checked = ArchiveLzDecodeChecked(stream.data(), static_cast<uint32_t>(stream.size()),
                                      again.data(), size);
    EXPECT_EQ(again, out);
  }
  return out;
}

TEST(ArchiveLzDecode, WorkedStream) {
  const Bytes stream = {0x0C, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0xFF,
                        0x41, 0x42, 0x43, 0x44, 0xFF, 0x00, 0x03, 0xFF, 0x03};
  int checked = -2;
  EXPECT_EQ(Decode(stream, 12, &checked),
            (Bytes{0x41, 0x42, 0x43, 0x44, 0x41, 0x42, 0x43, 0x44, 0x44, 0x41, 0x42, 0x43}));
  EXPECT_EQ(checked, 0);
}

TEST(ArchiveLzDecode, WithoutDestinationReadsOnlyTheHeader) {
  // Nine bytes only: a body byte read would be outside the buffer under the sanitizer.
  const Bytes header = {0x34, 0x12, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x7E};
  EXPECT_EQ(ArchiveLzDecode(header.data(), nullptr), 0x1234u);
}

TEST(ArchiveLzDecode, EmptyBodyDecodesNothing) {
  const Bytes stream = Stream(0xFF, 5, {});
  Bytes out(5, 0xCC);
  EXPECT_EQ(ArchiveLzDecode(stream.data(), out.data()), 5u);
  EXPECT_EQ(out, Bytes(5, 0xCC));
  // Five bytes promised and none made: the checked form calls that damage.
  EXPECT_EQ(ArchiveLzDecodeChecked(stream.data(), 9, out.data(), 5), -1);
  EXPECT_EQ(ArchiveLzDecodeChecked(Stream(0xFF, 0, {}).data(), 9, out.data(), 5), 0);
}

struct TokenCase {
  const char* name;
  Bytes body;  // escape byte 0x10
  Bytes output;
};

Bytes Seq(int from, int count) {
  Bytes b;
  for (int i = 0; i < count; ++i) b.push_back(static_cast<uint8_t>(from + i));
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class EscapeTokens : public testing::TestWithParam<TokenCase> {};

TEST_P(EscapeTokens, DecodeAsTheFormatSays) {
  const TokenCase& c = GetParam();
  int checked = -2;
  EXPECT_EQ(Decode(Stream(0x10, static_cast<uint32_t>(c.output.size()), c.body),
                   static_cast<uint32_t>(c.output.size()), &checked),
            c.output);
  EXPECT_EQ(checked, 0);
}

// Literals 0x20.. and 0x40.. avoid the escape byte 0x10.
INSTANTIATE_TEST_SUITE_P(
    ArchiveLzDecode, EscapeTokens,
    testing::Values(TokenCase{"escaped_escape", {0x41, 0x10, 0x10, 0x42}, {0x41, 0x10, 0x42}},
                    // Code byte 0x11 stands for code 0x10: length 6, one distance byte.
                    TokenCase{"code_above_escape", Cat({Seq(0x40, 8), {0x10, 0x11, 0x07}}),
                              Cat({Seq(0x40, 8), Seq(0x40, 6)})},
                    // 0x31 0x00: code 0x30, length 10, distance 1.
                    TokenCase{"run_of_last_byte", {0x41, 0x10, 0x31, 0x00}, Bytes(11, 0x41)},
                    // 10 16 01 0C 00: code 0x15, length 38, two distance bytes, distance 13.
                    TokenCase{"extra_length_byte",
                              Cat({Seq(0x20, 13), {0x10, 0x16, 0x01, 0x0C, 0x00}}),
                              Cat({Seq(0x20, 13), Seq(0x20, 13), Seq(0x20, 13), Seq(0x20, 12)})},
                    // 10 02 05 00 00: code 2, length 4, three distance bytes, distance 6.
                    TokenCase{"three_distance_bytes",
                              Cat({Seq(0x40, 6), {0x10, 0x02, 0x05, 0x00, 0x00}}),
                              Cat({Seq(0x40, 6), Seq(0x40, 4)})},
                    // Distance 3, length 8 after 01 02 03 (with escape 0x10 these are literals).
                    TokenCase{"pattern_repeat",
                              {0x01, 0x02, 0x03, 0x10, 0x21, 0x02},
                              {0x01, 0x02, 0x03, 0x01, 0x02, 0x03, 0x01, 0x02, 0x03, 0x01, 0x02}},
                    // Distance 4, then two repeated distances: 5 and 6.
                    TokenCase{"repeated_distances",
                              Cat({Seq(0x40, 8), {0x10, 0x00, 0x03, 0x10, 0x03, 0x10, 0x03}}),
                              Cat({Seq(0x40, 8),
                                   {0x44, 0x45, 0x46, 0x47},
                                   {0x47, 0x44, 0x45, 0x46},
                                   {0x46, 0x47, 0x47, 0x44}})}),
    [](const testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

TEST(ArchiveLzDecode, LongOverlappingCopiesMatchTheByteRule) {
  // Every distance from 1 to 40 with lengths around the block sizes, with and
  // without room behind the copy; with a long tail the stream is long enough
  // for the decoder's block-wise loop.
  for (uint32_t distance = 1; distance <= 40; ++distance) {
    for (uint32_t length : {4u, 15u, 16u, 17u, 35u, 100u, 8195u}) {
      Bytes body = Seq(0x40, 100);
      const uint32_t field = length - 4;
      const uint32_t code = ((field & 31) << 3) | (field >= 32 ? 4 : 0);
      body.push_back(0x10);
      body.push_back(static_cast<uint8_t>(code >= 0x10 ? code + 1 : code));
      if (field >= 32) body.push_back(static_cast<uint8_t>(field >> 5));
      body.push_back(static_cast<uint8_t>(distance - 1));
      Bytes expected = Seq(0x40, 100);
      for (uint32_t i = 0; i < length; ++i)
        expected.push_back(expected[expected.size() - distance]);
      for (uint32_t tail : {0u, 1u, 40u, 100u}) {
        Bytes withTail = body;
        Bytes want = expected;
        for (uint32_t i = 0; i < tail; ++i) {
          withTail.push_back(0x41);
          want.push_back(0x41);
        }
        int checked = -2;
        ASSERT_EQ(Decode(Stream(0x10, static_cast<uint32_t>(want.size()), withTail),
                         static_cast<uint32_t>(want.size()), &checked),
                  want)
            << "distance " << distance << " length " << length << " tail " << tail;
        EXPECT_EQ(checked, 0);
      }
    }
  }
}

struct DamageCase {
  const char* name;
  Bytes body;               // escape byte 0x10
  uint32_t decodedSize;     // D in the header
  uint32_t sourceTrim = 0;  // bytes the caller says are missing from the stream's end
};

class DamagedStreams : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedStreams, StopInsideTheBuffersAndReportDamage) {
  const DamageCase& c = GetParam();
  const Bytes stream = Stream(0x10, c.decodedSize, c.body);
  // Exactly sized copies, so that the sanitizer sees any stray access.
  std::vector<uint8_t> source(stream.begin(), stream.end() - c.sourceTrim);
  std::unique_ptr<uint8_t[]> out(new uint8_t[c.decodedSize + 1]);
  EXPECT_EQ(ArchiveLzDecodeChecked(source.data(), static_cast<uint32_t>(source.size()),
                                   out.get() + 1, c.decodedSize),
            -1);
  if (c.sourceTrim == 0) {
    // The plain form never goes outside either; out[0] stands before the destination.
    out[0] = 0x5A;
    EXPECT_EQ(ArchiveLzDecode(source.data(), out.get() + 1), c.decodedSize);
    EXPECT_EQ(out[0], 0x5A);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ArchiveLzDecode, DamagedStreams,
    testing::Values(
        DamageCase{"escape_at_end", {0x41, 0x10}, 2},
        DamageCase{"missing_extra_length", {0x41, 0x42, 0x43, 0x44, 0x10, 0x05}, 100},
        DamageCase{"missing_distance", {0x41, 0x42, 0x43, 0x44, 0x10, 0x00}, 8},
        DamageCase{"short_two_byte_distance", {0x41, 0x42, 0x43, 0x44, 0x10, 0x01, 0x00}, 8},
        DamageCase{
            "short_three_byte_distance", {0x41, 0x42, 0x43, 0x44, 0x10, 0x02, 0x00, 0x00}, 8},
        DamageCase{"copy_from_before_the_start", {0x41, 0x10, 0x00, 0x01}, 5},
        DamageCase{"far_copy_from_before_the_start", {0x41, 0x10, 0x02, 0xFF, 0xFF, 0xFF}, 5},
        DamageCase{"repeat_without_previous", {0x41, 0x42, 0x10, 0x03}, 6},
        DamageCase{"output_past_decoded_size", {0x41, 0x10, 0x31, 0x00}, 5},
        DamageCase{"literals_past_decoded_size", {0x41, 0x42, 0x43}, 2},
        DamageCase{"escaped_escape_past_decoded_size", {0x41, 0x10, 0x10}, 1},
        DamageCase{"fewer_bytes_than_decoded_size", {0x41, 0x42}, 3},
        DamageCase{"stream_longer_than_source", {0x41, 0x42}, 2, 1}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST(ArchiveLzDecodeChecked, RefusesHeadersThatCannotBeRight) {
  Bytes out(16);
  const Bytes good = Stream(0x10, 2, {0x41, 0x42});
  EXPECT_EQ(ArchiveLzDecodeChecked(good.data(), 11, out.data(), 2), 0);
  EXPECT_EQ(ArchiveLzDecodeChecked(good.data(), 8, out.data(), 2), -1);   // header cut short
  EXPECT_EQ(ArchiveLzDecodeChecked(good.data(), 11, out.data(), 1), -1);  // D above the room
  Bytes tooShort = good;
  tooShort[4] = 5;  // S below the header's own size
  EXPECT_EQ(ArchiveLzDecodeChecked(tooShort.data(), 11, out.data(), 2), -1);
  Bytes out1(2);
  EXPECT_EQ(ArchiveLzDecode(tooShort.data(), out1.data()), 2u);
}

Bytes RoundTrip(const Bytes& data, const LzCompressOptions& options, LzTokenCounts* counts) {
  const Bytes stream = LzCompress(data, options, counts);
  EXPECT_EQ(ArchiveLzDecode(stream.data(), nullptr), data.size());
  Bytes out(data.size());
  EXPECT_EQ(ArchiveLzDecodeChecked(stream.data(), static_cast<uint32_t>(stream.size()), out.data(),
                                   static_cast<uint32_t>(out.size())),
            0);
  return out;
}

TEST(LzCompress, EmitsEveryTokenFormAndRoundTrips) {
  std::mt19937 random(7);
  Bytes r(70000);
  for (auto& b : r) b = static_cast<uint8_t>(random());
  Bytes data = r;
  auto copy = [&](size_t from, size_t length) {
    for (size_t i = 0; i < length; ++i) data.push_back(data[from + i]);
  };
  const size_t here = data.size();
  copy(here - 100, 10);               // one distance byte
  copy(here + 10 - 101, 10);          // previous distance + 1
  copy(here - 1000, 12);              // two distance bytes
  copy(0, 50);                        // three distance bytes
  data.insert(data.end(), 300, 'a');  // a long run: the extra length byte
  LzTokenCounts counts;
  EXPECT_EQ(RoundTrip(data, {}, &counts), data);
  EXPECT_GT(counts.literals, 0u);
  EXPECT_GT(counts.escapedEscapes, 0u);  // random bytes hold every value, the escape too
  for (int forms = 0; forms < 4; ++forms) EXPECT_GT(counts.distanceBytes[forms], 0u) << forms;
  EXPECT_GT(counts.extraLength, 0u);
}

TEST(LzCompress, NeverNeedsCode255) {
  // A repeated-distance match of length 67 would need code 255 (field 63: extra
  // byte, low bits 31, form 3). Try every escape byte, as the code's byte depends on it.
  std::mt19937 random(3);
  Bytes data(200);
  for (auto& b : data) b = static_cast<uint8_t>(random() % 200 + 40);
  for (size_t i = 0; i < 10; ++i) data.push_back(data[i]);                  // distance 200
  for (size_t i = 0; i < 67; ++i) data.push_back(data[data.size() - 201]);  // distance 201
  for (int escape = 0; escape < 256; ++escape) {
    LzTokenCounts counts;
    ASSERT_EQ(RoundTrip(data, {.escape = escape}, &counts), data) << escape;
    EXPECT_GT(counts.distanceBytes[0], 0u);
  }
}

TEST(LzCompress, RoundTripsTextAndEdges) {
  Bytes text;
  for (int i = 0; i < 2000; ++i) {
    const std::string line =
        "int value_" + std::to_string(i % 37) + " = " + std::to_string(i) + ";\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  for (const Bytes& data : {Bytes{}, Bytes{0x10}, Bytes(5, 0), Bytes(20000, 0xFF), text}) {
    for (bool lazy : {false, true}) {
      const LzCompressOptions options{.escape = -1, .chainDepth = 16, .lazy = lazy};
      EXPECT_EQ(RoundTrip(data, options, nullptr), data);
    }
  }
  EXPECT_LT(LzCompress(text).size() * 2, text.size());
}

}  // namespace
