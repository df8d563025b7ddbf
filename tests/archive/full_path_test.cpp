/*
 * Tests BuildFullPathFrom, which joins a current directory and a path into one upper-cased
 * absolute path, and BuildFullPath, which takes the process's own current directory. Every call
 * writes into a GuardedOutput, so a write past kFullPathBytes fails the test even when the text
 * looks right. The cases cover both separators, drive letters, UNC heads, "." and ".." components,
 * double-byte characters whose second byte equals the backslash, and length limits. Input that
 * would not fit is refused with -1, never cut short.
 */
#include "archive/full_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/win32.h"

namespace {

// 表 is 0x95 0x5C, ソ is 0x83 0x5C: their second byte is the backslash's code.
const std::string kOmote = "\x95\x5c";
const std::string kSo = "\x83\x5c";

// Fill value of the guard region: any other byte found there after a call means the function wrote
// beyond its buffer.
constexpr unsigned char kGuard = 0xA5;

// The output buffer with a guard region after it, so a write past 256 bytes shows.
struct GuardedOutput {
  // Only the first kFullPathBytes are handed to the function; the 64 bytes after them stay kGuard
  // unless something overruns.
  std::vector<unsigned char> bytes = std::vector<unsigned char>(kFullPathBytes + 64, kGuard);
  char* data() { return reinterpret_cast<char*>(bytes.data()); }
  // Checks the guard region only, so the buffer's own contents are left to the caller's
  // comparison.
  bool GuardIntact() const {
    for (size_t i = kFullPathBytes; i < bytes.size(); ++i)
      if (bytes[i] != kGuard) return false;
    return true;
  }
};

struct Built {
  int result;
  std::string text;
};

// The path, or "(null)", labels a guard failure so the failing case can be found. The text is read
// up to the first terminator.
Built Build(const char* current, const char* path) {
  GuardedOutput out;
  const int result = BuildFullPathFrom(current, path, out.data());
  EXPECT_TRUE(out.GuardIntact()) << (path ? path : "(null)");
  return {result, out.data()};
}

struct Case {
  const char* current;
  const char* path;  // nullptr: no path
  std::string expected;
};

TEST(BuildFullPath, CasesUnderTwoCurrentDirectories) {
  const char* games = "C:\\GAMES\\RPS";
  const char* root = "C:\\";
  // A trailing "." or ".." stays as plain text; it is applied only when a separator follows. So
  // "DATA\\.." is kept, while "DATA\\..\\" returns to the current directory. A null path gives the
  // current directory as given, upper-cased: "C:\\" stays "C:\\", though an empty path trims it to
  // "C:".
  const Case cases[] = {
      {games, "DATA\\X.PNG", "C:\\GAMES\\RPS\\DATA\\X.PNG"},
      {games, "data/x.png", "C:\\GAMES\\RPS\\DATA\\X.PNG"},
      {games, "./data/./x.png", "C:\\GAMES\\RPS\\DATA\\X.PNG"},
      {games, "DATA//X.PNG", "C:\\GAMES\\RPS\\DATA\\X.PNG"},
      {games, "DATA\\", "C:\\GAMES\\RPS\\DATA"},
      {games, "", "C:\\GAMES\\RPS"},
      {games, "../../../../x", "C:\\X"},
      {games, "\\DATA\\X.PNG", "C:\\DATA\\X.PNG"},
      {games, "/DATA/X.PNG", "C:\\DATA\\X.PNG"},
      {games, "\\/DATA", "C:\\DATA"},  // two different separators: the drive's root
      {games, "/\\DATA", "C:\\DATA"},
      {games, "d:foo\\bar", "D:\\FOO\\BAR"},
      {games, "d:/foo/bar", "D:\\FOO\\BAR"},
      {games, "d:\\", "D:"},
      {games, "d:", "D:"},
      {games, "d:\\..\\..\\x", "D:\\X"},
      {games, "1:x", "1:\\X"},
      {games, "//srv/share/a.txt", "\\\\SRV\\SHARE\\A.TXT"},
      {games, "\\\\srv\\share\\a.txt", "\\\\SRV\\SHARE\\A.TXT"},
      {games, "//srv/share/../x", "\\\\SRV\\X"},
      {games, "//srv/../../../x", "\\\\X"},  // never above the UNC head
      {games, "//", "\\"},
      {games, "DATA\\..", "C:\\GAMES\\RPS\\DATA\\.."},
      {games, "DATA\\.", "C:\\GAMES\\RPS\\DATA\\."},
      {games, "DATA\\..\\", "C:\\GAMES\\RPS"},
      {games, "DATA\\...\\X", "C:\\GAMES\\RPS\\DATA\\...\\X"},
      {games, "..", "C:\\GAMES\\RPS\\.."},
      {games, "../", "C:\\GAMES"},
      {games, "\xb1\xb2/a", "C:\\GAMES\\RPS\\\xb1\xb2\\A"},  // half-width katakana stay
      {games, nullptr, "C:\\GAMES\\RPS"},
      {"c:\\games\\rps", "x", "C:\\GAMES\\RPS\\X"},  // the current directory is upper-cased
      {root, "", "C:"},
      {root, "..\\X", "C:\\X"},
      {root, "x", "C:\\X"},
      {root, nullptr, "C:\\"},
      {"\\\\SRV\\SHARE", "..\\..\\..\\X", "\\\\X"},
      {"\\\\SRV\\SHARE", "A", "\\\\SRV\\SHARE\\A"},
  };
  // Every case here is valid input, so each must return 0.
  for (const Case& c : cases) {
    const Built built = Build(c.current, c.path);
    EXPECT_EQ(built.result, 0) << c.current << " | " << (c.path ? c.path : "(null)");
    EXPECT_EQ(built.text, c.expected) << c.current << " | " << (c.path ? c.path : "(null)");
  }
}

TEST(BuildFullPath, DoubleByteCharactersStayWhole) {
  const std::string games = "C:\\GAMES\\RPS";
  // The directory ends in 表, whose second byte is 0x5C. The ".." case proves the whole "A表"
  // component is dropped as one, giving "C:\\X". It is not split at that byte.
  const std::string omoteDir = "C:\\A" + kOmote;  // ends in 0x5C, which is no separator
  // A second byte in a to z: 0x82 0x61 is a double-byte character, not "a".
  const std::string wide = "\x82\x61\x82\x7a";
  const std::string cases[][3] = {
      {games, "A" + kOmote + "\\X.PNG", games + "\\A" + kOmote + "\\X.PNG"},
      {games, "A" + kOmote + "\\..\\X", games + "\\X"},
      {games, "A" + kOmote + "\\B" + kSo + "\\..\\..\\X", games + "\\X"},
      {games, "a" + kOmote + "/" + kSo + "b", games + "\\A" + kOmote + "\\" + kSo + "B"},
      {games, kOmote, games + "\\" + kOmote},
      {games, wide + "x", games + "\\" + wide + "X"},
      {omoteDir, "DATA\\X.PNG", omoteDir + "\\DATA\\X.PNG"},
      {omoteDir, "", omoteDir},
      {omoteDir, "..", omoteDir + "\\.."},
      {omoteDir, "..\\X", "C:\\X"},
      {"c:\\a" + wide, "x", "C:\\A" + wide + "\\X"},
      // A lead byte before the terminator ends the text there.
      {games, "DATA\\X\x95", games + "\\DATA\\X"},
      {games, "DATA\\\x95", games + "\\DATA"},
      {games, "\x95", games},
      {"C:\\GAMES\x95", "X", "C:\\GAMES\\X"},
  };
  for (const auto& c : cases) {
    const Built built = Build(c[0].c_str(), c[1].c_str());
    EXPECT_EQ(built.result, 0) << c[1];
    EXPECT_EQ(built.text, c[2]) << c[0] << " | " << c[1];
  }
}

TEST(BuildFullPath, TooLongIsRefusedNeverCut) {
  // 12 + 1 separator + 242 = 255 bytes, the most that fits. With 243 the total reaches 256 and the
  // call is refused.
  const std::string games = "C:\\GAMES\\RPS";  // 12 bytes
  const std::string c255(255, 'c');
  // 3 + 256 = 259 bytes. The current directory's buffer holds at most that much, while the full
  // path allows 255.
  const std::string dir259 = "C:\\" + std::string(256, 'D');
  const std::string dir255 = "C:\\" + std::string(252, 'D');
  struct Case {
    std::string current;
    std::string path;
    bool nullPath;
    std::string expected;  // empty: refused
  } cases[] = {
      // The full path: 255 bytes fit, 256 do not.
      {games, std::string(242, 'x'), false, games + "\\" + std::string(242, 'X')},
      {games, std::string(243, 'x'), false, ""},
      {games, "a\\" + std::string(241, 'x'), false, ""},
      {games, "a\\..\\" + std::string(242, 'x'), false, games + "\\" + std::string(242, 'X')},
      // A component that fills the full path to 255 bytes fits, even when ".." drops it.
      {"C:", std::string(252, 'c') + "\\..\\x", false, "C:\\X"},
      {"C:", std::string(253, 'c') + "\\..\\x", false, ""},
      {"C:", "\\" + c255 + "c\\..\\x", false, ""},  // over its own 256-byte buffer
      {games, std::string(300, 'x'), false, ""},
      {games, std::string(600, 'x') + "\\..\\y", false, ""},
      // A double-byte character is never split to make it fit.
      {"C:", std::string(251, 'c') + kOmote + "\\..\\x", false, ""},
      {"C:", std::string(250, 'c') + kOmote + "\\..\\x", false, "C:\\X"},
      {"C:", std::string(251, 'c') + kOmote, false, ""},
      // The current directory: 259 bytes fit its buffer, 260 do not.
      {dir259, "..\\x", false, ""},  // fits its buffer, but not the full path
      {dir259, "\\x", false, "C:\\X"},
      {dir259 + "E", "\\x", false, ""},
      {dir259, "", true, ""},
      {dir255, "", true, dir255},
      {dir255, "", false, dir255},
      {dir255 + "\\", "", false, dir255},
  };
  for (const Case& c : cases) {
    GuardedOutput out;
    // The buffer is prefilled with 'q', so an empty expected string proves the function writes an
    // empty string when it refuses. The output is not left as it was.
    std::memset(out.data(), 'q', kFullPathBytes);
    const int result =
        BuildFullPathFrom(c.current.c_str(), c.nullPath ? nullptr : c.path.c_str(), out.data());
    EXPECT_TRUE(out.GuardIntact()) << c.path;
    EXPECT_EQ(result, c.expected.empty() ? -1 : 0) << c.current << " | " << c.path;
    EXPECT_EQ(std::string(out.data()), c.expected) << c.current << " | " << c.path;
  }
  // A null current directory is refused and still leaves an empty string. A null output buffer is
  // refused outright.
  GuardedOutput out;
  EXPECT_EQ(BuildFullPathFrom(nullptr, "x", out.data()), -1);
  EXPECT_STREQ(out.data(), "");
  EXPECT_EQ(BuildFullPathFrom("C:\\", "x", nullptr), -1);
}

TEST(BuildFullPath, UnderTheRealCurrentDirectory) {
  // 260 bytes: the 259-byte current-directory limit plus its terminator.
  char current[260];
  ASSERT_GT(GetCurrentDirectoryA(sizeof current, current), 0u);
  GuardedOutput expected;
  // The expected text comes from BuildFullPathFrom on the same directory, so the two entry points
  // must agree byte for byte.
  ASSERT_EQ(BuildFullPathFrom(current, "data/./sub/../x.png", expected.data()), 0);

  GuardedOutput out;
  EXPECT_EQ(BuildFullPath("data/./sub/../x.png", out.data()), 0);
  EXPECT_STREQ(out.data(), expected.data());
  std::string upper = current;
  // Only ASCII a to z are raised, matching how the function upper-cases the current directory.
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  EXPECT_EQ(std::string(out.data()), upper + "\\DATA\\X.PNG");
  ASSERT_EQ(upper.rfind("Z:\\", 0), 0u) << "the host presents the Linux root as Z:";

  EXPECT_EQ(BuildFullPath(nullptr, out.data()), 0);
  EXPECT_EQ(std::string(out.data()), upper);
  // A path starting with one separator keeps only the current drive, Z: here, so "\\tmp" becomes
  // "Z:\\TMP".
  EXPECT_EQ(BuildFullPath("\\tmp", out.data()), 0);
  EXPECT_STREQ(out.data(), "Z:\\TMP");
}

}  // namespace
