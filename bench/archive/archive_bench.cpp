// The archive reader's hot loops against their peers, measured in one run:
// UnscrambleBytes against an in-place single-byte XOR, ArchiveLzDecode against
// LZ4's decoder and zlib's inflate on one corpus of real files from this machine.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_key.h"
#include "archive/lz_decode.h"
#include "tests/support/lz_compress.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr size_t kScrambleSize = 16 << 20;

// The single-byte XOR in place: the limit of any pass over the buffer.
__attribute__((noinline)) void XorInPlace(uint8_t* p, size_t n, uint8_t value) {
  for (size_t i = 0; i < n; ++i) p[i] ^= value;
}

void BM_UnscrambleBytes(benchmark::State& state) {
  Bytes buffer(kScrambleSize, 0x5A);
  ArchiveKey key;
  BuildArchiveKey(&key);
  for (auto _ : state) {
    UnscrambleBytes(buffer.data(), kScrambleSize, 5, key);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kScrambleSize);
}

void BM_XorInPlace(benchmark::State& state) {
  Bytes buffer(kScrambleSize, 0x5A);
  for (auto _ : state) {
    XorInPlace(buffer.data(), kScrambleSize, 0xA9);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kScrambleSize);
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// The C headers and the icons that the machine's packages installed, in a fixed order.
std::vector<Bytes> LoadCorpus() {
  std::vector<fs::path> headers, icons;
  std::error_code error;
  for (const auto& e : fs::directory_iterator("/usr/include", error))
    if (e.is_regular_file() && e.path().extension() == ".h") headers.push_back(e.path());
  for (auto it = fs::recursive_directory_iterator("/usr/share/icons", error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->is_regular_file() && it->path().extension() == ".png") icons.push_back(it->path());
  }
  std::sort(headers.begin(), headers.end());
  std::sort(icons.begin(), icons.end());
  std::vector<Bytes> corpus;
  size_t headerBytes = 0, iconBytes = 0;
  for (const fs::path& p : headers) {
    if (headerBytes > (3 << 20)) break;
    corpus.push_back(ReadFile(p));
    headerBytes += corpus.back().size();
  }
  for (const fs::path& p : icons) {
    if (iconBytes > (1 << 20)) break;
    corpus.push_back(ReadFile(p));
    iconBytes += corpus.back().size();
  }
  std::fprintf(stderr, "corpus: %zu files, %zu bytes of headers, %zu bytes of icons\n",
               corpus.size(), headerBytes, iconBytes);
  return corpus;
}

struct Compressed {
  std::vector<Bytes> ours, lz4, zlib;
  size_t original = 0, oursSize = 0, lz4Size = 0, zlibSize = 0;
};

const std::vector<Bytes>& Corpus() {
  static const std::vector<Bytes> corpus = LoadCorpus();
  return corpus;
}

const Compressed& CompressedCorpus() {
  static const Compressed c = [] {
    Compressed c;
    for (const Bytes& file : Corpus()) {
      c.original += file.size();
      c.ours.push_back(LzCompress(file, {.escape = -1, .chainDepth = 1024, .lazy = true}));
      c.oursSize += c.ours.back().size();

      Bytes lz4(LZ4_compressBound(static_cast<int>(file.size())));
      const int n = LZ4_compress_HC(
          reinterpret_cast<const char*>(file.data()), reinterpret_cast<char*>(lz4.data()),
          static_cast<int>(file.size()), static_cast<int>(lz4.size()), LZ4HC_CLEVEL_MAX);
      lz4.resize(n);
      c.lz4Size += lz4.size();
      c.lz4.push_back(std::move(lz4));

      uLongf zlibLength = compressBound(file.size());
      Bytes z(zlibLength);
      compress2(z.data(), &zlibLength, file.data(), file.size(), 9);
      z.resize(zlibLength);
      c.zlibSize += z.size();
      c.zlib.push_back(std::move(z));
    }
    std::fprintf(
        stderr,
        "compression ratios (original / compressed): ours %.3f, LZ4 HC max %.3f, zlib 9 %.3f\n",
        double(c.original) / c.oursSize, double(c.original) / c.lz4Size,
        double(c.original) / c.zlibSize);
    return c;
  }();
  return c;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s: decoded bytes differ from the corpus\n", what);
    std::abort();
  }
}

