#include "archive/archive_key.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <numeric>
#include <vector>

#include "host/plain_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

ArchiveKey FirstKey() {
  ArchiveKey key;
  BuildArchiveKey(&key);
  return key;
}

// The byte rule, one byte at a time.
Bytes ByteRule(Bytes data, int32_t position, const ArchiveKey& key) {
  for (size_t i = 0; i < data.size(); ++i) data[i] ^= key.bytes[(position + i) % 12];
  return data;
}

Bytes Counting(size_t n) {
  Bytes data(n);
  std::iota(data.begin(), data.end(), uint8_t{1});
  return data;
}

TEST(ArchiveKey, FirstKeyIsTheDocumentedOne) {
  // These bytes are the format: archives written for this reader depend on them.
  const Bytes documented = {0x94, 0x5B, 0xBA, 0x92, 0x9A, 0xB5, 0x25, 0x29, 0x5F, 0xF6, 0xEE, 0xA4};
  const ArchiveKey key = FirstKey();
  EXPECT_EQ(Bytes(key.bytes, key.bytes + 12), documented);
  const ArchiveKey again = FirstKey();
  EXPECT_EQ(Bytes(again.bytes, again.bytes + 12), documented);
}

TEST(ArchiveKey, SecondKeyHoldsOneValue) {
  EXPECT_EQ(Bytes(SecondArchiveKey.bytes, SecondArchiveKey.bytes + 12), Bytes(12, 0xA9));
}

struct KeyIndexCase {
  int32_t position;
  uint32_t length;
  std::vector<int> indices;  // the key index of each byte
};

class KeyIndices : public testing::TestWithParam<KeyIndexCase> {};

TEST_P(KeyIndices, EachByteUsesKeyAtItsOffset) {
  const KeyIndexCase& c = GetParam();
  const ArchiveKey key = FirstKey();
  Bytes zeros(c.length, 0);
  UnscrambleBytes(zeros.data(), c.length, c.position, key);
  ASSERT_EQ(zeros.size(), c.indices.size());
  for (size_t i = 0; i < zeros.size(); ++i)
    EXPECT_EQ(zeros[i], key.bytes[c.indices[i]]) << "byte " << i;
}

std::vector<int> Run(int from, int count) {
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back((from + i) % 12);
  return v;
}

INSTANTIATE_TEST_SUITE_P(ArchiveKey, KeyIndices,
                         testing::Values(KeyIndexCase{0, 24, Run(0, 24)},
                                         KeyIndexCase{25, 5, {1, 2, 3, 4, 5}},
                                         KeyIndexCase{10, 15, Run(10, 15)},
                                         KeyIndexCase{7, 30, Run(7, 30)},
                                         KeyIndexCase{12, 13, Run(0, 13)}));

TEST(UnscrambleBytes, FastPathEqualsTheByteRule) {
  // Every start index and lengths around each block size of the fast path.
  const ArchiveKey key = FirstKey();
  for (int32_t position = 0; position < 24; ++position) {
    for (uint32_t length : {0u, 1u, 11u, 12u, 13u, 23u, 47u, 48u, 95u, 96u, 97u, 200u, 1000u}) {
      const Bytes data = Counting(length + 3);
      Bytes fast = data;
      // Off by one byte from the start, so unaligned buffers are covered too.
      UnscrambleBytes(fast.data() + 1, length, position, key);
      Bytes expected = data;
      const Bytes middle =
          ByteRule(Bytes(data.begin() + 1, data.begin() + 1 + length), position, key);
      std::copy(middle.begin(), middle.end(), expected.begin() + 1);
      ASSERT_EQ(fast, expected) << "position " << position << " length " << length;
    }
  }
}

TEST(UnscrambleBytes, EveryStartLengthAndAlignmentEqualsTheByteRule) {
  // The whole table: each key position, every length up to a few of the
  // widest blocks, at each offset within a 16-byte line, and a few long
  // buffers; the bytes just outside the buffer stay as they were.
  const ArchiveKey key = FirstKey();
  std::vector<uint32_t> lengths(300);
  std::iota(lengths.begin(), lengths.end(), 0u);
  for (uint32_t n : {1023u, 1024u, 1025u, 65536u + 7u}) lengths.push_back(n);
  for (int32_t position = 0; position < 12; ++position) {
    for (uint32_t length : lengths) {
      for (size_t offset = 0; offset < (length > 1000 ? 2u : 16u); ++offset) {
        const Bytes data = Counting(length + 32);
        Bytes fast = data;
        UnscrambleBytes(fast.data() + offset, length, position + 12 * int32_t(offset), key);
        Bytes expected = data;
        const Bytes middle =
            ByteRule(Bytes(data.begin() + offset, data.begin() + offset + length), position, key);
        std::copy(middle.begin(), middle.end(), expected.begin() + offset);
        ASSERT_EQ(fast, expected) << "position " << position << " length " << length << " offset "
                                  << offset;
      }
    }
  }
}

TEST(UnscrambleBytes, TwiceRestoresAndZeroLengthChangesNothing) {
  const Bytes data = Counting(300);
  for (const ArchiveKey& key : {FirstKey(), SecondArchiveKey}) {
    Bytes b = data;
    UnscrambleBytes(b.data(), 300, 7, key);
    EXPECT_NE(b, data);
    UnscrambleBytes(b.data(), 300, 7, key);
    EXPECT_EQ(b, data);
    UnscrambleBytes(b.data(), 0, 5, key);
    EXPECT_EQ(b, data);
  }
}

TEST(UnscrambleBytes, NegativePositionStaysInsideTheKey) {
  // Not a position a sound archive has: it is taken as unsigned, never as a negative index.
  Bytes b(40, 0);
  UnscrambleBytes(b.data(), 40, -1, FirstKey());
  Bytes expected(40, 0);
  const ArchiveKey key = FirstKey();
  for (size_t i = 0; i < 40; ++i) expected[i] = key.bytes[(0xFFFFFFFFu + i) % 12];
  EXPECT_EQ(b, expected);
}

TEST(ReadAndUnscramble, UnscramblesByTheFilePosition) {
  char folder[] = "/tmp/archive_key_test_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string linuxPath = std::string(folder) + "/scrambled.bin";
  const ArchiveKey key = FirstKey();
  const Bytes plain = Counting(100);
  Bytes stored = plain;
  UnscrambleBytes(stored.data(), 100, 0, key);
  std::ofstream(linuxPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(stored.data()), 100);

  PlainFile* file = PlainFileOpen(("Z:" + linuxPath).c_str(), 0, 1, 1);
  ASSERT_NE(file, nullptr);
  PlainFileSeek(file, 5, 0);
  Bytes got(30);
  ReadAndUnscramble(got.data(), 30, file, key);
  EXPECT_EQ(got, Bytes(plain.begin() + 5, plain.begin() + 35));
  EXPECT_EQ(PlainFileTell(file), 35);
  ReadAndUnscramble(got.data(), 30, file, key);  // straight on, no seek
  EXPECT_EQ(got, Bytes(plain.begin() + 35, plain.begin() + 65));
  PlainFileClose(file);
  std::remove(linuxPath.c_str());
  rmdir(folder);
}

}  // namespace
