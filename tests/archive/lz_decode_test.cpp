#include "archive/lz_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tools/lz_compress.h"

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

// The same tokens with literals around them, enough for the decoder's fast
// loop, and every offset of the token within a 64-byte window of the stream.
TEST_P(EscapeTokens, DecodeAsTheFormatSaysAmidLongStreams) {
  const TokenCase& c = GetParam();
  for (int before = 0; before < 70; ++before) {
    for (int after : {0, 1, 30, 150}) {
      // Bytes 0x80 to 0xDF: never the escape byte.
      Bytes lead, trail;
      for (int i = 0; i < before; ++i) lead.push_back(static_cast<uint8_t>(0x80 + i % 0x60));
      for (int i = 0; i < after; ++i) trail.push_back(static_cast<uint8_t>(0x80 + (i * 7) % 0x60));
      const Bytes output = Cat({lead, c.output, trail});
      int checked = -2;
      ASSERT_EQ(
          Decode(Stream(0x10, static_cast<uint32_t>(output.size()), Cat({lead, c.body, trail})),
                 static_cast<uint32_t>(output.size()), &checked),
          output)
          << "before " << before << " after " << after;
      EXPECT_EQ(checked, 0);
    }
  }
}

// Literals 0x20.. and 0x40.. avoid the escape byte 0x10.
INSTANTIATE_TEST_SUITE_P(
    ArchiveLzDecode, EscapeTokens,
    testing::Values(
        TokenCase{"escaped_escape", {0x41, 0x10, 0x10, 0x42}, {0x41, 0x10, 0x42}},
        // Code byte 0x11 stands for code 0x10: length 6, one distance byte.
        TokenCase{"code_above_escape", Cat({Seq(0x40, 8), {0x10, 0x11, 0x07}}),
                  Cat({Seq(0x40, 8), Seq(0x40, 6)})},
        // 0x31 0x00: code 0x30, length 10, distance 1.
        TokenCase{"run_of_last_byte", {0x41, 0x10, 0x31, 0x00}, Bytes(11, 0x41)},
        // 10 16 01 0C 00: code 0x15, length 38, two distance bytes, distance 13.
        TokenCase{"extra_length_byte", Cat({Seq(0x20, 13), {0x10, 0x16, 0x01, 0x0C, 0x00}}),
                  Cat({Seq(0x20, 13), Seq(0x20, 13), Seq(0x20, 13), Seq(0x20, 12)})},
        // 10 02 05 00 00: code 2, length 4, three distance bytes, distance 6.
        TokenCase{"three_distance_bytes", Cat({Seq(0x40, 6), {0x10, 0x02, 0x05, 0x00, 0x00}}),
                  Cat({Seq(0x40, 6), Seq(0x40, 4)})},
        // Distance 3, length 8 after 01 02 03 (with escape 0x10 these are literals).
        TokenCase{"pattern_repeat",
                  {0x01, 0x02, 0x03, 0x10, 0x21, 0x02},
                  {0x01, 0x02, 0x03, 0x01, 0x02, 0x03, 0x01, 0x02, 0x03, 0x01, 0x02}},
        // 10 00 10: code 0, length 4, distance byte 0x10 (the escape), distance 17.
        TokenCase{"distance_byte_is_the_escape", Cat({Seq(0x20, 17), {0x10, 0x00, 0x10}}),
                  Cat({Seq(0x20, 17), Seq(0x20, 4)})},
        // 10 04 10 00: code 4, extra length byte 0x10 (the escape): length
        // 0x10 * 32 + 4 = 516 from distance 1.
        TokenCase{
            "extra_length_byte_is_the_escape", {0x41, 0x10, 0x04, 0x10, 0x00}, Bytes(517, 0x41)},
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

TEST_P(DamagedStreams, StopInsideTheBuffersAfterLongRuns) {
  // The same damage after enough literals for the decoder's fast loop, so that
  // it meets the damage in its copy of the stream's last bytes.
  const DamageCase& c = GetParam();
  // Literals before it give this copy its bytes: no damage left.
  if (std::string(c.name) == "copy_from_before_the_start") GTEST_SKIP();
  for (int before : {60, 100, 200}) {
    Bytes lead;
    for (int i = 0; i < before; ++i) lead.push_back(static_cast<uint8_t>(0x80 + i % 0x60));
    const uint32_t decoded = c.decodedSize + static_cast<uint32_t>(before);
    const Bytes stream = Stream(0x10, decoded, Cat({lead, c.body}));
    std::vector<uint8_t> source(stream.begin(), stream.end() - c.sourceTrim);
    std::unique_ptr<uint8_t[]> out(new uint8_t[decoded + 1]);
    EXPECT_EQ(ArchiveLzDecodeChecked(source.data(), static_cast<uint32_t>(source.size()),
                                     out.get() + 1, decoded),
              -1)
        << before;
    if (c.sourceTrim == 0) {
      out[0] = 0x5A;
      EXPECT_EQ(ArchiveLzDecode(source.data(), out.get() + 1), decoded);
      EXPECT_EQ(out[0], 0x5A);
    }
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

// The format read one byte at a time, as the documentation says it: the
// reference for streams of any shape. 0 and the output for a whole stream, -1
// for damage, as the checked decoder must answer.
int ReferenceDecode(const Bytes& source, uint32_t room, Bytes* out) {
  out->clear();
  if (source.size() < 9) return -1;
  uint32_t decoded, stored;
  std::memcpy(&decoded, source.data(), 4);
  std::memcpy(&stored, source.data() + 4, 4);
  if (stored < 9 || stored > source.size() || decoded > room) return -1;
  const uint8_t escape = source[8];
  size_t at = 9, previous = 0;
  while (at < stored) {
    if (source[at] != escape) {
      out->push_back(source[at++]);
    } else if (at + 1 == stored) {
      return -1;
    } else if (source[at + 1] == escape) {
      out->push_back(escape);
      at += 2;
    } else {
      const unsigned c = source[at + 1];
      at += 2;
      const unsigned code = c > escape ? c - 1 : c;
      size_t length = (code >> 3) + 4;
      if (code & 4) {
        if (at == stored) return -1;
        length += size_t{source[at++]} << 5;
      }
      size_t distance = previous + 1;
      if ((code & 3) == 3) {
        if (previous == 0) return -1;
      } else {
        const unsigned bytes = (code & 3) + 1;
        if (stored - at < bytes) return -1;
        distance = 1;
        for (unsigned i = 0; i < bytes; ++i) distance += size_t{source[at++]} << (8 * i);
      }
      if (distance > out->size()) return -1;
      for (size_t i = 0; i < length; ++i) out->push_back((*out)[out->size() - distance]);
      previous = distance;
    }
    if (out->size() > decoded) return -1;
  }
  return out->size() == decoded ? 0 : -1;
}

// A well-formed stream of random tokens and the output it stands for: literal
// runs short and long, escaped escapes, back-references of every form and
// length, distance and extra length bytes that happen to equal the escape.
Bytes RandomStream(std::mt19937& random, uint8_t escape, size_t tokens, Bytes* output) {
  auto pick = [&](uint32_t below) { return static_cast<uint32_t>(random() % below); };
  Bytes body;
  output->clear();
  size_t previous = 0;
  for (size_t t = 0; t < tokens; ++t) {
    const uint32_t kind = pick(16);
    if (kind < 5 || output->empty()) {
      const uint32_t run = pick(4) == 0 ? pick(200) : pick(20);
      for (uint32_t i = 0; i < run; ++i) {
        uint8_t b = static_cast<uint8_t>(random());
        if (b == escape) ++b;
        body.push_back(b);
        output->push_back(b);
      }
      continue;
    }
    if (kind == 5) {
      body.push_back(escape);
      body.push_back(escape);
      output->push_back(escape);
      continue;
    }
    // A back-reference. Its distance: near, far, previous + 1, or one whose
    // low byte is the escape.
    const size_t made = output->size();
    size_t distance = pick(3) == 0 ? 1 + pick(16) : 1 + pick(static_cast<uint32_t>(made));
    if (kind == 6 && made > escape) distance = escape + 1u;
    const bool repeated = kind == 7 && previous != 0 && previous + 1 <= made;
    if (repeated) distance = previous + 1;
    distance = std::min(distance, made);
    const size_t field = pick(6) == 0 ? pick(600) : pick(32);
    unsigned form = repeated ? 3 : distance <= 256 ? pick(3) : distance <= 65536 ? 1 + pick(2) : 2;
    if (!repeated && form == 3) form = 2;
    unsigned code = static_cast<unsigned>((field & 31) << 3) | form | (field >= 32 ? 4u : 0u);
    if (code == 255) continue;  // no code byte stands for it
    body.push_back(escape);
    body.push_back(static_cast<uint8_t>(code >= escape ? code + 1 : code));
    if (field >= 32) body.push_back(static_cast<uint8_t>(field >> 5));
    if (form != 3)
      for (unsigned i = 0; i <= form; ++i)
        body.push_back(static_cast<uint8_t>((distance - 1) >> (8 * i)));
    const size_t length = (field >= 32 ? field : field & 31) + 4;
    for (size_t i = 0; i < length; ++i) output->push_back((*output)[output->size() - distance]);
    previous = distance;
  }
  return Stream(escape, static_cast<uint32_t>(output->size()), body);
}

TEST(ArchiveLzDecode, RandomStreamsDecodeAsTheByteRule) {
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    const uint8_t escape = static_cast<uint8_t>(random());
    Bytes want;
    const Bytes stream = RandomStream(random, escape, random() % 60, &want);
    Bytes reference;
    ASSERT_EQ(ReferenceDecode(stream, static_cast<uint32_t>(want.size()), &reference), 0);
    ASSERT_EQ(reference, want);
    int checked = -2;
    ASSERT_EQ(Decode(stream, static_cast<uint32_t>(want.size()), &checked), want) << round;
    EXPECT_EQ(checked, 0) << round;
  }
}

TEST(ArchiveLzDecode, DamagedRandomStreamsAnswerAsTheByteRule) {
  // Random streams cut short, with bytes changed, or with a wrong decoded size:
  // the checked form agrees with the reference, and neither form reads or
  // writes outside its exactly sized buffers (the sanitizer build sees that).
  std::mt19937 random(5);
  for (int round = 0; round < 6000; ++round) {
    const uint8_t escape = static_cast<uint8_t>(random());
    Bytes output;
    Bytes stream = RandomStream(random, escape, random() % 40, &output);
    const int damage = round % 4;
    if (damage == 0 && stream.size() > 9) {
      const uint32_t stored = static_cast<uint32_t>(9 + random() % (stream.size() - 9));
      stream.resize(stored);
      std::memcpy(stream.data() + 4, &stored, 4);
    } else if (damage == 1 && stream.size() > 9) {
      for (int i = 0; i < 3; ++i) stream[9 + random() % (stream.size() - 9)] ^= 1 << (random() % 8);
    } else if (damage == 2) {
      const uint32_t decoded = static_cast<uint32_t>(random() % (output.size() + 100));
      std::memcpy(stream.data(), &decoded, 4);
    } else if (stream.size() > 9) {
      stream[9 + random() % (stream.size() - 9)] = escape;
    }
    uint32_t decoded;
    std::memcpy(&decoded, stream.data(), 4);
    Bytes reference;
    const int want = ReferenceDecode(stream, decoded, &reference);
    std::unique_ptr<uint8_t[]> out(new uint8_t[decoded + 1]);
    ASSERT_EQ(ArchiveLzDecodeChecked(stream.data(), static_cast<uint32_t>(stream.size()),
                                     out.get() + 1, decoded),
              want)
        << round;
    if (want == 0) {
      ASSERT_EQ(Bytes(out.get() + 1, out.get() + 1 + decoded), reference) << round;
    }
    out[0] = 0x5A;  // stands before the destination
    EXPECT_EQ(ArchiveLzDecode(stream.data(), out.get() + 1), decoded);
    EXPECT_EQ(out[0], 0x5A) << round;
  }
}

// A stream that ends before its decoded size (an empty body, a body cut short
// anywhere, or a header that promises more than the body makes): both forms
// write the bytes the body makes and leave every destination byte past them as
// it was, even where the fast loop's block copies would reach.
struct ShortStreamCase {
  const char* name;
  Bytes stream;    // a whole stream
  uint32_t extra;  // added to D in the header
  bool everyCut;   // also every stored size from 9 up to the whole
};

Bytes LongRandomStream(uint32_t seed, size_t tokens) {
  std::mt19937 random(seed);
  Bytes output;
  return RandomStream(random, static_cast<uint8_t>(random()), tokens, &output);
}

Bytes CompressedText() {
  Bytes text;
  for (int i = 0; i < 300; ++i) {
    const std::string line = "line " + std::to_string(i * 7 % 31) + " of some text\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  return LzCompress(text);
}

class ShortStreams : public testing::TestWithParam<ShortStreamCase> {};

TEST_P(ShortStreams, LeaveTheDestinationPastTheOutputAsItWas) {
  const ShortStreamCase& c = GetParam();
  uint32_t whole;
  std::memcpy(&whole, c.stream.data() + 4, 4);
  std::vector<uint32_t> cuts = {whole};
  if (c.everyCut)
    for (uint32_t s = 9; s < whole; ++s) cuts.push_back(s);
  for (uint32_t stored : cuts) {
    Bytes stream(c.stream.begin(), c.stream.begin() + stored);
    std::memcpy(stream.data() + 4, &stored, 4);
    uint32_t decoded;
    std::memcpy(&decoded, stream.data(), 4);
    decoded += c.extra;
    std::memcpy(stream.data(), &decoded, 4);
    Bytes made;
    const int want = ReferenceDecode(stream, decoded, &made);
    ASSERT_LE(made.size(), decoded);
    Bytes expected = made;
    expected.resize(decoded, 0xCC);
    for (bool checked : {false, true}) {
      Bytes out(decoded, 0xCC);
      if (checked) {
        EXPECT_EQ(ArchiveLzDecodeChecked(stream.data(), stored, out.data(), decoded), want);
      } else {
        EXPECT_EQ(ArchiveLzDecode(stream.data(), out.data()), decoded);
      }
      ASSERT_EQ(out, expected) << "stored size " << stored << (checked ? ", checked" : "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    ArchiveLzDecode, ShortStreams,
    testing::Values(ShortStreamCase{"empty_body_d48", Stream(0x10, 0, {}), 48, false},
                    ShortStreamCase{"empty_body_d5000", Stream(0x10, 0, {}), 5000, false},
                    ShortStreamCase{"literals_then_nothing", Stream(0x10, 3, {1, 2, 3}), 100,
                                    false},
                    ShortStreamCase{"random_cut_anywhere", LongRandomStream(3, 200), 0, true},
                    ShortStreamCase{"random_d_too_large", LongRandomStream(4, 200), 1, false},
                    ShortStreamCase{"random_d_far_too_large", LongRandomStream(5, 300), 200, false},
                    ShortStreamCase{"text_cut_anywhere", CompressedText(), 0, true},
                    ShortStreamCase{"text_d_too_large", CompressedText(), 60, false}),
    [](const testing::TestParamInfo<ShortStreamCase>& info) {
      return std::string(info.param.name);
    });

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
  // The default parse steps over random bytes and may miss the short repeats in them: the
  // optimal parse tries every position.
  LzTokenCounts counts;
  EXPECT_EQ(RoundTrip(data, {.optimal = true}, &counts), data);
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
