/*
 * Exercises reading archive entries through ArchiveStream, with each archive built in memory by
 * WriteArchive and opened on disk, loaded into memory, or served from a caller's image.
 * OpenedArchive saves the bytes to a temporary folder, opens them one way and closes the archive
 * when it goes out of scope; the tests close every stream they open before that happens.
 * Asynchronous reads and opens hand back their counts at once, and their bytes are waited for by
 * polling ArchiveStreamIdle through Settle. Scribbled streams and KitLiveBlocks counts show that a
 * failed or damaged open writes nothing into the stream and keeps no memory.
 */
#include "archive/archive_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "host/memory.h"
#include "host/win32.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/random_bytes.h"

namespace {

// Compressible letters with a tail of three bytes found nowhere else, so that the
// stream's last three bytes are literals.
Bytes Letters(size_t n, unsigned seed) {
  // A fixed seed gives the same letters on every run, so the compressed entries and the committed
  // seeds stay reproducible.
  std::mt19937 random(seed);
  Bytes b(n);
  // Only the five letters 'a' to 'e' occur, which gives the compressor plenty of repeats to work
  // with.
  for (auto& x : b) x = static_cast<uint8_t>('a' + random() % 5);
  // Shorter buffers keep only letters, since three tail bytes would not fit.
  if (n >= 3) {
    // The values 0xF1 to 0xF3 lie outside 'a' to 'e', so no earlier run can match them and they
    // must be stored as literals.
    b[n - 3] = 0xF1;
    b[n - 2] = 0xF2;
    b[n - 1] = 0xF3;
  }
  return b;
}

// Each constant has its own seed, so no two entries share content and a mix-up between them shows
// in the comparisons; kHundred's 100 bytes are the count the end-of-entry test expects.
const Bytes kHundred = RandomBytes(100, 1);
const Bytes kLong = RandomBytes(1000, 2);
const Bytes kPacked = Letters(5000, 3);
const Bytes kPacked100 = Letters(100, 4);
const Bytes kOther = RandomBytes(777, 5);

// Seven entries cover plain and compressed data, a subfolder, and an empty entry in both forms;
// the SUB/ prefix is also what lets "SUB" be tried as a folder rather than a file.
std::vector<WriterItem> SampleItems() {
  return {
      {.path = "HUNDRED.BIN", .data = kHundred},
      {.path = "SUB/LONG.BIN", .data = kLong},
      {.path = "PACKED.BIN", .data = kPacked, .compress = true},
      {.path = "SUB/PACKED100.BIN", .data = kPacked100, .compress = true},
      {.path = "EMPTY.BIN", .data = {}},
      {.path = "EMPTYPACKED.BIN", .data = {}, .compress = true},
      {.path = "OTHER.BIN", .data = kOther},
  };
}

// The three ways an archive is opened, matching the three calls in OpenedArchive's constructor.
enum class Where { kDisk, kMemory, kImage };

// The returned names feed test names and traces; the "?" after the switch only covers a value
// outside the enum.
const char* WhereName(Where where) {
  switch (where) {
    case Where::kDisk:
      return "Disk";
    case Where::kMemory:
      return "Memory";
    case Where::kImage:
      return "Image";
  }
  return "?";
}

// One archive opened one way, closed at the end.
class OpenedArchive {
 public:
  // Members are built in declaration order, so image_ already holds its own copy of stored when
  // the constructor body runs; that copy lives as long as archive_, which OpenArchiveImage reads
  // from.
  OpenedArchive(const Bytes& stored, Where where) : image_(stored) {
    // The object is cleared before any open, and the destructor closes it whether or not the open
    // succeeded.
    ClearArchiveObject(&archive_);
    // A host path for std::filesystem calls such as resize_file, while Save returns the path form
    // the archive functions take.
    linuxPath_ = folder_.path() + "/a.dxa";
    const std::string path = folder_.Save("a.dxa", stored);
    switch (where) {
      case Where::kDisk:
        opened_ = OpenArchiveOnDisk(&archive_, path.c_str());
        break;
      case Where::kMemory:
        opened_ = OpenArchiveInMemory(&archive_, path.c_str(), 0);
        break;
      case Where::kImage:
        // Image sizes are passed as 32 bits; the archives built here are far below that limit.
        opened_ = OpenArchiveImage(&archive_, image_.data(), static_cast<uint32_t>(image_.size()));
        break;
    }
  }
  // Copying is deleted because two copies would both close the same archive, and a copied image_
  // would no longer be the buffer the archive points into.
  ~OpenedArchive() { CloseArchive(&archive_); }
  OpenedArchive(const OpenedArchive&) = delete;
  OpenedArchive& operator=(const OpenedArchive&) = delete;

  // opened_ starts at -1, so ok() is true only when the chosen open returned 0.
  bool ok() const { return opened_ == 0; }
  ArchiveObject* get() { return &archive_; }
  // Tests use this pointer to hold and release the file's reader, which makes asynchronous reads
  // stay pending.
  PlainFile* file() { return static_cast<PlainFile*>(archive_.source); }  // on disk only
  const std::string& linuxPath() const { return linuxPath_; }

