// Sounds on SDL's silent device, which keeps real time.
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <chrono>

#include "fixtures.h"
#include "host/memory.h"
#include "kit/kit.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class Sound : public ::testing::Test {
 protected:
  // Writes a mono 22050 Hz WAV of 22050 * milliseconds / 1000 samples, so 400 ms gives 8820
  // samples; copies is passed on to LoadSoundFile.
  int LoadWav(int milliseconds, int copies) {
    folder_.Write("s.wav", EncodeWav(22050, 1, 22050 * milliseconds / 1000));
    return LoadSoundFile(folder_.KitPath("s.wav").c_str(), copies, -1);
  }
  FixtureFolder folder_;
};

TEST_F(Sound, BlockingPlayLastsAsLongAsTheSound) {
  const int sound = LoadWav(400, 3);
  ASSERT_GE(sound, 0);
  const auto start = Clock::now();
  // Second argument 0 makes the play blocking; the 300 to 1500 ms bounds leave slack around the
  // 400 ms sound on the silent device.
  EXPECT_EQ(PlaySoundByHandle(sound, 0, 1), 0);
  const long long elapsed = MillisecondsSince(start);
  EXPECT_GE(elapsed, 300);
  EXPECT_LE(elapsed, 1500);
  // Mix_Playing(-1) counts busy channels on all channels, so zero shows the blocking play returned
  // only after its sound ended.
  EXPECT_EQ(Mix_Playing(-1), 0);
}

TEST_F(Sound, FailedSoundReturnsAtOnce) {
  const auto start = Clock::now();
  EXPECT_EQ(PlaySoundByHandle(-1, 0, 1), -1);
  // A handle that was never loaded fails like -1, without any wait.
  EXPECT_EQ(PlaySoundByHandle(12345, 0, 1), -1);
  EXPECT_LE(MillisecondsSince(start), 100);
}

TEST_F(Sound, ThreeCopiesPlayTogether) {
  const int sound = LoadWav(300, 3);
  ASSERT_GE(sound, 0);
  // Second argument 1 returns at once, so the three plays overlap, one per loaded copy.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PlaySoundByHandle(sound, 1, 1), 0);
  EXPECT_EQ(Mix_Playing(-1), 3);
  ASSERT_EQ(PlaySoundByHandle(sound, 1, 1), 0);  // a fourth play restarts the first copy
  EXPECT_EQ(Mix_Playing(-1), 3);
  // A blocking play waits until no copy of the sound plays any more.
  const auto start = Clock::now();
  ASSERT_EQ(PlaySoundByHandle(sound, 0, 1), 0);
  EXPECT_GE(MillisecondsSince(start), 200);
  EXPECT_EQ(Mix_Playing(-1), 0);
}

TEST_F(Sound, FilesThatDoNotDecodeAreMinusOne) {
  const std::vector<uint8_t> valid = EncodeWav(22050, 1, 100);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"no WAV", {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e'}},
      {"header only", std::vector<uint8_t>(valid.begin(), valid.begin() + 20)},
      {"zero channels",
       [&] {
         auto bytes = valid;
         // The WAV channel count is a 16-bit field at offset 22; for mono its high byte is already
         // zero, so this makes it zero.
         bytes[22] = 0;
         return bytes;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder_.Write("bad.wav", c.bytes);
    const long long blocks = KitLiveBlocks();
    EXPECT_EQ(LoadSoundFile(folder_.KitPath("bad.wav").c_str(), 3, -1), -1);
    // An unchanged live block count shows a failed load frees all it allocated.
    EXPECT_EQ(KitLiveBlocks(), blocks);
  }
  // A file that does not exist also gives -1.
  EXPECT_EQ(LoadSoundFile(folder_.KitPath("missing.wav").c_str(), 3, -1), -1);
}

}  // namespace
