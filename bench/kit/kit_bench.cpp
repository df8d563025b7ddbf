// One game frame into the back screen against one copy of the back screen, LoadPicture of a
// full-screen PNG against libpng decoding the same bytes from memory, and the frames a second
// that PresentBackScreen lets through. String literals are Shift-JIS, as the game's are.
//
// Headless unless SDL_VIDEODRIVER names a driver: bench/kit/frame_rate.sh runs the frame rate
// on Xvfb.
#include <benchmark/benchmark.h>
#include <png.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "kit/kit.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 800;

// Something like a title picture: gradients with fine detail, so that it compresses as a
// drawing would, with black areas that the colour key leaves out.
std::vector<uint8_t> FullScreenPng() {
  PngSpec spec;
  spec.width = kWidth;
  spec.height = kHeight;
  spec.colourType = PNG_COLOR_TYPE_RGB;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool black = (x / 80 + y / 80) % 5 == 0;
      spec.rows.push_back(black ? 0 : static_cast<uint8_t>(x * 255 / kWidth));
      spec.rows.push_back(black ? 0 : static_cast<uint8_t>(y * 255 / kHeight));
      spec.rows.push_back(black ? 0 : static_cast<uint8_t>((x * y) ^ (x + y)));
    }
  }
  return EncodePng(spec);
}

// A 96 x 96 button with a round alpha edge, as the hand buttons have.
std::vector<uint8_t> ButtonPng() {
  PngSpec spec;
  spec.width = spec.height = 96;
  spec.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 96; ++x) {
      const int d2 = (x - 48) * (x - 48) + (y - 48) * (y - 48);
      const uint8_t alpha = d2 < 40 * 40 ? 255 : d2 < 48 * 48 ? 128 : 0;
      spec.rows.insert(spec.rows.end(), {200, static_cast<uint8_t>(x * 2), 40, alpha});
    }
  }
  return EncodePng(spec);
}

// A 640 x 150 start band with a soft alpha edge, stretched over the band's rows.
std::vector<uint8_t> BandPng() {
  PngSpec spec;
  spec.width = kWidth;
  spec.height = 150;
  spec.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  for (int y = 0; y < 150; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int edge = std::min(std::min(x, kWidth - 1 - x), std::min(y, 149 - y));
      const uint8_t alpha = static_cast<uint8_t>(std::min(255, 40 + edge * 16));
      spec.rows.insert(spec.rows.end(), {240, static_cast<uint8_t>(y), 60, alpha});
    }
  }
  return EncodePng(spec);
}

struct Assets {
  FixtureFolder folder;
  std::vector<uint8_t> titleBytes = FullScreenPng();
  int title = -1;
  int button = -1;
  int band = -1;
};
Assets* assets = nullptr;

// Seconds on the monotonic clock (<chrono> does not build with Shift-JIS literals).
double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

// The round frame: the computer's hand over the whole screen, three buttons, the score line.
void GameFrame(int streak) {
  ClearTarget();
  DrawPicture(0, 0, assets->title, 1);
  DrawPicture(100, 640, assets->button, 1);
  DrawPicture(272, 640, assets->button, 1);
  DrawPicture(444, 640, assets->button, 1);
  DrawTextFormatted(0, 0, PackColour(255, 255, 255), "直近勝利数＝%d ハイスコア＝%d", streak, 12);
}

// The idle title screen's frame: the title, the start band stretched, the score line.
void TitleFrame(int bandLeft) {
  ClearTarget();
  DrawPicture(0, 0, assets->title, 1);
  DrawPictureStretched(bandLeft, 500, kWidth - bandLeft, 650, assets->band, 1);
  DrawTextFormatted(0, 0, PackColour(255, 255, 255), "直近勝利数＝%d ハイスコア＝%d", 0, 12);
}

void BM_TitleFrame(benchmark::State& state) {
  int frame = 0;
  for (auto _ : state) TitleFrame(frame++ % 100);
}
BENCHMARK(BM_TitleFrame);

