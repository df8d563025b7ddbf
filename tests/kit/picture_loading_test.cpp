// LoadPicture: every PNG layout decoded to the expected pixels, "_a" masks, and damaged
// files refused without leaking.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "host/memory.h"
#include "kit/kit.h"
#include "kit/kit_testing.h"

namespace {

// One decode expectation: the PNG to encode, the pixels expected row after row, and whether the
// loaded picture must report alpha.
struct PictureCase {
  const char* name;
  PngSpec spec;
  std::vector<uint32_t> expected;  // 0xAARRGGBB with alpha, 0x00RRGGBB without
  bool hasAlpha;
};

// Rows must already be packed at the given bit depth, as the file stores them.
PngSpec Spec(int width, int height, int colourType, int bitDepth, std::vector<uint8_t> rows) {
  PngSpec spec;
  spec.width = width;
  spec.height = height;
  spec.colourType = colourType;
  spec.bitDepth = bitDepth;
  spec.rows = std::move(rows);
  return spec;
}

// Palette bytes are r, g, b triples; alpha, when given, becomes the tRNS list for the first
// entries.
PngSpec WithPalette(PngSpec spec, std::vector<uint8_t> palette, std::vector<uint8_t> alpha = {}) {
  spec.palette = std::move(palette);
  spec.paletteAlpha = std::move(alpha);
  return spec;
}

PngSpec WithGrayKey(PngSpec spec, uint16_t key) {
  spec.transparentGray = {key};
  return spec;
}

PngSpec Interlaced(PngSpec spec) {
  spec.interlaced = true;
  return spec;
}

// A 9 x 9 RGB gradient, enough rows and columns for every Adam7 pass.
PictureCase InterlacedRgb() {
  PngSpec spec = Interlaced(Spec(9, 9, PNG_COLOR_TYPE_RGB, 8, {}));
  std::vector<uint32_t> expected;
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 9; ++x) {
      // Red follows the column, green the row, and blue their sum plus one: pixel (2, 3) is 40,
      // 60, 6, expected as 0x283C06 with no alpha byte.
      const uint8_t r = static_cast<uint8_t>(x * 20), g = static_cast<uint8_t>(y * 20),
                    b = static_cast<uint8_t>(x + y + 1);
      spec.rows.insert(spec.rows.end(), {r, g, b});
      expected.push_back(uint32_t{r} << 16 | uint32_t{g} << 8 | b);
    }
  }
  return {"interlaced RGB 8", spec, expected, false};
}

