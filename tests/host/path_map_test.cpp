#include "host/path_map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "tests/host/temp_folder.h"

namespace {

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

class PathMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.WriteFile("data.dxa", "x");
    folder_.WriteFile("Sub/Inner/file.txt", "x");
    folder_.WriteFile("日本語/ぐー.png", "x");
    folder_.WriteFile("表/ソ.txt", "x");
  }
  TempFolder folder_;
};

}  // namespace

TEST_F(PathMapTest, MapsPathsThatNameSomething) {
  const std::string t = folder_.path();
  struct Case {
    std::string windows;
    std::string linux_path;
  } cases[] = {
      {"data.dxa", t + "/data.dxa"},
      {"Z:data.dxa", t + "/data.dxa"},
      {"z:DATA.DXA", t + "/data.dxa"},
      {"Z:", t},
      {"Z:\\", "/"},
      {"\\", "/"},
      {"z:/", "/"},
      {Upper(folder_.WindowsPath()) + "\\DATA.DXA", t + "/data.dxa"},
      {folder_.WindowsPath() + "\\sub\\INNER\\File.Txt", t + "/Sub/Inner/file.txt"},
      {"sub/Inner\\file.txt", t + "/Sub/Inner/file.txt"},
      {"Sub\\.\\Inner\\..\\..\\data.dxa", t + "/data.dxa"},
      {"Sub\\\\Inner\\", t + "/Sub/Inner"},
      {"Z:\\..\\..\\", "/"},
      {"\x93\xfa\x96\x7b\x8c\xea\\\x82\xae\x81\x5b.PNG", t + "/日本語/ぐー.png"},
      {"\x95\x5c\\\x83\x5c.TXT", t + "/表/ソ.txt"},
      // Missing components stay as written, so a new file can be named.
      {"Sub\\New.txt", t + "/Sub/New.txt"},
      {"missing\\Name.txt", t + "/missing/Name.txt"},
  };
  for (const Case& c : cases) {
    std::string mapped;
    EXPECT_TRUE(MapWindowsPath(c.windows.c_str(), &mapped)) << c.windows;
    EXPECT_EQ(mapped, c.linux_path) << c.windows;
  }
}

TEST_F(PathMapTest, RefusesWhatNamesNothingOnLinux) {
  const char* cases[] = {
      "C:\\data.dxa",
      "c:data.dxa",
      "\\\\server\\share\\data.dxa",
      "//server/share",
      "\\/server",
      "\x81\x20.dxa",
      "abc\x80",
      "Sub\\\x82",
      "1:data.dxa",
      "",
      nullptr,
  };
  for (const char* path : cases) {
    std::string mapped = "untouched";
    EXPECT_FALSE(MapWindowsPath(path, &mapped)) << (path ? path : "(null)");
    EXPECT_EQ(mapped, "untouched");
  }
}

TEST_F(PathMapTest, TwoNamesDifferingInCaseResolveTheSameWayEveryTime) {
  folder_.WriteFile("Case/readme", "a");
  folder_.WriteFile("Case/README", "b");
  folder_.WriteFile("Case/ReadMe", "c");
  std::string mapped;
  ASSERT_TRUE(MapWindowsPath("case\\rEADME", &mapped));
  EXPECT_EQ(mapped, folder_.path() + "/Case/README");  // the smallest of the matches
  ASSERT_TRUE(MapWindowsPath("case\\ReadMe", &mapped));
  EXPECT_EQ(mapped, folder_.path() + "/Case/ReadMe");  // an exact name wins
}

// The reader upper-cases its full paths. The folder the process is in, and those above it, are
// reached as they are, however the path writes them: never a twin beside one whose name differs
// in case only, be it smaller or, as someone else may make it in a shared folder, an exact match.
TEST_F(PathMapTest, TheCurrentDirectoryIsReachedThroughItsOwnNames) {
  const std::string emoji = "\xf0\x9f\x98\x80";  // a folder shown on a letter of its own
  for (const std::string& name :
       {std::string("tw/game"), std::string("tw/Game"), std::string("hC/game"),
        std::string("HC/GAME"), emoji + "/game", emoji + "/GAME"}) {
    folder_.WriteFile(name + "/DATA.DXA", name);
  }
  for (const std::string& current :
       {std::string("tw/game"), std::string("tw/Game"), std::string("hC/game"), emoji + "/game"}) {
    SCOPED_TRACE(current);
    ASSERT_EQ(chdir((folder_.path() + "/" + current).c_str()), 0);
    std::string shown;
    ASSERT_TRUE(CurrentDirectoryToWindows(&shown));
    for (const std::string& path : {Upper(shown) + "\\DATA.DXA", Upper(shown) + "\\data.dxa",
                                    std::string("DATA.DXA"), std::string("..\\GAME\\DATA.DXA")}) {
      std::string mapped;
      bool missing = true;
      ASSERT_TRUE(MapWindowsPath(path.c_str(), &mapped, &missing)) << path;
      EXPECT_EQ(mapped, folder_.path() + "/" + current + "/DATA.DXA") << path;
      EXPECT_FALSE(missing) << path;
    }
  }
}

