// The game's whole load through the kit's loaders (its eight pictures, each with the probe for
// its "_a" mask, and its four sounds) from an archive DATA.DXA against the same from the loose
// DATA folder. Both folders are made from the project's DATA; the archive's entries are
// compressed. Headless, on SDL's dummy drivers. Prints min, median and max of the ratio
// archive / loose over pairs of runs (DATA_LOAD_PAIRS, 7 by default).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host/sjis.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "tests/support/archive_writer.h"

namespace {

namespace fs = std::filesystem;

// In the order the game loads them.
const char* const kPictures[] = {"タイトル0.png",    "スタート.png",  "ぐー.png",
                                 "ちょき.png",       "ぱー.png",      "ぐーぼたん.png",
                                 "ちょきぼたん.png", "ぱーぼたん.png"};
const char* const kSounds[] = {"ぽむりかぽん.wav", "あいこ.wav", "かち.wav", "まけ.wav"};

struct Folders {
  fs::path loose;                     // holds DATA/
  fs::path archive;                   // holds DATA.DXA only
  std::vector<std::string> pictures;  // DATA\NAME in Shift-JIS, as the game names them
  std::vector<std::string> sounds;
};
Folders* folders = nullptr;

std::string GamePath(const char* utf8) {
  std::string sjis;
  if (!Utf8ToSjis(std::string("DATA\\") + utf8, &sjis)) std::abort();
  return sjis;
}

bool MakeFolders(Folders* f) {
  char name[] = "/tmp/data_load_bench_XXXXXX";
  if (mkdtemp(name) == nullptr) return false;
  const fs::path root = name;
  f->loose = root / "loose";
  f->archive = root / "archive";
  fs::create_directories(f->archive);
  fs::create_directories(f->loose);
  fs::copy(fs::path(POMURIKA_SOURCE_DIR) / "DATA", f->loose / "DATA", fs::copy_options::recursive);
  std::vector<WriterItem> items;
  for (const auto& file : fs::directory_iterator(f->loose / "DATA")) {
    WriterItem item;
    if (!Utf8ToSjis(file.path().filename().string(), &item.path)) return false;
    std::ifstream in(file.path(), std::ios::binary);
    item.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    item.compress = true;
    items.push_back(std::move(item));
  }
  SaveArchiveFile((f->archive / "DATA.DXA").string(), WriteArchive(items).bytes);
  for (const char* p : kPictures) f->pictures.push_back(GamePath(p));
  for (const char* s : kSounds) f->sounds.push_back(GamePath(s));
  return true;
}

// One whole load from the current directory; what it loaded is released outside the timing.
void LoadAll(benchmark::State& state, const fs::path& folder) {
  if (chdir(folder.c_str()) != 0) state.SkipWithError("no folder");
  for (auto _ : state) {
    for (const std::string& path : folders->pictures) {
      if (LoadPicture(path.c_str(), 0) < 0) state.SkipWithError("a picture did not load");
    }
    for (const std::string& path : folders->sounds) {
      if (LoadSoundFile(path.c_str(), 3, -1) < 0) state.SkipWithError("a sound did not load");
    }
    state.PauseTiming();
    kit::StopPictures();
    kit::StopSound();
    kit::StartSound();
    state.ResumeTiming();
  }
}

void BM_GameLoadFromArchive(benchmark::State& state) {
  LoadAll(state, folders->archive);
}
void BM_GameLoadFromLooseFiles(benchmark::State& state) {
  LoadAll(state, folders->loose);
}

// Keeps each run's real and processor time per iteration.
class TimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        real[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        cpu[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
      }
    }
  }
  std::map<std::string, std::vector<double>> real;
  std::map<std::string, std::vector<double>> cpu;
};

void PrintRatios(const char* what, std::map<std::string, std::vector<double>>& times) {
  const std::vector<double>& archive = times["BM_GameLoadFromArchive"];
  const std::vector<double>& loose = times["BM_GameLoadFromLooseFiles"];
  std::vector<double> ratios;
  for (size_t i = 0; i < std::min(archive.size(), loose.size()); ++i) {
    ratios.push_back(archive[i] / loose[i]);
  }
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  std::printf(
      "archive / loose, %s time of %zu pairs: min %.3f  median %.3f  max %.3f  (goal <= 1.0)\n",
      what, ratios.size(), ratios.front(), ratios[ratios.size() / 2], ratios.back());
}

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  benchmark::Initialize(&argc, argv);
  SetLogOutput(0);
  const std::string caption = "data-load-bench-" + std::to_string(getpid());
  SetWindowCaption(caption.c_str());
  ChangeWindowMode(1);
  SetScreenMode(640, 800, 16, 60);
  const fs::path start = fs::current_path();
  folders = new Folders;
  if (!MakeFolders(folders) || InitKit() != 0) return 1;
  // The machine is shared: the two alternate, so that each pair of runs sees the same load,
  // and the ratio is taken per pair.
  int pairs = 7;
  if (const char* n = std::getenv("DATA_LOAD_PAIRS")) pairs = std::max(1, std::atoi(n));
  for (int i = 0; i < pairs; ++i) {
    benchmark::RegisterBenchmark("BM_GameLoadFromLooseFiles", BM_GameLoadFromLooseFiles)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_GameLoadFromArchive", BM_GameLoadFromArchive)
        ->Unit(benchmark::kMillisecond);
  }
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  PrintRatios("real", reporter.real);
  PrintRatios("processor", reporter.cpu);
  EndKit();
  fs::current_path(start);
  std::error_code ignored;
  fs::remove_all(folders->loose.parent_path(), ignored);
  delete folders;
  benchmark::Shutdown();
  return 0;
}