 private:
  TempFolder folder_;
  std::string linuxPath_;
  Bytes image_;
  ArchiveObject archive_;
  int opened_ = -1;
};

// Waits for pending work through the idle test, as an asynchronous caller does.
void Settle(ArchiveStream* stream) {
  while (ArchiveStreamIdle(stream) == 0) Sleep(0);
}

// The whole content read in pieces of the given length from the position on.
Bytes ReadAll(ArchiveStream* stream, int32_t piece) {
  Bytes all;
  Bytes buffer(static_cast<size_t>(piece));
  for (;;) {
    // The count is taken before Settle, because an asynchronous read returns it before its bytes
    // arrive; the bytes are copied only after settling.
    const int n = ArchiveStreamRead(stream, buffer.data(), piece);
    Settle(stream);
    // A read of 0 ends the loop. For example, a 100-byte entry read in pieces of 64 yields 64,
    // then 36, then 0.
    if (n <= 0) break;
    all.insert(all.end(), buffer.begin(), buffer.begin() + n);
  }
  return all;
}

// Saves the position, seeks to the end (origin 2) and seeks back absolutely (origin 0); because a
// seek clears the end flag, calling this also clears it.
int32_t SizeBySeek(ArchiveStream* stream) {
  const int32_t at = ArchiveStreamTell(stream);
  ArchiveStreamSeek(stream, 0, 2);
  const int32_t size = ArchiveStreamTell(stream);
  ArchiveStreamSeek(stream, at, 0);
  return size;
}

// Fills the whole struct with 0x5A, padding included, so any byte a failed open writes shows up.
ArchiveStream Scribbled() {
  ArchiveStream stream;
  std::memset(&stream, 0x5A, sizeof stream);
  return stream;
}

// Compares against a fresh scribble byte for byte, not field by field, so a change to padding also
// counts.
bool StillScribbled(const ArchiveStream& stream) {
  const ArchiveStream scribbled = Scribbled();
  return std::memcmp(&stream, &scribbled, sizeof stream) == 0;
}

// One parameter of EveryWay: the open mode and the async flag passed as OpenArchiveStream's last
// argument.
struct Way {
  Where where;
  int async;
};

std::string WayName(const testing::TestParamInfo<Way>& info) {
  // Gives names such as DiskAsync or ImageSync to the instantiated tests.
  return std::string(WhereName(info.param.where)) + (info.param.async ? "Async" : "Sync");
}

// The same reads, whichever way the archive was opened and in either mode.
class EveryWay : public testing::TestWithParam<Way> {
 protected:
  // written_ is declared before archive_, so its bytes exist by the time archive_ is built from
  // them.
  EveryWay() : written_(WriteArchive(SampleItems())), archive_(written_.bytes, GetParam().where) {}
  // The check sits in SetUp because a constructor cannot use ASSERT.
  void SetUp() override { ASSERT_TRUE(archive_.ok()); }
  int Open(ArchiveStream* stream, const char* path) {
    const int result = OpenArchiveStream(stream, archive_.get(), path, GetParam().async);
    // Only a successful open is settled, since a failed one leaves nothing pending.
    if (result == 0) Settle(stream);
    return result;
  }
  WrittenArchive written_;
  OpenedArchive archive_;
};

TEST_P(EveryWay, EndIsReportedByTheReadAfterTheLastBytes) {
  for (const char* path : {"HUNDRED.BIN", "SUB/PACKED100.BIN"}) {
    SCOPED_TRACE(path);
    // Both paths hold 100 bytes; the first letter picks the expected content.
    const Bytes& content = path[0] == 'H' ? kHundred : kPacked100;
    ArchiveStream stream;
    ASSERT_EQ(Open(&stream, path), 0);
    Bytes buffer(4096, 0xEE);
    // A read of length zero returns 0 without setting the end flag.
    EXPECT_EQ(ArchiveStreamRead(&stream, buffer.data(), 0), 0);  // nothing asked: not the end
    EXPECT_EQ(ArchiveStreamEof(&stream), 0);
    // A negative length is also treated as nothing asked: no bytes are written, the position stays
    // at 0, and the sentinel 0xEE survives.
    EXPECT_EQ(ArchiveStreamRead(&stream, buffer.data(), -5), 0);  // negative: nothing
    EXPECT_EQ(ArchiveStreamTell(&stream), 0);
    EXPECT_EQ(buffer[0], 0xEE);

    // 4096 bytes are asked for but only 100 are left, so the count is clipped to the entry's size.
    EXPECT_EQ(ArchiveStreamRead(&stream, buffer.data(), 4096), 100);
    Settle(&stream);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 100), content);
    // Byte 100 still holds the sentinel, showing that nothing was written past the count.
    EXPECT_EQ(buffer[100], 0xEE);
    EXPECT_EQ(ArchiveStreamEof(&stream), 0);  // the bytes came; the end is not yet reported
    // Repeated reads at the end keep returning 0 with the flag set to -1.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(ArchiveStreamRead(&stream, buffer.data(), 4096), 0);
      EXPECT_EQ(ArchiveStreamEof(&stream), -1);
    }
    EXPECT_EQ(ArchiveStreamRead(&stream, buffer.data(), -1), 0);
    EXPECT_EQ(ArchiveStreamEof(&stream), -1);
    // A seek clears the flag, even to the end; the next read reports the end again.
    EXPECT_EQ(ArchiveStreamSeek(&stream, 0, 2), 0);
    EXPECT_EQ(ArchiveStreamEof(&stream), 0);
    EXPECT_EQ(ArchiveStreamRead(&stream, buffer.data(), 10), 0);
    EXPECT_EQ(ArchiveStreamEof(&stream), -1);
    EXPECT_EQ(ArchiveStreamClose(&stream), 0);
    // After a close the whole struct is zero, which the test checks byte by byte.
    EXPECT_TRUE(std::all_of(reinterpret_cast<uint8_t*>(&stream),
                            reinterpret_cast<uint8_t*>(&stream) + sizeof stream,
                            [](uint8_t b) { return b == 0; }));
  }
}

