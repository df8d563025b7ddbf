// The file-function table: the archive reader's functions in slots 1 to 9, their contract on
// archived and plain files alike, the handle form, the stream slots and the memory slots.
#include "kit/file_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/archive_find.h"
#include "archive/archive_table.h"
#include "fixtures.h"
#include "kit/file_table_internal.h"
#include "kit/kit_internal.h"
#include "tools/archive_writer.h"
#include "tests/support/file_function_cases.h"

namespace {

constexpr FileHandle kSlot0 = static_cast<FileHandle>(0xF0000000u);

// Checks that the process-wide table holds the archive reader's functions, then blanks the whole
// table and expects InstallFileFunctions to put them back; the copy taken first is restored at the
// end, because every later test shares this table.
TEST(FileTable, SlotsOneToNineAreTheArchiveReadersAndInstallPutsThemBack) {
  FileFunctionTable* table = GetFileFunctionTable();
  const FileFunctionTable saved = *table;
  EXPECT_EQ(table->open, &ArchiveFileOpen);
  EXPECT_EQ(table->close, &ArchiveFileClose);
  EXPECT_EQ(table->tell, &ArchiveFileTell);
  EXPECT_EQ(table->seek, &ArchiveFileSeek);
  EXPECT_EQ(table->read, &ArchiveFileRead);
  EXPECT_EQ(table->eof, &ArchiveFileEof);
  EXPECT_EQ(table->idle, &ArchiveFileIdle);
  EXPECT_EQ(table->setCurrentDir, &ArchiveSetCurrentDir);
  EXPECT_EQ(table->getCurrentDir, &ArchiveGetCurrentDir);
  EXPECT_EQ(table->findFirst, &ArchiveFindFirst);
  EXPECT_EQ(table->findNext, &ArchiveFindNext);
  EXPECT_EQ(table->findClose, &ArchiveFindClose);

  *table = FileFunctionTable{};
  kit::InstallFileFunctions();
  EXPECT_EQ(table->open, &ArchiveFileOpen);
  EXPECT_EQ(table->getCurrentDir, &ArchiveGetCurrentDir);
  EXPECT_EQ(table->findFirst, &ArchiveFindFirst);
  EXPECT_EQ(table->findClose, &ArchiveFindClose);
  *table = saved;
}

// Slots 10 to 12 list a folder inside the archive that stands for it, and a folder on disk
// where none does; the loose files beside the archive are never listed.
TEST(FileTable, FindSlotsSearchInsideArchivesAndOnDisk) {
  // DATA.DXA stands for the folder DATA, which also holds a loose file on disk; PLAIN has no
  // archive, so its files come from disk.
  FixtureFolder folder;
  folder.Write("DATA.DXA", WriteArchive({{.path = "A.PNG", .data = {1}},
                                         {.path = "B.WAV", .data = {2, 3}},
                                         {.path = "C.PNG", .data = {4, 5, 6}}})
                               .bytes);
  std::filesystem::create_directory(folder.Path("DATA"));
  folder.Write("DATA/LOOSE.PNG", {7});
  std::filesystem::create_directory(folder.Path("PLAIN"));
  folder.Write("PLAIN/D.PNG", {8});
  folder.Write("PLAIN/E.TXT", {9});
  FileFunctionTable* table = GetFileFunctionTable();

  // findFirst returns -1 when nothing matches, giving an empty list; otherwise the first record
  // and each one findNext yields up to its first nonzero result are collected. A second findClose
  // on the same handle must fail with -1.
  auto list = [&](const std::string& pattern) {
    std::vector<std::string> names;
    FindRecord record = {};
    const int find = table->findFirst(folder.KitPath(pattern).c_str(), &record);
    if (find == -1) return names;
    do names.push_back(record.name);
    while (table->findNext(find, &record) == 0);
    EXPECT_EQ(table->findClose(find), 0);
    EXPECT_EQ(table->findClose(find), -1);  // closed once
    return names;
  };
  // Only the archived entries that match come back, A.PNG and C.PNG; B.WAV fails the pattern and
  // LOOSE.PNG is beside the archive, not in it.
  EXPECT_EQ(list("DATA/*.PNG"), (std::vector<std::string>{"A.PNG", "C.PNG"}));
  EXPECT_EQ(list("PLAIN/*.PNG"), (std::vector<std::string>{"D.PNG"}));
  EXPECT_TRUE(list("DATA/LOOSE.PNG").empty());
  // An unknown find handle fails before the null record is used.
  EXPECT_EQ(table->findNext(-1, nullptr), -1);
  // Releases the archives no longer in use, after every find handle above has been closed.
  ReleaseUnusedArchives();
}

// The contract of slots 3 to 7 (file_table.h), case by case, on an archived file (stored and
// compressed entries of DATA.DXA) and on the loose file of the same bytes.
class FileSlotContract : public testing::TestWithParam<file_cases::Case> {};

TEST_P(FileSlotContract, HoldsForBothKindsOfFile) {
  FixtureFolder folder;
  // The same bytes are stored plainly in the archive, compressed in it, and loose in PLAIN, so one
  // case must hold for all three.
  const std::vector<uint8_t> content = file_cases::Content();
  folder.Write("DATA.DXA", WriteArchive({{.path = "F.BIN", .data = content},
                                         {.path = "PACKED.BIN", .data = content, .compress = true}})
                               .bytes);
  std::filesystem::create_directory(folder.Path("PLAIN"));
  folder.Write("PLAIN/F.BIN", content);
  FileFunctionTable* table = GetFileFunctionTable();
  const file_cases::FileOps ops = {table->tell, table->seek, table->read, table->eof, table->idle};
  for (const char* name : {"DATA/F.BIN", "DATA/PACKED.BIN", "PLAIN/F.BIN"}) {
    SCOPED_TRACE(name);
    const FileHandle handle = table->open(folder.KitPath(name).c_str(), 0, 1, 0);
    ASSERT_NE(handle, 0);
    // The third argument is true for the two archived names, which start with 'D'.
    file_cases::RunCase(ops, handle, name[0] == 'D', GetParam());
    EXPECT_EQ(table->close(handle), 0);
  }
  ReleaseUnusedArchives();
}

// One test per case, named by the case's own name, so those names must be valid and unique gtest
// names.
INSTANTIATE_TEST_SUITE_P(FileTable, FileSlotContract, testing::ValuesIn(file_cases::Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A handle is the slot index with 0xF0000000 set, so no slot ever yields 0 and 0 can mean failure.
// The first two opens take slots 0 and 1; after slot 0 closes, the next open takes it again.
TEST(FileTable, HandlesAreSlotWithHighBitsAndZeroOnFailure) {
  FixtureFolder folder;
  folder.Write("a.bin", {1, 2, 3});
  const std::string path = folder.KitPath("a.bin");
  FileFunctionTable* table = GetFileFunctionTable();

  const FileHandle first = table->open(path.c_str(), 0, 1, 0);
  const FileHandle second = table->open(path.c_str(), 0, 1, 0);
  EXPECT_EQ(first, kSlot0);
  EXPECT_EQ(second, static_cast<FileHandle>(0xF0000001u));
  EXPECT_EQ(table->close(first), 0);
  const FileHandle reused = table->open(path.c_str(), 0, 1, 0);
  EXPECT_EQ(reused, kSlot0);  // the lowest free slot
  EXPECT_EQ(table->open(folder.KitPath("missing").c_str(), 0, 1, 0), 0);
  // The remaining handles are closed so later tests start with every slot free.
  EXPECT_EQ(table->close(reused), 0);
  EXPECT_EQ(table->close(second), 0);
}

TEST(FileTable, PlainFilesReadThroughTheTable) {
  FixtureFolder folder;
  folder.Write("a.bin", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  FileFunctionTable* table = GetFileFunctionTable();
  const FileHandle file = table->open(folder.KitPath("a.bin").c_str(), 0, 1, 0);
  ASSERT_NE(file, 0);
  // A seek of 0 from origin 2 lands at the end, so tell gives the file size of 10.
  EXPECT_EQ(table->seek(file, 0, 2), 0);
  EXPECT_EQ(table->tell(file), 10);
  EXPECT_EQ(table->seek(file, 0, 0), 0);
  unsigned char buffer[16] = {};
  // Three 4-byte items need 12 bytes and only 10 exist, so two whole items (8 bytes) are read and
  // 2 is returned. The following 1-item read finds too few bytes, returns 0, and eof then reports
  // -1.
  EXPECT_EQ(table->read(buffer, 4, 3, file), 2);  // whole items only
  EXPECT_EQ(buffer[7], 8);
  EXPECT_EQ(table->read(buffer, 4, 1, file), 0);
  EXPECT_EQ(table->eof(file), -1);
  EXPECT_EQ(table->idle(file), 1);
  EXPECT_EQ(table->close(file), 0);
}

TEST(FileTable, ClosedOrUnknownHandlesAreMinusOne) {
  FileFunctionTable* table = GetFileFunctionTable();
  unsigned char buffer[4];
  // Slot 7 was never opened; -1, 0 and 511 lack the high bits. Every slot must answer -1 for each
  // of them.
  for (FileHandle handle : {kSlot0 + 7, FileHandle{-1}, FileHandle{0}, FileHandle{511}}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(table->close(handle), -1);
    EXPECT_EQ(table->tell(handle), -1);
    EXPECT_EQ(table->seek(handle, 0, 0), -1);
    EXPECT_EQ(table->read(buffer, 1, 1, handle), -1);
    EXPECT_EQ(table->eof(handle), -1);
    EXPECT_EQ(table->idle(handle), -1);
  }
}

// Slots run from 0 to 511, giving handles 0xF0000000 to 0xF00001FF; the 513th open fails with 0.
// Closing slot 100 makes the next open return exactly that handle.
TEST(FileTable, AtMost512FilesAreOpen) {
  FixtureFolder folder;
  const std::string path = folder.Write("a.bin", {1});
  FileFunctionTable* table = GetFileFunctionTable();
  std::vector<FileHandle> open;
  for (int i = 0; i < 512; ++i) {
    open.push_back(table->open(folder.KitPath("a.bin").c_str(), 0, 1, 0));
    ASSERT_EQ(open.back(), static_cast<FileHandle>(0xF0000000u | i));
  }
  EXPECT_EQ(table->open(folder.KitPath("a.bin").c_str(), 0, 1, 0), 0);
  EXPECT_EQ(table->close(open[100]), 0);
  EXPECT_EQ(table->open(folder.KitPath("a.bin").c_str(), 0, 1, 0), open[100]);
  for (FileHandle handle : open) EXPECT_EQ(table->close(handle), 0);
}

// Slots 13 to 18 hand their arguments to slots 3, 4, 5, 6, 7 and 2 and return their results.
struct Recorded {
  std::string slot;
  FileHandle handle = 0;
  long long offset = 0;
  int origin = 0;
  void* buffer = nullptr;
  size_t size = 0;
  size_t count = 0;
};
// Kept at namespace scope because the replacement slots are captureless lambdas, so that they
// convert to plain function pointers, and such lambdas cannot reach locals.
Recorded recorded;

TEST(FileTable, StreamSlotsPassToTheFileSlots) {
  FileFunctionTable* table = GetFileFunctionTable();
  const FileFunctionTable saved = *table;
  // Each replacement returns a value of its own, so the result of each stream slot can be matched
  // to the slot it called. 1234567890123 needs more than 32 bits, so it shows that the stream slot
  // does not narrow the result.
  table->tell = [](FileHandle h) -> long long {
    recorded = {"tell", h};
    return 1234567890123LL;
  };
  table->seek = [](FileHandle h, long long offset, int origin) {
    recorded = {"seek", h, offset, origin};
    return -7;
  };
  table->read = [](void* buffer, size_t size, size_t count, FileHandle h) -> long long {
    recorded = {"read", h, 0, 0, buffer, size, count};
    return 99;
  };
  table->eof = [](FileHandle h) {
    recorded = {"eof", h};
    return -1;
  };
  table->idle = [](FileHandle h) {
    recorded = {"idle", h};
    return 0;
  };
  table->close = [](FileHandle h) {
    recorded = {"close", h};
    return 5;
  };
  const FileHandle h = static_cast<FileHandle>(0xF0000042u);
  char buffer[8];

  EXPECT_EQ(table->streamTell(h), 1234567890123LL);
  EXPECT_EQ(recorded.slot, "tell");
  EXPECT_EQ(recorded.handle, h);
  // A negative offset and origin 2 must reach the seek slot unchanged.
  EXPECT_EQ(table->streamSeek(h, -12, 2), -7);
  EXPECT_EQ(recorded.slot, "seek");
  EXPECT_EQ(recorded.offset, -12);
  EXPECT_EQ(recorded.origin, 2);
  EXPECT_EQ(table->streamRead(buffer, 3, 5, h), 99);
  EXPECT_EQ(recorded.slot, "read");
  EXPECT_EQ(recorded.buffer, buffer);
  EXPECT_EQ(recorded.size, 3u);
  EXPECT_EQ(recorded.count, 5u);
  EXPECT_EQ(table->streamEof(h), -1);
  EXPECT_EQ(recorded.slot, "eof");
  EXPECT_EQ(table->streamIdle(h), 0);
  EXPECT_EQ(recorded.slot, "idle");
  EXPECT_EQ(table->streamClose(h), 5);
  EXPECT_EQ(recorded.slot, "close");
  EXPECT_EQ(recorded.handle, h);
  *table = saved;
}

TEST(FileTable, MemorySlotsServeABlock) {
  const unsigned char block[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  FileFunctionTable* table = GetFileFunctionTable();
  // A memory stream's handle carries the same high bits as a file handle.
  const FileHandle memory = OpenMemoryStream(block, sizeof(block));
  ASSERT_EQ(static_cast<unsigned>(memory) & 0xF0000000u, 0xF0000000u);
  EXPECT_EQ(table->memorySeek(memory, 0, 2), 0);
  EXPECT_EQ(table->memoryTell(memory), 10);
  EXPECT_EQ(table->memorySeek(memory, 4, 0), 0);
  unsigned char out[8] = {};
  // From offset 4, six bytes remain; four 2-byte items are asked for, so three whole items (bytes
  // 4 to 9) are read.
  EXPECT_EQ(table->memoryRead(out, 2, 4, memory), 3);  // whole items of what remains
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[5], 9);
  // Reading exactly to the end does not set eof; only the later read that comes up short makes it
  // -1.
  EXPECT_EQ(table->memoryEof(memory), 0);
  EXPECT_EQ(table->memoryRead(out, 1, 1, memory), 0);
  EXPECT_EQ(table->memoryEof(memory), -1);
  EXPECT_EQ(table->memoryIdle(memory), 1);
  // Targets beyond a long long clamp like any other; another origin is refused.
  EXPECT_EQ(table->memorySeek(memory, LLONG_MAX, 1), 0);
  EXPECT_EQ(table->memoryTell(memory), 10);
  EXPECT_EQ(table->memorySeek(memory, LLONG_MIN, 2), 0);
  EXPECT_EQ(table->memoryTell(memory), 0);
  EXPECT_EQ(table->memorySeek(memory, 3, 3), -1);
  EXPECT_EQ(table->memoryClose(memory), 0);
  // A second close fails, and so does tell on the closed handle.
  EXPECT_EQ(table->memoryClose(memory), -1);
  EXPECT_EQ(table->memoryTell(memory), -1);
}

}  // namespace
