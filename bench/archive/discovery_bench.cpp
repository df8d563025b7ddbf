// The cost of archive discovery where no archive exists: opening and closing a loose
// file as the archive-aware file functions will (FindArchiveForPath misses on every
// leading folder, then the plain file with the caller's path) against the plain open
// and close alone. Once with small folders, once with 10,000 entries in the folder
// that holds DATA, where every probe of a missing name must stay cheap.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_discovery.h"
#include "host/plain_file.h"
#include "host/win32.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFile = "DATA\\X.PNG";  // Z:\TMP\<root>\GAME\DATA\X.PNG: five deep

// Two game folders, /tmp/discovery_small_XXXXXX/game and /tmp/discovery_large_XXXXXX/game,
// each with DATA/X.PNG; the large one holds 10,000 more files beside DATA.
class Trees {
 public:
  Trees() {
    for (const char* kind : {"small", "large"}) {
      std::string name = std::string("/tmp/discovery_") + kind + "_XXXXXX";
      if (mkdtemp(name.data()) == nullptr) std::abort();
      roots_[kind] = name;
      const fs::path game = fs::path(name) / "game";
      fs::create_directories(game / "DATA");
      std::ofstream(game / "DATA" / "X.PNG") << "not really a picture";
    }
    for (int i = 0; i < 10000; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "entry%05d.txt", i);
      std::ofstream(fs::path(roots_["large"]) / "game" / file) << i;
    }
  }
  ~Trees() {
    std::error_code ignored;
    for (const auto& [kind, root] : roots_) fs::remove_all(root, ignored);
  }
  std::string Game(const char* kind) const { return "Z:" + roots_.at(kind) + "/game"; }

 private:
  std::map<std::string, std::string> roots_;
};

const Trees& GetTrees() {
  static Trees trees;
  return trees;
}

void Enter(benchmark::State& state, const char* kind) {
  if (SetCurrentDirectoryA(GetTrees().Game(kind).c_str()) == 0) state.SkipWithError("chdir");
}

void OpenThroughDiscovery(benchmark::State& state, const char* kind) {
  Enter(state, kind);
  for (auto _ : state) {
    int slot = -1;
    char rest[kFullPathBytes];
    if (FindArchiveForPath(kFile, &slot, rest) == 0) state.SkipWithError("found an archive");
    PlainFile* file = PlainFileOpen(kFile, 0, 1, 0);
    if (file == nullptr) state.SkipWithError("open");
    PlainFileClose(file);
  }
}

void OpenPlain(benchmark::State& state, const char* kind) {
  Enter(state, kind);
  for (auto _ : state) {
    PlainFile* file = PlainFileOpen(kFile, 0, 1, 0);
    if (file == nullptr) state.SkipWithError("open");
    PlainFileClose(file);
  }
}

void BM_DiscoveryMissSmall(benchmark::State& state) {
  OpenThroughDiscovery(state, "small");
}
void BM_PlainOpenSmall(benchmark::State& state) {
  OpenPlain(state, "small");
}
void BM_DiscoveryMissLarge(benchmark::State& state) {
  OpenThroughDiscovery(state, "large");
}
void BM_PlainOpenLarge(benchmark::State& state) {
  OpenPlain(state, "large");
}

// The machine is shared: several repetitions, their ratios paired in order.
BENCHMARK(BM_DiscoveryMissSmall)->Repetitions(7);
BENCHMARK(BM_PlainOpenSmall)->Repetitions(7);
BENCHMARK(BM_DiscoveryMissLarge)->Repetitions(7);
BENCHMARK(BM_PlainOpenLarge)->Repetitions(7);

// Keeps the time per iteration of every repetition for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    }
  }
  std::map<std::string, std::vector<double>> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char saved[4096];
  if (getcwd(saved, sizeof saved) == nullptr) return 1;
  GetTrees();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (chdir(saved) != 0) return 1;
  auto ratio = [&](const char* a, const char* b) {
    const std::vector<double>& x = reporter.times[a];
    const std::vector<double>& y = reporter.times[b];
    std::vector<double> ratios;
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) ratios.push_back(x[i] / y[i]);
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    std::printf("%-22s / %-18s = min %.2f  median %.2f  max %.2f  (goal <= 3)\n", a, b,
                ratios.front(), ratios[ratios.size() / 2], ratios.back());
  };
  ratio("BM_DiscoveryMissSmall", "BM_PlainOpenSmall");
  ratio("BM_DiscoveryMissLarge", "BM_PlainOpenLarge");
  benchmark::Shutdown();
  return 0;
}