TEST_P(EveryWay, EmptyEntriesReportTheEndAtOnce) {
  for (const char* path : {"EMPTY.BIN", "EMPTYPACKED.BIN"}) {
    SCOPED_TRACE(path);
    ArchiveStream stream;
    ASSERT_EQ(Open(&stream, path), 0);
    uint8_t buffer[8];
    EXPECT_EQ(ArchiveStreamEof(&stream), 0);
    // For both the plain and the compressed empty entry, the first read already finds the end.
    EXPECT_EQ(ArchiveStreamRead(&stream, buffer, 8), 0);
    EXPECT_EQ(ArchiveStreamEof(&stream), -1);
    EXPECT_EQ(SizeBySeek(&stream), 0);
    ArchiveStreamClose(&stream);
  }
}

TEST_P(EveryWay, SeeksAreClampedToTheContent) {
  struct Case {
    // Each case gives a start position, a seek offset and origin, the position expected after the
    // seek, and how many of 10 requested bytes come back.
    int32_t start, offset;
    int origin;
    int32_t tell;
    int readOf10;
  } cases[] = {
      {0, 500, 0, 100, 0}, {50, -3, 0, 0, 10},       {0, 10, 7, 10, 10},
      {0, -5, 2, 95, 5},   {90, 20, 1, 100, 0},      {30, -200, 1, 0, 10},
      {30, 15, 1, 45, 10}, {0, 5, 2, 100, 0},        {0, -200, 2, 0, 10},
      {0, 10, -1, 10, 10}, {0, INT32_MIN, 2, 0, 10}, {90, INT32_MAX, 1, 100, 0},
  };
  for (const char* path : {"HUNDRED.BIN", "SUB/PACKED100.BIN"}) {
    const Bytes& content = path[0] == 'H' ? kHundred : kPacked100;
    ArchiveStream stream;
    ASSERT_EQ(Open(&stream, path), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << path << ": from " << c.start << " by " << c.offset << " origin " << c.origin);
      // Every case starts from an absolute seek, so the cases do not depend on each other.
      ASSERT_EQ(ArchiveStreamSeek(&stream, c.start, 0), 0);
      // Worked examples: from 0, end minus 5 gives 95 with 5 bytes left; 90 plus 20 is clamped to
      // 100; 100 plus INT32_MIN is clamped to 0 without wrapping. Origins 7 and -1 from 0 land at
      // 10, as 0 or 1 would.
      EXPECT_EQ(ArchiveStreamSeek(&stream, c.offset, c.origin), 0);
      EXPECT_EQ(ArchiveStreamTell(&stream), c.tell);
      // Even a seek clamped to the end leaves the end flag at 0.
      EXPECT_EQ(ArchiveStreamEof(&stream), 0);
      uint8_t buffer[10];
      ASSERT_EQ(ArchiveStreamRead(&stream, buffer, 10), c.readOf10);
      Settle(&stream);
      // The bytes read must be the content at the reported position, which checks where the
      // clamped seek really landed.
      EXPECT_EQ(Bytes(buffer, buffer + c.readOf10),
                Bytes(content.begin() + c.tell, content.begin() + c.tell + c.readOf10));
    }
    ArchiveStreamClose(&stream);
  }
}

TEST_P(EveryWay, ReadingInPiecesGivesTheSameBytesAsOneRead) {
  // A backslash works as a folder separator too, reaching the same entry as "SUB/LONG.BIN".
  for (const char* path : {"SUB/LONG.BIN", "PACKED.BIN", "SUB\\LONG.BIN"}) {
    const Bytes& content = path[0] == 'S' ? kLong : kPacked;
    ArchiveStream stream;
    ASSERT_EQ(Open(&stream, path), 0);
    EXPECT_EQ(SizeBySeek(&stream), static_cast<int32_t>(content.size()));
    EXPECT_EQ(ReadAll(&stream, static_cast<int32_t>(content.size())), content) << path;
    // None of these sizes divides the lengths evenly except 1 and 5 (1000 % 13 = 12, 5000 % 12 =
    // 8), so the last piece is short.
    for (int32_t piece : {1, 5, 12, 13}) {
      ArchiveStreamSeek(&stream, 0, 0);
      EXPECT_EQ(ReadAll(&stream, piece), content) << path << " in pieces of " << piece;
    }
    // From an odd place: the unscrambling follows the bytes' own offsets.
    ArchiveStreamSeek(&stream, 7, 0);
    // From position 7 in pieces of 13, a 1000-byte entry needs 76 full pieces plus one of 5.
    EXPECT_EQ(ReadAll(&stream, 13), Bytes(content.begin() + 7, content.end())) << path;
    ArchiveStreamClose(&stream);
  }
}

TEST_P(EveryWay, MissingFilesAndFoldersLeaveTheStreamUntouched) {
  // The paths are a missing file, a folder with and without a trailing slash, a missing name
  // inside a folder, a path through a file, and an empty path.
  for (const char* path : {"MISSING.BIN", "SUB", "SUB/", "SUB/MISSING", "HUNDRED.BIN/X", ""}) {
    ArchiveStream stream = Scribbled();
    EXPECT_EQ(OpenArchiveStream(&stream, archive_.get(), path, GetParam().async), -1) << path;
    // A failed open must leave the caller's stream exactly as it was.
    EXPECT_TRUE(StillScribbled(stream)) << path;
  }
}

