// One table of cases for every set of functions that serves files by handle: the same
// steps on an archived file and on a plain file of the same 100 bytes, with what each kind
// must give. The archive reader's tests run it on its functions, the kit's on its table.
#pragma once
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace file_cases {

// The functions under test, by handle.
struct FileOps {
  long long (*tell)(int handle);
  int (*seek)(int handle, long long offset, int origin);
  long long (*read)(void* buffer, size_t size, size_t count, int handle);
  int (*eof)(int handle);
  int (*idle)(int handle);
};

constexpr int kContentSize = 100;

// The content both kinds hold.
inline std::vector<uint8_t> Content() {
  std::vector<uint8_t> bytes(kContentSize);
  for (int i = 0; i < kContentSize; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

enum class Op { kRead, kSeek, kTell, kEof, kIdle };

struct Step {
  Op op;
  unsigned long long a = 0;  // read: item size; seek: offset (as long long)
  unsigned long long b = 0;  // read: item count; seek: origin
  long long archived = 0;    // the result on an archived file
  long long plain = 0;       // the result on a plain file
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};
inline void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

inline Step Read(unsigned long long size, unsigned long long count, long long archived,
                 long long plain) {
  return {Op::kRead, size, count, archived, plain};
}
inline Step Seek(long long offset, int origin, long long archived, long long plain) {
  return {Op::kSeek, static_cast<unsigned long long>(offset),
          static_cast<unsigned long long>(origin), archived, plain};
}
inline Step Tell(long long archived, long long plain) {
  return {Op::kTell, 0, 0, archived, plain};
}
inline Step Eof(long long archived, long long plain) {
  return {Op::kEof, 0, 0, archived, plain};
}

// Archived files count bytes and clamp seeks to the content; plain files count whole items and
// keep any target that is not negative.
inline std::vector<Case> Cases() {
  return {
      {"bytes_versus_items",
       {Read(4, 3, 12, 3), Tell(12, 12), Read(4, 25, 88, 22), Tell(100, 100)}},
      {"short_last_item",
       {Seek(94, 0, 0, 0), Read(10, 1, 6, 0), Eof(0, -1), Tell(100, 94), Read(10, 1, 0, 0),
        Eof(-1, -1), Seek(0, 1, 0, 0), Eof(0, 0)}},
      {"whole_file_in_one_item", {Read(100, 1, 100, 1), Eof(0, 0), Read(1, 1, 0, 0), Eof(-1, -1)}},
      {"seek_past_the_end",
       {Seek(500, 0, 0, 0), Tell(100, 500), Read(1, 1, 0, 0), Eof(-1, -1), Seek(-450, 1, 0, 0),
        Tell(0, 50)}},
      {"negative_target",
       {Seek(10, 0, 0, 0), Seek(-1, 0, 0, -1), Tell(0, 10), Seek(-101, 2, 0, -1), Tell(0, 10)}},
      {"from_the_end", {Seek(-5, 2, 0, 0), Tell(95, 95), Read(1, 10, 5, 5), Tell(100, 100)}},
      {"far_target_does_not_wrap",
       {Seek(0x100000005LL, 0, 0, 0), Tell(100, 0x100000005LL), Seek(-0x100000000LL, 1, 0, 0),
        Tell(0, 5)}},
      {"overflowing_target",
       {Seek(40, 0, 0, 0), Seek(LLONG_MAX, 1, 0, -1), Tell(100, 40), Seek(LLONG_MIN, 2, 0, -1),
        Tell(0, 40)}},
      {"other_origin", {Seek(10, 3, 0, -1), Tell(10, 0), Seek(10, -1, 0, -1), Tell(10, 0)}},
      {"nothing_asked", {Read(0, 5, 0, 0), Read(5, 0, 0, 0), Eof(0, 0), Tell(0, 0)}},
      {"more_than_31_bits",
       {Read(1, 0x80000000ULL, -1, 100), Seek(0, 0, 0, 0), Read(0x80000000ULL, 1, -1, 0),
        Read(SIZE_MAX, 2, -1, 0), Read(2, SIZE_MAX / 2 + 1, -1, 50), Tell(0, 100)}},
      {"idle", {Read(7, 1, 7, 1), {Op::kIdle, 0, 0, 1, 1}}},
  };
}

// Runs one case on an open file of the 100 bytes; archived tells which column applies. Every
// read's bytes are checked against the content at the position where it began.
inline void RunCase(const FileOps& ops, int handle, bool archived, const Case& c) {
  const std::vector<uint8_t> content = Content();
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    const long long expected = archived ? step.archived : step.plain;
    switch (step.op) {
      case Op::kRead: {
        const long long start = ops.tell(handle);
        std::vector<uint8_t> buffer(kContentSize + 16, 0xEE);
        const long long got = ops.read(buffer.data(), step.a, step.b, handle);
        EXPECT_EQ(got, expected);
        const long long bytes = got <= 0   ? 0
                                : archived ? got
                                           : got * static_cast<long long>(step.a);
        for (long long k = 0; k < bytes && start + k < kContentSize; ++k) {
          ASSERT_EQ(buffer[k], content[start + k]) << "byte " << k;
        }
        EXPECT_EQ(buffer[bytes], 0xEE) << "written past what the read reported";
        break;
      }
      case Op::kSeek:
        EXPECT_EQ(ops.seek(handle, static_cast<long long>(step.a), static_cast<int>(step.b)),
                  expected);
        break;
      case Op::kTell:
        EXPECT_EQ(ops.tell(handle), expected);
        break;
      case Op::kEof:
        EXPECT_EQ(ops.eof(handle), expected);
        break;
      case Op::kIdle:
        EXPECT_EQ(ops.idle(handle), expected);
        break;
    }
  }
}

}  // namespace file_cases
