#include "host/win32.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/path_map.h"
#include "tests/host/temp_folder.h"
#include "tests/support/in_child.h"

namespace {

std::string LinuxCurrentDirectory() {
  char* cwd = getcwd(nullptr, 0);
  std::string result = cwd;
  free(cwd);
  return result;
}

std::string CurrentDirectory() {
  char buffer[260];
  return GetCurrentDirectoryA(sizeof buffer, buffer) == 0 ? "" : buffer;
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

// From below a folder that got a letter, ".." climbs to the parent as it would on Z:, up to the
// letter's folder: the highest one that leaves the form short enough and has no name above it
// that Shift-JIS cannot write. A folder that fits on Z: is shown there.
TEST(SetCurrentDirectoryA, DotDotFromBelowALetteredFolderReachesTheParent) {
  TempFolder folder;
  const std::string p(100, 'p'), q(100, 'q'), a(90, 'a'), b(90, 'b');
  struct Step {
    std::string shown;  // '%' the letter, '@' the temporary folder's Z: form
    std::string after;  // the Linux current directory, relative to the temporary folder
  };
  struct Case {
    std::vector<Step> steps;  // where the process starts, then after each ".."
  } cases[] = {
      {{{"%:\\game\\bin", "/\xf0\x9f\x8e\xae/game/bin"},
        {"%:\\game", "/\xf0\x9f\x8e\xae/game"},
        {"%:\\", "/\xf0\x9f\x8e\xae"},
        {"%:\\", "/\xf0\x9f\x8e\xae"}}},
      // 229 bytes on Z:.
      {{{"%:\\" + q + "\\bin", "/" + p + "/" + q + "/bin"},
        {"%:\\" + q, "/" + p + "/" + q},
        {"@\\" + p, "/" + p},
        {"@", ""}}},
      // 209 bytes on Z:; the letter goes to the temporary folder.
      {{{"%:\\" + a + "\\" + b + "\\bin", "/" + a + "/" + b + "/bin"},
        {"%:\\" + a + "\\" + b, "/" + a + "/" + b},
        {"@\\" + a, "/" + a}}},
  };
  for (const Case& c : cases) {
    const std::string start = folder.path() + c.steps[0].after;
    SCOPED_TRACE(start.substr(0, 40));
    folder.MakeFolder(c.steps[0].after.substr(1));
    ASSERT_EQ(chdir(start.c_str()), 0);
    const char letter = CurrentDirectory()[0];
    EXPECT_NE(letter, 'Z');
    for (size_t step = 0; step < c.steps.size(); ++step) {
      if (step > 0) {
        EXPECT_NE(SetCurrentDirectoryA(".."), 0) << step;
      }
      std::string shown = c.steps[step].shown;
      if (shown[0] == '%') shown[0] = letter;
      if (shown[0] == '@') shown.replace(0, 1, folder.WindowsPath());
      EXPECT_EQ(CurrentDirectory(), shown) << step;
      EXPECT_EQ(LinuxCurrentDirectory(), folder.path() + c.steps[step].after) << step;
    }
  }
}

// Once given, a letter stands for its folder for the rest of the run, even while the folder is
// gone: what the reader opened or remembered under that letter stays right, and the folder the
// kit started in is where it returns to.
TEST(SetCurrentDirectoryA, ALetterStaysWithItsFolder) {
  TempFolder folder;
  folder.MakeFolder("josé");
  folder.MakeFolder("한국");
  ASSERT_EQ(chdir((folder.path() + "/josé").c_str()), 0);
  const std::string first = CurrentDirectory();
  ASSERT_EQ(first.size(), 3u);
  std::filesystem::rename(folder.path() + "/josé", folder.path() + "/moved");
  ASSERT_EQ(chdir((folder.path() + "/한국").c_str()), 0);
  const std::string second = CurrentDirectory();
  ASSERT_EQ(second.size(), 3u);
  EXPECT_NE(second, first);
  std::string mapped;
  bool missing = false;
  ASSERT_TRUE(MapWindowsPath(first.c_str(), &mapped, &missing));
  EXPECT_EQ(mapped, folder.path() + "/josé");
  EXPECT_TRUE(missing);
  EXPECT_EQ(SetCurrentDirectoryA(first.c_str()), 0);
  EXPECT_EQ(LinuxCurrentDirectory(), folder.path() + "/한국");
  std::filesystem::rename(folder.path() + "/moved", folder.path() + "/josé");
  EXPECT_NE(SetCurrentDirectoryA(first.c_str()), 0);
  EXPECT_EQ(LinuxCurrentDirectory(), folder.path() + "/josé");
  EXPECT_EQ(CurrentDirectory(), first);
}

// With every letter given, a folder that no drive can show is no current directory: moving there
// is refused, and where the process went by itself, no path starts from it.
TEST(SetCurrentDirectoryA, AFolderThatNoLetterIsLeftForIsRefused) {
  RunInChild([] {
    TempFolder folder;
    const std::string tooLong = std::string(100, 'p') + "\\" + std::string(100, 'q');
    folder.MakeFolder(std::string(100, 'p') + "/" + std::string(100, 'q'));
    // Folders that need a letter each, entered until one finds none left.
    std::string shown;      // the last one that got a letter
    std::string shownPath;  // and its Linux path
    std::string unshown;
    int given = 0;
    for (int i = 0; i < 30 && unshown.empty(); ++i) {
      const std::string name = folder.path() + "/é" + std::to_string(i);
      std::filesystem::create_directory(name);
      ASSERT_EQ(chdir(name.c_str()), 0);
      const std::string current = CurrentDirectory();
      if (current.empty()) {
        unshown = name;
      } else {
        shown = current;
        shownPath = name;
        ++given;
      }
    }
    ASSERT_FALSE(unshown.empty());
    EXPECT_LE(given, 22);
    ASSERT_EQ(shown.size(), 3u);
    const std::string drive{shown[0], ':'};
    for (const std::string& path : {std::string("DATA\\X.TXT"), std::string("."),
                                    std::string("\\tmp"), std::string("Z:DATA"), drive + "DATA"}) {
      std::string mapped;
      EXPECT_FALSE(MapWindowsPath(path.c_str(), &mapped)) << path << " gave " << mapped;
    }
    EXPECT_EQ(SetCurrentDirectoryA("DATA"), 0);
    EXPECT_EQ(LinuxCurrentDirectory(), unshown);
    std::string mapped;
    EXPECT_TRUE(MapWindowsPath("Z:\\tmp", &mapped));  // a whole path needs no current directory
    EXPECT_EQ(mapped, "/tmp");

    ASSERT_EQ(chdir(shownPath.c_str()), 0);
    EXPECT_EQ(SetCurrentDirectoryA((folder.WindowsPath() + "\\" + tooLong).c_str()), 0);
    EXPECT_EQ(LinuxCurrentDirectory(), shownPath);
    EXPECT_EQ(CurrentDirectory(), shown);
    EXPECT_NE(SetCurrentDirectoryA(folder.WindowsPath().c_str()), 0);  // Z: has room still
    EXPECT_EQ(CurrentDirectory(), folder.WindowsPath());
  });
}

TEST(lstrlenA, CountsBytes) {
  EXPECT_EQ(lstrlenA("\x95\x5c"
                     "abc"),
            5);
  EXPECT_EQ(lstrlenA(""), 0);
  EXPECT_EQ(lstrlenA(nullptr), 0);
}