// Every open mode in both sync and async mode.
INSTANTIATE_TEST_SUITE_P(ArchiveStreams, EveryWay,
                         testing::Values(Way{Where::kDisk, 0}, Way{Where::kDisk, 1},
                                         Way{Where::kMemory, 0}, Way{Where::kMemory, 1},
                                         Way{Where::kImage, 0}, Way{Where::kImage, 1}),
                         WayName);

// Both read through the archive's one file and its one position.
TEST(ArchiveStreams, TwoStreamsOnOneArchiveReadAlternately) {
  for (int async : {0, 1}) {
    SCOPED_TRACE(async);
    const WrittenArchive written = WriteArchive(SampleItems());
    OpenedArchive archive(written.bytes, Where::kDisk);
    ASSERT_TRUE(archive.ok());
    ArchiveStream a, b;
    // Both streams share one on-disk archive, so their reads take turns at the archive's single
    // file position.
    ASSERT_EQ(OpenArchiveStream(&a, archive.get(), "SUB/LONG.BIN", async), 0);
    ASSERT_EQ(OpenArchiveStream(&b, archive.get(), "OTHER.BIN", async), 0);
    Bytes gotA, gotB;
    uint8_t buffer[11];
    // Reads alternate in 7 and 11 bytes, each settled before the other stream reads; the stream
    // that ends first keeps returning 0 until the other ends as well.
    for (;;) {
      const int n = ArchiveStreamRead(&a, buffer, 7);
      Settle(&a);
      gotA.insert(gotA.end(), buffer, buffer + n);
      const int m = ArchiveStreamRead(&b, buffer, 11);
      Settle(&b);
      gotB.insert(gotB.end(), buffer, buffer + m);
      // kLong's 1000 bytes take 143 reads of 7, and kOther's 777 bytes take 71 reads of 11.
      if (n == 0 && m == 0) break;
    }
    EXPECT_EQ(gotA, kLong);
    EXPECT_EQ(gotB, kOther);
    ArchiveStreamClose(&a);
    ArchiveStreamClose(&b);
  }
}

// Once open, a compressed entry is served from memory: the archive file may even be
// emptied, where a plain entry then finds nothing to read.
TEST(ArchiveStreams, CompressedEntryNeverReadsTheFileAfterItsOpen) {
  for (int async : {0, 1}) {
    SCOPED_TRACE(async);
    const WrittenArchive written = WriteArchive(SampleItems());
    OpenedArchive archive(written.bytes, Where::kDisk);
    ASSERT_TRUE(archive.ok());
    ArchiveStream packed, plain;
    ASSERT_EQ(OpenArchiveStream(&packed, archive.get(), "PACKED.BIN", async), 0);
    ASSERT_EQ(OpenArchiveStream(&plain, archive.get(), "HUNDRED.BIN", async), 0);
    Settle(&packed);
    // Once decoded, the stored bytes are no longer held.
    EXPECT_EQ(packed.stored, nullptr);
    // The file is emptied while both streams stay open.
    std::filesystem::resize_file(archive.linuxPath(), 0);
    EXPECT_EQ(SizeBySeek(&packed), static_cast<int32_t>(kPacked.size()));
    EXPECT_EQ(ReadAll(&packed, 4096), kPacked);
    ArchiveStreamSeek(&packed, 1234, 0);
    EXPECT_EQ(ReadAll(&packed, 13), Bytes(kPacked.begin() + 1234, kPacked.end()));
    // An asynchronous read was counted when issued: what never came is handed over as zeros.
    EXPECT_EQ(ReadAll(&plain, 100), async ? Bytes(100, 0) : Bytes());
    EXPECT_EQ(ArchiveStreamEof(&plain), -1);
    ArchiveStreamClose(&packed);
    ArchiveStreamClose(&plain);
  }
}

// With the archive file's reader held, an asynchronous read is really pending: it has
// returned its count, its bytes have not arrived, and only the idle test completes it.
TEST(ArchiveStreams, AsynchronousReadsCompleteThroughTheIdleTest) {
  const WrittenArchive written = WriteArchive(SampleItems());
  OpenedArchive archive(written.bytes, Where::kDisk);
  ASSERT_TRUE(archive.ok());

  ArchiveStream plain;
  ASSERT_EQ(OpenArchiveStream(&plain, archive.get(), "HUNDRED.BIN", 1), 0);
  // Holding the reader keeps the file from delivering, so the read that follows stays pending.
  PlainFileHoldReader(archive.file(), 1);
  Bytes buffer(60, 0xEE);
  // The count 50 comes back at once, although none of its bytes has arrived.
  EXPECT_EQ(ArchiveStreamRead(&plain, buffer.data(), 50), 50);
  EXPECT_EQ(plain.pending, 2);
  EXPECT_EQ(ArchiveStreamIdle(&plain), 0);
  EXPECT_EQ(ArchiveStreamIdle(&plain), 0);
  // All 60 bytes are still the sentinel, so nothing was delivered while the reader was held.
  EXPECT_EQ(buffer, Bytes(60, 0xEE));
  PlainFileHoldReader(archive.file(), 0);
  Settle(&plain);
  EXPECT_EQ(plain.pending, 0);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 50),
            Bytes(kHundred.begin(), kHundred.begin() + 50));
  EXPECT_EQ(buffer[50], 0xEE);

  // A tell completes a pending read by itself.
  PlainFileHoldReader(archive.file(), 1);
  // At position 50, a request for 60 bytes is clipped to the 50 left.
  EXPECT_EQ(ArchiveStreamRead(&plain, buffer.data(), 60), 50);
  EXPECT_EQ(ArchiveStreamIdle(&plain), 0);
  PlainFileHoldReader(archive.file(), 0);
  // Tell is called with no Settle before it, and still returns the completed position.
  EXPECT_EQ(ArchiveStreamTell(&plain), 100);
  EXPECT_EQ(plain.pending, 0);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 50),
            Bytes(kHundred.begin() + 50, kHundred.end()));
  ArchiveStreamClose(&plain);

  // A compressed entry's stored bytes: decoded when the idle test finds them arrived.
  PlainFileHoldReader(archive.file(), 1);
  ArchiveStream packed;
  ASSERT_EQ(OpenArchiveStream(&packed, archive.get(), "PACKED.BIN", 1), 0);
  // An asynchronous open of a compressed entry starts reading its stored bytes, so both pending
  // and stored are set.
  EXPECT_EQ(packed.pending, 1);
  EXPECT_NE(packed.stored, nullptr);
  EXPECT_EQ(ArchiveStreamIdle(&packed), 0);
  PlainFileHoldReader(archive.file(), 0);
  Settle(&packed);
  EXPECT_EQ(packed.pending, 0);
  EXPECT_EQ(packed.stored, nullptr);
  EXPECT_EQ(ReadAll(&packed, 999), kPacked);
  // Closing with a read pending completes it first.
  ArchiveStreamSeek(&packed, 0, 0);
  ArchiveStream late;
  ASSERT_EQ(OpenArchiveStream(&late, archive.get(), "OTHER.BIN", 1), 0);
  PlainFileHoldReader(archive.file(), 1);
  EXPECT_EQ(ArchiveStreamRead(&late, buffer.data(), 60), 60);
  PlainFileHoldReader(archive.file(), 0);
  // The buffer is checked only after the close, which must have delivered the pending bytes.
  EXPECT_EQ(ArchiveStreamClose(&late), 0);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 60), Bytes(kOther.begin(), kOther.begin() + 60));
  ArchiveStreamClose(&packed);
}

