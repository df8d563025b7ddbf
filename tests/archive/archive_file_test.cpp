// The archive-aware file functions: handles, the table of open files, archived against
// plain files, the failures and their log lines.
#include "archive/archive_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "archive/archive_discovery.h"
#include "archive/archive_table.h"
#include "host/log.h"
#include "host/memory.h"
#include "host/sjis.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/file_function_cases.h"

namespace {

constexpr int kFirstHandle = static_cast<int>(0xF0000000u);

// The log's texts, converted here from their UTF-8 form.
std::string Sjis(const std::string& utf8) {
  std::string sjis;
  EXPECT_TRUE(Utf8ToSjis(utf8, &sjis));
  return sjis;
}
const std::string kTooManyFilesLine = "同時に開けるファイルの数が限界を超えました\n";
const std::string kNoMemoryLine = "ファイルの情報を格納するメモリの確保に失敗しました\n";
const std::string kNotInArchiveLine = "ＤＸＡファイルの中に指定のファイルは見つかりませんでした\n";

// A temporary folder that is the current directory and the log's folder for one test. Every
// test closes what it opened: the table of open files is empty at the end, and with unused
// archives released no block is left.
class ArchiveFileTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    char* saved = getcwd(nullptr, 0);
    saved_ = saved;
    free(saved);
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
    SetLogEnabled(1);
    SetLogFolder(("Z:" + folder_.path()).c_str());
    blocks_ = KitLiveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(OpenFileCount(), 0);
    ReleaseUnusedArchives();
    EXPECT_EQ(KitLiveBlocks(), blocks_);
    SetLogFolder(nullptr);
    EXPECT_EQ(chdir(saved_.c_str()), 0);
  }

  void SaveDataArchive(const std::vector<WriterItem>& items, const WriterOptions& options = {}) {
    folder_.Save("DATA.DXA", WriteArchive(items, options).bytes);
  }
  void WriteLoose(const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(
        std::filesystem::path(folder_.path() + "/" + name).parent_path());
    folder_.Save(name, bytes);
  }
  std::string Log() const {
    std::ifstream in(folder_.path() + "/Log.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The table record of the archive DATA.DXA in the folder, or null while it is not open.
  OpenArchiveRecord* DataArchive() const {
    char full[kFullPathBytes];
    if (BuildFullPath("DATA.DXA", full) != 0) return nullptr;
    for (int slot = 0; slot < kOpenArchiveSlots; ++slot) {
      OpenArchiveRecord* record = OpenArchiveRecordAt(slot);
      if (record != nullptr && std::string(record->path) == full) return record;
    }
    return nullptr;
  }

  TempFolder folder_;
  std::string saved_;
  long long blocks_ = 0;
};

std::vector<WriterItem> DataItems() {
  return {
      {.path = "F.BIN", .data = file_cases::Content()},
      {.path = "packed.bin", .data = file_cases::Content(), .compress = true},
      {.path = "SUB/big.txt", .data = Bytes(70000, 'r'), .compress = true},
  };
}

TEST_F(ArchiveFileTest, HandlesNameTheLowestFreeSlotWhateverTheKind) {
  SaveDataArchive(DataItems());
  WriteLoose("PLAIN/F.BIN", file_cases::Content());

  const int first = ArchiveFileOpen("DATA\\F.BIN", 0, 1, 0);
  const int second = ArchiveFileOpen("PLAIN/F.BIN", 0, 1, 0);
  EXPECT_EQ(first, kFirstHandle);
  EXPECT_EQ(second, static_cast<int>(0xF0000001u));
  EXPECT_LT(first, 0);  // every handle is negative as an int
  ASSERT_NE(OpenFileRecordAt(0), nullptr);
  EXPECT_EQ(OpenFileRecordAt(0)->inArchive, 1);
  EXPECT_EQ(OpenFileRecordAt(1)->inArchive, 0);
  EXPECT_EQ(OpenFileCount(), 2);

  EXPECT_EQ(ArchiveFileClose(first), 0);
  EXPECT_EQ(OpenFileRecordAt(0), nullptr);
  EXPECT_EQ(OpenFileCount(), 1);
  const int reused = ArchiveFileOpen("PLAIN\\F.BIN", 0, 1, 0);
  EXPECT_EQ(reused, kFirstHandle);
  EXPECT_EQ(OpenFileRecordAt(0)->inArchive, 0);
  const int third = ArchiveFileOpen("data/sub/BIG.TXT", 0, 1, 0);
  EXPECT_EQ(third, static_cast<int>(0xF0000002u));

  // A failed open leaves its slot empty and the count as it was.
  EXPECT_EQ(ArchiveFileOpen("PLAIN\\MISSING.BIN", 0, 1, 0), 0);
  EXPECT_EQ(OpenFileRecordAt(3), nullptr);
  EXPECT_EQ(OpenFileCount(), 3);
  EXPECT_EQ(Log(), "");  // a missing loose file is no news

  for (int handle : {reused, second, third}) EXPECT_EQ(ArchiveFileClose(handle), 0);
}

TEST_F(ArchiveFileTest, At512OpenFilesTheNextOpenLogsAndTouchesNothing) {
  SaveDataArchive(DataItems());
  std::vector<int> handles;
  for (int i = 0; i < kOpenFileSlots; ++i) {
    handles.push_back(ArchiveFileOpen("DATA\\F.BIN", 0, 1, 0));
    ASSERT_EQ(handles.back(), FileHandleOfSlot(i));
  }
  ASSERT_NE(DataArchive(), nullptr);
  EXPECT_EQ(DataArchive()->references, kOpenFileSlots);

  EXPECT_EQ(ArchiveFileOpen("DATA\\F.BIN", 0, 1, 0), 0);
  EXPECT_EQ(Log(), Sjis(kTooManyFilesLine));
  EXPECT_EQ(DataArchive()->references, kOpenFileSlots);  // no lookup was made
  EXPECT_EQ(OpenFileCount(), kOpenFileSlots);
  EXPECT_EQ(ArchiveFileTell(handles[7]), 0);

  EXPECT_EQ(ArchiveFileClose(handles[100]), 0);
  EXPECT_EQ(ArchiveFileOpen("DATA\\F.BIN", 0, 1, 0), handles[100]);
  for (int handle : handles) EXPECT_EQ(ArchiveFileClose(handle), 0);
  EXPECT_EQ(DataArchive()->references, 0);
}

// The same steps on an archived file (stored and compressed) and on the loose file of the
// same bytes.
class ArchivedAgainstPlain : public ArchiveFileTest,
                             public testing::WithParamInterface<file_cases::Case> {};

TEST_P(ArchivedAgainstPlain, GiveTheirOwnResults) {
  SaveDataArchive(DataItems());
  WriteLoose("PLAIN/F.BIN", file_cases::Content());
  const file_cases::FileOps ops = {ArchiveFileTell, ArchiveFileSeek, ArchiveFileRead,
                                   ArchiveFileEof, ArchiveFileIdle};
  for (const char* path : {"DATA\\F.BIN", "DATA\\PACKED.BIN", "PLAIN\\F.BIN"}) {
    SCOPED_TRACE(path);
    const int handle = ArchiveFileOpen(path, 0, 1, 0);
    ASSERT_NE(handle, 0);
    const bool archived = OpenFileRecordAt(handle & kFileSlotMask)->inArchive == 1;
    EXPECT_EQ(archived, path[0] == 'D');
    file_cases::RunCase(ops, handle, archived, GetParam());
    EXPECT_EQ(ArchiveFileClose(handle), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(ArchiveFile, ArchivedAgainstPlain, testing::ValuesIn(file_cases::Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveFileTest, AnArchiveThatLacksTheFileDecidesAloneAndKeepsItsCount) {
  SaveDataArchive(DataItems());
  WriteLoose("DATA/X.BIN", Text("loose"));

  // The first use of the archive: it stays open, with no reference.
  EXPECT_EQ(ArchiveFileOpen("DATA\\X.BIN", 0, 1, 0), 0);
  EXPECT_EQ(Log(), Sjis(kNotInArchiveLine));
  ASSERT_NE(DataArchive(), nullptr);
  EXPECT_EQ(DataArchive()->references, 0);
  EXPECT_EQ(OpenFileCount(), 0);
  EXPECT_EQ(OpenFileRecordAt(0), nullptr);

  // With a file of it open, the count stays at one.
  const int open = ArchiveFileOpen("DATA\\F.BIN", 0, 1, 0);
  ASSERT_EQ(open, kFirstHandle);
  EXPECT_EQ(DataArchive()->references, 1);
  EXPECT_EQ(ArchiveFileOpen("data/x.bin", 0, 1, 0), 0);
  EXPECT_EQ(DataArchive()->references, 1);
  // A folder of that name is no file either.
  EXPECT_EQ(ArchiveFileOpen("DATA\\SUB", 0, 1, 0), 0);
  EXPECT_EQ(DataArchive()->references, 1);
  EXPECT_EQ(Log(), Sjis(kNotInArchiveLine + kNotInArchiveLine + kNotInArchiveLine));
  EXPECT_EQ(ArchiveFileClose(open), 0);
}

TEST_F(ArchiveFileTest, WithoutAnArchiveTheLoosePathIsOpenedAsGiven) {
  WriteLoose("DATA/X.BIN", Text("loose"));
  const int handle = ArchiveFileOpen("data/./X.BIN", 0, 1, 0);
  ASSERT_NE(handle, 0);
  char buffer[8] = {};
  EXPECT_EQ(ArchiveFileRead(buffer, 1, 8, handle), 5);
  EXPECT_STREQ(buffer, "loose");
  EXPECT_EQ(ArchiveFileClose(handle), 0);
  EXPECT_EQ(Log(), "");
}

TEST_F(ArchiveFileTest, TheKindIsFixedAtOpen) {
  WriteLoose("DATA/F.BIN", Text("loose bytes"));
  const int plain = ArchiveFileOpen("DATA\\F.BIN", 0, 1, 0);
  ASSERT_NE(plain, 0);
  SaveDataArchive(DataItems());  // from now on the archive stands for DATA
  const int archived = ArchiveFileOpen("DATA\\F.BIN", 0, 1, 0);
  ASSERT_NE(archived, 0);
  EXPECT_EQ(ArchiveFileSeek(plain, 0, 2), 0);
  EXPECT_EQ(ArchiveFileTell(plain), 11);
  EXPECT_EQ(ArchiveFileSeek(archived, 0, 2), 0);
  EXPECT_EQ(ArchiveFileTell(archived), file_cases::kContentSize);
  EXPECT_EQ(ArchiveFileClose(plain), 0);
  EXPECT_EQ(ArchiveFileClose(archived), 0);
}

TEST_F(ArchiveFileTest, CompressedEntriesMeasureAndReadTheirDecodedBytes) {
  SaveDataArchive(DataItems(), {.secondKey = true});
  const int handle = ArchiveFileOpen("DATA\\SUB\\BIG.TXT", 0, 1, 0);
  ASSERT_NE(handle, 0);
  // As the sound loader measures and reads a file.
  EXPECT_EQ(ArchiveFileSeek(handle, 0, 2), 0);
  const long long size = ArchiveFileTell(handle);
  EXPECT_EQ(size, 70000);
  EXPECT_EQ(ArchiveFileSeek(handle, 0, 0), 0);
  Bytes buffer(static_cast<size_t>(size) + 1, 0);
  EXPECT_EQ(ArchiveFileRead(buffer.data(), static_cast<size_t>(size), 1, handle), size);
  buffer.pop_back();
  EXPECT_EQ(buffer, Bytes(70000, 'r'));
  EXPECT_EQ(ArchiveFileEof(handle), 0);
  EXPECT_EQ(ArchiveFileRead(buffer.data(), 1, 1, handle), 0);
  EXPECT_EQ(ArchiveFileEof(handle), -1);
  EXPECT_EQ(ArchiveFileClose(handle), 0);
}

// Values that no open returned never reach a file, not even the one in slot 0.
TEST_F(ArchiveFileTest, EveryOperationRefusesHandlesNoOpenReturned) {
  SaveDataArchive(DataItems());
  const int open = ArchiveFileOpen("DATA\\F.BIN", 0, 1, 0);
  ASSERT_EQ(open, kFirstHandle);
  ASSERT_EQ(ArchiveFileSeek(open, 30, 0), 0);
  const int closed = ArchiveFileOpen("DATA\\F.BIN", 0, 1, 0);
  ASSERT_EQ(ArchiveFileClose(closed), 0);

  const int forged[] = {0,
                        -1,
                        closed,                         // its slot is empty again
                        static_cast<int>(0xF0000007u),  // never taken
                        static_cast<int>(0x70000005u),  // bits 28 to 31 not all set
                        static_cast<int>(0x70000000u),  // slot 0 without the high bits
                        static_cast<int>(0xE0000000u),  // the same, one bit short
                        static_cast<int>(0xF0000200u),  // slot 512
                        static_cast<int>(0xFFFFFFFEu),  // slot 0x0FFFFFFE
                        static_cast<int>(0x00000001u)};
  for (int handle : forged) {
    SCOPED_TRACE(testing::Message() << std::hex << handle);
    char buffer[4] = {};
    EXPECT_EQ(ArchiveFileTell(handle), -1);
    EXPECT_EQ(ArchiveFileSeek(handle, 0, 0), -1);
    EXPECT_EQ(ArchiveFileRead(buffer, 1, 4, handle), -1);
    EXPECT_EQ(ArchiveFileEof(handle), -1);
    EXPECT_EQ(ArchiveFileIdle(handle), -1);
    EXPECT_EQ(ArchiveFileClose(handle), -1);
  }
  // The file in slot 0 is as it was, and still open.
  EXPECT_EQ(ArchiveFileTell(open), 30);
  EXPECT_EQ(OpenFileCount(), 1);
  EXPECT_EQ(ArchiveFileClose(open), 0);
  EXPECT_EQ(ArchiveFileClose(open), -1);  // a second close
}

TEST_F(ArchiveFileTest, FilesOpenedWithoutCacheOrAsyncAreIdle) {
  SaveDataArchive(DataItems());
  WriteLoose("PLAIN/F.BIN", file_cases::Content());
  for (const char* path : {"DATA\\F.BIN", "DATA\\PACKED.BIN", "PLAIN\\F.BIN"}) {
    const int handle = ArchiveFileOpen(path, 0, 1, 0);
    ASSERT_NE(handle, 0) << path;
    char buffer[10];
    EXPECT_EQ(ArchiveFileIdle(handle), 1) << path;
    ArchiveFileRead(buffer, 10, 1, handle);
    EXPECT_EQ(ArchiveFileIdle(handle), 1) << path;
    EXPECT_EQ(ArchiveFileClose(handle), 0);
  }
}

// Asynchronous files hand their reads to reader threads; once idle the bytes are there.
TEST_F(ArchiveFileTest, AsyncOpensReadTheSameBytes) {
  SaveDataArchive(DataItems());
  WriteLoose("PLAIN/F.BIN", file_cases::Content());
  for (const char* path : {"DATA\\F.BIN", "DATA\\PACKED.BIN", "PLAIN\\F.BIN"}) {
    const int handle = ArchiveFileOpen(path, 1, 1, 1);
    ASSERT_NE(handle, 0) << path;
    Bytes buffer(file_cases::kContentSize);
    EXPECT_GT(ArchiveFileRead(buffer.data(), buffer.size(), 1, handle), 0) << path;
    while (ArchiveFileIdle(handle) == 0) usleep(100);
    EXPECT_EQ(buffer, file_cases::Content()) << path;
    EXPECT_EQ(ArchiveFileClose(handle), 0);
  }
}

TEST_F(ArchiveFileTest, ClosingTheLastFileLeavesTheArchiveOpenWithoutReferences) {
  SaveDataArchive(DataItems());
  const int archives = OpenArchiveCount();
  const int a = ArchiveFileOpen("DATA\\F.BIN", 0, 1, 0);
  const int b = ArchiveFileOpen("DATA\\PACKED.BIN", 0, 1, 0);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_EQ(DataArchive()->references, 2);
  EXPECT_EQ(ArchiveFileClose(a), 0);
  EXPECT_EQ(ArchiveFileClose(b), 0);
  ASSERT_NE(DataArchive(), nullptr);
  EXPECT_EQ(DataArchive()->references, 0);
  EXPECT_EQ(OpenArchiveCount(), archives + 1);
  ReleaseUnusedArchives();
  EXPECT_EQ(DataArchive(), nullptr);
}

TEST_F(ArchiveFileTest, NoMemoryForTheRecordLogsAndLeavesTheSlotEmpty) {
  SaveDataArchive(DataItems());
  KitFailAllocation(1);
  EXPECT_EQ(ArchiveFileOpen("DATA\\F.BIN", 0, 1, 0), 0);
  KitFailAllocation(0);
  EXPECT_EQ(Log(), Sjis(kNoMemoryLine));
  EXPECT_EQ(OpenFileRecordAt(0), nullptr);
  EXPECT_EQ(OpenFileCount(), 0);
  EXPECT_EQ(DataArchive(), nullptr);  // no lookup was made
}

// A compressed entry whose buffers cannot be had fails like a missing one: the reference goes
// back and nothing is left allocated.
TEST_F(ArchiveFileTest, NoMemoryForACompressedEntryGivesTheReferenceBack) {
  SaveDataArchive(DataItems());
  const int keep = ArchiveFileOpen("DATA\\F.BIN", 0, 1, 0);  // the archive is open from here on
  ASSERT_NE(keep, 0);
  const long long before = KitLiveBlocks();
  for (long long n = 2; n <= 3; ++n) {
    KitFailAllocation(n);  // the record is the first block; the stream's follow
    EXPECT_EQ(ArchiveFileOpen("DATA\\PACKED.BIN", 0, 1, 0), 0) << n;
    KitFailAllocation(0);
    EXPECT_EQ(DataArchive()->references, 1);
    EXPECT_EQ(KitLiveBlocks(), before);
  }
  EXPECT_EQ(ArchiveFileClose(keep), 0);
}

// A path whose full form would not fit 255 bytes has no archive: the plain file of the path
// serves, even where an archive would stand for a shorter path.
TEST_F(ArchiveFileTest, OverLongPathsGoToThePlainFile) {
  const std::string name = std::string(240, 'n') + ".BIN";
  SaveDataArchive({{.path = name, .data = Text("archived")}});
  WriteLoose("DATA/" + name, Text("loose"));
  const std::string path = "DATA\\" + name;
  const int handle = ArchiveFileOpen(path.c_str(), 0, 1, 0);
  ASSERT_NE(handle, 0);
  EXPECT_EQ(OpenFileRecordAt(0)->inArchive, 0);
  char buffer[8] = {};
  EXPECT_EQ(ArchiveFileRead(buffer, 1, 8, handle), 5);
  EXPECT_STREQ(buffer, "loose");
  EXPECT_EQ(ArchiveFileClose(handle), 0);

  const std::string missing = "DATA\\" + std::string(300, 'm');
  EXPECT_EQ(ArchiveFileOpen(missing.c_str(), 0, 1, 0), 0);
  EXPECT_EQ(ArchiveFileOpen(nullptr, 0, 1, 0), 0);
}

TEST_F(ArchiveFileTest, CurrentDirectoryIsTheProcesssOwn) {
  char before[256];
  EXPECT_EQ(ArchiveGetCurrentDir(before), 0);
  std::string expected = "Z:" + std::filesystem::canonical(folder_.path()).string();
  for (char& c : expected) c = c == '/' ? '\\' : c;
  EXPECT_EQ(std::string(before), expected);

  EXPECT_EQ(ArchiveSetCurrentDir("NO_SUCH_FOLDER"), 0);
  char after[256];
  ArchiveGetCurrentDir(after);
  EXPECT_STREQ(after, before);

  // An archive is no folder that can become current.
  SaveDataArchive(DataItems());
  EXPECT_EQ(ArchiveSetCurrentDir("DATA"), 0);
  ArchiveGetCurrentDir(after);
  EXPECT_STREQ(after, before);

  std::filesystem::create_directory(folder_.path() + "/sub");
  EXPECT_EQ(ArchiveSetCurrentDir("SUB"), 0);  // the case of the letters does not matter
  ArchiveGetCurrentDir(after);
  EXPECT_EQ(std::string(after), expected + "\\sub");
  EXPECT_EQ(ArchiveSetCurrentDir(before), 0);
}

// What tools/pack_archive makes of a folder (UTF-8 names, a subfolder, an empty file) reads
// back byte for byte through the file functions, compressed or stored, under either key.
TEST_F(ArchiveFileTest, APackedFolderReadsBackThroughTheArchive) {
  const std::map<std::string, Bytes> files = {
      {"ぐー.png", Bytes(3000, 7)},
      {"sub/表.wav", Text("a name whose second byte is 5C")},
      {"empty.bin", {}}};
  for (const auto& [name, bytes] : files) WriteLoose("source/" + name, bytes);
  for (const char* options : {"", "--stored --second-key "}) {
    SCOPED_TRACE(options);
    const std::string command = std::string(PACK_ARCHIVE) + " " + options + "source DATA.DXA";
    ASSERT_EQ(std::system((command + " > /dev/null").c_str()), 0);
    for (const auto& [name, bytes] : files) {
      std::string path;
      ASSERT_TRUE(Utf8ToSjis("DATA\\" + name, &path));
      const int handle = ArchiveFileOpen(path.c_str(), 0, 1, 0);
      ASSERT_NE(handle, 0) << name;
      EXPECT_EQ(OpenFileRecordAt(handle & kFileSlotMask)->inArchive, 1);
      Bytes read(bytes.size() + 1);
      EXPECT_EQ(ArchiveFileRead(read.data(), 1, read.size(), handle),
                static_cast<long long>(bytes.size()));
      read.pop_back();
      EXPECT_EQ(read, bytes) << name;
      EXPECT_EQ(ArchiveFileClose(handle), 0);
    }
    ReleaseUnusedArchives();  // the next round writes the file anew
  }
  EXPECT_EQ(Log(), "");
}

// A game folder whose path has no Shift-JIS form, or is too long for the reader's 255-byte
// paths, is shown on a drive of its own: DATA.DXA beside the game stands for DATA there too.
TEST_F(ArchiveFileTest, AGameFolderOfAnyNameAndDepthFindsItsArchive) {
  const struct {
    std::string name;
    std::string shown;  // after the letter: the drive is given to the highest folder that fits
  } folders[] = {
      {"josé", ":\\"},
      {"한국", ":\\"},
      {std::string(200, 'a') + "/" + std::string(60, 'b'), ":\\" + std::string(60, 'b')},
  };
  for (const auto& [name, shown] : folders) {
    const std::string game = folder_.path() + "/" + name;
    std::filesystem::create_directories(game);
    folder_.Save(name + "/DATA.DXA", WriteArchive(DataItems(), {}).bytes);
    ASSERT_EQ(chdir(game.c_str()), 0);
    char current[256];
    std::memset(current, 'x', sizeof current);
    EXPECT_EQ(ArchiveGetCurrentDir(current), 0);
    EXPECT_EQ(current + 1, shown) << name;
    EXPECT_NE(current[0], 'Z') << name;

    const int handle = ArchiveFileOpen("data\\F.bin", 0, 1, 0);
    ASSERT_NE(handle, 0) << name;
    EXPECT_EQ(OpenFileRecordAt(handle & kFileSlotMask)->inArchive, 1);
    Bytes read(file_cases::Content().size());
    EXPECT_EQ(ArchiveFileRead(read.data(), 1, read.size(), handle),
              static_cast<long long>(read.size()));
    EXPECT_EQ(read, file_cases::Content());
    EXPECT_EQ(ArchiveFileClose(handle), 0);
    ReleaseUnusedArchives();
  }
  EXPECT_EQ(Log(), "");
}

}  // namespace
