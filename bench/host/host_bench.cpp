// Plain files in both modes against stdio, and the case-insensitive path lookup
// against an exact one. Runs in a folder of its own under /tmp.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/path_map.h"
#include "host/plain_file.h"
#include "host/win32.h"

namespace {

constexpr size_t kSmallFileBytes = 4096;

// Each iteration opens small.bin, reads its 4096 bytes as one element, then polls PlainFileIdle,
// yielding with Sleep(0), until it returns nonzero before closing, so the time covers the file's
// work in either async mode.
void ReadWithPlainFile(benchmark::State& state, int cache, int async) {
  std::vector<char> buffer(kSmallFileBytes);
  for (auto _ : state) {
    PlainFile* file = PlainFileOpen("small.bin", cache, 1, async);
    // The run is marked skipped and the loop left, since going on would use a null file.
    if (file == nullptr) {
      state.SkipWithError("open failed");
      break;
    }
    PlainFileRead(buffer.data(), buffer.size(), 1, file);
    while (PlainFileIdle(file) == 0) Sleep(0);
    PlainFileClose(file);
    benchmark::DoNotOptimize(buffer.data());
  }
}

void BM_SmallFile_Fopen(benchmark::State& state) {
  std::vector<char> buffer(kSmallFileBytes);
  for (auto _ : state) {
    std::FILE* file = std::fopen("small.bin", "rb");
    if (file == nullptr) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(std::fread(buffer.data(), buffer.size(), 1, file));
    std::fclose(file);
  }
}

void BM_SmallFile_PlainFileDirect(benchmark::State& state) {
  ReadWithPlainFile(state, 0, 0);
}
void BM_SmallFile_PlainFileReaderThread(benchmark::State& state) {
  ReadWithPlainFile(state, 0, 1);
}

void Lookup(benchmark::State& state, const char* path) {
  std::string mapped;
  for (auto _ : state) {
    // The same path is mapped on every iteration; a false return skips the run.
    if (!MapWindowsPath(path, &mapped)) {
      state.SkipWithError("mapping failed");
      break;
    }
    benchmark::DoNotOptimize(mapped.data());
  }
}

void BM_Lookup4Deep_Exact(benchmark::State& state) {
  Lookup(state, "one\\two\\three\\file.txt");
}
void BM_Lookup4Deep_IgnoringCase(benchmark::State& state) {
  // MakeFiles creates these names only in lower case, so this path resolves only through the
  // case-insensitive lookup.
  Lookup(state, "ONE\\TWO\\THREE\\FILE.TXT");
}

BENCHMARK(BM_SmallFile_Fopen);
BENCHMARK(BM_SmallFile_PlainFileDirect);
BENCHMARK(BM_SmallFile_PlainFileReaderThread);
BENCHMARK(BM_Lookup4Deep_Exact);
BENCHMARK(BM_Lookup4Deep_IgnoringCase);

// Each folder on the way also holds a few other names, as a game's folders do.
void MakeFiles() {
  std::filesystem::create_directories("one/two/three");
  std::ofstream("small.bin", std::ios::binary) << std::string(kSmallFileBytes, 'x');
  std::ofstream("one/two/three/file.txt") << "x";
  // With small.bin and the next folder, the root holds 22 entries and each folder below it 21, so
  // every lookup step has siblings to pass over.
  for (const char* folder : {".", "one", "one/two", "one/two/three"}) {
    for (int i = 0; i < 20; ++i) {
      std::ofstream(std::string(folder) + "/other" + std::to_string(i) + ".png") << "x";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  char name[] = "/tmp/host_bench_XXXXXX";
  // The benchmarks and MakeFiles use relative paths, so they all land in this fresh folder.
  if (mkdtemp(name) == nullptr || chdir(name) != 0) return 1;
  MakeFiles();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The process leaves the folder before removing it; name is absolute, so remove_all still finds
  // it.
  if (chdir("/") != 0) return 1;
  std::filesystem::remove_all(name);
  return 0;
}
