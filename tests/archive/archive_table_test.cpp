#include "archive/archive_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/memory.h"
#include "tests/archive/archive_test_support.h"

namespace {

Bytes SmallArchive() {
  return WriteArchive({{.path = "X.TXT", .data = Text("inside")}}).bytes;
}

// What the table holds, slot by slot, to prove that a failure changed nothing.
struct TableState {
  int count;
  std::vector<std::string> paths;
  std::vector<int> references;
  bool operator==(const TableState&) const = default;
};

TableState Snapshot() {
  TableState state{OpenArchiveCount(), {}, {}};
  for (int slot = 0; slot < kOpenArchiveSlots; ++slot) {
    const OpenArchiveRecord* record = OpenArchiveRecordAt(slot);
    state.paths.push_back(record ? record->path : "");
    state.references.push_back(record ? record->references : -1);
  }
  return state;
}

int References(int slot) {
  const OpenArchiveRecord* record = OpenArchiveRecordAt(slot);
  return record ? record->references : -1;
}

class ArchiveTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReleaseUnusedArchives();
    ASSERT_EQ(OpenArchiveCount(), 0) << "an earlier test left archives in use";
  }
  void TearDown() override {
    for (int slot = 0; slot < kOpenArchiveSlots; ++slot) {
      while (DropArchiveReference(slot) == 0) {
      }
    }
    ReleaseUnusedArchives();
    EXPECT_EQ(OpenArchiveCount(), 0);
  }

  // Archive files a0.dxa, a1.dxa, ... in the folder; their Windows paths.
  std::vector<std::string> SaveArchives(int n) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i)
      paths.push_back(folder_.Save("a" + std::to_string(i) + ".dxa", SmallArchive()));
    return paths;
  }

  TempFolder folder_;
};

TEST_F(ArchiveTableTest, SamePathSharesOneArchive) {
  const std::string path = folder_.Save("a.dxa", SmallArchive());
  const int slot = OpenArchiveInTable(path.c_str(), -1, 0, 0);
  ASSERT_EQ(slot, 0);
  EXPECT_EQ(OpenArchiveInTable(path.c_str(), -1, 0, 0), slot);
  EXPECT_EQ(References(slot), 2);
  EXPECT_EQ(OpenArchiveCount(), 1);
  EXPECT_EQ(ArchiveInSlot(slot)->inMemory, 0) << "mode 0 keeps the archive on disk";
  EXPECT_NE(ArchiveInSlot(slot)->source, nullptr);

  EXPECT_EQ(DropArchiveReference(slot), 0);
  EXPECT_EQ(DropArchiveReference(slot), 0);
  EXPECT_EQ(DropArchiveReference(slot), -1);
  EXPECT_EQ(References(slot), 0);
  EXPECT_EQ(OpenArchiveCount(), 1) << "an idle archive stays listed";
  EXPECT_NE(ArchiveInSlot(slot)->source, nullptr) << "and open";
}

TEST_F(ArchiveTableTest, ModeOneOpensInMemory) {
  const std::string path = folder_.Save("a.dxa", SmallArchive());
  const int slot = OpenArchiveInTable(path.c_str(), -1, 1, 0);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(ArchiveInSlot(slot)->inMemory, 1);
  EXPECT_EQ(ArchiveInSlot(slot)->loading, 0);
}

TEST_F(ArchiveTableTest, LetterCaseMakesAnotherArchive) {
  const std::string lower = folder_.Save("a.dxa", SmallArchive());
  const std::string upper = "Z:" + folder_.path() + "/A.DXA";
  const int first = OpenArchiveInTable(lower.c_str(), -1, 0, 0);
  const int second = OpenArchiveInTable(upper.c_str(), -1, 0, 0);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0) << "the host finds a.dxa under A.DXA";
  EXPECT_NE(first, second);
  EXPECT_EQ(References(first), 1);
  EXPECT_EQ(References(second), 1);
  EXPECT_EQ(OpenArchiveCount(), 2);
}