std::vector<PictureCase> PictureCases() {
  // Packed samples are read high bits first: 0xB2 is 10110010, giving white, black, white, white,
  // black, black, white, black; gray 2's 0x1B gives levels 0 to 3, scaled to 0x00, 0x55, 0xAA,
  // 0xFF; the palette's 0xE4 gives indices 3, 2, 1, 0. Sixteen-bit rows are little-endian, so RGB
  // 16's bytes read as 0x1280, 0xFF00, 0x0001 and keep 0x12, 0xFF, 0x00.
  return {
      {"gray 1",
       Spec(8, 1, PNG_COLOR_TYPE_GRAY, 1, {0xB2}),
       {0xFFFFFF, 0, 0xFFFFFF, 0xFFFFFF, 0, 0, 0xFFFFFF, 0},
       false},
      {"gray 2",
       Spec(4, 1, PNG_COLOR_TYPE_GRAY, 2, {0x1B}),
       {0, 0x555555, 0xAAAAAA, 0xFFFFFF},
       false},
      {"gray 4", Spec(2, 1, PNG_COLOR_TYPE_GRAY, 4, {0x3C}), {0x333333, 0xCCCCCC}, false},
      {"gray 8", Spec(3, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 128, 255}), {0, 0x808080, 0xFFFFFF}, false},
      // 16-bit channels keep their high byte: 0x12FF gives 0x12, not a rounded 0x13.
      {"gray 16",
       Spec(2, 1, PNG_COLOR_TYPE_GRAY, 16, {0xFF, 0x12, 0x01, 0xAB}),
       {0x121212, 0xABABAB},
       false},
      {"gray with alpha",
       Spec(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {10, 200, 250, 0}),
       {0xC80A0A0A, 0x00FAFAFA},
       true},
      {"gray with tRNS",
       WithGrayKey(Spec(2, 1, PNG_COLOR_TYPE_GRAY, 8, {50, 60}), 50),
       {0x00323232, 0xFF3C3C3C},
       true},
      {"RGB 8",
       Spec(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 250, 128, 0}),
       {0x010203, 0xFA8000},
       false},
      {"RGB 16",
       Spec(1, 1, PNG_COLOR_TYPE_RGB, 16, {0x80, 0x12, 0x00, 0xFF, 0x01, 0x00}),
       {0x12FF00},
       false},
      {"RGBA 8",
       Spec(2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4, 5, 6, 7, 255}),
       {0x04010203, 0xFF050607},
       true},
      {"palette 2-bit",
       WithPalette(Spec(4, 1, PNG_COLOR_TYPE_PALETTE, 2, {0xE4}),
                   {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9}),
       {0x090909, 0x0000FF, 0x00FF00, 0xFF0000},
       false},
      // Entries past the tRNS list are opaque.
      {"palette with tRNS",
       WithPalette(Spec(3, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2}),
                   {10, 20, 30, 40, 50, 60, 70, 80, 90}, {0, 128}),
       {0x000A141E, 0x8028323C, 0xFF46505A},
       true},
      {"interlaced gray 2",
       Interlaced(Spec(4, 2, PNG_COLOR_TYPE_GRAY, 2, {0x1B, 0xE4})),
       {0, 0x555555, 0xAAAAAA, 0xFFFFFF, 0xFFFFFF, 0xAAAAAA, 0x555555, 0},
       false},
      InterlacedRgb(),
  };
}

// Copies width pixels from each row and skips the rest of the pitch, which is counted in pixels
// because pixels is a uint32_t pointer; with no pixels the result is empty and the rows are not
// read.
std::vector<uint32_t> PixelsOf(int picture, int* width, int* height, bool* hasAlpha) {
  int pitch = 0;
  const uint32_t* pixels = KitPicturePixels(picture, width, height, &pitch, hasAlpha);
  std::vector<uint32_t> out;
  if (pixels == nullptr) return out;
  for (int y = 0; y < *height; ++y)
    out.insert(out.end(), pixels + y * pitch, pixels + y * pitch + *width);
  return out;
}

// One file name serves every case and is overwritten each time; the kit is given the Z: form of
// its path.
TEST(PictureLoading, EveryLayoutDecodesToItsPixels) {
  FixtureFolder folder;
  for (const PictureCase& c : PictureCases()) {
    SCOPED_TRACE(c.name);
    folder.Write("picture.png", EncodePng(c.spec));
    const int picture = LoadPicture(folder.KitPath("picture.png").c_str(), 0);
    ASSERT_GE(picture, 0);
    int width = 0, height = 0;
    bool hasAlpha = false;
    EXPECT_EQ(PixelsOf(picture, &width, &height, &hasAlpha), c.expected);
    EXPECT_EQ(width, c.spec.width);
    EXPECT_EQ(height, c.spec.height);
    EXPECT_EQ(hasAlpha, c.hasAlpha);
  }
}

