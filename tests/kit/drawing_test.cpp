// Drawing into the back screen: exact pixels of blended, colour-keyed, plain, stretched
// and clipped draws.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fixtures.h"
#include "kit/kit.h"
#include "kit/kit_testing.h"

namespace {

uint32_t Pixel(int x, int y) {
  int width = 0, height = 0, pitch = 0;
  const uint32_t* pixels = KitBackScreenPixels(&width, &height, &pitch);
  return pixels[y * pitch + x];
}

uint32_t Rgb(int r, int g, int b) {
  return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

class Drawing : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ClearTarget(), 0); }

  // A picture from rows of 0xAARRGGBB (RGBA file) or 0x00RRGGBB (RGB file).
  int Load(int width, int height, const std::vector<uint32_t>& pixels, bool alpha) {
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colourType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    for (uint32_t p : pixels) {
      spec.rows.insert(spec.rows.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
      if (alpha) spec.rows.push_back(uint8_t(p >> 24));
    }
    const std::string name = "p" + std::to_string(counter_++) + ".png";
    folder_.Write(name, EncodePng(spec));
    return LoadPicture(folder_.KitPath(name).c_str(), 0);
  }

  // An opaque block of one colour under the draws that blend or leave pixels out.
  void Background(int x, int y, int width, int height, uint32_t colour) {
    const int picture = Load(width, height, std::vector<uint32_t>(width * height, colour), false);
    ASSERT_EQ(DrawPicture(x, y, picture, 0), 0);
  }

  FixtureFolder folder_;
  int counter_ = 0;
};

TEST_F(Drawing, AlphaPictureIsBlendedByItsAlpha) {
  const uint32_t background = Rgb(100, 150, 200);
  Background(10, 10, 5, 1, background);
  const std::vector<int> alphas = {0, 64, 128, 255};
  std::vector<uint32_t> pixels;
  for (int a : alphas) pixels.push_back(uint32_t(a) << 24 | Rgb(255, 0, 51));
  const int picture = Load(4, 1, pixels, true);
  ASSERT_EQ(DrawPicture(10, 10, picture, 1), 0);

  for (size_t i = 0; i < alphas.size(); ++i) {
    const int a = alphas[i];
    auto mix = [a](int s, int d) { return int(std::lround((s * a + d * (255 - a)) / 255.0)); };
    EXPECT_EQ(Pixel(10 + int(i), 10), Rgb(mix(255, 100), mix(0, 150), mix(51, 200)))
        << "alpha " << a;
  }
  EXPECT_EQ(Pixel(14, 10), background);
}

TEST_F(Drawing, WithoutTransparencyAlphaIsIgnored) {
  Background(0, 0, 2, 1, Rgb(100, 150, 200));
  const int picture = Load(2, 1, {0x00FF0000, 0x80000000}, true);
  ASSERT_EQ(DrawPicture(0, 0, picture, 0), 0);
  EXPECT_EQ(Pixel(0, 0), Rgb(255, 0, 0));
  EXPECT_EQ(Pixel(1, 0), Rgb(0, 0, 0));
}

TEST_F(Drawing, OpaquePictureLeavesOutExactBlackOnly) {
  const uint32_t background = Rgb(100, 150, 200);
  Background(20, 20, 4, 1, background);
  const int picture = Load(4, 1, {Rgb(0, 0, 0), Rgb(1, 0, 0), Rgb(0, 0, 1), Rgb(0, 1, 0)}, false);
  ASSERT_EQ(DrawPicture(20, 20, picture, 1), 0);
  EXPECT_EQ(Pixel(20, 20), background);
  EXPECT_EQ(Pixel(21, 20), Rgb(1, 0, 0));
  EXPECT_EQ(Pixel(22, 20), Rgb(0, 0, 1));
  EXPECT_EQ(Pixel(23, 20), Rgb(0, 1, 0));

  ASSERT_EQ(DrawPicture(20, 20, picture, 0), 0);  // without transparency black is drawn
  EXPECT_EQ(Pixel(20, 20), Rgb(0, 0, 0));
}

TEST_F(Drawing, StretchIsPointSampledOverLeftToRightMinusOne) {
  const uint32_t a = Rgb(255, 0, 0), b = Rgb(0, 255, 0), c = Rgb(0, 0, 255), d = Rgb(255, 255, 0);
  const int picture = Load(2, 2, {a, b, c, d}, false);
  ASSERT_EQ(DrawPictureStretched(10, 10, 15, 13, picture, 1), 0);
  // Each drawn pixel takes the source pixel under its centre: columns 0 0 1 1 1, rows 0 1 1.
  const uint32_t expected[3][5] = {{a, a, b, b, b}, {c, c, d, d, d}, {c, c, d, d, d}};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(Pixel(10 + x, 10 + y), expected[y][x]) << x << "," << y;
  }
  for (int y = 9; y <= 13; ++y) {
    EXPECT_EQ(Pixel(9, y), 0u);
    EXPECT_EQ(Pixel(15, y), 0u);  // right edge excluded
  }
  for (int x = 9; x <= 15; ++x) {
    EXPECT_EQ(Pixel(x, 9), 0u);
    EXPECT_EQ(Pixel(x, 13), 0u);  // bottom edge excluded
  }
}