TEST_F(ArchiveTableTest, SlotChoice) {
  const std::vector<std::string> paths = SaveArchives(9);
  // Each step opens paths[open] (expecting slot) or, with open -1, releases slot `free`.
  struct Step {
    int open;
    int expected;
    int free;
  } steps[] = {
      {0, 0, 0},  {1, 1, 0},  {2, 2, 0},  // slots 0 to 2 occupied
      {3, 3, 0},                          // the next goes on top
      {-1, 0, 1}, {4, 1, 0},              // slot 1 freed: the next takes it
      {5, 4, 0},                          // 0 to 4 occupied
      {-1, 0, 1}, {-1, 0, 3},             // 1 and 3 free below the occupied 4
      {6, 3, 0},  {7, 1, 0},  {8, 5, 0},  // the last hole first, then the earlier, then the top
  };
  for (const Step& step : steps) {
    if (step.open < 0) {
      ASSERT_EQ(DropArchiveReference(step.free), 0);
      ReleaseUnusedArchives();
      ASSERT_EQ(OpenArchiveRecordAt(step.free), nullptr);
      continue;
    }
    EXPECT_EQ(OpenArchiveInTable(paths[step.open].c_str(), -1, 0, 0), step.expected)
        << "opening a" << step.open;
  }
  EXPECT_EQ(OpenArchiveCount(), 6);
}

TEST_F(ArchiveTableTest, HintIsUsedOnlyForItsOwnPath) {
  const std::vector<std::string> paths = SaveArchives(3);
  ASSERT_EQ(OpenArchiveInTable(paths[0].c_str(), -1, 0, 0), 0);
  ASSERT_EQ(OpenArchiveInTable(paths[1].c_str(), -1, 0, 0), 1);

  // The right hint: one more reference in that slot.
  EXPECT_EQ(OpenArchiveInTable(paths[1].c_str(), 1, 0, 0), 1);
  EXPECT_EQ(References(1), 2);
  // A hint naming another path, an empty slot or no slot at all is ignored.
  EXPECT_EQ(OpenArchiveInTable(paths[0].c_str(), 1, 0, 0), 0);
  EXPECT_EQ(References(0), 2);
  EXPECT_EQ(References(1), 2);
  for (int hint : {100, 511, 512, 600, -2, -1000}) {
    EXPECT_EQ(OpenArchiveInTable(paths[0].c_str(), hint, 0, 0), 0) << hint;
  }
  EXPECT_EQ(References(0), 8);
  // A new path with a hint at an empty slot goes where -1 would put it.
  EXPECT_EQ(OpenArchiveInTable(paths[2].c_str(), 300, 0, 0), 2);
  EXPECT_EQ(OpenArchiveRecordAt(300), nullptr);
}

TEST_F(ArchiveTableTest, IdleArchiveRevivesWithoutTheFile) {
  const std::string path = folder_.Save("a.dxa", SmallArchive());
  const int slot = OpenArchiveInTable(path.c_str(), -1, 0, 0);
  ASSERT_GE(slot, 0);
  const ArchiveObject* archive = ArchiveInSlot(slot);
  const void* source = archive->source;
  ASSERT_EQ(DropArchiveReference(slot), 0);

  // With the file gone, only the open archive can answer.
  std::filesystem::remove(folder_.path() + "/a.dxa");
  EXPECT_EQ(OpenArchiveInTable(path.c_str(), -1, 0, 0), slot);
  EXPECT_EQ(References(slot), 1);
  EXPECT_EQ(ArchiveInSlot(slot), archive) << "the record never moves";
  EXPECT_EQ(archive->source, source);

  // Released, it must be opened anew, which now fails...
  ASSERT_EQ(DropArchiveReference(slot), 0);
  ReleaseUnusedArchives();
  EXPECT_EQ(OpenArchiveCount(), 0);
  EXPECT_EQ(OpenArchiveInTable(path.c_str(), -1, 0, 0), -1);
  // ...until the file is back.
  folder_.Save("a.dxa", SmallArchive());
  EXPECT_EQ(OpenArchiveInTable(path.c_str(), -1, 0, 0), 0);
}