// The red channel of hand_a.png becomes the alpha of hand.png's pixels: red 128 over 0x0A141E
// gives 0x800A141E, and gray 77 gives alpha 0x4D.
TEST(PictureLoading, MaskRedBecomesAlpha) {
  FixtureFolder folder;
  const PngSpec picture = Spec(2, 1, PNG_COLOR_TYPE_RGB, 8, {10, 20, 30, 40, 50, 60});
  struct MaskCase {
    const char* name;
    PngSpec mask;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"RGB mask",
       Spec(2, 1, PNG_COLOR_TYPE_RGB, 8, {128, 1, 2, 255, 0, 0}),
       {0x800A141E, 0xFF28323C}},
      {"gray mask", Spec(2, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 77}), {0x000A141E, 0x4D28323C}},
      // Only red counts, not the mask's own alpha.
      {"RGBA mask",
       Spec(2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {9, 0, 0, 0, 200, 0, 0, 255}),
       {0x090A141E, 0xC828323C}},
  };
  // Both files are rewritten for each case, so each load sees that case's mask.
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    folder.Write("hand.png", EncodePng(picture));
    folder.Write("hand_a.png", EncodePng(c.mask));
    const int handle = LoadPicture(folder.KitPath("hand.png").c_str(), 0);
    ASSERT_GE(handle, 0);
    int width = 0, height = 0;
    bool hasAlpha = false;
    EXPECT_EQ(PixelsOf(handle, &width, &height, &hasAlpha), c.expected);
    EXPECT_TRUE(hasAlpha);
  }
}

// The picture's own alpha of 4 gives way to the mask's gray 99, which is 0x63.
TEST(PictureLoading, MaskReplacesThePicturesOwnAlpha) {
  FixtureFolder folder;
  folder.Write("p.png", EncodePng(Spec(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4})));
  folder.Write("p_a.png", EncodePng(Spec(1, 1, PNG_COLOR_TYPE_GRAY, 8, {99})));
  const int handle = LoadPicture(folder.KitPath("p.png").c_str(), 0);
  int width = 0, height = 0;
  bool hasAlpha = false;
  EXPECT_EQ(PixelsOf(handle, &width, &height, &hasAlpha), std::vector<uint32_t>{0x63010203});
}

// Picture and mask hold the same number of pixels but in other shapes, 2 by 1 against 1 by 2, so
// only width and height can tell them apart; the refusal must leave the live block count as it
// was.
TEST(PictureLoading, MaskOfAnotherSizeFailsTheLoad) {
  FixtureFolder folder;
  folder.Write("p.png", EncodePng(Spec(2, 1, PNG_COLOR_TYPE_GRAY, 8, {1, 2})));
  folder.Write("p_a.png", EncodePng(Spec(1, 2, PNG_COLOR_TYPE_GRAY, 8, {1, 2})));
  const long long blocks = KitLiveBlocks();
  EXPECT_EQ(LoadPicture(folder.KitPath("p.png").c_str(), 0), -1);
  EXPECT_EQ(KitLiveBlocks(), blocks);
}

// hasAlpha starts true, so the check below proves the load cleared it when the mask was not
// decoded.
TEST(PictureLoading, MaskThatDoesNotDecodeIsNoMask) {
  FixtureFolder folder;
  folder.Write("p.png", EncodePng(Spec(1, 1, PNG_COLOR_TYPE_GRAY, 8, {7})));
  folder.Write("p_a.png", {'n', 'o', 't', ' ', 'p', 'n', 'g'});
  const int handle = LoadPicture(folder.KitPath("p.png").c_str(), 0);
  int width = 0, height = 0;
  bool hasAlpha = true;
  EXPECT_EQ(PixelsOf(handle, &width, &height, &hasAlpha), std::vector<uint32_t>{0x070707});
  EXPECT_FALSE(hasAlpha);
}

// "_a" goes before the extension of the file name; a Shift-JIS trail byte that equals '\'
// (the second byte of "ソ") is no folder separator.
TEST(PictureLoading, MaskNameSkipsShiftJisTrailBytes) {
  FixtureFolder folder;
  folder.Write(reinterpret_cast<const char*>(u8"x.ソ"),
               EncodePng(Spec(1, 1, PNG_COLOR_TYPE_GRAY, 8, {7})));
  folder.Write(reinterpret_cast<const char*>(u8"x_a.ソ"),
               EncodePng(Spec(1, 1, PNG_COLOR_TYPE_GRAY, 8, {200})));
  const std::string path = folder.KitPath("") + "x.ソ";  // this file's literals are Shift-JIS
  const int handle = LoadPicture(path.c_str(), 0);
  ASSERT_GE(handle, 0);
  int width = 0, height = 0;
  bool hasAlpha = false;
  // 0xC8 is the mask's 200 and 0x070707 the picture's gray 7, which shows the mask was found under
  // the derived name.
  EXPECT_EQ(PixelsOf(handle, &width, &height, &hasAlpha), std::vector<uint32_t>{0xC8070707});
}

