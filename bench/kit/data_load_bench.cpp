// The game's whole load through the kit's loaders (its eight pictures, each with the probe for
// its "_a" mask, and its four sounds) from an archive DATA.DXA against the same from the loose
// DATA folder. Both folders are made from the project's DATA; the archive's entries are
// compressed. Headless, on SDL's dummy drivers. Prints min, median and max of the ratio
// archive / loose over the pairs that BM_GameLoadArchiveOverLoose made, and the same for the
// file work alone (BM_GameFilesArchiveOverLoose: what the loaders ask of the file table).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/sjis.h"
#include "kit/file_table.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "tools/archive_writer.h"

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
  std::vector<std::string> masks;  // the pictures' "_a" names, which no folder holds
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
  SaveArchiveFile((f->archive / "DATA.DXA").string(),
                  WriteArchive(items, {.storeWhatBarelyShrinks = true}).bytes);
  for (const char* p : kPictures) {
    f->pictures.push_back(GamePath(p));
    std::string mask = p;
    mask.insert(mask.rfind('.'), "_a");
    f->masks.push_back(GamePath(mask.c_str()));
  }
  for (const char* s : kSounds) f->sounds.push_back(GamePath(s));
  return true;
}

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One whole load from the folder as the current directory; false when something did not load.
// What it loaded is released afterwards, outside the time taken.
bool LoadAll(const fs::path& folder, double* realSeconds, double* processorSeconds) {
  if (chdir(folder.c_str()) != 0) return false;
  bool loaded = true;
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ThreadSeconds();
  for (const std::string& path : folders->pictures) loaded &= LoadPicture(path.c_str(), 0) >= 0;
  for (const std::string& path : folders->sounds) loaded &= LoadSoundFile(path.c_str(), 3, -1) >= 0;
  *processorSeconds = ThreadSeconds() - cpuStart;
  *realSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  kit::StopPictures();
  kit::StopSound();
  kit::StartSound();
  return loaded;
}

// The file work alone, as the loaders do it through the table: each of the twelve files
// opened, measured, read whole and closed, and each picture's mask looked for.
bool ReadAll(const fs::path& folder, double* realSeconds, double* processorSeconds) {
  if (chdir(folder.c_str()) != 0) return false;
  FileFunctionTable* table = GetFileFunctionTable();
  static std::vector<uint8_t> buffer(1 << 20);
  bool read = true;
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ThreadSeconds();
  auto whole = [&](const std::string& path) {
    const FileHandle file = table->open(path.c_str(), 0, 1, 0);
    if (file == 0) return false;
    table->seek(file, 0, 2);
    const long long size = table->tell(file);
    table->seek(file, 0, 0);
    const bool fits = size > 0 && size <= static_cast<long long>(buffer.size());
    const bool got = fits && table->read(buffer.data(), static_cast<size_t>(size), 1, file) > 0;
    table->close(file);
    return got;
  };
  for (size_t i = 0; i < folders->pictures.size(); ++i) {
    read &= whole(folders->pictures[i]);
    read &= table->open(folders->masks[i].c_str(), 0, 1, 0) == 0;
  }
  for (const std::string& path : folders->sounds) read &= whole(path);
  *processorSeconds = ThreadSeconds() - cpuStart;
  *realSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return read;
}

struct Ratios {
  std::vector<double> real;
  std::vector<double> processor;
};
Ratios* loadRatios = nullptr;
Ratios* fileRatios = nullptr;

using Work = bool (*)(const fs::path&, double*, double*);

// Each iteration does the work from both, one right after the other (the order alternating),
// so that each pair sees the same load of the shared machine; the ratio is taken per pair.
void Paired(benchmark::State& state, Work work, Ratios* ratios) {
  int round = 0;
  for (auto _ : state) {
    double looseReal = 0, looseCpu = 0, archiveReal = 0, archiveCpu = 0;
    bool done = true;
    if (round++ % 2 == 0) {
      done &= work(folders->loose, &looseReal, &looseCpu);
      done &= work(folders->archive, &archiveReal, &archiveCpu);
    } else {
      done &= work(folders->archive, &archiveReal, &archiveCpu);
      done &= work(folders->loose, &looseReal, &looseCpu);
    }
    if (!done) state.SkipWithError("a file did not load");
    ratios->real.push_back(archiveReal / looseReal);
    ratios->processor.push_back(archiveCpu / looseCpu);
    state.SetIterationTime(looseReal + archiveReal);
  }
}

void Measure(benchmark::State& state, const fs::path& folder) {
  double real = 0, processor = 0;
  for (auto _ : state) {
    if (!LoadAll(folder, &real, &processor)) state.SkipWithError("a file did not load");
    state.SetIterationTime(real);
  }
}

void BM_GameLoadFromLooseFiles(benchmark::State& state) {
  Measure(state, folders->loose);
}
void BM_GameLoadFromArchive(benchmark::State& state) {
  Measure(state, folders->archive);
}

void BM_GameLoadArchiveOverLoose(benchmark::State& state) {
  Paired(state, LoadAll, loadRatios);
}
void BM_GameFilesArchiveOverLoose(benchmark::State& state) {
  Paired(state, ReadAll, fileRatios);
}

BENCHMARK(BM_GameLoadFromLooseFiles)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GameLoadFromArchive)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GameLoadArchiveOverLoose)
    ->UseManualTime()
    ->Iterations(30)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GameFilesArchiveOverLoose)
    ->UseManualTime()
    ->Iterations(200)
    ->Repetitions(3)
    ->Unit(benchmark::kMicrosecond);

void PrintRatios(const char* what, std::vector<double> values) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  std::printf(
      "archive / loose, %s time, %zu pairs: min %.3f  median %.3f  max %.3f  (goal <= 1.0)\n", what,
      values.size(), values.front(), values[values.size() / 2], values.back());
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
  loadRatios = new Ratios;
  fileRatios = new Ratios;
  if (!MakeFolders(folders) || InitKit() != 0) return 1;
  benchmark::RunSpecifiedBenchmarks();
  std::printf("The whole load (decoding included):\n");
  PrintRatios("real", loadRatios->real);
  PrintRatios("processor", loadRatios->processor);
  std::printf("The file work alone (opens, mask probes, measuring, reads, closes):\n");
  PrintRatios("real", fileRatios->real);
  PrintRatios("processor", fileRatios->processor);
  EndKit();
  fs::current_path(start);
  std::error_code ignored;
  fs::remove_all(folders->loose.parent_path(), ignored);
  delete folders;
  delete loadRatios;
  delete fileRatios;
  benchmark::Shutdown();
  return 0;
}
