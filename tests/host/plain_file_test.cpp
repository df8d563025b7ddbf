#include "host/plain_file.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/win32.h"
#include "tests/host/temp_folder.h"

namespace {

struct Mode {
  int cache;
  int async;
};

std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
  return std::string(info.param.cache ? "Cache" : "NoCache") +
         (info.param.async ? "Async" : "Sync");
}

void WaitIdle(PlainFile* file) {
  while (PlainFileIdle(file) == 0) Sleep(0);
}

// A read that waits for its bytes in every mode.
size_t ReadNow(void* buffer, size_t size, size_t count, PlainFile* file) {
  size_t result = PlainFileRead(buffer, size, count, file);
  WaitIdle(file);
  return result;
}

// Bytes that differ at every offset for a long stretch.
std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

class PlainFileTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override { folder_.WriteFile("data.bin", "0123456789"); }
  PlainFile* Open(const char* path = "data.bin") {
    return PlainFileOpen(path, GetParam().cache, 1, GetParam().async);
  }
  TempFolder folder_;
};

}  // namespace

TEST_P(PlainFileTest, ReadsWholeItemsOnlyAndSetsTheEndFlag) {
  struct Case {
    long long start;
    size_t size, count;
    size_t result;
    std::string bytes;
    int eof;
    long long tellAfter;
  } cases[] = {
      {0, 4, 2, 2, "01234567", 0, 8},
      {3, 3, 5, 2, "345678", 0, 9},  // cut to the whole items that remain
      {8, 1, 5, 2, "89", 0, 10},
      {0, 10, 1, 1, "0123456789", 0, 10},
      {8, 4, 2, 0, "", -1, 8},  // less than one item left
      {0, 11, 1, 0, "", -1, 0},
      {10, 1, 1, 0, "", -1, 10},  // at the end
      {15, 1, 1, 0, "", -1, 15},  // beyond the end after a seek
      {0, 0, 5, 0, "", 0, 0},     // size 0
      {0, 1, 0, 0, "", 0, 0},     // count 0: nothing asked for, not the end
      {10, 1, 0, 0, "", -1, 10},  // count 0 at the end
      {0, 2, SIZE_MAX, 5, "0123456789", 0, 10},
      {LLONG_MAX, 1, 1, 0, "", -1, LLONG_MAX},
  };
  PlainFile* file = Open();
  ASSERT_NE(file, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.size << "x" << c.count);
    ASSERT_EQ(PlainFileSeek(file, c.start, 0), 0);
    EXPECT_EQ(PlainFileEof(file), 0);
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(ReadNow(buffer, c.size, c.count, file), c.result);
    EXPECT_EQ(std::string(buffer, c.bytes.size()), c.bytes);
    EXPECT_EQ(buffer[c.bytes.size()], '#');
    EXPECT_EQ(PlainFileEof(file), c.eof);
    EXPECT_EQ(PlainFileTell(file), c.tellAfter);
  }
  EXPECT_EQ(PlainFileClose(file), 0);
}

TEST_P(PlainFileTest, SeeksUnclampedAndRefusesNegativeTargets) {
  struct Case {
    long long offset;
    int origin;
    int result;
    long long tellAfter;
  } cases[] = {
      {3, 0, 0, 3},     {-2, 1, 0, 2},   {-1, 2, 0, 9},         {5, 2, 0, 15},
      {100, 1, 0, 104}, {-1, 0, -1, 4},  {-5, 1, -1, 4},        {-11, 2, -1, 4},
      {0, 3, -1, 4},    {-1, -1, -1, 4}, {LLONG_MAX, 1, -1, 4}, {LLONG_MIN, 2, -1, 4},
  };
  PlainFile* file = Open();
  ASSERT_NE(file, nullptr);
  char buffer[16];
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
    ASSERT_EQ(PlainFileSeek(file, 4, 0), 0);
    ASSERT_EQ(ReadNow(buffer, 8, 1, file), 0u);  // sets the end flag
    ASSERT_EQ(PlainFileEof(file), -1);
    EXPECT_EQ(PlainFileSeek(file, c.offset, c.origin), c.result);
    EXPECT_EQ(PlainFileTell(file), c.tellAfter);
    EXPECT_EQ(PlainFileEof(file), c.result == 0 ? 0 : -1);  // a refused seek keeps the flag
  }
  PlainFileClose(file);
}

