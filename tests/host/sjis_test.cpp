/*
 * Checks the Shift-JIS string helpers that the host code uses for paths: ASCII-only uppercasing,
 * finding separators and the last name without splitting double-byte characters, unsigned byte
 * comparison, and conversion to and from UTF-8. Each table case feeds one input and checks one
 * result.
 */
#include "host/sjis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(SjisUpper, ChangesAsciiLettersOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"abc.dxa", "ABC.DXA"},
      {"Z:\\data\\x.png", "Z:\\DATA\\X.PNG"},
      {"\x82\x61z", "\x82\x61Z"},  // second byte 'a' belongs to the character
      {"\x95\x5c"
       "a\\b",
       "\x95\x5c"
       "A\\B"},            // the character with second byte 0x5C
      {"a\x82", "A\x82"},  // a cut-off lead byte at the end
      {"", ""},
  };
  for (const Case& c : cases) {
    char buffer[64];
    // Copies into a 64-byte buffer first because SjisUpper changes the string in place.
    SjisCopy(buffer, c.in);
    SjisUpper(buffer);
    EXPECT_STREQ(buffer, c.out) << c.in;
  }
}

TEST(SjisFindSeparator, TakesDoubleByteCharactersWhole) {
  struct Case {
    const char* text;
    int offset;  // -1: none
  } cases[] = {
      {"abc\\def", 3},  {"a/b", 1},       {"\x95\x5c\\x", 2},  // 表 then a real separator
      {"\x95\x5c", -1}, {"\x83\x5c/", 2},                      // ソ
      {"\x82", -1},                                            // cut-off character
      {"", -1},
  };
  for (const Case& c : cases) {
    const char* found = SjisFindSeparator(c.text);
    // Turns the returned pointer into an offset so that a null result can be compared as -1.
    EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - c.text), c.offset) << c.text;
  }
}

TEST(SjisNameStart, FindsTheLastNameOutsideDoubleByteCharacters) {
  struct Case {
    const char* path;
    size_t start;
  } cases[] = {
      {"SUB/*.PNG", 4}, {"A/B\\C.X", 4},    {"*.PNG", 0}, {"SUB/", 4},
      {"C:X", 2},       {"A\\\x95\x5c", 2},  // 表 ends the path: its second byte is no separator
      {"A/\x82", 2},                         // a cut-off character
      {"", 0},
  };
  // The result is the offset just past the last separator. A colon counts too, so "C:X" gives 2. A
  // trailing separator gives the full length, as "SUB/" gives 4.
  for (const Case& c : cases) EXPECT_EQ(SjisNameStart(c.path), c.start) << c.path;
}

TEST(SjisCompare, ComparesBytesUnsigned) {
  EXPECT_EQ(SjisCompare("\x95\x5c", "\x95\x5c"), 0);
  EXPECT_LT(SjisCompare("A", "B"), 0);
  // 0x82 ranks above 'a' (0x61) only because bytes are compared as unsigned. Comparison is also
  // case-sensitive.
  EXPECT_GT(SjisCompare("\x82\xae", "a"), 0);
  EXPECT_LT(SjisCompare("ab", "abc"), 0);
  EXPECT_NE(SjisCompare("abc", "ABC"), 0);
}

TEST(SjisConversion, ConvertsBothWays) {
  struct Case {
    std::string sjis;
    std::string utf8;
  } cases[] = {
      {"\x95\x5c", "表"},
      {"\x82\xae\x81\x5b.png", "ぐー.png"},
      {"DATA\\A.DXA", "DATA\\A.DXA"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string utf8, sjis;
    // Each case must convert both ways and come back byte for byte.
    EXPECT_TRUE(SjisToUtf8(c.sjis, &utf8));
    EXPECT_EQ(utf8, c.utf8);
    EXPECT_TRUE(Utf8ToSjis(c.utf8, &sjis));
    EXPECT_EQ(sjis, c.sjis);
  }
}

TEST(SjisConversion, RefusesBytesWithoutAForm) {
  const char* noShiftJis[] = {"\x81\x20", "\x80", "\xa0", "\xfd", "ab\x82"};
  for (const char* bytes : noShiftJis) {
    std::string out = "untouched";
    // A failed conversion leaves the output string as it was. A lead byte cut off at the end
    // counts as a failure.
    EXPECT_FALSE(SjisToUtf8(bytes, &out)) << bytes;
    EXPECT_EQ(out, "untouched");
  }
  // The last entry is not valid UTF-8 at all, and it is refused the same way.
  const char* noForm[] = {"\xc2\xa5", "Ü", "😀", "\xff"};
  for (const char* text : noForm) {
    std::string out;
    EXPECT_FALSE(Utf8ToSjis(text, &out)) << text;
  }
}

TEST(SjisConversion, LongTextRoundTrips) {
  // Half-width katakana: one byte becomes three, the most that UTF-8 needs.
  std::string sjis, utf8, back;
  for (int i = 0; i < 5000; ++i)
    sjis +=
        "\x95\x5c"
        "a\xb1";
  ASSERT_TRUE(SjisToUtf8(sjis, &utf8));
  // Each repeat is 4 Shift-JIS bytes. In UTF-8 it becomes 3 bytes for 表, 1 for 'a' and 3 for the
  // katakana, so 7 bytes, and 5000 repeats come to 35000 bytes.
  EXPECT_EQ(utf8.size(), 5000u * 7);
  ASSERT_TRUE(Utf8ToSjis(utf8, &back));
  EXPECT_EQ(back, sjis);
}
