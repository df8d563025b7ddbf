// Reading files through archive streams against reading the same files loose, in one
// run: a few thousand real files of this machine (C headers compressed; compressed
// documents and small shared libraries stored) in one archive on disk, every entry opened,
// read and closed through a stream; the peer opens, reads and closes each loose copy with
// the host's plain files in direct mode. Whole-file reads, and reads in 8 KiB pieces.
// Each archive pass runs right after its loose pass, so every pair meets the machine in
// the same state; the ratios of the pairs are printed at the end.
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

#include "archive/archive.h"
#include "archive/archive_stream.h"
#include "host/plain_file.h"
#include "tools/archive_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr int kRounds = 7;
constexpr int32_t kPiece = 8 * 1024;

struct Corpus {
  std::string folder;                  // the temporary folder, removed at the end
  std::string archivePath;             // Windows-style
  std::vector<std::string> inArchive;  // entry paths
  std::vector<std::string> loose;      // Windows-style paths of the loose copies
  size_t bytes = 0;
  size_t compressed = 0;
};

Corpus* theCorpus = nullptr;

Bytes ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

bool PlainName(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// Regular files below root whose names end in one of the endings, below 12 KiB, up to a byte
// budget, in a fixed order.
std::vector<fs::path> Pick(const char* root, std::vector<std::string> endings, size_t budget,
                           size_t most) {
  std::vector<fs::path> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    const std::string name = it->path().filename().string();
    if (std::none_of(endings.begin(), endings.end(), [&](const std::string& e) {
          return name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
        }))
      continue;
    if (it->file_size(error) >= 12 * 1024 || !PlainName(it->path().string())) continue;
    found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> kept;
  size_t bytes = 0;
  for (const fs::path& p : found) {
    if (bytes > budget || kept.size() >= most) break;
    bytes += fs::file_size(p, error);
    kept.push_back(p);
  }
  return kept;
}

std::string WindowsPath(const std::string& linuxPath) {
  return "Z:" + linuxPath;
}

Corpus* MakeCorpus() {
  auto* corpus = new Corpus;
  char name[] = "/tmp/stream_bench_XXXXXX";
  if (mkdtemp(name) == nullptr) std::abort();
  corpus->folder = name;
  struct Source {
    const char* root;
    const char* prefix;
    std::vector<std::string> endings;
    size_t budget, most;
  } sources[] = {
      {"/usr/include", "INCLUDE", {".h"}, 5 << 20, 2000},
      {"/usr/share/doc", "DOC", {".gz", "copyright"}, 3 << 20, 1200},
      {"/usr/lib/x86_64-linux-gnu", "LIB", {".so"}, 1 << 20, 60},
  };
  std::vector<WriterItem> items;
  for (const Source& source : sources) {
    for (const fs::path& path : Pick(source.root, source.endings, source.budget, source.most)) {
      const std::string relative =
          std::string(source.prefix) + "/" + fs::relative(path, source.root).string();
      // Text is compressed; what is compressed already, and machine code, is stored.
      const std::string extension = path.extension().string();
      WriterItem item{.path = relative,
                      .data = ReadFile(path),
                      .compress = extension != ".gz" && extension != ".so"};
      const fs::path copy = fs::path(corpus->folder) / "loose" / relative;
      fs::create_directories(copy.parent_path());
      std::ofstream(copy, std::ios::binary)
          .write(reinterpret_cast<const char*>(item.data.data()),
                 static_cast<std::streamsize>(item.data.size()));
      corpus->inArchive.push_back(relative);
      corpus->loose.push_back(WindowsPath(copy.string()));
      corpus->bytes += item.data.size();
      if (item.compress) ++corpus->compressed;
      items.push_back(std::move(item));
    }
  }
  WriterOptions options;
  options.lz = {};                        // the archive tool's parse
  options.storeWhatBarelyShrinks = true;  // as the archive tool packs
  const WrittenArchive written = WriteArchive(items, options);
  corpus->archivePath = SaveArchiveFile(corpus->folder + "/corpus.dxa", written.bytes);
  std::printf("corpus: %zu files (%zu compressed), %zu bytes; archive %zu bytes\n",
              corpus->inArchive.size(), corpus->compressed, corpus->bytes, written.bytes.size());
  return corpus;
}

void Fail(const char* what) {
  std::fprintf(stderr, "stream_bench: %s\n", what);
  std::abort();
}

// Reads the open file whole, or in pieces, as a loader does: size by seek and tell first.
template <typename Seek, typename Tell, typename Read>
size_t ReadThrough(Seek seek, Tell tell, Read read, Bytes& buffer, bool whole) {
  seek(0, 2);
  const long long size = tell();
  seek(0, 0);
  if (size > static_cast<long long>(buffer.size())) buffer.resize(static_cast<size_t>(size));
  size_t got = 0;
  if (whole) return read(buffer.data(), static_cast<size_t>(size));
  for (;;) {
    const size_t n = read(buffer.data(), kPiece);
    if (n == 0) break;
    got += n;
  }
  return got;
}

void BM_Archive(benchmark::State& state, bool whole) {
  const Corpus& corpus = *theCorpus;
  ArchiveObject archive;
  ClearArchiveObject(&archive);
  if (OpenArchiveOnDisk(&archive, corpus.archivePath.c_str()) != 0) Fail("archive open");
  Bytes buffer(64 * 1024);
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string& path : corpus.inArchive) {
      ArchiveStream stream;
      if (OpenArchiveStream(&stream, &archive, path.c_str(), 0) != 0) Fail(path.c_str());
      total += ReadThrough(
          [&](int32_t o, int origin) { ArchiveStreamSeek(&stream, o, origin); },
          [&] { return ArchiveStreamTell(&stream); },
          [&](uint8_t* b, size_t n) {
            return static_cast<size_t>(ArchiveStreamRead(&stream, b, static_cast<int32_t>(n)));
          },
          buffer, whole);
      ArchiveStreamClose(&stream);
    }
    if (total != corpus.bytes) Fail("archive bytes");
    benchmark::DoNotOptimize(buffer.data());
  }
  CloseArchive(&archive);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus.bytes));
}