// In memory and from an image nothing is ever pending, in either mode.
TEST(ArchiveStreams, ArchivesInMemoryHaveNothingPending) {
  for (Where where : {Where::kMemory, Where::kImage}) {
    const WrittenArchive written = WriteArchive(SampleItems());
    OpenedArchive archive(written.bytes, where);
    ASSERT_TRUE(archive.ok());
    for (const char* path : {"HUNDRED.BIN", "PACKED.BIN"}) {
      ArchiveStream stream;
      ASSERT_EQ(OpenArchiveStream(&stream, archive.get(), path, 1), 0);
      EXPECT_EQ(stream.pending, 0) << WhereName(where) << " " << path;
      uint8_t buffer[10];
      ArchiveStreamRead(&stream, buffer, 10);
      EXPECT_EQ(stream.pending, 0) << WhereName(where) << " " << path;
      // An idle result of 1 means nothing is pending, the condition Settle waits for.
      EXPECT_EQ(ArchiveStreamIdle(&stream), 1);
      ArchiveStreamClose(&stream);
    }
  }
}

// Entries of versions 0 and 1 have no stored-size field: every entry is plain, whatever
// the bytes after a 40-byte entry hold.
TEST(ArchiveStreams, VersionsZeroAndOneHoldPlainEntriesOnly) {
  for (int version : {0, 1}) {
    for (Where where : {Where::kDisk, Where::kMemory, Where::kImage}) {
      SCOPED_TRACE(testing::Message() << "version " << version << " " << WhereName(where));
      const std::vector<WriterItem> items = SampleItems();
      // The version option changes only the archive format; the items stay the same, including
      // those marked to compress.
      const WrittenArchive written = WriteArchive(items, {.version = version});
      OpenedArchive archive(written.bytes, where);
      ASSERT_TRUE(archive.ok());
      for (const WriterItem& item : items) {
        ArchiveStream stream;
        ASSERT_EQ(OpenArchiveStream(&stream, archive.get(), item.path.c_str(), 0), 0) << item.path;
        // No decoded buffer is made, even for items marked to compress, yet every item reads back
        // whole.
        EXPECT_EQ(stream.decoded, nullptr) << item.path;
        EXPECT_EQ(ReadAll(&stream, 64), item.data) << item.path;
        ArchiveStreamClose(&stream);
      }
    }
  }
}

