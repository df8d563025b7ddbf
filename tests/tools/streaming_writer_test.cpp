// The writer's streaming form: bytes go out file by file at their place, the header last, and
// what it writes reads back through the reader; the format's size limit stops it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "tools/archive_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Write {
  uint64_t position;
  size_t size;
};

std::vector<WriterItem> SampleItems() {
  std::vector<WriterItem> items(5);
  items[0].path = "sub/deep/long.bin";
  for (int i = 0; i < 20000; ++i) items[0].data.push_back(static_cast<uint8_t>(i * i >> 3));
  items[0].compress = true;
  items[1].path = "top.txt";
  items[1].data = Bytes(300, 'a');
  items[1].compress = true;
  items[2].path = "sub/empty.bin";
  items[3].path = "folder";
  items[3].folder = true;
  items[4].path = "sub/\x95\x5C.wav";  // a double-byte name whose second byte is '\'
  items[4].data = {1, 2, 3, 4, 5};
  return items;
}

// Streams the items in the order given into memory, recording every write.
Bytes Stream(const std::vector<WriterItem>& items, const WriterOptions& options,
             const std::vector<size_t>& order, std::vector<Write>* writes) {
  Bytes bytes;
  StreamingArchive archive;
  EXPECT_TRUE(PlanArchive(&archive, items, options,
                          [&](uint64_t position, const uint8_t* data, size_t size) {
                            writes->push_back({position, size});
                            if (bytes.size() < position + size) bytes.resize(position + size);
                            std::copy(data, data + size, bytes.begin() + position);
                            return true;
                          }));
  for (size_t index : order) {
    Bytes data = items[index].data;
    EXPECT_TRUE(PutArchiveFile(&archive, index, &data)) << archive.failure;
  }
  EXPECT_TRUE(FinishArchive(&archive)) << archive.failure;
  return bytes;
}

TEST(StreamingWriter, EveryByteGoesOutOnceHeaderLastAndReadsBack) {
  const std::vector<WriterItem> items = SampleItems();
  for (bool directoryFirst : {false, true}) {
    for (bool secondKey : {false, true}) {
      SCOPED_TRACE(std::to_string(directoryFirst) + std::to_string(secondKey));
      const WriterOptions options{.secondKey = secondKey, .directoryFirst = directoryFirst};
      std::vector<Write> writes;
      // Files in another order than the directory lists them: the data area holds them so.
      const Bytes bytes = Stream(items, options, {4, 2, 1, 0}, &writes);
      ASSERT_FALSE(writes.empty());
      EXPECT_EQ(writes.back().position, 0u);
      EXPECT_EQ(writes.back().size, sizeof(ArchiveHeader));
      std::vector<int> covered(bytes.size(), 0);
      for (const Write& write : writes)
        for (size_t i = 0; i < write.size; ++i) ++covered[write.position + i];
      for (size_t i = 0; i < covered.size(); ++i) ASSERT_EQ(covered[i], 1) << "byte " << i;

      Bytes image = bytes;
      ArchiveObject archive;
      ClearArchiveObject(&archive);
      ASSERT_EQ(OpenArchiveImage(&archive, image.data(), static_cast<uint32_t>(image.size())), 0);
      for (const WriterItem& item : items) {
        if (item.folder) continue;
        ArchiveStream stream;
        ASSERT_EQ(OpenArchiveStream(&stream, &archive, item.path.c_str(), 0), 0) << item.path;
        Bytes read(item.data.size() + 1);
        read.resize(static_cast<size_t>(
            ArchiveStreamRead(&stream, read.data(), static_cast<int32_t>(read.size()))));
        EXPECT_EQ(read, item.data) << item.path;
        ArchiveStreamClose(&stream);
      }
      CloseArchive(&archive);
    }
  }
}

TEST(StreamingWriter, InMemoryFormIsTheStreamInDirectoryOrder) {
  const std::vector<WriterItem> items = SampleItems();
  StreamingArchive plan;
  ASSERT_TRUE(PlanArchive(&plan, items, {}, nullptr));
  std::vector<Write> writes;
  EXPECT_EQ(Stream(items, {}, plan.fileOrder, &writes), WriteArchive(items).bytes);
}

TEST(StreamingWriter, ArchiveLimitIsTheLargestSigned32BitPosition) {
  const struct {
    uint64_t size;
    bool fits;
  } cases[] = {{0, true},
               {0x7FFFFFFE, true},
               {0x7FFFFFFF, true},
               {0x80000000, false},
               {0xFFFFFFFFull + 1, false}};
  for (const auto& c : cases) EXPECT_EQ(FitsArchiveLimit(c.size), c.fits) << c.size;
}

