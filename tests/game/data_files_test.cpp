// The twelve data files as the game needs them: present under their names, buttons that fill
// their hit rectangles, hands and buttons with an alpha channel, short 16-bit PCM sounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// POMURIKA_SOURCE_DIR must be defined by the build; every file is looked up under its DATA folder.
const std::filesystem::path kData = std::filesystem::path(POMURIKA_SOURCE_DIR) / "DATA";

// A missing or unreadable file gives an empty vector, which the size checks of each test then
// reject.
std::vector<unsigned char> ReadAll(const std::string& name) {
  std::ifstream in(kData / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a big-endian word, as PNG stores it; the caller makes sure that four bytes exist at that
// offset.
std::uint32_t Big32(const std::vector<unsigned char>& b, size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Builds the value from the highest byte down, so the bytes 0x44, 0xAC read with a length of 2
// give 0xAC44, which is 44100.
std::uint32_t Little(const std::vector<unsigned char>& b, size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | b[at + i];
  return value;
}

// One picture and its expected width, height and whether it must carry an alpha channel.
struct PictureCase {
  const char* name;
  int width, height;  // 0: any size that fits the screen
  bool alpha;
};

class PictureFileTest : public testing::TestWithParam<PictureCase> {};

TEST_P(PictureFileTest, IsAPngOfTheRightShape) {
  const PictureCase c = GetParam();
  const std::vector<unsigned char> png = ReadAll(c.name);
  // 33 bytes cover the 8-byte signature, the first chunk's 4-byte length and 4-byte type, 13 bytes
  // of IHDR data and its CRC, so offsets 16, 20 and 25 all exist.
  ASSERT_GE(png.size(), 33u) << c.name;
  ASSERT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  ASSERT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  const std::uint32_t width = Big32(png, 16);
  const std::uint32_t height = Big32(png, 20);
  if (c.width != 0) {
    EXPECT_EQ(width, static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(height, static_cast<std::uint32_t>(c.height));
  } else {
    // With no size given, the picture may not be larger than 640 by 800, the size of the title
    // picture.
    EXPECT_LE(width, 640u);
    EXPECT_LE(height, 800u);
  }
  if (c.alpha) {
    // The IHDR data starts at 16: width, then height, then bit depth at 24 and colour type at 25,
    // where 6 means RGBA.
    EXPECT_EQ(png[25], 6) << "colour type: RGBA";
  }
  // A mask beside a picture replaces its alpha, or fails its load when the sizes differ.
  std::string mask = c.name;
  // Inserting before the last dot turns "ぐー.png" into "ぐー_a.png".
  mask.insert(mask.rfind('.'), "_a");
  EXPECT_FALSE(std::filesystem::exists(kData / mask));
}

void PrintTo(const PictureCase& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Data, PictureFileTest,
                         testing::Values(PictureCase{"タイトル0.png", 640, 800, false},
                                         PictureCase{"スタート.png", 0, 0, false},
                                         PictureCase{"ぐー.png", 0, 0, true},
                                         PictureCase{"ちょき.png", 0, 0, true},
                                         PictureCase{"ぱー.png", 0, 0, true},
                                         PictureCase{"ぐーぼたん.png", 97, 97, true},
                                         PictureCase{"ちょきぼたん.png", 97, 97, true},
                                         PictureCase{"ぱーぼたん.png", 97, 97, true}));

class SoundFileTest : public testing::TestWithParam<const char*> {};

TEST_P(SoundFileTest, IsShort16BitPcm) {
  const std::vector<unsigned char> wav = ReadAll(GetParam());
  ASSERT_GE(wav.size(), 44u);
  ASSERT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  ASSERT_EQ(std::string(wav.begin() + 8, wav.begin() + 12), "WAVE");
  std::uint32_t byteRate = 0;
  std::uint32_t dataBytes = 0;
  // Walks the RIFF chunks after the 12-byte header. Each chunk is an 8-byte header plus its size,
  // padded to an even length, so a chunk of size 17 moves the walk on by 26; the walk stops when
  // fewer than 8 bytes remain.
  for (size_t at = 12; at + 8 <= wav.size();) {
    const std::string id(wav.begin() + at, wav.begin() + at + 4);
    const std::uint32_t size = Little(wav, at + 4, 4);
    if (id == "fmt ") {
      // Inside "fmt ", the format tag is at +8 (1 means PCM), the byte rate at +16 and the bits
      // per sample at +22.
      EXPECT_EQ(Little(wav, at + 8, 2), 1u) << "PCM";
      EXPECT_EQ(Little(wav, at + 22, 2), 16u) << "bits per sample";
      byteRate = Little(wav, at + 16, 4);
    } else if (id == "data") {
      dataBytes = size;
    }
    at += 8 + size + (size & 1);
  }
  // A byte rate above 0 also keeps the division below defined.
  ASSERT_GT(byteRate, 0u);
  // The sound must last more than 0.25 and less than 1.5 seconds. At a byte rate of 88200, for
  // example, the data must hold more than 22050 and fewer than 132300 bytes.
  EXPECT_GT(dataBytes, byteRate / 4) << "at least a quarter of a second";
  EXPECT_LT(static_cast<double>(dataBytes) / byteRate, 1.5);
}

INSTANTIATE_TEST_SUITE_P(Data, SoundFileTest,
                         testing::Values("ぽむりかぽん.wav", "あいこ.wav", "かち.wav", "まけ.wav"));

}  // namespace
