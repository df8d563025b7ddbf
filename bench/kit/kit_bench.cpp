// One game frame into the back screen against one copy of the back screen, and
// LoadPicture of a full-screen PNG against libpng decoding the same bytes from memory.
// String literals are Shift-JIS, as the game's are.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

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

struct Assets {
  FixtureFolder folder;
  std::vector<uint8_t> titleBytes = FullScreenPng();
  int title = -1;
  int button = -1;
};
Assets* assets = nullptr;

void BM_GameFrame(benchmark::State& state) {
  const unsigned white = PackColour(255, 255, 255);
  int streak = 0;
  for (auto _ : state) {
    ClearTarget();
    DrawPicture(0, 0, assets->title, 1);
    DrawPicture(100, 640, assets->button, 1);
    DrawPicture(272, 640, assets->button, 1);
    DrawPicture(444, 640, assets->button, 1);
    DrawTextFormatted(0, 0, white, "直近勝利数＝%d ハイスコア＝%d", streak, 12);
  }
}
BENCHMARK(BM_GameFrame);

void BM_BackScreenMemcpy(benchmark::State& state) {
  std::vector<uint32_t> from(kWidth * kHeight, 0x123456);
  std::vector<uint32_t> to(kWidth * kHeight);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BackScreenMemcpy);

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
  setenv("SDL_VIDEODRIVER", "dummy", 1);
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
  if (assets->title < 0 || assets->button < 0) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete assets;
  return 0;
}
