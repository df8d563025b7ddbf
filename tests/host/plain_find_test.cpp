/*
 * Exercises the directory search functions: PlainFindFirst opens a search and reports its first
 * match, PlainFindNext reports each later one, and PlainFindClose ends it. Patterns are
 * Windows-style: a folder part with backslashes or slashes, a drive letter, and '*' and '?'
 * wildcards that match case-insensitively. Names come back in Shift-JIS. Files whose names have no
 * exact Shift-JIS form are left out of the listings, and so is a name holding a backslash. Each
 * test builds its tree in a TempFolder and then compares whole ordered lists of names.
 */
#include "host/plain_find.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/win32.h"
#include "tests/host/temp_folder.h"
#include "tests/host/time_zone.h"

namespace {

// Every name that a search yields, in order; empty when the first call fails.
std::vector<std::string> Names(const std::string& path) {
  // Collects names only until PlainFindNext stops returning 0. The handle is closed only when the
  // first call succeeded.
  std::vector<std::string> names;
  FindRecord record;
  int handle = PlainFindFirst(path.c_str(), &record);
  if (handle == -1) return names;
  do {
    names.push_back(record.name);
  } while (PlainFindNext(handle, &record) == 0);
  EXPECT_EQ(PlainFindClose(handle), 0);
  return names;
}

class PlainFindTest : public ::testing::Test {
 protected:
  // The Ü, a¥ and backslash names never appear in any expected list below, so the search must skip
  // them rather than report a changed name.
  void SetUp() override {
    folder_.WriteFile("a.png", "aaaa");
    folder_.WriteFile("B.PNG", "bb");
    folder_.WriteFile("c.txt", "c");
    folder_.WriteFile("noext", "");
    folder_.WriteFile("日本語.png", "");
    folder_.WriteFile("Ü.png", "");            // no Shift-JIS form
    folder_.WriteFile("a\xc2\xa5.png", "");    // only a lossy one
    folder_.WriteFile("back\\slash.png", "");  // would read as a folder and a name
    folder_.WriteFile("sub/x.png", "");
    folder_.WriteFile("sub/表/y.png", "");
  }
  TempFolder folder_;
};

// The bytes that listings report for the file written as 日本語.png in SetUp.
const std::string kNihongo = "\x93\xfa\x96\x7b\x8c\xea.png";

}  // namespace

TEST_F(PlainFindTest, ListsMatchesWithDotsFirst) {
  // The dots come only where the pattern matches them. "*.*" needs a dot in the name, so it drops
  // noext and sub, and "?" must cover a whole double-byte character. A trailing separator, another
  // drive, a missing folder or bytes with no Shift-JIS form all give an empty list.
  struct Case {
    std::string path;
    std::vector<std::string> names;
  } cases[] = {
      {"*", {".", "..", "a.png", "B.PNG", "c.txt", "noext", "sub", kNihongo}},
      {"*.png", {"a.png", "B.PNG", kNihongo}},
      {"*.PNG", {"a.png", "B.PNG", kNihongo}},
      {"?.pNg", {"a.png", "B.PNG"}},
      {"*.*", {".", "..", "a.png", "B.PNG", "c.txt", kNihongo}},
      {"\x93\xfa?.png", {}},  // '?' takes a double-byte character whole
      {"\x93\xfa??.png", {kNihongo}},
      {"\x93\xfa*", {kNihongo}},
      {"*t", {"c.txt", "noext"}},
      {"n*t", {"noext"}},
      {"SUB\\*", {".", "..", "x.png", "\x95\x5c"}},
      {"sub/\x95\x5c\\*.png", {"y.png"}},
      {"Z:*.txt", {"c.txt"}},
      {folder_.WindowsPath() + "\\*.txt", {"c.txt"}},
      {"..\\" + folder_.path().substr(folder_.path().rfind('/') + 1) + "\\c.*", {"c.txt"}},
      {"missing*", {}},
      {"nofolder\\*", {}},
      {"sub\\", {}},
      {"C:\\*", {}},
      {"\x81\x20\\*", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(c.path), c.names) << c.path;
}

// The drive root yields no "." or ".." entries. Asking for them by name, or climbing above the
// root, finds nothing.
TEST_F(PlainFindTest, RootHasNoDots) {
  std::vector<std::string> names = Names("Z:\\*");
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
  }
  EXPECT_EQ(Names("\\."), std::vector<std::string>{});
  EXPECT_EQ(Names("Z:\\.."), std::vector<std::string>{});
}