// A folder whose Linux path has no Shift-JIS form, or whose Z: form is too long for the
// reader's paths below it, is shown on a letter of its own, the next free one downwards, given
// to the highest folder above it that leaves its form short enough and that no name without a
// Shift-JIS form lies below; every way of naming a place from there lands below that folder.
TEST_F(PathMapTest, FoldersWithoutAFittingZFormGetADriveOfTheirOwn) {
  const std::string t = folder_.path();
  const std::string temp = t.substr(t.rfind('/') + 1);  // host_test_...
  // The longest name that keeps the folder's Z: form within kLongestWindowsFolder bytes.
  const size_t fits = kLongestWindowsFolder - folder_.WindowsPath().size() - 1;
  struct Case {
    std::string name;  // the folder under the temporary one
    bool ownDrive;
    std::string shown;  // its form on its letter, after "X:"
  } cases[] = {
      {"日本語", false, ""},
      {"josé", true, "\\"},
      {"한국", true, "\\"},
      {"naïve", true, "\\"},
      {"\xf0\x9f\x98\x80", true, "\\"},  // an emoji
      {std::string(fits, 'f'), false, ""},
      // One byte too long for Z:: the letter goes to /tmp.
      {std::string(fits + 1, 'l'), true, "\\" + temp + "\\" + std::string(fits + 1, 'l')},
      // A 300-byte path: to the first folder whose own form fits.
      {std::string(150, 'x') + "/" + std::string(150, 'y'), true, "\\" + std::string(150, 'y')},
      // A 229-byte path: its grandparent's form would not fit.
      {std::string(100, 'p') + "/" + std::string(100, 'q') + "/bin", true,
       "\\" + std::string(100, 'q') + "\\bin"},
      // Below a name that Shift-JIS cannot write: to that name's folder, and no higher.
      {"\xf0\x9f\x8e\xae/game/bin", true, "\\game\\bin"},
  };
  char lastLetter = 'Z';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    const std::string folder = t + "/" + c.name;
    folder_.WriteFile(c.name + "/data.dxa", "x");
    ASSERT_EQ(chdir(folder.c_str()), 0);
    std::string shown;
    ASSERT_TRUE(CurrentDirectoryToWindows(&shown));
    MappedPath mapped;
    ASSERT_TRUE(MapWindowsPath(shown.c_str(), &mapped));
    EXPECT_EQ(mapped.linuxPath, folder);
    EXPECT_FALSE(mapped.missing);
    EXPECT_EQ(mapped.driveRoot, c.shown == "\\");
    if (!c.ownDrive) {
      EXPECT_EQ(shown.substr(0, 3), "Z:\\");
      EXPECT_LE(shown.size(), kLongestWindowsFolder);
      continue;
    }
    const char letter = shown[0];
    EXPECT_EQ(shown.substr(1), ":" + c.shown);
    EXPECT_LE(shown.size(), kLongestWindowsFolder);
    EXPECT_LT(letter, lastLetter);  // a new letter each, downwards from Y:
    EXPECT_GE(letter, 'D');
    lastLetter = letter;
    EXPECT_EQ(mapped.drive, letter);
    // The drive's folder, and the names shown below it, each followed by a separator.
    const size_t below = std::count(c.shown.begin(), c.shown.end(), '\\') - (c.shown == "\\");
    std::string top = folder;
    for (size_t i = 0; i < below; ++i) top.erase(top.rfind('/'));
    const std::string names = c.shown.substr(1) + (below > 0 ? "\\" : "");
    std::string up;  // as many ".." as lead from the folder to the drive's root, and two more
    for (size_t i = 0; i < below + 2; ++i) up += "..\\";
    const std::string drive{letter, ':'};
    const std::string file = folder + "/data.dxa";
    for (const std::string& path : {drive + "\\" + names + "DATA.DXA", drive + "DATA.DXA",
                                    drive + "/../../" + names + "Data.dxa", up + names + "DATA.DXA",
                                    "\\" + names + "data.DXA", std::string("DATA.DXA")}) {
      ASSERT_TRUE(MapWindowsPath(path.c_str(), &mapped)) << path;
      EXPECT_EQ(mapped.linuxPath, file) << path;
      EXPECT_FALSE(mapped.missing) << path;
      EXPECT_EQ(mapped.drive, letter) << path;
    }
    for (const std::string& path : {up, std::string("\\"), drive + "\\"}) {
      ASSERT_TRUE(MapWindowsPath(path.c_str(), &mapped)) << path;
      EXPECT_EQ(mapped.linuxPath, top) << path;
      EXPECT_TRUE(mapped.driveRoot) << path;
    }
    // ".." reaches the parent where the parent is on the drive.
    ASSERT_TRUE(MapWindowsPath("..", &mapped));
    EXPECT_EQ(mapped.linuxPath, below > 0 ? folder.substr(0, folder.rfind('/')) : folder);
    EXPECT_EQ(mapped.driveRoot, below <= 1);
    // Z: still holds the Linux root, and the folder keeps its letter.
    ASSERT_TRUE(MapWindowsPath("Z:\\tmp", &mapped));
    EXPECT_EQ(mapped.linuxPath, "/tmp");
    ASSERT_TRUE(CurrentDirectoryToWindows(&shown));
    EXPECT_EQ(shown, drive + c.shown);
  }
}