// A dot in a folder's name is no extension; a name without one gets "_a" at its end.
TEST(PictureLoading, MaskOfANameWithoutExtension) {
  FixtureFolder folder;
  // The dot sits in the folder's name, so the mask must be pic_a beside pic, not a name derived
  // from that dot.
  std::filesystem::create_directory(folder.Path("d.x"));
  folder.Write("d.x/pic", EncodePng(Spec(1, 1, PNG_COLOR_TYPE_GRAY, 8, {7})));
  folder.Write("d.x/pic_a", EncodePng(Spec(1, 1, PNG_COLOR_TYPE_GRAY, 8, {33})));
  // The kit's path separates folder and file with a backslash.
  const int handle = LoadPicture((folder.KitPath("d.x") + "\\pic").c_str(), 0);
  ASSERT_GE(handle, 0);
  int width = 0, height = 0;
  bool hasAlpha = false;
  // The mask's gray 33 is alpha 0x21.
  EXPECT_EQ(PixelsOf(handle, &width, &height, &hasAlpha), std::vector<uint32_t>{0x21070707});
}

TEST(PictureLoading, MissingFileIsMinusOne) {
  FixtureFolder folder;
  EXPECT_EQ(LoadPicture(folder.KitPath("none.png").c_str(), 0), -1);
}

// ---- Damaged files

std::vector<uint8_t> ValidPng() {
  // A 16 by 16 RGB picture has 768 row bytes; i * 7 is truncated to a byte, so the data varies and
  // compresses into a nontrivial stream.
  std::vector<uint8_t> rows;
  for (int i = 0; i < 16 * 16 * 3; ++i) rows.push_back(static_cast<uint8_t>(i * 7));
  return EncodePng(Spec(16, 16, PNG_COLOR_TYPE_RGB, 8, rows));
}