// The archive file shrinks after the open: a read delivers the bytes the file still
// holds, unscrambled, and the next read reports the end.
TEST(ArchiveStreams, ArchiveFileCutShortAfterTheOpen) {
  const WrittenArchive written = WriteArchive(SampleItems());
  // The entry lies in the unscrambled bytes at the directory offset plus the entry's own offset.
  const FileEntry* entry =
      reinterpret_cast<const FileEntry*>(written.plain.data() + written.header.directoryOffset +
                                         written.entryOffsets.at("SUB/LONG.BIN"));
  // The absolute file offset of the entry's data: the header's data offset plus the entry's.
  const uint32_t start = written.header.dataOffset + entry->dataOffset;
  const FileEntry* packedEntry =
      reinterpret_cast<const FileEntry*>(written.plain.data() + written.header.directoryOffset +
                                         written.entryOffsets.at("PACKED.BIN"));
  const uint32_t packedStart = written.header.dataOffset + packedEntry->dataOffset;
  const Bytes kept(kLong.begin(), kLong.begin() + 300);

  struct Case {
    int32_t piece;
    std::vector<int> reads;
  } cases[] = {{1000, {300, 0, 0}}, {128, {128, 128, 44, 0}}, {300, {300, 0}}, {13, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    OpenedArchive archive(written.bytes, Where::kDisk);
    ASSERT_TRUE(archive.ok());
    ArchiveStream stream;
    ASSERT_EQ(OpenArchiveStream(&stream, archive.get(), "SUB/LONG.BIN", 0), 0);
    // The file is cut only after the open, so the open still saw the full entry size.
    std::filesystem::resize_file(archive.linuxPath(), start + 300);
    if (c.reads.empty()) {
      EXPECT_EQ(ReadAll(&stream, c.piece), kept);
    } else {
      Bytes got, buffer(static_cast<size_t>(c.piece), 0xEE);
      for (int expected : c.reads) {
        const int n = ArchiveStreamRead(&stream, buffer.data(), c.piece);
        EXPECT_EQ(n, expected);
        if (n > 0) got.insert(got.end(), buffer.begin(), buffer.begin() + n);
      }
      EXPECT_EQ(got, kept);
    }
    EXPECT_EQ(ArchiveStreamEof(&stream), -1);
    // The position counts only the bytes that arrived: 300, not the entry's 1000.
    EXPECT_EQ(ArchiveStreamTell(&stream), 300);
    ArchiveStreamSeek(&stream, 290, 0);
    // From 290, a request for 100 bytes gets only the 10 bytes still in the file.
    EXPECT_EQ(ReadAll(&stream, 100), Bytes(kLong.begin() + 290, kLong.begin() + 300));
    ArchiveStreamClose(&stream);
  }

  {  // Asynchronous: the read was counted whole; what never came is handed over as zeros.
    OpenedArchive archive(written.bytes, Where::kDisk);
    ASSERT_TRUE(archive.ok());
    ArchiveStream stream;
    ASSERT_EQ(OpenArchiveStream(&stream, archive.get(), "SUB/LONG.BIN", 1), 0);
    std::filesystem::resize_file(archive.linuxPath(), start + 300);
    Bytes buffer(1000, 0xEE);
    // The full 1000 is counted when the read is issued, though only 300 bytes will arrive.
    EXPECT_EQ(ArchiveStreamRead(&stream, buffer.data(), 1000), 1000);
    Settle(&stream);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 300), kept);
    EXPECT_EQ(Bytes(buffer.begin() + 300, buffer.end()), Bytes(700, 0));
    EXPECT_EQ(ArchiveStreamTell(&stream), 300);
    EXPECT_EQ(ArchiveStreamEof(&stream), -1);
    EXPECT_EQ(ArchiveStreamRead(&stream, buffer.data(), 1000), 0);
    ArchiveStreamClose(&stream);
  }

  for (int async : {0, 1}) {  // A compressed entry's stored bytes cut short.
    SCOPED_TRACE(testing::Message() << "compressed, async " << async);
    OpenedArchive archive(written.bytes, Where::kDisk);
    ASSERT_TRUE(archive.ok());
    // Here the file is cut before the open, 10 bytes into the compressed entry's stored data.
    std::filesystem::resize_file(archive.linuxPath(), packedStart + 10);
    // The count of live memory blocks before the open; any block kept after a failure would raise
    // it.
    const long long live = KitLiveBlocks();
    ArchiveStream stream = Scribbled();
    const int opened = OpenArchiveStream(&stream, archive.get(), "PACKED.BIN", async);
    if (async == 0) {
      // In sync mode the shortage is found during the open itself, so the open fails.
      EXPECT_EQ(opened, -1);
      EXPECT_TRUE(StillScribbled(stream));
    } else {
      // The shortage shows only when the read completes: the entry then reads as empty.
      ASSERT_EQ(opened, 0);
      Settle(&stream);
      EXPECT_EQ(ReadAll(&stream, 100), Bytes());
      EXPECT_EQ(ArchiveStreamEof(&stream), -1);
      EXPECT_EQ(SizeBySeek(&stream), 0);
      EXPECT_EQ(KitLiveBlocks(), live);
      ArchiveStreamClose(&stream);
    }
    EXPECT_EQ(KitLiveBlocks(), live);
  }
}

// Only the bytes that arrived are unscrambled and counted; the rest of the buffer is as it was.
TEST(ArchiveStreams, ReadAndUnscrambleReportsTheBytesThatArrived) {
  TempFolder folder;
  const Bytes stored = RandomBytes(40, 9);
  const std::string path = folder.Save("f.bin", stored);
  // The arguments after the path are passed as the other tests of the file layer would; their
  // meaning is not checked here.
  PlainFile* file = PlainFileOpen(path.c_str(), 0, 1, 1);
  ASSERT_NE(file, nullptr);
  ArchiveKey key;
  BuildArchiveKey(&key);
  // The file is cut to 25 bytes after opening, so a read from 5 finds only 20 bytes.
  std::filesystem::resize_file(folder.path() + "/f.bin", 25);
  Bytes buffer(30, 0xEE);
  PlainFileSeek(file, 5, 0);
  EXPECT_EQ(ReadAndUnscramble(buffer.data(), 30, file, key), 20u);
  Bytes expected(stored.begin() + 5, stored.begin() + 25);
  // Unscrambling depends on each byte's offset, so the expected bytes are built with the same
  // offset of 5.
  UnscrambleBytes(expected.data(), 20, 5, key);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 20), expected);
  EXPECT_EQ(Bytes(buffer.begin() + 20, buffer.end()), Bytes(10, 0xEE));
  // At the cut end nothing arrives, and the count is 0.
  EXPECT_EQ(ReadAndUnscramble(buffer.data(), 10, file, key), 0u);
  PlainFileClose(file);
}

