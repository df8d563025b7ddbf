// The loaders reach files only through the table, in the order the archive reader's
// functions are built for.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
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

TEST_F(RecordedTable, PictureLoadMeasuresThenReadsWholeItemsThenLooksForTheMask) {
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
    EXPECT_EQ(calls[i].b, 1) << "reads are one item of n bytes";
    bytes += calls[i].a;
  }
  EXPECT_EQ(bytes, static_cast<long long>(png.size()));  // the whole file, nothing past it
  const std::vector<Call> tail = {{"close"}, {"open", 0, 1, 0, folder_.KitPath("p_a.png")}};
  EXPECT_EQ(std::vector<Call>(calls.begin() + i, calls.end()), tail);
}

TEST_F(RecordedTable, SoundLoadReadsTheWholeFileAsOneItem) {
  const std::vector<uint8_t> wav = EncodeWav(22050, 1, 100);
  folder_.Write("s.wav", wav);
  const std::string path = folder_.KitPath("s.wav");
  ASSERT_GE(LoadSoundFile(path.c_str(), 3, -1), 0);
  const std::vector<Call> expected = {{"open", 0, 1, 0, path},
                                      {"seek", 0, 2},
                                      {"tell"},
                                      {"seek", 0, 0},
                                      {"read", static_cast<long long>(wav.size()), 1},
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

}  // namespace