void BM_Loose(benchmark::State& state, bool whole) {
  const Corpus& corpus = *theCorpus;
  Bytes buffer(64 * 1024);
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string& path : corpus.loose) {
      PlainFile* file = PlainFileOpen(path.c_str(), 0, 1, 0);
      if (file == nullptr) Fail(path.c_str());
      total += ReadThrough([&](long long o, int origin) { PlainFileSeek(file, o, origin); },
                           [&] { return PlainFileTell(file); },
                           [&](uint8_t* b, size_t n) { return PlainFileRead(b, 1, n, file); },
                           buffer, whole);
      PlainFileClose(file);
    }
    if (total != corpus.bytes) Fail("loose bytes");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus.bytes));
}

// Keeps every run's time per iteration, by name.
class PairReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) times[run.run_name.function_name] = run.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  theCorpus = MakeCorpus();
  const char* kinds[] = {"Whole", "8KiB"};
  for (int round = 0; round < kRounds; ++round) {
    for (int kind = 0; kind < 2; ++kind) {
      const bool whole = kind == 0;
      const std::string suffix = std::string(kinds[kind]) + "/round" + std::to_string(round);
      benchmark::RegisterBenchmark(("Loose" + suffix).c_str(),
                                   [whole](benchmark::State& s) { BM_Loose(s, whole); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.3);
      benchmark::RegisterBenchmark(("Archive" + suffix).c_str(),
                                   [whole](benchmark::State& s) { BM_Archive(s, whole); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.3);
    }
  }
  PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int kind = 0; kind < 2; ++kind) {
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
      const std::string suffix = std::string(kinds[kind]) + "/round" + std::to_string(round);
      auto a = reporter.times.find("Archive" + suffix), l = reporter.times.find("Loose" + suffix);
      if (a != reporter.times.end() && l != reporter.times.end())
        ratios.push_back(a->second / l->second);
    }
    if (ratios.empty()) continue;
    std::sort(ratios.begin(), ratios.end());
    std::printf("archive / loose time, %-5s: min %.2f  median %.2f  max %.2f  (goal <= %s)\n",
                kinds[kind], ratios.front(), ratios[ratios.size() / 2], ratios.back(),
                kind == 0 ? "1.0" : "1.5");
  }
  std::error_code ignored;
  fs::remove_all(theCorpus->folder, ignored);
  delete theCorpus;
  benchmark::Shutdown();
  return 0;
}