void BM_ArchiveLzDecode(benchmark::State& state) {
  const Compressed& c = CompressedCorpus();
  std::vector<Bytes> out;
  for (const Bytes& file : Corpus()) out.emplace_back(file.size());
  for (auto _ : state) {
    for (size_t i = 0; i < out.size(); ++i) ArchiveLzDecode(c.ours[i].data(), out[i].data());
    benchmark::ClobberMemory();
  }
  for (size_t i = 0; i < out.size(); ++i) Check(out[i] == Corpus()[i], "ArchiveLzDecode");
  state.SetBytesProcessed(int64_t(state.iterations()) * c.original);
}

void BM_ArchiveLzDecodeChecked(benchmark::State& state) {
  const Compressed& c = CompressedCorpus();
  std::vector<Bytes> out;
  for (const Bytes& file : Corpus()) out.emplace_back(file.size());
  for (auto _ : state) {
    for (size_t i = 0; i < out.size(); ++i)
      if (ArchiveLzDecodeChecked(c.ours[i].data(), static_cast<uint32_t>(c.ours[i].size()),
                                 out[i].data(), static_cast<uint32_t>(out[i].size())) != 0)
        state.SkipWithError("damaged");
    benchmark::ClobberMemory();
  }
  for (size_t i = 0; i < out.size(); ++i) Check(out[i] == Corpus()[i], "ArchiveLzDecodeChecked");
  state.SetBytesProcessed(int64_t(state.iterations()) * c.original);
}

void BM_Lz4Decode(benchmark::State& state) {
  const Compressed& c = CompressedCorpus();
  std::vector<Bytes> out;
  for (const Bytes& file : Corpus()) out.emplace_back(file.size());
  for (auto _ : state) {
    for (size_t i = 0; i < out.size(); ++i)
      LZ4_decompress_safe(reinterpret_cast<const char*>(c.lz4[i].data()),
                          reinterpret_cast<char*>(out[i].data()), static_cast<int>(c.lz4[i].size()),
                          static_cast<int>(out[i].size()));
    benchmark::ClobberMemory();
  }
  for (size_t i = 0; i < out.size(); ++i) Check(out[i] == Corpus()[i], "LZ4");
  state.SetBytesProcessed(int64_t(state.iterations()) * c.original);
}

void BM_ZlibInflate(benchmark::State& state) {
  const Compressed& c = CompressedCorpus();
  std::vector<Bytes> out;
  for (const Bytes& file : Corpus()) out.emplace_back(file.size());
  z_stream stream{};
  inflateInit(&stream);
  for (auto _ : state) {
    for (size_t i = 0; i < out.size(); ++i) {
      inflateReset(&stream);
      stream.next_in = const_cast<Bytef*>(c.zlib[i].data());
      stream.avail_in = static_cast<uInt>(c.zlib[i].size());
      stream.next_out = out[i].data();
      stream.avail_out = static_cast<uInt>(out[i].size());
      inflate(&stream, Z_FINISH);
    }
    benchmark::ClobberMemory();
  }
  inflateEnd(&stream);
  for (size_t i = 0; i < out.size(); ++i) Check(out[i] == Corpus()[i], "zlib");
  state.SetBytesProcessed(int64_t(state.iterations()) * c.original);
}

// The machine is shared: medians of several runs make the ratios steadier.
BENCHMARK(BM_UnscrambleBytes)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_XorInPlace)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ArchiveLzDecode)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ArchiveLzDecodeChecked)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Lz4Decode)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ZlibInflate)->Repetitions(5)->ReportAggregatesOnly(true);

// Prints each run as usual and keeps its throughput (the median, where there
// are repetitions) for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") rates[run.run_name.function_name] = it->second.value;
      } else if (!rates.count(run.run_name.function_name)) {
        rates[run.run_name.function_name] = it->second.value;
      }
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* a, const char* b, const char* goal) {
    if (reporter.rates.count(a) && reporter.rates.count(b))
      std::printf("%-27s / %-16s = %.2f  (goal %s)\n", a, b, reporter.rates[a] / reporter.rates[b],
                  goal);
  };
  ratio("BM_UnscrambleBytes", "BM_XorInPlace", ">= 0.9");
  ratio("BM_ArchiveLzDecode", "BM_Lz4Decode", ">= 0.6");
  ratio("BM_ArchiveLzDecode", "BM_ZlibInflate", ">= 5");
  ratio("BM_ArchiveLzDecodeChecked", "BM_Lz4Decode", ">= 0.6");
  ratio("BM_ArchiveLzDecodeChecked", "BM_ZlibInflate", ">= 5");
  benchmark::Shutdown();
  return 0;
}
