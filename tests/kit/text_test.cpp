// DrawTextFormatted: the score line in the default font, hard-edged, inside its box.
// This file's string literals are Shift-JIS, as the game's are.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>

#include "fixtures.h"
#include "kit/kit.h"
#include "kit/kit_testing.h"

namespace {

constexpr char kScoreLine[] = "直近勝利数＝%d ハイスコア＝%d";

struct Census {
  long long white = 0;
  long long other = 0;  // neither black nor white
  long long whiteOutside = 0;
};

// Counts the back screen's pixels; "outside" is everything beyond the box.
Census Count(int left, int top, int right, int bottom) {
  int width = 0, height = 0, pitch = 0;
  const uint32_t* pixels = KitBackScreenPixels(&width, &height, &pitch);
  Census census;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t p = pixels[y * pitch + x];
      if (p == 0xFFFFFF) {
        ++census.white;
        if (x < left || x >= right || y < top || y >= bottom) ++census.whiteOutside;
      } else if (p != 0) {
        ++census.other;
      }
    }
  }
  return census;
}

class Text : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClearTarget(), 0);
    ASSERT_EQ(SetDefaultFontSize(32), 0);
  }
};

TEST_F(Text, ScoreLineIsWhiteInsideItsBoxAndNotAntiAliased) {
  ASSERT_EQ(DrawTextFormatted(0, 0, PackColour(255, 255, 255), kScoreLine, 12, 345), 0);
  // 32 pixels high; 16 full-width and 8 half-width characters are well inside 640 columns.
  const Census census = Count(0, 0, 640, 34);
  EXPECT_GT(census.white, 1000);
  EXPECT_EQ(census.whiteOutside, 0);
  EXPECT_EQ(census.other, 0);  // no grey edge pixels
  EXPECT_NE(std::string(KitDefaultFontFile()), "");
}

TEST_F(Text, TopLeftCornerIsWhereItIsDrawn) {
  ASSERT_EQ(DrawTextFormatted(200, 300, PackColour(255, 255, 255), kScoreLine, 0, 0), 0);
  const Census census = Count(200, 300, 640, 334);
  EXPECT_GT(census.white, 1000);
  EXPECT_EQ(census.whiteOutside, 0);
  // Drawn at (0, 0), the same line lies just as far from its corner.
  ASSERT_EQ(ClearTarget(), 0);
  ASSERT_EQ(DrawTextFormatted(0, 0, PackColour(255, 255, 255), kScoreLine, 0, 0), 0);
  EXPECT_EQ(Count(0, 0, 640, 34).white, census.white);
}

TEST_F(Text, SizeSetsTheHeight) {
  ASSERT_EQ(SetDefaultFontSize(16), 0);
  ASSERT_EQ(DrawTextFormatted(0, 0, PackColour(255, 255, 255), kScoreLine, 1, 1), 0);
  const Census census = Count(0, 0, 640, 17);
  EXPECT_GT(census.white, 100);
  EXPECT_EQ(census.whiteOutside, 0);
}

TEST_F(Text, ColourIsDrawnExactly) {
  const unsigned colour = PackColour(12, 200, 77);
  EXPECT_EQ(colour, 0x0CC84Du);
  ASSERT_EQ(DrawTextFormatted(0, 0, colour, "%s", "ABC"), 0);
  int width = 0, height = 0, pitch = 0;
  const uint32_t* pixels = KitBackScreenPixels(&width, &height, &pitch);
  long long coloured = 0;
  for (int i = 0; i < pitch * height; ++i) {
    ASSERT_TRUE(pixels[i] == 0 || pixels[i] == colour) << std::hex << pixels[i];
    coloured += pixels[i] == colour;
  }
  EXPECT_GT(coloured, 50);
}

TEST_F(Text, UnchangedLineIsNotRenderedAgain) {
  ASSERT_EQ(DrawTextFormatted(0, 0, PackColour(255, 255, 255), kScoreLine, 7, 8), 0);
  const long long renders = KitTextRenders();
  for (int frame = 0; frame < 10; ++frame) {
    ASSERT_EQ(DrawTextFormatted(0, 0, PackColour(255, 255, 255), kScoreLine, 7, 8), 0);
  }
  EXPECT_EQ(KitTextRenders(), renders);
  ASSERT_EQ(DrawTextFormatted(0, 0, PackColour(255, 255, 255), kScoreLine, 8, 8), 0);
  EXPECT_EQ(KitTextRenders(), renders + 1);
}

// A frame that draws only the picture under last frame's line shows no trace of the line.
TEST_F(Text, LineOverAPictureIsGoneWhenTheNextFrameDrawsThePictureAlone) {
  FixtureFolder folder;
  PngSpec spec;
  spec.width = 640;
  spec.height = 40;
  spec.colourType = PNG_COLOR_TYPE_RGB;
  spec.rows.assign(640 * 40 * 3, 0);  // black: the picture leaves the rows as a clear does
  folder.Write("under.png", EncodePng(spec));
  const int under = LoadPicture(folder.KitPath("under.png").c_str(), 0);
  ASSERT_GE(under, 0);
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_EQ(ClearTarget(), 0);
    ASSERT_EQ(DrawPicture(0, 0, under, 0), 0);
    ASSERT_EQ(PresentBackScreen(), 0);
  }
  ASSERT_EQ(DrawTextFormatted(0, 0, PackColour(255, 255, 255), kScoreLine, 1, 2), 0);
  ASSERT_EQ(PresentBackScreen(), 0);
  EXPECT_GT(Count(0, 0, 640, 34).white, 1000);
  ASSERT_EQ(ClearTarget(), 0);
  ASSERT_EQ(DrawPicture(0, 0, under, 0), 0);
  ASSERT_EQ(PresentBackScreen(), 0);
  EXPECT_EQ(Count(0, 0, 0, 0).white, 0);
}

// Formatting stops at the end of the 2048-byte buffer, also in the middle of a
// double-byte character.
TEST_F(Text, LongTextIsCutAtTheBuffer) {
  const std::string ascii(5000, 'A');
  EXPECT_EQ(DrawTextFormatted(0, 0, PackColour(255, 255, 255), "%s", ascii.c_str()), 0);
  std::string wide;
  for (int i = 0; i < 1500; ++i) wide += "＝";
  EXPECT_EQ(DrawTextFormatted(0, 0, PackColour(255, 255, 255), "x%s", wide.c_str()), 0);
  const Census census = Count(0, 0, 640, 34);
  EXPECT_EQ(census.whiteOutside, 0);
}

TEST_F(Text, LineIsClippedAtTheEdges) {
  ASSERT_EQ(DrawTextFormatted(-10, -20, PackColour(255, 255, 255), kScoreLine, 1, 2), 0);
  EXPECT_GT(Count(0, 0, 640, 14).white, 0);
  EXPECT_EQ(Count(0, 0, 640, 14).whiteOutside, 0);
  ASSERT_EQ(ClearTarget(), 0);
  ASSERT_EQ(DrawTextFormatted(600, 790, PackColour(255, 255, 255), kScoreLine, 1, 2), 0);
  EXPECT_GT(Count(600, 790, 640, 800).white, 0);
  EXPECT_EQ(Count(600, 790, 640, 800).whiteOutside, 0);
}

TEST_F(Text, EmptyLineDrawsNothing) {
  EXPECT_EQ(DrawTextFormatted(0, 0, PackColour(255, 255, 255), "%s", ""), 0);
  EXPECT_EQ(Count(0, 0, 0, 0).white, 0);
}

}  // namespace