TEST(LinuxPathToWindows, WritesDriveZInShiftJis) {
  struct Case {
    std::string linux_path;
    std::string windows;
  } cases[] = {
      {"/", "Z:\\"},
      {"/home/u/rps", "Z:\\home\\u\\rps"},
      {"/tmp//x/", "Z:\\tmp\\x"},
      {"/データ/表", "Z:\\\x83\x66\x81\x5b\x83\x5e\\\x95\x5c"},
  };
  for (const Case& c : cases) {
    std::string windows;
    EXPECT_TRUE(LinuxPathToWindows(c.linux_path, &windows)) << c.linux_path;
    EXPECT_EQ(windows, c.windows);
  }
  const char* noForm[] = {"relative/path", "", "/Ü", "/a\\b",
                          "/a\xc2\xa5"
                          "b"};
  for (const char* path : noForm) {
    std::string windows;
    EXPECT_FALSE(LinuxPathToWindows(path, &windows)) << path;
  }
}

// Folder listings are kept between lookups, so every change must show at once.
TEST_F(PathMapTest, ChangesAfterALookupShowAtOnce) {
  const std::string t = folder_.path();
  struct Lookup {
    std::string linux_path;
    bool missing;
  };
  auto map = [](const char* windows) {
    std::string mapped;
    bool missing = false;
    EXPECT_TRUE(MapWindowsPath(windows, &mapped, &missing)) << windows;
    return Lookup{mapped, missing};
  };
  auto expect = [](const Lookup& got, const std::string& linux_path, bool missing) {
    EXPECT_EQ(got.linux_path, linux_path);
    EXPECT_EQ(got.missing, missing) << linux_path;
  };

  // A miss, then the file: found at once, in whatever case it was made.
  expect(map("SUB\\INNER\\NEW.TXT"), t + "/Sub/Inner/NEW.TXT", true);
  folder_.WriteFile("Sub/Inner/new.txt", "x");
  expect(map("SUB\\INNER\\NEW.TXT"), t + "/Sub/Inner/new.txt", false);

  // Renamed, and a smaller spelling added beside it.
  std::filesystem::rename(t + "/Sub/Inner/new.txt", t + "/Sub/Inner/renamed.txt");
  expect(map("SUB\\INNER\\NEW.TXT"), t + "/Sub/Inner/NEW.TXT", true);
  expect(map("SUB\\INNER\\RENAMED.TXT"), t + "/Sub/Inner/renamed.txt", false);
  folder_.WriteFile("Sub/Inner/Renamed.txt", "x");
  expect(map("SUB\\INNER\\RENAMED.TXT"), t + "/Sub/Inner/Renamed.txt", false);
  std::filesystem::remove(t + "/Sub/Inner/Renamed.txt");
  std::filesystem::remove(t + "/Sub/Inner/renamed.txt");
  expect(map("SUB\\INNER\\RENAMED.TXT"), t + "/Sub/Inner/RENAMED.TXT", true);

  // A folder on the way renamed, removed, and made again.
  expect(map("SUB\\INNER\\FILE.TXT"), t + "/Sub/Inner/file.txt", false);
  std::filesystem::rename(t + "/Sub", t + "/Other");
  expect(map("SUB\\INNER\\FILE.TXT"), t + "/SUB/INNER/FILE.TXT", true);
  expect(map("OTHER\\INNER\\FILE.TXT"), t + "/Other/Inner/file.txt", false);
  std::filesystem::remove_all(t + "/Other");
  expect(map("OTHER\\INNER\\FILE.TXT"), t + "/OTHER/INNER/FILE.TXT", true);
  folder_.WriteFile("other/inner/FILE.txt", "x");
  expect(map("OTHER\\INNER\\FILE.TXT"), t + "/other/inner/FILE.txt", false);

  // A link to a folder pointed elsewhere: what lies behind it is looked up anew.
  folder_.WriteFile("one/a.txt", "x");
  folder_.WriteFile("two/b.txt", "x");
  std::filesystem::create_directory_symlink(t + "/one", t + "/link");
  expect(map("LINK\\A.TXT"), t + "/link/a.txt", false);
  expect(map("LINK\\B.TXT"), t + "/link/B.TXT", true);
  std::filesystem::remove(t + "/link");
  std::filesystem::create_directory_symlink(t + "/two", t + "/link");
  expect(map("LINK\\A.TXT"), t + "/link/A.TXT", true);
  expect(map("LINK\\B.TXT"), t + "/link/b.txt", false);
}

