// Drawing into the back screen: exact pixels of blended, colour-keyed, plain, stretched
// and clipped draws.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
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

// Every alpha against pixels of every kind, over a drawn background and straight onto a
// cleared screen, in rows whose lengths leave remainders after groups of four pixels.
TEST_F(Drawing, BlendIsExactForEveryAlpha) {
  constexpr int kWidth = 259;  // 256 alphas and three more
  constexpr int kHeight = 3;
  // The first row holds every alpha; the others runs of wholly opaque, wholly clear and
  // partly clear pixels, whose edges fall at every place among groups of pixels.
  auto alphaAt = [](int x, int y) {
    if (y == 0) return x % 256;
    const int kind = x / (y == 1 ? 5 : 7) % 3;
    return kind == 0 ? 255 : kind == 1 ? 0 : x % 256;
  };
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  std::vector<uint32_t> picture(kWidth * kHeight);
  std::vector<uint32_t> background(kWidth * kHeight);
  for (int i = 0; i < kWidth * kHeight; ++i) {
    picture[i] = uint32_t(alphaAt(i % kWidth, i / kWidth)) << 24 | (next() & 0xFFFFFF);
    background[i] = next() & 0xFFFFFF;
  }
  picture[0] = 0x80FFFFFF;  // extremes of the channels
  background[0] = 0x000000;
  picture[1] = 0x7F000000;
  background[1] = 0xFFFFFF;
  const int blended = Load(kWidth, kHeight, picture, true);
  const int under = Load(kWidth, kHeight, background, false);
  ASSERT_GE(blended, 0);
  ASSERT_GE(under, 0);

  for (const bool onBackground : {true, false}) {
    SCOPED_TRACE(onBackground ? "over a background" : "onto a cleared screen");
    ASSERT_EQ(ClearTarget(), 0);
    if (onBackground) {
      ASSERT_EQ(DrawPicture(3, 7, under, 0), 0);
    }
    ASSERT_EQ(DrawPicture(3, 7, blended, 1), 0);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t s = picture[y * kWidth + x];
        const uint32_t d = onBackground ? background[y * kWidth + x] : 0;
        const int a = int(s >> 24);
        auto mix = [a](uint32_t sc, uint32_t dc) {
          return int(std::lround((double(sc & 0xFF) * a + double(dc & 0xFF) * (255 - a)) / 255.0));
        };
        ASSERT_EQ(Pixel(3 + x, 7 + y), Rgb(mix(s >> 16, d >> 16), mix(s >> 8, d >> 8), mix(s, d)))
            << x << "," << y << " alpha " << a;
      }
      ASSERT_EQ(Pixel(2, 7 + y), 0u);
      ASSERT_EQ(Pixel(3 + kWidth, 7 + y), 0u);
    }
  }
}

// A clear is owed to each row until a draw reaches it; a draw on such a row leaves the rest of
// the row, and what its colour key or alpha leaves out, black, whatever the screen held.
TEST_F(Drawing, DrawsAfterAClearSeeBlackWhateverWasThere) {
  const int white = Load(640, 800, std::vector<uint32_t>(640 * 800, Rgb(255, 255, 255)), false);
  const int keyed = Load(3, 1, {Rgb(1, 2, 3), Rgb(0, 0, 0), Rgb(4, 5, 6)}, false);
  const int clear = Load(2, 1, {0x00FFFFFF, 0xFF0A0B0C}, true);
  ASSERT_EQ(DrawPicture(0, 0, white, 0), 0);
  ASSERT_EQ(ClearTarget(), 0);
  ASSERT_EQ(DrawPicture(100, 50, keyed, 1), 0);
  ASSERT_EQ(DrawPictureStretched(200, 60, 206, 62, keyed, 1), 0);
  ASSERT_EQ(DrawPicture(300, 70, clear, 1), 0);
  ASSERT_EQ(DrawPicture(0, 80, keyed, 0), 0);
  const struct {
    int x, y;
    uint32_t colour;
  } expected[] = {
      {99, 50, 0},
      {100, 50, Rgb(1, 2, 3)},
      {101, 50, 0},
      {102, 50, Rgb(4, 5, 6)},
      {103, 50, 0},
      {199, 60, 0},
      {200, 61, Rgb(1, 2, 3)},
      {202, 60, 0},
      {205, 61, Rgb(4, 5, 6)},
      {206, 60, 0},
      {299, 70, 0},
      {300, 70, 0},
      {301, 70, Rgb(10, 11, 12)},
      {302, 70, 0},
      {0, 80, Rgb(1, 2, 3)},
      {1, 80, 0},
      {3, 80, 0},
      {639, 80, 0},
      {0, 0, 0},
      {639, 799, 0},
  };
  for (const auto& e : expected) EXPECT_EQ(Pixel(e.x, e.y), e.colour) << e.x << "," << e.y;
}

// The back screen keeps what was drawn over a present: a caller that draws on without a clear
// draws over the frame it presented, present after present.
TEST_F(Drawing, BackScreenKeepsItsPixelsOverPresents) {
  Background(10, 10, 4, 2, Rgb(7, 8, 9));
  ASSERT_EQ(PresentBackScreen(), 0);
  const int dot = Load(1, 1, {Rgb(200, 0, 0)}, false);
  ASSERT_EQ(DrawPicture(11, 11, dot, 1), 0);
  EXPECT_EQ(Pixel(10, 10), Rgb(7, 8, 9));
  EXPECT_EQ(Pixel(11, 11), Rgb(200, 0, 0));
  EXPECT_EQ(Pixel(13, 11), Rgb(7, 8, 9));
  ASSERT_EQ(PresentBackScreen(), 0);
  ASSERT_EQ(PresentBackScreen(), 0);
  EXPECT_EQ(Pixel(10, 11), Rgb(7, 8, 9));
  EXPECT_EQ(Pixel(11, 11), Rgb(200, 0, 0));
  EXPECT_EQ(Pixel(14, 10), 0u);
  ASSERT_EQ(ClearTarget(), 0);
  ASSERT_EQ(PresentBackScreen(), 0);
  EXPECT_EQ(Pixel(11, 11), 0u);
}