struct Damage {
  const char* name;
  // apply alters the unscrambled archive, the entry for PACKED.BIN, and that entry's stored stream
  // in place.
  void (*apply)(Bytes& plain, FileEntry* entry, uint8_t* stream);
  bool refusedAsyncOnDisk;  // found before the stored bytes are read
};

std::string DamageName(const testing::TestParamInfo<Damage>& info) {
  return info.param.name;
}

// memcpy avoids alignment trouble. A delta of -1 wraps the unsigned value, so adding it subtracts
// one.
void AddToU32(uint8_t* at, int32_t delta) {
  uint32_t value;
  std::memcpy(&value, at, 4);
  value += static_cast<uint32_t>(delta);
  std::memcpy(at, &value, 4);
}

// Going by the case names, the lambdas treat the stream's first four bytes as its decoded size and
// the next four as its stored size.
const Damage kDamages[] = {
    {"decoded_size_in_the_stream", [](Bytes&, FileEntry*, uint8_t* s) { AddToU32(s, 1); }, false},
    {"decoded_size_in_the_stream_lower", [](Bytes&, FileEntry*, uint8_t* s) { AddToU32(s, -1); },
     false},
    {"stored_size_in_the_stream", [](Bytes&, FileEntry*, uint8_t* s) { AddToU32(s + 4, -1); },
     false},
    // Whole in itself, one literal short of its entry: decoding alone would leave the
    // entry's last byte unwritten.
    {"stream_one_literal_short_of_its_entry",
     [](Bytes&, FileEntry*, uint8_t* s) {
       AddToU32(s, -1);
       AddToU32(s + 4, -1);
     },
     false},
    {"dangling_escape_at_the_end",
     [](Bytes&, FileEntry* e, uint8_t* s) { s[e->storedSize - 1] = s[8]; }, false},
    {"both_decoded_sizes_raised",
     [](Bytes&, FileEntry* e, uint8_t* s) {
       AddToU32(s, 1);
       e->dataSize += 1;
     },
     false},
    {"more_than_a_stream_can_make",
     [](Bytes&, FileEntry* e, uint8_t* s) {
       // The entry and the stream agree on a size 3000 times the stored size, which the case name
       // says no stream can produce.
       e->dataSize = e->storedSize * 3000;
       std::memcpy(s, &e->dataSize, 4);
     },
     true},
    {"decoded_size_of_2_gib", [](Bytes&, FileEntry* e, uint8_t*) { e->dataSize = 0x80000000u; },
     true},
    {"stored_size_below_the_stream_header",
     [](Bytes&, FileEntry* e, uint8_t*) { e->storedSize = 8; }, true},
    {"stored_bytes_past_the_archive_end",
     [](Bytes& plain, FileEntry* e, uint8_t*) {
       // The stored size becomes the whole archive's length, so the entry's stored bytes would run
       // past the end of the file.
       e->storedSize = static_cast<uint32_t>(plain.size());
     },
     true},
};

class DamagedEntry : public testing::TestWithParam<Damage> {};

// A damaged compressed entry is never served: the open fails with the stream untouched and
// nothing kept, or, where the stored bytes arrive only after an asynchronous open, the
// entry reads as empty.
TEST_P(DamagedEntry, IsRefusedAndNeverServed) {
  const Damage& damage = GetParam();
  const WrittenArchive written = WriteArchive(SampleItems());
  Bytes plain = written.plain;
  FileEntry* entry = reinterpret_cast<FileEntry*>(plain.data() + written.header.directoryOffset +
                                                  written.entryOffsets.at("PACKED.BIN"));
  // Damage goes into an unscrambled copy, and ScrambleArchive then re-scrambles it, so only the
  // chosen field is wrong.
  damage.apply(plain, entry, plain.data() + written.header.dataOffset + entry->dataOffset);
  const Bytes stored = ScrambleArchive(plain);
  for (Way way : {Way{Where::kDisk, 0}, Way{Where::kDisk, 1}, Way{Where::kMemory, 0},
                  Way{Where::kMemory, 1}, Way{Where::kImage, 0}, Way{Where::kImage, 1}}) {
    SCOPED_TRACE(testing::Message() << WhereName(way.where) << " async " << way.async);
    OpenedArchive archive(stored, way.where);
    ASSERT_TRUE(archive.ok());
    const long long live = KitLiveBlocks();
    ArchiveStream stream = Scribbled();
    const int opened = OpenArchiveStream(&stream, archive.get(), "PACKED.BIN", way.async);
    // Async on disk, damage found only in the stored bytes cannot fail the open; the entry then
    // reads as empty instead.
    if (way.where == Where::kDisk && way.async == 1 && !damage.refusedAsyncOnDisk) {
      ASSERT_EQ(opened, 0);
      Settle(&stream);
      EXPECT_EQ(KitLiveBlocks(), live);
      uint8_t buffer[64];
      EXPECT_EQ(ArchiveStreamRead(&stream, buffer, 64), 0);
      EXPECT_EQ(ArchiveStreamEof(&stream), -1);
      EXPECT_EQ(SizeBySeek(&stream), 0);
      ArchiveStreamClose(&stream);
    } else {
      EXPECT_EQ(opened, -1);
      EXPECT_TRUE(StillScribbled(stream));
    }
    // Whichever path was taken, no memory block stays behind.
    EXPECT_EQ(KitLiveBlocks(), live);
    // The other entries are unharmed.
    ArchiveStream other;
    // The other compressed entry still opens and reads back whole in the same archive.
    ASSERT_EQ(OpenArchiveStream(&other, archive.get(), "SUB/PACKED100.BIN", way.async), 0);
    EXPECT_EQ(ReadAll(&other, 33), kPacked100);
    ArchiveStreamClose(&other);
  }
}