TEST_F(PathMapTest, RepeatedMissesDoNotReadTheFolderAgain) {
  for (int i = 0; i < 2000; ++i) folder_.WriteFile("big/entry" + std::to_string(i) + ".txt", "");
  std::string mapped;
  bool missing = false;
  ASSERT_TRUE(MapWindowsPath("BIG\\DATA.DXA", &mapped, &missing));
  EXPECT_TRUE(missing);
  const std::string big = folder_.path() + "/big";
  const long long reads = PathMapFolderReads(big);
  EXPECT_GE(reads, 1);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(MapWindowsPath("BIG\\DATA.DXA", &mapped, &missing));
    EXPECT_TRUE(missing);
    ASSERT_TRUE(MapWindowsPath("big\\ENTRY1999.TXT", &mapped, &missing));
    EXPECT_FALSE(missing);
  }
  EXPECT_EQ(PathMapFolderReads(big), reads) << "the folder was unchanged";
  folder_.WriteFile("big/data.dxa", "");
  ASSERT_TRUE(MapWindowsPath("BIG\\DATA.DXA", &mapped, &missing));
  EXPECT_FALSE(missing);
  EXPECT_EQ(mapped, folder_.path() + "/big/data.dxa");
  EXPECT_EQ(PathMapFolderReads(big), reads + 1) << "read again once it changed";
}

TEST_F(PathMapTest, PathsThatExistAsWrittenListNoFolder) {
  folder_.WriteFile("wide/sub/file.txt", "x");
  const std::string wide = folder_.path() + "/wide";
  std::string mapped;
  bool missing = true;
  ASSERT_TRUE(MapWindowsPath("wide\\sub\\file.txt", &mapped, &missing));
  EXPECT_FALSE(missing);
  EXPECT_EQ(mapped, wide + "/sub/file.txt");
  EXPECT_EQ(PathMapFolderReads(wide), 0);
  EXPECT_EQ(PathMapFolderReads(wide + "/sub"), 0);
  // Another spelling needs the listings, and gives the same file.
  ASSERT_TRUE(MapWindowsPath("WIDE\\SUB\\FILE.TXT", &mapped, &missing));
  EXPECT_FALSE(missing);
  EXPECT_EQ(mapped, wide + "/sub/file.txt");
  EXPECT_EQ(PathMapFolderReads(wide + "/sub"), 1);
}