// Rewrites a chunk's CRC after its bytes were changed on purpose.
void FixCrc(std::vector<uint8_t>* png, size_t chunkStart) {
  // A chunk starts with its data length, big-endian; the CRC covers the 4 type bytes and the data,
  // and is stored big-endian right after the data at chunkStart + 8 + length.
  const uint32_t length = uint32_t{(*png)[chunkStart]} << 24 |
                          uint32_t{(*png)[chunkStart + 1]} << 16 |
                          uint32_t{(*png)[chunkStart + 2]} << 8 | (*png)[chunkStart + 3];
  const uint32_t crc = static_cast<uint32_t>(crc32(0, png->data() + chunkStart + 4, length + 4));
  for (int i = 0; i < 4; ++i)
    (*png)[chunkStart + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

// The PNG signature is 8 bytes.
constexpr size_t kIhdr = 8;   // the IHDR chunk follows the signature
// 8 signature bytes plus IHDR's length (4), type (4), 13 data bytes and CRC (4) give 33.
constexpr size_t kIdat = 33;  // ... and the first IDAT follows IHDR in our fixtures

struct DamageCase {
  const char* name;
  std::vector<uint8_t> bytes;
};

std::vector<DamageCase> DamageCases() {
  const std::vector<uint8_t> valid = ValidPng();
  std::vector<DamageCase> cases;
  // The cuts fall at an empty file, inside the signature, right after it, inside IHDR, at the
  // first IDAT, inside that IDAT, halfway, 12 bytes short (the size of a closing IEND chunk) and
  // one byte short.
  for (size_t keep : {size_t{0}, size_t{4}, size_t{8}, size_t{16}, kIdat, kIdat + 20,
                      valid.size() / 2, valid.size() - 12, valid.size() - 1}) {
    cases.push_back({"truncated", std::vector<uint8_t>(valid.begin(), valid.begin() + keep)});
  }
  std::vector<uint8_t> bad = valid;
  // kIdat + 8 skips the chunk's length and type, so this is the sixth byte of IDAT data.
  bad[kIdat + 8 + 5] ^= 0x40;  // image data changed, CRC left as it was
  cases.push_back({"IDAT CRC mismatch", bad});
  bad = valid;
  bad[kIdat + 8 + 5] ^= 0x40;  // the same change with a fitting CRC: zlib finds it
  FixCrc(&bad, kIdat);
  cases.push_back({"corrupt deflate stream", bad});
  bad = valid;
  // This is the top byte of the big-endian width, so the width becomes at least 0x7F000000.
  bad[kIhdr + 8] = 0x7F;  // width beyond any sane picture
  FixCrc(&bad, kIhdr);
  cases.push_back({"huge width", bad});
  bad = valid;
  // The bit depth follows the 4-byte width and the 4-byte height.
  bad[kIhdr + 8 + 8] = 3;  // bit depth 3 does not exist
  FixCrc(&bad, kIhdr);
  cases.push_back({"invalid bit depth", bad});
  // A GIF signature padded to 16 bytes.
  cases.push_back({"no PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
  return cases;
}

TEST(PictureLoading, DamagedOrTruncatedIsMinusOneWithNothingLeaked) {
  FixtureFolder folder;
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.bytes.size()) + " bytes");
    folder.Write("bad.png", c.bytes);
    // The block count is taken right before each load, so any leak shows up in that case alone.
    const long long blocks = KitLiveBlocks();
    EXPECT_EQ(LoadPicture(folder.KitPath("bad.png").c_str(), 0), -1);
    EXPECT_EQ(KitLiveBlocks(), blocks);
  }
}

// Bytes changed at random anywhere: a clean result every time, and nothing left behind
// by a refused file.
TEST(PictureLoading, RandomDamageNeverCorruptsOrLeaks) {
  FixtureFolder folder;
  const std::vector<uint8_t> valid = ValidPng();
  // The fixed seed makes every run damage the same bytes.
  std::mt19937 random(2024);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = valid;
    // Each round changes one to four bytes, and every third round also cuts the file to fewer
    // bytes than it had.
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i)
      bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    if (round % 3 == 0) bytes.resize(random() % bytes.size());
    folder.Write("r.png", bytes);
    const long long blocks = KitLiveBlocks();
    const int picture = LoadPicture(folder.KitPath("r.png").c_str(), 0);
    // A refused file must give back every block; an accepted one must still deliver pixels of the
    // original width.
    if (picture < 0) {
      EXPECT_EQ(KitLiveBlocks(), blocks) << "round " << round;
    } else {
      int width = 0, height = 0;
      EXPECT_NE(KitPicturePixels(picture, &width, &height, nullptr, nullptr), nullptr);
      EXPECT_EQ(width, 16);
    }
  }
}

// The trace counts the failing allocation from 1 and raises it until a load succeeds, at most 199
// times; the load that fails at each step must give back what it took, and KitFailAllocation(0)
// comes before the check so nothing else is affected.
TEST(PictureLoading, EveryFailedAllocationGivesBackWhatWasTaken) {
  FixtureFolder folder;
  folder.Write("ok.png", ValidPng());
  int loaded = -1;
  for (long long n = 1; n < 200 && loaded < 0; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    const long long blocks = KitLiveBlocks();
    KitFailAllocation(n);
    loaded = LoadPicture(folder.KitPath("ok.png").c_str(), 0);
    KitFailAllocation(0);
    if (loaded < 0) {
      EXPECT_EQ(KitLiveBlocks(), blocks);
    }
  }
  // Some n must lie past the load's last allocation, or no load succeeds and the loop runs to its
  // end.
  EXPECT_GE(loaded, 0);
}

}  // namespace