TEST_F(ArchiveTableTest, ReleaseKeepsArchivesInUse) {
  const std::vector<std::string> paths = SaveArchives(3);
  for (const std::string& path : paths) ASSERT_GE(OpenArchiveInTable(path.c_str(), -1, 0, 0), 0);
  ASSERT_EQ(DropArchiveReference(1), 0);
  EXPECT_EQ(InitArchiveTable(), 0);
  EXPECT_EQ(OpenArchiveRecordAt(1), nullptr);
  EXPECT_EQ(OpenArchiveCount(), 2);
  ASSERT_EQ(DropArchiveReference(2), 0);
  EXPECT_EQ(EndArchiveTable(), 0);
  EXPECT_EQ(OpenArchiveCount(), 1);
  EXPECT_EQ(References(0), 1);
  EXPECT_NE(ArchiveInSlot(0)->source, nullptr);
}

TEST_F(ArchiveTableTest, DropOnEmptyOrForeignSlotsChangesNothing) {
  const std::string path = folder_.Save("a.dxa", SmallArchive());
  ASSERT_EQ(OpenArchiveInTable(path.c_str(), -1, 0, 0), 0);
  const TableState before = Snapshot();
  for (int slot : {1, 511, 512, -1, 100000}) EXPECT_EQ(DropArchiveReference(slot), -1) << slot;
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(OpenArchiveRecordAt(-1), nullptr);
  EXPECT_EQ(ArchiveInSlot(512), nullptr);
}

TEST_F(ArchiveTableTest, FailedOpensLeaveTheTableAsItWas) {
  const std::vector<std::string> paths = SaveArchives(3);
  for (const std::string& path : paths) ASSERT_GE(OpenArchiveInTable(path.c_str(), -1, 0, 0), 0);
  ASSERT_EQ(DropArchiveReference(1), 0);  // an idle one too
  ASSERT_EQ(DropArchiveReference(0), 0);
  ReleaseUnusedArchives();  // a hole at 0 ...
  ASSERT_EQ(OpenArchiveInTable(paths[1].c_str(), -1, 0, 0), 1);
  ASSERT_EQ(DropArchiveReference(1), 0);  // ... and an idle archive at 1

  WrittenArchive newer = WriteArchive({{.path = "X.TXT", .data = Text("x")}});
  PatchU16(newer.plain, 2, 4);
  const std::string dir = folder_.path();
  folder_.Save("v4.dxa", ScrambleArchive(newer.plain));
  folder_.Save("text.dxa", Text("plain text, no archive at all"));
  folder_.Save("empty.dxa", {});
  std::filesystem::create_directory(dir + "/folder.dxa");

  // The same real archive, its path padded with "./" to 255 and 256 characters.
  std::string padded = "Z:" + dir + "/";
  if ((255 - 6 - padded.size()) % 2 != 0) padded += "/";
  while (padded.size() < 255 - 6) padded += "./";
  padded += "a2.dxa";
  ASSERT_EQ(padded.size(), 255u);
  const std::string tooLong = "Z:" + dir + "/" + padded.substr(2 + dir.size());
  ASSERT_EQ(tooLong.size(), 256u);

  const std::string failing[] = {
      "Z:" + dir + "/missing.dxa",
      "Z:" + dir + "/v4.dxa",
      "Z:" + dir + "/text.dxa",
      "Z:" + dir + "/empty.dxa",
      "Z:" + dir + "/folder.dxa",
      "",
      tooLong,
      tooLong + std::string(300, '/'),
  };
  const TableState before = Snapshot();
  for (const std::string& path : failing) {
    EXPECT_EQ(OpenArchiveInTable(path.c_str(), -1, 0, 0), -1) << path;
    EXPECT_EQ(OpenArchiveInTable(path.c_str(), 1, 1, 0), -1) << path;
    EXPECT_EQ(Snapshot(), before) << path;
  }
  EXPECT_EQ(OpenArchiveInTable(nullptr, -1, 0, 0), -1);
  EXPECT_EQ(Snapshot(), before);

  // 255 characters still fit, and the new archive fills the hole.
  EXPECT_EQ(OpenArchiveInTable(padded.c_str(), -1, 0, 0), 0);
  EXPECT_STREQ(OpenArchiveRecordAt(0)->path, padded.c_str());
}