// A file that would carry the data area past the limit is refused before any of it is written,
// and so is a directory that no longer fits behind the data.
TEST(StreamingWriter, StopsAtTheFormatsLimit) {
  std::vector<WriterItem> items(2);
  items[0].path = "a.bin";
  items[1].path = "b.bin";
  int calls = 0;
  StreamingArchive archive;
  ASSERT_TRUE(PlanArchive(&archive, items, {}, [&calls](uint64_t, const uint8_t*, size_t) {
    ++calls;
    return true;
  }));
  archive.dataSize = kArchiveSizeLimit - archive.dataOffset - 16;  // as if much were written
  Bytes data(17, 'x');
  EXPECT_FALSE(PutArchiveFile(&archive, 0, &data));
  EXPECT_NE(archive.failure.find("2147483647"), std::string::npos) << archive.failure;
  EXPECT_EQ(calls, 0);
  data.assign(16, 'x');
  EXPECT_TRUE(PutArchiveFile(&archive, 0, &data)) << archive.failure;
  EXPECT_EQ(calls, 1);
  data.clear();  // an empty file still fits at the very end
  EXPECT_TRUE(PutArchiveFile(&archive, 1, &data)) << archive.failure;
  EXPECT_FALSE(FinishArchive(&archive));  // the directory does not: neither it nor the header goes
  EXPECT_NE(archive.failure.find("limit"), std::string::npos) << archive.failure;
  EXPECT_EQ(calls, 1);
}

// A file to compress counts by its stream: one whose bytes would pass the limit goes in when its
// stream fits, and stops the archive when that does not.
TEST(StreamingWriter, CompressedFileCountsByItsStream) {
  for (uint64_t room : {1000, 40}) {
    std::vector<WriterItem> items(1);
    items[0].path = "a.txt";
    items[0].compress = true;
    int calls = 0;
    StreamingArchive archive;
    ASSERT_TRUE(PlanArchive(&archive, items, {}, [&calls](uint64_t, const uint8_t*, size_t) {
      ++calls;
      return true;
    }));
    archive.dataSize = kArchiveSizeLimit - archive.dataOffset - room;
    Bytes data(100000, 'x');  // a stream of some tens of bytes
    EXPECT_EQ(PutArchiveFile(&archive, 0, &data), room == 1000) << room << archive.failure;
    EXPECT_EQ(calls, room == 1000 ? 1 : 0);
  }
}

TEST(StreamingWriter, PlanRefusesWhatTheFormatCannotHold) {
  const struct {
    const char* path;
    int version;
    const char* failure;
  } cases[] = {{"a.txt", 4, "version"}, {"a.txt", -1, "version"}, {"//", 3, "empty path"}};
  for (const auto& c : cases) {
    std::vector<WriterItem> items(1);
    items[0].path = c.path;
    StreamingArchive archive;
    EXPECT_FALSE(PlanArchive(&archive, items, {.version = c.version}, nullptr)) << c.path;
    EXPECT_NE(archive.failure.find(c.failure), std::string::npos) << archive.failure;
  }
}

// Names take the Shift-JIS code a character has in JIS as well as in CP932: the pairs whose CP932
// reading is another character all land on that code.
TEST(ArchiveNames, JisAndCp932FormsTakeOneCode) {
  const struct {
    const char* utf8;
    const char* sjis;  // nullptr: no Shift-JIS form
  } cases[] = {
      {"\u301C.\u301C", "\x81\x60.\x81\x60"},  // WAVE DASH, twice
      {"\uFF5E", "\x81\x60"},                  // FULLWIDTH TILDE, as CP932 reads 0x8160
      {"\u2016\u2225", "\x81\x61\x81\x61"},
      {"\u2212\uFF0D", "\x81\x7C\x81\x7C"},
      {"\u00A2\u00A3\u00AC", "\x81\x91\x81\x92\x81\xCA"},
      {"\u2014\u2015", "\x81\x5C\x81\x5C"},
      {"\u3050\u30FC.png", "\x82\xAE\x81\x5B.png"},  // others as before
      {"\u00A5", nullptr},                           // YEN SIGN: CP932 folds it onto '\\'
      {"\U0001F600", nullptr},
  };
  for (const auto& c : cases) {
    std::string sjis;
    EXPECT_EQ(Utf8ToArchiveName(c.utf8, &sjis), c.sjis != nullptr) << c.utf8;
    if (c.sjis != nullptr) {
      EXPECT_EQ(sjis, c.sjis) << c.utf8;
    }
  }
}

}  // namespace