TEST_P(PlainFileTest, OpensFilesOnlyThroughTheMapping) {
  folder_.MakeFolder("folder");
  folder_.WriteFile("表/ソ.bin", "abc");
  const char* refused[] = {"missing.bin", "folder", "C:\\data.bin", "\x81\x20", "", nullptr};
  for (const char* path : refused) EXPECT_EQ(Open(path), nullptr) << (path ? path : "(null)");

  const std::string full = folder_.WindowsPath() + "\\DATA.BIN";
  const char* found[] = {"DATA.BIN", "Z:data.bin", full.c_str(), "\x95\x5c\\\x83\x5c.BIN"};
  for (const char* path : found) {
    PlainFile* file = Open(path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(PlainFileTell(file), 0);
    EXPECT_EQ(PlainFileEof(file), 0);
    EXPECT_EQ(PlainFileIdle(file), 1);
    PlainFileClose(file);
  }
}

// The open count is a test hook: refused opens leave it alone, every close takes one off.
TEST_P(PlainFileTest, OpenCountFollowsOpensAndCloses) {
  folder_.MakeFolder("folder");
  const int before = PlainFileOpenCount();
  EXPECT_EQ(Open("missing.bin"), nullptr);
  EXPECT_EQ(Open("folder"), nullptr);  // opened, then refused as no regular file
  EXPECT_EQ(PlainFileOpenCount(), before);
  PlainFile* first = Open();
  PlainFile* second = Open();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(PlainFileOpenCount(), before + 2);
  PlainFileClose(first);
  EXPECT_EQ(PlainFileOpenCount(), before + 1);
  PlainFileClose(second);
  EXPECT_EQ(PlainFileOpenCount(), before);
}

TEST_P(PlainFileTest, LearnsTheSizeAtTheOpen) {
  PlainFile* file = Open();
  ASSERT_NE(file, nullptr);
  folder_.WriteFile("data.bin", "0123456789abcdef");  // grows after the open
  EXPECT_EQ(PlainFileSeek(file, 0, 2), 0);
  EXPECT_EQ(PlainFileTell(file), 10);
  PlainFileClose(file);
}

// A file that shrinks after its open: the size learnt at the open lets the reads be
// issued, and the waited and counted reads tell how many bytes really arrived.
TEST_P(PlainFileTest, WaitedAndCountedReadsReportTheBytesThatArrived) {
  struct Case {
    long long start;
    size_t size, count;
    long long arrived;
    std::string bytes;
    int eof;  // after the waited read
    long long tellAfter;
  } cases[] = {
      {0, 2, 2, 4, "0123", 0, 4},    // whole: no end
      {0, 10, 1, 4, "0123", -1, 4},  // cut short by the shrink
      {2, 1, 5, 2, "23", -1, 4},
      {6, 4, 1, 0, "", -1, 6},  // the open's size allows it; nothing is there any more
      {8, 4, 1, 0, "", -1, 8},  // refused from the open's size: less than one item
      {0, 1, 0, 0, "", 0, 0},   // nothing asked for
  };
  PlainFile* file = Open();
  ASSERT_NE(file, nullptr);
  std::filesystem::resize_file(folder_.path() + "/data.bin", 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.size << "x" << c.count);
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(PlainFileSeek(file, c.start, 0), 0);
    EXPECT_EQ(PlainFileReadWait(buffer, c.size, c.count, file), c.arrived);
    EXPECT_EQ(std::string(buffer, c.bytes.size()), c.bytes);
    EXPECT_EQ(buffer[c.bytes.size()], '#');
    EXPECT_EQ(PlainFileEof(file), c.eof);
    EXPECT_EQ(PlainFileTell(file), c.tellAfter);

    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(PlainFileSeek(file, c.start, 0), 0);
    long long delivered = -7;
    PlainFileReadCounted(buffer, c.size, c.count, file, &delivered);
    WaitIdle(file);
    EXPECT_EQ(delivered, c.arrived);
    EXPECT_EQ(std::string(buffer, c.bytes.size()), c.bytes);
    EXPECT_EQ(buffer[c.bytes.size()], '#');
  }
  PlainFileClose(file);
}

