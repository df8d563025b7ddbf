// The loaders reach files only through the table, in the order the archive reader's
// functions are built for.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/archive_file.h"
#include "fixtures.h"
#include "host/memory.h"
#include "kit/file_table.h"
#include "kit/kit.h"

namespace {

struct Call {
  Call(std::string what, long long a = 0, long long b = 0, long long c = 0, std::string path = {})
      : what(std::move(what)), a(a), b(b), c(c), path(std::move(path)) {}
  std::string what;
  long long a = 0;  // open: cache; seek: offset; read: item size
  long long b = 0;  // open: third; seek: origin; read: item count
  long long c = 0;  // open: async
  std::string path;
  bool operator==(const Call&) const = default;
};

std::vector<Call> calls;
FileFunctionTable original;

// Records every call of slots 1 to 7 and passes it on to the real function.
class RecordedTable : public ::testing::Test {
 protected:
  void SetUp() override {
    FileFunctionTable* table = GetFileFunctionTable();
    original = *table;
    calls.clear();
    table->open = [](const char* path, int cache, int third, int async) {
      calls.push_back({"open", cache, third, async, path});
      return original.open(path, cache, third, async);
    };
    table->close = [](FileHandle h) {
      calls.push_back({"close"});
      return original.close(h);
    };
    table->tell = [](FileHandle h) {
      calls.push_back({"tell"});
      return original.tell(h);
    };
    table->seek = [](FileHandle h, long long offset, int origin) {
      calls.push_back({"seek", offset, origin});
      return original.seek(h, offset, origin);
    };
    table->read = [](void* buffer, size_t size, size_t count, FileHandle h) {
      calls.push_back({"read", static_cast<long long>(size), static_cast<long long>(count)});
      return original.read(buffer, size, count, h);
    };
    table->eof = [](FileHandle h) {
      calls.push_back({"eof"});
      return original.eof(h);
    };
    table->idle = [](FileHandle h) {
      calls.push_back({"idle"});
      return original.idle(h);
    };
  }
  void TearDown() override { *GetFileFunctionTable() = original; }

  FixtureFolder folder_;
};

TEST_F(RecordedTable, PictureLoadMeasuresThenReadsItsBytesThenLooksForTheMask) {
  PngSpec spec;
  spec.width = spec.height = 2;
  spec.colourType = PNG_COLOR_TYPE_GRAY;
  spec.rows = {1, 2, 3, 4};
  const std::vector<uint8_t> png = EncodePng(spec);
  folder_.Write("p.png", png);
  const std::string path = folder_.KitPath("p.png");
  ASSERT_GE(LoadPicture(path.c_str(), 0), 0);

  ASSERT_GE(calls.size(), 9u);
  const std::vector<Call> head = {{"open", 0, 1, 0, path}, {"seek", 0, 0}, {"tell"},
                                  {"seek", 0, 2},          {"tell"},       {"seek", 0, 0}};
  EXPECT_EQ(std::vector<Call>(calls.begin(), calls.begin() + head.size()), head);
  long long bytes = 0;
  size_t i = head.size();
  for (; i < calls.size() && calls[i].what == "read"; ++i) {
    EXPECT_EQ(calls[i].a, 1) << "reads are n items of one byte";
    bytes += calls[i].b;
  }
  EXPECT_EQ(bytes, static_cast<long long>(png.size()));  // the whole file, nothing past it
  const std::vector<Call> tail = {{"close"}, {"open", 0, 1, 0, folder_.KitPath("p_a.png")}};
  EXPECT_EQ(std::vector<Call>(calls.begin() + i, calls.end()), tail);
}

TEST_F(RecordedTable, SoundLoadReadsTheWholeFileInOneRead) {
  const std::vector<uint8_t> wav = EncodeWav(22050, 1, 100);
  folder_.Write("s.wav", wav);
  const std::string path = folder_.KitPath("s.wav");
  ASSERT_GE(LoadSoundFile(path.c_str(), 3, -1), 0);
  const std::vector<Call> expected = {{"open", 0, 1, 0, path},
                                      {"seek", 0, 2},
                                      {"tell"},
                                      {"seek", 0, 0},
                                      {"read", 1, static_cast<long long>(wav.size())},
                                      {"close"}};
  EXPECT_EQ(calls, expected);
}

TEST_F(RecordedTable, MissingFilesStopAtTheOpen) {
  const std::string path = folder_.KitPath("none.png");
  EXPECT_EQ(LoadPicture(path.c_str(), 0), -1);
  EXPECT_EQ(LoadSoundFile(path.c_str(), 3, -1), -1);
  const std::vector<Call> expected = {{"open", 0, 1, 0, path}, {"open", 0, 1, 0, path}};
  EXPECT_EQ(calls, expected);
}

// ---- Reads that come short

// One read of one file delivers fewer bytes than asked for, as a read of an archive whose
// file shrank does: the position moves on by what arrived and the result counts it in bytes.
// The buffer still receives every byte asked for, so only the result tells the loader that
// the read came short.
std::string shortPath;
int shortReadNumber = 0;  // of the reads since that file's open, from 1
int shortDelivered = 0;   // bytes that arrive; -1: all but the last
int readsSinceOpen = 0;
std::string openedPath;

class ShortReadTable : public RecordedTable {
 protected:
  void SetUp() override {
    RecordedTable::SetUp();
    shortPath.clear();
    FileFunctionTable* table = GetFileFunctionTable();
    table->open = [](const char* path, int cache, int third, int async) {
      calls.push_back({"open", cache, third, async, path});
      openedPath = path;
      readsSinceOpen = 0;
      return original.open(path, cache, third, async);
    };
    table->read = [](void* buffer, size_t size, size_t count, FileHandle h) -> long long {
      calls.push_back({"read", static_cast<long long>(size), static_cast<long long>(count)});
      if (openedPath != shortPath || ++readsSinceOpen != shortReadNumber)
        return original.read(buffer, size, count, h);
      const long long start = original.tell(h);
      if (original.read(buffer, 1, size * count, h) != static_cast<long long>(size * count))
        return 0;
      const long long asked = static_cast<long long>(size * count);
      const long long delivered = shortDelivered < 0 ? asked - 1 : shortDelivered;
      original.seek(h, start + delivered, 0);
      return delivered;
    };
  }