// Rows equal to the window's where a present sends only the rows that changed, and frames
// that draw what the frame before drew, where the rows that hold it are left as they are:
// after every present the back screen holds what the frame drew, as drawn on a model of it,
// and the window holds the back screen, row for row, whatever the frame drew, cleared, or left
// as it was.
TEST_F(Drawing, PresentLeavesTheWindowHoldingTheBackScreen) {
  struct Block {
    int width, height;
    uint32_t colour;
    bool ghost;  // alpha 0 in every pixel: blended, it leaves what is under it
  };
  const std::vector<Block> blocks = {
      {640, 800, Rgb(200, 0, 0), false},  // full
      {640, 10, Rgb(0, 0, 200), false},   // band
      {3, 3, Rgb(0, 0, 200), false},      // dot
      {640, 800, Rgb(0, 90, 0), false},   // other: full's size, another colour
      {200, 20, Rgb(0, 200, 200), true},  // ghost
  };
  std::vector<int> pictures;
  for (const Block& b : blocks) {
    pictures.push_back(
        Load(b.width, b.height, std::vector<uint32_t>(b.width * b.height, b.colour), b.ghost));
  }
  enum { full, band, dot, other, ghost };
  struct Draw {
    int block, x, y;
    int transparent = 1;
  };
  struct Frame {
    const char* name;
    bool clear;
    std::vector<Draw> draws;
    int changedRowsAtLeast;  // rows that must differ from the frame before
  } frames[] = {
      {"whole screen", true, {{full, 0, 0}}, 800},
      {"the same again", true, {{full, 0, 0}}, 0},
      {"a band over it", true, {{full, 0, 0}, {band, 0, 300}}, 10},
      {"a dot, no clear", false, {{dot, 637, 797}}, 3},
      {"the band moved", true, {{full, 0, 0}, {band, 0, 305}}, 10},
      {"the band gone", true, {{full, 0, 0}}, 10},
      {"the band gone, again", true, {{full, 0, 0}}, 0},
      {"drawn twice", true, {{full, 0, 0}, {full, 0, 0}}, 0},
      {"another picture in its place", true, {{other, 0, 0}}, 800},
      {"the first one back", true, {{full, 0, 0}}, 800},
      {"moved by a row", true, {{full, 0, 1}}, 1},
      {"moved by a column", true, {{full, 1, 1}}, 799},
      {"a blend of nothing", true, {{full, 1, 1}, {ghost, 10, 100}}, 0},
      {"the blend of nothing first", true, {{ghost, 10, 100}, {full, 1, 1}}, 0},
      {"a blend on black", true, {{ghost, 10, 100}}, 799},
      {"the same, copied", true, {{ghost, 10, 100, 0}}, 20},
      {"the same, blended", true, {{ghost, 10, 100}}, 20},
      {"the first one again", true, {{full, 0, 0}}, 800},
      {"black", true, {}, 800},
      {"black again", true, {}, 0},
      {"the top half", true, {{full, 0, -400}}, 400},
      {"the band alone", true, {{band, 0, 0}}, 400},
  };
  int width = 0, height = 0, pitch = 0;
  ASSERT_NE(KitBackScreenPixels(&width, &height, &pitch), nullptr);
  std::vector<uint32_t> model(static_cast<size_t>(width) * height, 0);
  std::vector<uint32_t> before;
  for (const Frame& frame : frames) {
    SCOPED_TRACE(frame.name);
    if (frame.clear) {
      ASSERT_EQ(ClearTarget(), 0);
      std::fill(model.begin(), model.end(), 0u);
    }
    for (const Draw& draw : frame.draws) {
      ASSERT_EQ(DrawPicture(draw.x, draw.y, pictures[draw.block], draw.transparent), 0);
      const Block& b = blocks[draw.block];
      if (draw.transparent && b.ghost) continue;
      for (int y = std::max(draw.y, 0); y < std::min(draw.y + b.height, height); ++y) {
        for (int x = std::max(draw.x, 0); x < std::min(draw.x + b.width, width); ++x) {
          model[static_cast<size_t>(y) * width + x] = b.colour & 0x00FFFFFF;
        }
      }
    }
    ASSERT_EQ(PresentBackScreen(), 0);
    int shownWidth = 0, shownHeight = 0, shownPitch = 0;
    const uint32_t* back = KitBackScreenPixels(&width, &height, &pitch);
    const uint32_t* shown = KitWindowPixels(&shownWidth, &shownHeight, &shownPitch);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shownWidth, width);
    ASSERT_EQ(shownHeight, height);
    int differing = 0;
    int unlikeModel = 0;
    int changed = 0;
    for (int y = 0; y < height; ++y) {
      const std::vector<uint32_t> row(back + y * pitch, back + y * pitch + width);
      if (!std::equal(row.begin(), row.end(), shown + y * shownPitch)) ++differing;
      if (!std::equal(row.begin(), row.end(), model.begin() + y * width)) ++unlikeModel;
      if (!before.empty() && !std::equal(row.begin(), row.end(), before.begin() + y * width)) {
        ++changed;
      }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(unlikeModel, 0);
    if (!before.empty()) {
      EXPECT_GE(changed, frame.changedRowsAtLeast);
    }
    before.clear();
    for (int y = 0; y < height; ++y)
      before.insert(before.end(), back + y * pitch, back + y * pitch + width);
  }
}

}  // namespace