TEST_P(PlainFileTest, ReadsALargeFileInPiecesAcrossTheReadAhead) {
  const std::string content = Pattern(300 * 1024 + 17);
  folder_.WriteFile("large.bin", content);
  PlainFile* file = Open("large.bin");
  ASSERT_NE(file, nullptr);
  struct Piece {
    long long start;  // -1: where the last piece ended
    size_t length;
  } pieces[] = {{0, 1000}, {-1, 130000}, {-1, 5},      {131000, 200},       {-1, 140000},
                {5, 10},   {150000, 1},  {-1, 131072}, {0, content.size()}, {307000, 200}};
  std::vector<char> buffer(content.size());
  for (const Piece& piece : pieces) {
    if (piece.start >= 0) {
      ASSERT_EQ(PlainFileSeek(file, piece.start, 0), 0);
    }
    long long at = PlainFileTell(file);
    ASSERT_EQ(ReadNow(buffer.data(), piece.length, 1, file), 1u) << at;
    EXPECT_EQ(std::memcmp(buffer.data(), content.data() + at, piece.length), 0) << at;
    EXPECT_EQ(PlainFileTell(file), at + static_cast<long long>(piece.length));
  }
  PlainFileClose(file);
}

INSTANTIATE_TEST_SUITE_P(Modes, PlainFileTest,
                         ::testing::Values(Mode{0, 0}, Mode{1, 0}, Mode{0, 1}, Mode{1, 1}),
                         ModeName);

class ReaderThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.WriteFile("a.bin", "0123456789");
    folder_.WriteFile("b.bin", "abcdefghij");
  }
  TempFolder folder_;
};

TEST_F(ReaderThreadTest, PostedReadReturnsBeforeItsBytesArrive) {
  PlainFile* file = PlainFileOpen("a.bin", 0, 1, 1);
  ASSERT_NE(file, nullptr);
  PlainFileHoldReader(file, 1);
  char buffer[11] = "##########";
  EXPECT_EQ(PlainFileRead(buffer, 10, 1, file), 1u);  // the items it will deliver
  EXPECT_EQ(PlainFileTell(file), 10);                 // moved on when issued
  EXPECT_EQ(PlainFileIdle(file), 0);
  EXPECT_STREQ(buffer, "##########");
  PlainFileHoldReader(file, 0);
  WaitIdle(file);
  EXPECT_STREQ(buffer, "0123456789");
  PlainFileClose(file);
}

TEST_F(ReaderThreadTest, PostedReadsRunInOrderAtThePositionsTheyWereIssuedAt) {
  PlainFile* file = PlainFileOpen("a.bin", 1, 1, 1);
  ASSERT_NE(file, nullptr);
  PlainFileHoldReader(file, 1);
  char first[5] = {}, second[5] = {}, third[5] = {};
  PlainFileRead(first, 4, 1, file);
  PlainFileSeek(file, 7, 0);
  PlainFileRead(second, 3, 1, file);
  PlainFileSeek(file, -9, 2);
  PlainFileRead(third, 2, 2, file);
  EXPECT_EQ(PlainFileIdle(file), 0);
  PlainFileHoldReader(file, 0);
  WaitIdle(file);
  EXPECT_STREQ(first, "0123");
  EXPECT_STREQ(second, "789");
  EXPECT_STREQ(third, "1234");
  PlainFileClose(file);
}

TEST_F(ReaderThreadTest, CountedReadReportsItsBytesWhenItCompletes) {
  PlainFile* file = PlainFileOpen("a.bin", 0, 1, 1);
  ASSERT_NE(file, nullptr);
  PlainFileHoldReader(file, 1);
  char buffer[11] = "##########";
  long long delivered = -7;
  EXPECT_EQ(PlainFileReadCounted(buffer, 10, 1, file, &delivered), 1u);  // counted when issued
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(PlainFileIdle(file), 0);
  std::filesystem::resize_file(folder_.path() + "/a.bin", 4);  // shrinks while the read waits
  PlainFileHoldReader(file, 0);
  WaitIdle(file);
  EXPECT_EQ(delivered, 4);
  EXPECT_STREQ(buffer, "0123######");
  PlainFileClose(file);
}

