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

// Moving about from a folder shown as a drive of its own: subfolders stay on that drive,
// ".." stops at its root, and a subfolder that cannot be shown there gets the next letter.
TEST(SetCurrentDirectoryA, MovesAboutDrivesOfTheirOwn) {
  TempFolder folder;
  const std::string longName(200, 'b');
  folder.MakeFolder("josé/Sub/ñ");
  folder.MakeFolder("josé/" + longName);
  // The letters that the folders get when the game starts in them: L, M, N.
  std::string letters;
  for (const std::string& name :
       {std::string("/josé"), std::string("/josé/Sub/ñ"), "/josé/" + longName}) {
    ASSERT_EQ(chdir((folder.path() + name).c_str()), 0);
    char buffer[260];
    ASSERT_EQ(GetCurrentDirectoryA(sizeof buffer, buffer), 3u) << name;
    EXPECT_STREQ(buffer + 1, ":\\");
    EXPECT_EQ(letters.find(buffer[0]), std::string::npos) << "a letter of its own";
    letters += buffer[0];
  }
  auto expand = [&](std::string text) {
    for (size_t at; (at = text.find('<')) != std::string::npos;) {
      text.replace(at, 3, 1, letters[std::string("LMN").find(text[at + 1])]);
    }
    return text;
  };

  ASSERT_EQ(chdir((folder.path() + "/josé").c_str()), 0);
  struct Case {
    std::string path;
    bool succeeds;
    std::string shown;  // GetCurrentDirectoryA afterwards
    std::string after;  // the Linux current directory afterwards, relative to the folder
  } cases[] = {
      {"SUB", true, "<L>:\\Sub", "/josé/Sub"},
      {"..", true, "<L>:\\", "/josé"},
      {"..", true, "<L>:\\", "/josé"},  // never above the drive's root
      {"\\sub\\..\\..\\SUB", true, "<L>:\\Sub", "/josé/Sub"},
      {"<L>:\\Sub\\missing", false, "<L>:\\Sub", "/josé/Sub"},
      {"<M>:\\", true, "<M>:\\", "/josé/Sub/ñ"},
      {"..\\..", true, "<M>:\\", "/josé/Sub/ñ"},
      {"<L>:SUB", true, "<L>:\\Sub", "/josé/Sub"},  // another drive's root: not the current one
      {"<L>:..\\" + longName, true, "<N>:\\", "/josé/" + longName},
      {folder.WindowsPath(), true, folder.WindowsPath(), ""},
      {"<L>:\\", true, "<L>:\\", "/josé"},
      {"<L>:/sub/..", true, "<L>:\\", "/josé"},
      {"Z:\\", true, "Z:\\", "/"},
  };
  for (const Case& c : cases) {
    const std::string path = expand(c.path);
    EXPECT_EQ(SetCurrentDirectoryA(path.c_str()) != 0, c.succeeds) << path;
    char buffer[260];
    ASSERT_NE(GetCurrentDirectoryA(sizeof buffer, buffer), 0u) << path;
    EXPECT_EQ(std::string(buffer), expand(c.shown)) << path;
    EXPECT_EQ(LinuxCurrentDirectory(), c.after == "/" ? "/" : folder.path() + c.after) << path;
  }
}

TEST(lstrlenA, CountsBytes) {
  EXPECT_EQ(lstrlenA("\x95\x5c"
                     "abc"),
            5);
  EXPECT_EQ(lstrlenA(""), 0);
  EXPECT_EQ(lstrlenA(nullptr), 0);
}