INSTANTIATE_TEST_SUITE_P(ArchiveStreams, DamagedEntry, testing::ValuesIn(kDamages), DamageName);

// Every buffer the open asks for may be refused: the open then fails, the stream is
// untouched and every block taken is given back.
TEST(ArchiveStreams, EveryFailedAllocationFailsTheOpenAndKeepsNothing) {
  struct Case {
    Where where;
    int async;
    const char* path;
    // How many buffers the open asks for: two on disk for a compressed entry, even an empty one,
    // one in memory or from an image, and none for a plain entry.
    int allocations;
  } cases[] = {
      {Where::kDisk, 0, "PACKED.BIN", 2},   {Where::kDisk, 1, "PACKED.BIN", 2},
      {Where::kMemory, 0, "PACKED.BIN", 1}, {Where::kImage, 1, "PACKED.BIN", 1},
      {Where::kDisk, 0, "HUNDRED.BIN", 0},  {Where::kDisk, 0, "EMPTYPACKED.BIN", 2},
  };
  const WrittenArchive written = WriteArchive(SampleItems());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << WhereName(c.where) << " async " << c.async << " " << c.path);
    OpenedArchive archive(written.bytes, c.where);
    ASSERT_TRUE(archive.ok());
    const long long live = KitLiveBlocks();
    int failing = 1;
    // The allocation given to KitFailAllocation rises from 1 until the open succeeds, so that each
    // allocation of the open is refused in turn.
    for (;; ++failing) {
      KitFailAllocation(failing);
      ArchiveStream stream = Scribbled();
      const int opened = OpenArchiveStream(&stream, archive.get(), c.path, c.async);
      // Refusal is switched off straight after the open, so the read and close that follow are
      // unaffected.
      KitFailAllocation(0);
      if (opened == 0) {
        Settle(&stream);
        Bytes content = ReadAll(&stream, 4096);
        EXPECT_EQ(content.size(), std::string(c.path) == "PACKED.BIN"    ? kPacked.size()
                                  : std::string(c.path) == "HUNDRED.BIN" ? kHundred.size()
                                                                         : 0u);
        ArchiveStreamClose(&stream);
        EXPECT_EQ(KitLiveBlocks(), live);
        break;
      }
      EXPECT_TRUE(StillScribbled(stream)) << failing;
      EXPECT_EQ(KitLiveBlocks(), live) << failing;
      // This bounds the loop: an open that fails past its allocation count stops the test.
      ASSERT_LE(failing, c.allocations);
    }
    // For HUNDRED.BIN the first try succeeds, so failing stays 1 = 0 + 1.
    EXPECT_EQ(failing, c.allocations + 1);
  }
}

}  // namespace

namespace {

struct Seed {
  const char* name;
  std::vector<WriterItem> items;
  WriterOptions options;
};

std::vector<Seed> FuzzSeeds() {
  // A mix of text, compressed letters in a subfolder, an empty entry and random bytes, shared by
  // three of the seeds.
  const std::vector<WriterItem> mixed = {
      {.path = "A.TXT", .data = Text("hello, archive")},
      {.path = "SUB/B.TXT", .data = Letters(200, 7), .compress = true},
      {.path = "SUB/EMPTY", .data = {}},
      {.path = "C.BIN", .data = RandomBytes(40, 8)},
  };
  // The seeds cover three archive versions and the second-key, directory-first layout; the
  // packed-only seed uses default options.
  return {
      {"v3_mixed.dxa", mixed, {.version = 3}},
      {"v2_second_key_dir_first.dxa",
       mixed,
       {.version = 2, .secondKey = true, .directoryFirst = true}},
      {"v1_plain.dxa", mixed, {.version = 1}},
      {"v3_packed_only.dxa", {{.path = "P", .data = Letters(300, 9), .compress = true}}, {}},
  };
}

}  // namespace

// The fuzz target's seeds are small archives from the writer. Run with POMURIKA_WRITE_SEEDS=1
// to write them again; otherwise the committed ones must open and read back through streams.
TEST(ArchiveStreams, FuzzSeedsReadBackThroughStreams) {
  const std::string folder = std::string(POMURIKA_SOURCE_DIR) + "/fuzz/seeds/archive_stream_fuzz";
  // The variable counts as set whenever it exists, even if empty.
  const bool write = std::getenv("POMURIKA_WRITE_SEEDS") != nullptr;
  for (const Seed& seed : FuzzSeeds()) {
    SCOPED_TRACE(seed.name);
    const std::string path = folder + "/" + seed.name;
    if (write) {
      std::filesystem::create_directories(folder);
      // Fresh seeds are written before the check, so the same run also reads them back.
      SaveArchiveFile(path, WriteArchive(seed.items, seed.options).bytes);
    }
    ArchiveObject archive;
    ClearArchiveObject(&archive);
    // The path gets a Z: prefix to match the form TempFolder paths take for the archive functions.
    ASSERT_EQ(OpenArchiveOnDisk(&archive, ("Z:" + path).c_str()), 0);
    for (const WriterItem& item : seed.items) {
      // Every item is read back in both sync and async mode, in pieces of 17.
      for (int async : {0, 1}) {
        ArchiveStream stream;
        ASSERT_EQ(OpenArchiveStream(&stream, &archive, item.path.c_str(), async), 0) << item.path;
        EXPECT_EQ(ReadAll(&stream, 17), item.data) << item.path;
        ArchiveStreamClose(&stream);
      }
    }
    // The archive is closed only after all of its streams are closed.
    CloseArchive(&archive);
  }
}