// A waited read while another is pending goes through the queue, behind it.
TEST_F(ReaderThreadTest, WaitedReadQueuesBehindAPendingRead) {
  PlainFile* file = PlainFileOpen("a.bin", 0, 1, 1);
  ASSERT_NE(file, nullptr);
  PlainFileHoldReader(file, 1);
  char first[5] = {}, second[5] = {};
  PlainFileRead(first, 4, 1, file);
  PlainFileSeek(file, 6, 0);
  std::thread release([file] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PlainFileHoldReader(file, 0);
  });
  EXPECT_EQ(PlainFileReadWait(second, 4, 1, file), 4);
  EXPECT_STREQ(first, "0123");  // done before it
  EXPECT_STREQ(second, "6789");
  EXPECT_EQ(PlainFileIdle(file), 1);
  EXPECT_EQ(PlainFileTell(file), 10);
  release.join();
  PlainFileClose(file);
}

TEST_F(ReaderThreadTest, TwoFilesReadAtOnceEachOnItsOwnThread) {
  PlainFile* a = PlainFileOpen("a.bin", 0, 1, 1);
  PlainFile* b = PlainFileOpen("b.bin", 0, 1, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  PlainFileHoldReader(a, 1);
  char bufferA[11] = {}, bufferB[11] = {};
  PlainFileRead(bufferA, 10, 1, a);
  PlainFileRead(bufferB, 10, 1, b);
  // b finishes while a's thread is held: they do not share a thread.
  WaitIdle(b);
  EXPECT_STREQ(bufferB, "abcdefghij");
  EXPECT_EQ(PlainFileIdle(a), 0);
  EXPECT_STREQ(bufferA, "");
  PlainFileHoldReader(a, 0);
  WaitIdle(a);
  EXPECT_STREQ(bufferA, "0123456789");
  PlainFileClose(a);
  PlainFileClose(b);
}

TEST_F(ReaderThreadTest, CloseWaitsForPostedReads) {
  PlainFile* file = PlainFileOpen("a.bin", 0, 1, 1);
  ASSERT_NE(file, nullptr);
  PlainFileHoldReader(file, 1);
  char buffer[11] = {};
  PlainFileRead(buffer, 10, 1, file);
  PlainFileClose(file);
  EXPECT_STREQ(buffer, "0123456789");
}

TEST_F(ReaderThreadTest, DirectModeIsAlwaysIdle) {
  PlainFile* file = PlainFileOpen("a.bin", 0, 1, 0);
  ASSERT_NE(file, nullptr);
  PlainFileHoldReader(file, 1);  // no thread to hold
  char buffer[11] = {};
  EXPECT_EQ(PlainFileRead(buffer, 10, 1, file), 1u);
  EXPECT_EQ(PlainFileIdle(file), 1);
  EXPECT_STREQ(buffer, "0123456789");
  PlainFileClose(file);
}

// The read-ahead shows itself when the file changes under it: what it holds comes
// from before the change, what lies beyond its 128 KiB from after.
TEST(ReadAhead, ServesTheNext128KiBFromOneRead) {
  struct Case {
    int cache;
    int async;
    char expectedNear;  // at offset 1000, after the change
  } cases[] = {{1, 0, 'a'}, {1, 1, 'a'}, {0, 1, 'b'}, {0, 0, 'b'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cache " << c.cache << " async " << c.async);
    TempFolder folder;
    folder.WriteFile("f.bin", std::string(200 * 1024, 'a'));
    PlainFile* file = PlainFileOpen("f.bin", c.cache, 1, c.async);
    ASSERT_NE(file, nullptr);
    char buffer[10];
    ASSERT_EQ(ReadNow(buffer, sizeof buffer, 1, file), 1u);
    folder.WriteFile("f.bin", std::string(200 * 1024, 'b'));  // same file, rewritten
    ASSERT_EQ(PlainFileSeek(file, 1000, 0), 0);
    ASSERT_EQ(ReadNow(buffer, sizeof buffer, 1, file), 1u);
    EXPECT_EQ(std::string(buffer, 10), std::string(10, c.expectedNear));
    ASSERT_EQ(PlainFileSeek(file, 128 * 1024 + 5, 0), 0);
    ASSERT_EQ(ReadNow(buffer, sizeof buffer, 1, file), 1u);
    EXPECT_EQ(std::string(buffer, 10), std::string(10, 'b'));
    PlainFileClose(file);
  }
}

namespace {

PlainFile* hookedFile = nullptr;
int hookCalls = 0;

void HoldAtPost(PlainFile* file) {
  hookedFile = file;
  ++hookCalls;
  PlainFileHoldReader(file, 1);
}

}  // namespace

// The hook sees every read posted to a reader thread before the thread can begin it, and no
// read that the caller waits for.
TEST_F(ReaderThreadTest, PostHookRunsBeforeAPostedReadBegins) {
  PlainFile* file = PlainFileOpen("a.bin", 0, 1, 1);
  ASSERT_NE(file, nullptr);
  hookedFile = nullptr;
  hookCalls = 0;
  PlainFileSetPostHook(HoldAtPost);
  char waited[4] = {};
  EXPECT_EQ(PlainFileReadWait(waited, 3, 1, file), 3);
  EXPECT_EQ(hookCalls, 0);
  char buffer[11] = "##########";
  PlainFileSeek(file, 0, 0);
  PlainFileRead(buffer, 10, 1, file);
  PlainFileSetPostHook(nullptr);
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(hookedFile, file);
  std::filesystem::resize_file(folder_.path() + "/a.bin", 2);  // before the read begins
  EXPECT_EQ(PlainFileIdle(file), 0);
  PlainFileHoldReader(file, 0);
  WaitIdle(file);
  EXPECT_STREQ(buffer, "01########");
  PlainFileClose(file);
}

namespace {

// The trust of path's file, judged on a handle opened from it; afterOpen (may be null) runs
// between the open and the judgement.
int TrustedOnceOpened(const char* path, void (*afterOpen)() = nullptr) {
  PlainFile* file = PlainFileOpen(path, 0, 1, 0);
  if (file == nullptr) return PlainFileTrustedHandle(nullptr, path);
  if (afterOpen != nullptr) afterOpen();
  const int trusted = PlainFileTrustedHandle(file, path);
  PlainFileClose(file);
  return trusted;
}

}  // namespace

// Whom a file may be trusted from: its owner and who else may write it.
TEST(PlainFileTrustedHandle, OnlyFilesOfTheUserOrRootThatOthersCannotWrite) {
  TempFolder folder;
  folder.WriteFile("data.dxa", "x");
  folder.MakeFolder("folder.dxa");
  const std::string file = folder.path() + "/data.dxa";
  const struct {
    const char* path;
    mode_t mode;
    int trusted;
    void (*afterOpen)();
  } cases[] = {
      {"data.dxa", 0644, 1, nullptr},
      {"DATA.DXA", 0644, 1, nullptr},  // found as the mapping finds it, whatever the case
      {"data.dxa", 0400, 1, nullptr},
      {"data.dxa", 0664, 1, nullptr},  // the group is the user's own affair
      {"data.dxa", 0646, 0, nullptr},
      {"data.dxa", 0666, 0, nullptr},
      {"data.dxa", 0002, 0, nullptr},
      {"missing.dxa", 0644, 0, nullptr},
      {"folder.dxa", 0755, 0, nullptr},
      {"Y:\\data.dxa", 0644, 0, nullptr},  // names nothing on Linux
      // The path names another file, trusted itself, since the open: not the one opened.
      {"data.dxa", 0644, 0,
       [] {
         std::ofstream("other.dxa") << "y";
         std::filesystem::rename("other.dxa", "data.dxa");
       }},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    EXPECT_EQ(TrustedOnceOpened(c.path, c.afterOpen), c.trusted)
        << c.path << " mode " << std::oct << c.mode;
  }
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(TrustedOnceOpened("Z:\\ETC\\PASSWD"), 1) << "root's own";
  // A link stands for the file it names, and must itself be the user's or root's.
  std::filesystem::create_symlink(file, folder.path() + "/link.dxa");
  EXPECT_EQ(TrustedOnceOpened("link.dxa"), 1);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  EXPECT_EQ(TrustedOnceOpened("link.dxa"), 0);
}

TEST(PlainFileTrustedHandle, FilesAndLinksOfAnotherUserAreNot) {
  if (geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  TempFolder folder;
  folder.WriteFile("theirs.dxa", "x");
  folder.WriteFile("mine.dxa", "x");
  ASSERT_EQ(chown((folder.path() + "/theirs.dxa").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chmod((folder.path() + "/theirs.dxa").c_str(), 0444), 0);
  const std::string link = folder.path() + "/link.dxa";
  std::filesystem::create_symlink(folder.path() + "/mine.dxa", link);
  ASSERT_EQ(lchown(link.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  EXPECT_EQ(TrustedOnceOpened("theirs.dxa"), 0);
  EXPECT_EQ(TrustedOnceOpened("link.dxa"), 0);
  EXPECT_EQ(TrustedOnceOpened("mine.dxa"), 1);
}
