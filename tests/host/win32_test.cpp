#include "host/win32.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/host/temp_folder.h"

namespace {

std::string LinuxCurrentDirectory() {
  char* cwd = getcwd(nullptr, 0);
  std::string result = cwd;
  free(cwd);
  return result;
}

}  // namespace

TEST(GetCurrentDirectoryA, ReadsDriveZWithWindowsResults) {
  TempFolder folder;
  const std::string expected = folder.WindowsPath();
  const unsigned length = static_cast<unsigned>(expected.size());
  char buffer[512];

  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(GetCurrentDirectoryA(sizeof buffer, buffer), length);
  EXPECT_EQ(std::string(buffer), expected);

  EXPECT_EQ(GetCurrentDirectoryA(length + 1, buffer), length);  // just fits with the NUL
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(GetCurrentDirectoryA(length, buffer), length + 1);  // too small: size needed
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), length + 1);
}

TEST(SetCurrentDirectoryA, MovesOnlyToFoldersThatExist) {
  TempFolder folder;
  folder.MakeFolder("日本語/Sub");
  folder.WriteFile("file.txt", "x");
  struct Case {
    const char* path;
    bool succeeds;
    std::string after;  // the Linux current directory afterwards, relative to the folder
  } cases[] = {
      {"\x93\xfa\x96\x7b\x8c\xea", true, "/日本語"},
      {"\x93\xfa\x96\x7b\x8c\xea\\SUB", true, "/日本語/Sub"},
      {"\x93\xfa\x96\x7b\x8c\xea\\sub\\..\\..", true, ""},
      {"missing", false, ""},
      {"file.txt", false, ""},
      {"C:\\", false, ""},
      {"\\\\server\\share", false, ""},
      {"\x81\x20", false, ""},
      {nullptr, false, ""},
      {"Z:\\", true, "/"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    EXPECT_EQ(SetCurrentDirectoryA(c.path) != 0, c.succeeds) << (c.path ? c.path : "(null)");
    EXPECT_EQ(LinuxCurrentDirectory(), c.after == "/" ? "/" : folder.path() + c.after);
  }
}

TEST(GetCurrentDirectoryA, ReadsAJapaneseFolderInShiftJis) {
  TempFolder folder;
  folder.MakeFolder("表");
  ASSERT_NE(SetCurrentDirectoryA("\x95\x5c"), 0);
  char buffer[512];
  unsigned length = GetCurrentDirectoryA(sizeof buffer, buffer);
  EXPECT_EQ(std::string(buffer, length), folder.WindowsPath() + "\\\x95\x5c");
}

TEST(lstrlenA, CountsBytes) {
  EXPECT_EQ(lstrlenA("\x95\x5c"
                     "abc"),
            5);
  EXPECT_EQ(lstrlenA(""), 0);
  EXPECT_EQ(lstrlenA(nullptr), 0);
}