// A folder shown as a drive of its own is that drive's root: no dots there, dots below it.
TEST_F(PlainFindTest, ListsOnADriveOfItsOwn) {
  folder_.WriteFile("josé/a.png", "");
  folder_.WriteFile("josé/Sub/x.png", "");
  // GetCurrentDirectoryA returns 3, the length of a bare "X:\" form, so this folder is shown as a
  // drive's root. shown[0] is that drive's letter.
  ASSERT_EQ(chdir((folder_.path() + "/josé").c_str()), 0);
  char shown[260];
  ASSERT_EQ(GetCurrentDirectoryA(sizeof shown, shown), 3u);
  const std::string drive{shown[0], ':'};
  struct Case {
    std::string path;
    std::vector<std::string> names;
  } cases[] = {
      {"*", {"a.png", "Sub"}},
      {drive + "\\*", {"a.png", "Sub"}},
      {drive + "*.PNG", {"a.png"}},
      {"\\..\\*.png", {"a.png"}},
      {"sub\\*", {".", "..", "x.png"}},
      {drive + "\\Sub\\..\\..\\sub\\*.png", {"x.png"}},
      {folder_.WindowsPath() + "\\*.png", {"a.png", "B.PNG", kNihongo}},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(c.path), c.names) << c.path;
}

TEST_F(PlainFindTest, FillsTheRecord) {
  // With the zone set to UTC0, local time equals UTC, so the broken-down lastWritten must read
  // back the exact seconds that utimensat stored. The creation time is not set, so it is only
  // checked loosely.
  TimeZone zone("UTC0");
  // 2020-05-06 07:08:09 UTC
  struct timespec times[2] = {{1588748889, 0}, {1588748889, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "a.png", times, 0), 0);

  FindRecord record;
  int handle = PlainFindFirst("A.PNG", &record);
  ASSERT_NE(handle, -1);
  EXPECT_STREQ(record.name, "a.png");
  EXPECT_EQ(record.isFolder, 0);
  EXPECT_EQ(record.sizeLow, 4u);
  EXPECT_EQ(record.sizeHigh, 0u);
  EXPECT_EQ(record.lastWritten.year, 2020);
  EXPECT_EQ(record.lastWritten.month, 5);
  EXPECT_EQ(record.lastWritten.day, 6);
  EXPECT_EQ(record.lastWritten.hour, 7);
  EXPECT_EQ(record.lastWritten.minute, 8);
  EXPECT_EQ(record.lastWritten.second, 9);
  EXPECT_GE(record.created.year, 1970);
  PlainFindClose(handle);

  // A match on a folder sets isFolder, and its size fields read as 0.
  handle = PlainFindFirst("s?b", &record);
  ASSERT_NE(handle, -1);
  EXPECT_STREQ(record.name, "sub");
  EXPECT_EQ(record.isFolder, 1);
  EXPECT_EQ(record.sizeLow, 0u);
  PlainFindClose(handle);
}

TEST_F(PlainFindTest, AdvancesWithoutARecordAndStopsAtTheEnd) {
  // A null record still moves the search on without filling anything.
  int handle = PlainFindFirst("*.png", nullptr);  // passes over a.png
  ASSERT_NE(handle, -1);
  FindRecord record;
  ASSERT_EQ(PlainFindNext(handle, nullptr), 0);  // passes over B.PNG
  ASSERT_EQ(PlainFindNext(handle, &record), 0);
  EXPECT_EQ(std::string(record.name), kNihongo);
  record.name[0] = '#';
  // Once the search is used up, every later call returns -1 and leaves the record as it was.
  EXPECT_EQ(PlainFindNext(handle, &record), -1);
  EXPECT_EQ(PlainFindNext(handle, &record), -1);
  EXPECT_EQ(record.name[0], '#');  // untouched
  EXPECT_EQ(PlainFindClose(handle), 0);
}

// Two searches keep their own positions. A handle stops working once it is closed, and handles
// that were never issued, as well as a null pattern, are refused with -1.
TEST_F(PlainFindTest, SearchesAreIndependentAndHandlesAreChecked) {
  FindRecord first, second;
  int a = PlainFindFirst("*.png", &first);
  int b = PlainFindFirst("*.txt", &second);
  ASSERT_NE(a, -1);
  ASSERT_NE(b, -1);
  EXPECT_NE(a, b);
  EXPECT_STREQ(first.name, "a.png");
  EXPECT_STREQ(second.name, "c.txt");
  EXPECT_EQ(PlainFindNext(b, &second), -1);
  ASSERT_EQ(PlainFindNext(a, &first), 0);
  EXPECT_STREQ(first.name, "B.PNG");
  EXPECT_EQ(PlainFindClose(a), 0);
  EXPECT_EQ(PlainFindClose(a), -1);
  EXPECT_EQ(PlainFindNext(a, &first), -1);
  EXPECT_EQ(PlainFindClose(b), 0);
  EXPECT_EQ(PlainFindClose(-1), -1);
  EXPECT_EQ(PlainFindClose(1 << 20), -1);
  EXPECT_EQ(PlainFindFirst(nullptr, &first), -1);
}