void BM_GameFrame(benchmark::State& state) {
  for (auto _ : state) GameFrame(0);
}
BENCHMARK(BM_GameFrame);

void CopyBackScreen(const std::vector<uint32_t>& from, std::vector<uint32_t>* to) {
  std::memcpy(to->data(), from.data(), from.size() * sizeof(uint32_t));
  benchmark::DoNotOptimize(to->data());
  benchmark::ClobberMemory();
}

void BM_BackScreenMemcpy(benchmark::State& state) {
  std::vector<uint32_t> from(kWidth * kHeight, 0x123456);
  std::vector<uint32_t> to(kWidth * kHeight);
  for (auto _ : state) CopyBackScreen(from, &to);
}
BENCHMARK(BM_BackScreenMemcpy);

// The two above in alternation, each timed on its own, so that both meet the same machine:
// the counter is the frame's time over the copy's.
void BM_GameFrameOverMemcpy(benchmark::State& state) {
  std::vector<uint32_t> from(kWidth * kHeight, 0x123456);
  std::vector<uint32_t> to(kWidth * kHeight);
  double frames = 0;
  double copies = 0;
  for (auto _ : state) {
    const double start = Now();
    CopyBackScreen(from, &to);
    const double copied = Now();
    GameFrame(0);
    frames += Now() - copied;
    copies += copied - start;
  }
  state.counters["frame_over_memcpy"] = frames / copies;
}
BENCHMARK(BM_GameFrameOverMemcpy);

// Game frames presented for three seconds: where the display sets no pace, the kit holds
// them to 60 a second.
void BM_PresentedFramesPerSecond(benchmark::State& state) {
  long long frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    PresentBackScreen();  // the pace starts from a present
    const double start = Now();
    while (Now() < start + 3) {
      GameFrame(static_cast<int>(frames));
      PumpMessages();
      PresentBackScreen();
      ++frames;
    }
    seconds += Now() - start;
  }
  state.counters["frames_per_second"] = frames / seconds;
}
BENCHMARK(BM_PresentedFramesPerSecond)->Iterations(1)->Unit(benchmark::kSecond);

// Every load keeps its picture (the kit never releases one), so the runs are bounded.
void BM_LoadPicture(benchmark::State& state) {
  const std::string path = assets->folder.KitPath("title.png");
  for (auto _ : state) benchmark::DoNotOptimize(LoadPicture(path.c_str(), 0));
}
BENCHMARK(BM_LoadPicture)->Iterations(40)->Unit(benchmark::kMillisecond);

// Like a load, each decode gets new memory for its pixels and keeps it.
void BM_LibpngFromMemory(benchmark::State& state) {
  std::vector<std::unique_ptr<uint8_t[]>> kept;
  for (auto _ : state) {
    kept.emplace_back(new uint8_t[kWidth * kHeight * 4]);
    uint8_t* pixels = kept.back().get();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, assets->titleBytes.data(), assets->titleBytes.size());
    image.format = PNG_FORMAT_BGRA;
    png_image_finish_read(&image, nullptr, pixels, 0, nullptr);
    benchmark::DoNotOptimize(pixels);
  }
}
BENCHMARK(BM_LibpngFromMemory)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  benchmark::Initialize(&argc, argv);
  SetLogOutput(0);
  const std::string caption = "kit-bench-" + std::to_string(getpid());
  SetWindowCaption(caption.c_str());
  ChangeWindowMode(1);
  SetScreenMode(kWidth, kHeight, 16, 60);
  if (InitKit() != 0) return 1;
  assets = new Assets;
  assets->folder.Write("title.png", assets->titleBytes);
  assets->folder.Write("button.png", ButtonPng());
  assets->title = LoadPicture(assets->folder.KitPath("title.png").c_str(), 0);
  assets->button = LoadPicture(assets->folder.KitPath("button.png").c_str(), 0);
  assets->folder.Write("band.png", BandPng());
  assets->band = LoadPicture(assets->folder.KitPath("band.png").c_str(), 0);
  if (assets->title < 0 || assets->button < 0 || assets->band < 0) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete assets;
  return 0;
}