  // The reads of the file at path during load(), on the unchanged table.
  template <typename Load>
  int ReadsOf(const std::string& path, Load load) {
    shortPath.clear();
    calls.clear();
    const int result = load();
    EXPECT_GE(result, 0) << "the load fails without a short read";
    int reads = 0;
    bool inFile = false;
    for (const Call& call : calls) {
      if (call.what == "open") inFile = call.path == path;
      if (inFile && call.what == "read") ++reads;
    }
    return reads;
  }
};

TEST_F(ShortReadTable, ShortReadFailsTheLoadAndLeavesNothingBehind) {
  PngSpec spec;
  spec.width = spec.height = 3;
  spec.colourType = PNG_COLOR_TYPE_GRAY;
  spec.rows = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  folder_.Write("p.png", EncodePng(spec));
  folder_.Write("p_a.png", EncodePng(spec));
  folder_.Write("s.wav", EncodeWav(22050, 1, 100));
  const std::string picture = folder_.KitPath("p.png");
  const std::string mask = folder_.KitPath("p_a.png");
  const std::string sound = folder_.KitPath("s.wav");
  const auto loadPicture = [&] { return LoadPicture(picture.c_str(), 0); };
  const auto loadSound = [&] { return LoadSoundFile(sound.c_str(), 2, -1); };

  struct Case {
    const char* name;
    std::string file;
    bool isSound;
    int read;  // 1 the signature, 2 the first piece after it, 0 the last read
  };
  const Case cases[] = {
      {"picture, signature", picture, false, 1},  {"picture, first piece", picture, false, 2},
      {"picture, last piece", picture, false, 0}, {"mask, signature", mask, false, 1},
      {"mask, first piece", mask, false, 2},      {"mask, last piece", mask, false, 0},
      {"sound, the whole file", sound, true, 1},
  };
  for (const Case& c : cases) {
    const int reads = c.isSound ? ReadsOf(c.file, loadSound) : ReadsOf(c.file, loadPicture);
    ASSERT_GE(reads, c.read);
    for (const int delivered : {0, 1, -1}) {
      SCOPED_TRACE(std::string(c.name) + ", " +
                   (delivered < 0 ? "all but one" : std::to_string(delivered)) + " bytes arrive");
      shortPath = c.file;
      shortReadNumber = c.read == 0 ? reads : c.read;
      shortDelivered = delivered;
      const long long blocks = KitLiveBlocks();
      const int files = OpenFileCount();
      EXPECT_EQ(c.isSound ? loadSound() : loadPicture(), -1);
      EXPECT_EQ(KitLiveBlocks(), blocks);
      EXPECT_EQ(OpenFileCount(), files);
    }
  }
}

// The size measured at the start is more than the file then delivers: the sound's one read
// comes short.
TEST_F(ShortReadTable, SoundFileThatShrinksAfterItsSizeIsTakenFails) {
  const std::vector<uint8_t> wav = EncodeWav(22050, 1, 100);
  folder_.Write("s.wav", wav);
  const std::string path = folder_.KitPath("s.wav");
  GetFileFunctionTable()->tell = [](FileHandle h) {
    calls.push_back({"tell"});
    const long long at = original.tell(h);
    return at > 0 ? at + 16 : at;
  };
  const long long blocks = KitLiveBlocks();
  const int files = OpenFileCount();
  EXPECT_EQ(LoadSoundFile(path.c_str(), 2, -1), -1);
  EXPECT_EQ(KitLiveBlocks(), blocks);
  EXPECT_EQ(OpenFileCount(), files);
}

}  // namespace