TEST_F(Drawing, StretchShrinksAndKeysAndBlends) {
  const int keyed = Load(4, 1, {Rgb(1, 1, 1), Rgb(0, 0, 0), Rgb(3, 3, 3), Rgb(4, 4, 4)}, false);
  Background(0, 0, 4, 1, Rgb(9, 9, 9));
  ASSERT_EQ(DrawPictureStretched(0, 0, 2, 1, keyed, 1), 0);  // samples columns 1 and 3
  EXPECT_EQ(Pixel(0, 0), Rgb(9, 9, 9));
  EXPECT_EQ(Pixel(1, 0), Rgb(4, 4, 4));

  const int blended = Load(1, 1, {0x80FFFFFF}, true);
  ASSERT_EQ(DrawPictureStretched(2, 0, 4, 1, blended, 1), 0);
  EXPECT_EQ(Pixel(2, 0), Rgb(132, 132, 132));  // (255 * 128 + 9 * 127) / 255, rounded
  EXPECT_EQ(Pixel(3, 0), Rgb(132, 132, 132));
}

TEST_F(Drawing, TheStartBandAtItsNarrowest) {
  const int band = Load(2, 1, {Rgb(10, 10, 10), Rgb(20, 20, 20)}, false);
  ASSERT_EQ(DrawPictureStretched(100, 500, 540, 650, band, 1), 0);
  EXPECT_EQ(Pixel(99, 500), 0u);
  EXPECT_EQ(Pixel(100, 500), Rgb(10, 10, 10));
  EXPECT_EQ(Pixel(319, 649), Rgb(10, 10, 10));
  EXPECT_EQ(Pixel(320, 649), Rgb(20, 20, 20));
  EXPECT_EQ(Pixel(539, 600), Rgb(20, 20, 20));
  EXPECT_EQ(Pixel(540, 600), 0u);
  EXPECT_EQ(Pixel(300, 650), 0u);
}

TEST_F(Drawing, DrawsAreClippedToTheBackScreen) {
  std::vector<uint32_t> pixels;
  for (int i = 0; i < 16; ++i) pixels.push_back(Rgb(i + 1, 0, 0));
  const int picture = Load(4, 4, pixels, false);
  ASSERT_EQ(DrawPicture(-2, -3, picture, 1), 0);
  EXPECT_EQ(Pixel(0, 0), Rgb(3 * 4 + 2 + 1, 0, 0));
  EXPECT_EQ(Pixel(1, 0), Rgb(3 * 4 + 3 + 1, 0, 0));
  EXPECT_EQ(Pixel(2, 0), 0u);
  EXPECT_EQ(Pixel(0, 1), 0u);
  ASSERT_EQ(DrawPicture(638, 798, picture, 1), 0);
  EXPECT_EQ(Pixel(639, 799), Rgb(6, 0, 0));
  ASSERT_EQ(DrawPictureStretched(-640, -800, 1280, 1600, picture, 0), 0);  // centre quarter
  EXPECT_EQ(Pixel(0, 0), Rgb(6, 0, 0));
  EXPECT_EQ(Pixel(639, 799), Rgb(11, 0, 0));
  EXPECT_EQ(DrawPicture(100000, 100000, picture, 1), 0);
}

TEST_F(Drawing, InvalidHandleDrawsNothingAndFails) {
  Background(0, 0, 1, 1, Rgb(5, 6, 7));
  for (int handle : {-1, 99999}) {
    EXPECT_EQ(DrawPicture(0, 0, handle, 1), -1);
    EXPECT_EQ(DrawPictureStretched(0, 0, 640, 800, handle, 1), -1);
  }
  EXPECT_EQ(Pixel(0, 0), Rgb(5, 6, 7));
  EXPECT_EQ(Pixel(1, 0), 0u);
}

TEST_F(Drawing, ClearFillsTheBackScreenWithBlack) {
  Background(300, 400, 2, 2, Rgb(1, 2, 3));
  ASSERT_EQ(ClearTarget(), 0);
  int width = 0, height = 0, pitch = 0;
  const uint32_t* pixels = KitBackScreenPixels(&width, &height, &pitch);
  ASSERT_EQ(width, 640);
  ASSERT_EQ(height, 800);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) ASSERT_EQ(pixels[y * pitch + x], 0u);
  }
}

}  // namespace