// 512 spellings of one file: the host finds it whatever the case of the nine letters,
// while the table tells the paths apart byte for byte.
std::string Spelling(const std::string& dir, int variant) {
  std::string name = "abcdefghi";
  for (int i = 0; i < 9; ++i) {
    if (variant & (1 << i)) name[i] = static_cast<char>(name[i] - 'a' + 'A');
  }
  return "Z:" + dir + "/" + name + (variant >= 512 ? ".DXA" : ".dxa");
}

TEST_F(ArchiveTableTest, FullTable) {
  folder_.Save("abcdefghi.dxa", SmallArchive());
  const std::string& dir = folder_.path();
  // In memory, so that 512 archives hold no file (and no reader thread) open.
  for (int i = 0; i < kOpenArchiveSlots; ++i)
    ASSERT_EQ(OpenArchiveInTable(Spelling(dir, i).c_str(), -1, 1, 0), i);
  EXPECT_EQ(OpenArchiveCount(), kOpenArchiveSlots);

  // Every archive in use: a new path fails and nothing changes.
  const TableState full = Snapshot();
  EXPECT_EQ(OpenArchiveInTable(Spelling(dir, 512).c_str(), -1, 1, 0), -1);
  EXPECT_EQ(Snapshot(), full);

  // A held path still succeeds, releasing nothing, also when idle.
  ASSERT_EQ(DropArchiveReference(300), 0);
  ASSERT_EQ(DropArchiveReference(7), 0);
  const void* idle = ArchiveInSlot(300)->source;
  EXPECT_EQ(OpenArchiveInTable(Spelling(dir, 300).c_str(), -1, 1, 0), 300);
  EXPECT_EQ(ArchiveInSlot(300)->source, idle);
  EXPECT_EQ(OpenArchiveInTable(Spelling(dir, 5).c_str(), -1, 1, 0), 5);
  EXPECT_EQ(References(5), 2);
  EXPECT_EQ(OpenArchiveCount(), kOpenArchiveSlots);

  // With idle archives, a new path releases every one of them and takes the lowest.
  ASSERT_EQ(DropArchiveReference(300), 0);
  ASSERT_EQ(DropArchiveReference(511), 0);
  const long long blocks = KitLiveBlocks();
  EXPECT_EQ(OpenArchiveInTable(Spelling(dir, 512).c_str(), -1, 1, 0), 7);
  EXPECT_EQ(OpenArchiveCount(), kOpenArchiveSlots - 2);
  EXPECT_EQ(OpenArchiveRecordAt(300), nullptr);
  EXPECT_EQ(OpenArchiveRecordAt(511), nullptr);
  EXPECT_LT(KitLiveBlocks(), blocks) << "the released archives gave their memory back";
  // The next new path takes the last hole below the highest occupied slot.
  EXPECT_EQ(OpenArchiveInTable(Spelling(dir, 513).c_str(), -1, 1, 0), 300);
}

TEST_F(ArchiveTableTest, EveryAllocationFailureLeavesNothingBehind) {
  const std::vector<std::string> paths = SaveArchives(2);
  ASSERT_EQ(OpenArchiveInTable(paths[0].c_str(), -1, 0, 0), 0);
  for (int mode : {0, 1}) {
    int failures = 0;
    for (int n = 1;; ++n) {
      const TableState before = Snapshot();
      const long long blocks = KitLiveBlocks();
      KitFailAllocation(n);
      const int slot = OpenArchiveInTable(paths[1].c_str(), -1, mode, 0);
      KitFailAllocation(0);
      if (slot >= 0) {
        EXPECT_EQ(slot, 1);
        break;
      }
      ++failures;
      EXPECT_EQ(Snapshot(), before) << "allocation " << n;
      EXPECT_EQ(KitLiveBlocks(), blocks) << "allocation " << n;
      ASSERT_LT(n, 100);
    }
    // The directory block (and the image in memory) and then the record.
    EXPECT_GE(failures, mode == 1 ? 3 : 2);
    ASSERT_EQ(DropArchiveReference(1), 0);
    ReleaseUnusedArchives();
  }
}

}  // namespace
