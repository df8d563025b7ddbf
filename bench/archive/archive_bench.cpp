// The archive reader's hot loops against their peers, measured in one run:
// UnscrambleBytes against an in-place single-byte XOR at every key position and
// several sizes, ArchiveLzDecode against LZ4's decoder and zlib's inflate on
// five corpora of real files from this machine, each measured apart.
//
// Run with --benchmark_enable_random_interleaving=true: the repetitions of
// each pair then alternate, and the paired ratios below are fairer on a
// shared machine.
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
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_key.h"
#include "archive/lz_decode.h"
#include "tools/lz_compress.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// The single-byte XOR in place: the limit of any pass over the buffer. Its own
// 64-byte aligned function, with the bench built with aligned loops, so that
// its speed does not depend on where the linker happens to put its loop.
__attribute__((noinline, aligned(64))) void XorInPlace(uint8_t* p, size_t n, uint8_t value) {
  for (size_t i = 0; i < n; ++i) p[i] ^= value;
}

// Measures UnscrambleBytes over size bytes from key position start, which main registers as 0 to
// 11. The buffer is not restored between iterations, so every pass after the first works on bytes
// the previous pass already changed.
void BM_UnscrambleBytes(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const int32_t start = static_cast<int32_t>(state.range(1));
  Bytes buffer(size, 0x5A);
  ArchiveKey key;
  // The key is built once, before the timed loop, so building it is not part of the measured time.
  BuildArchiveKey(&key);
  for (auto _ : state) {
    UnscrambleBytes(buffer.data(), static_cast<uint32_t>(size), start, key);
    // ClobberMemory makes the compiler treat all memory as read, so the writes into buffer cannot
    // be dropped as unused.
    benchmark::ClobberMemory();
  }
  // Throughput is iterations times size; for example, 1,000 iterations over a 64 KiB buffer report
  // 65,536,000 bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

// The peer of BM_UnscrambleBytes, with the same sizes and fill byte, so that main can divide the
// two bytes_per_second figures.
void BM_XorInPlace(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  Bytes buffer(size, 0x5A);
  for (auto _ : state) {
    XorInPlace(buffer.data(), size, 0xA9);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

// Reads the whole file and then truncates it to limit. A file that cannot be opened gives an empty
// iterator range and so an empty vector.
Bytes ReadFile(const fs::path& path, size_t limit = SIZE_MAX) {
  std::ifstream file(path, std::ios::binary);
  Bytes b(std::istreambuf_iterator<char>(file), {});
  if (b.size() > limit) b.resize(limit);
  return b;
}

// Regular files (not links) under root whose path the filter accepts, sorted.
std::vector<fs::path> FindFiles(const char* root, bool recursive,
                                const std::function<bool(const fs::path&, uintmax_t)>& accept) {
  std::vector<fs::path> found;
  // One error_code serves both construction and increment; any error ends the walk, but the files
  // found up to then are kept.
  std::error_code error;
  auto consider = [&](const fs::directory_entry& e) {
    // A separate code for each entry means a failed query skips only that entry instead of ending
    // the whole walk.
    std::error_code ignored;
    if (e.is_symlink(ignored) || !e.is_regular_file(ignored)) return;
    const uintmax_t size = e.file_size(ignored);
    // Empty files are excluded, and so are files whose size could not be read, since that sets
    // ignored.
    if (!ignored && size > 0 && accept(e.path(), size)) found.push_back(e.path());
  };
  if (recursive) {
    // skip_permission_denied lets the recursive walk pass over folders it cannot read instead of
    // stopping at them.
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
      consider(*it);
  } else {
    for (auto it = fs::directory_iterator(root, error); !error && it != fs::directory_iterator();
         it.increment(error))
      consider(*it);
  }
  // Sorting by path gives the same files in the same order on every run, whatever order the
  // directory lists them in.
  std::sort(found.begin(), found.end());
  return found;
}

// Compares only the last extension, lowercased, for exact equality: "X.PNG" matches ".png", and
// "a.tar.gz" matches only ".gz". The list entries must be lowercase and include the dot.
bool HasExtension(const fs::path& p, std::initializer_list<const char*> extensions) {
  std::string e = p.extension().string();
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* x : extensions)
    if (e == x) return true;
  return false;
}

bool IsElf(const fs::path& p) {
  const Bytes head = ReadFile(p, 4);
  // Accepts only files that begin with the four-byte ELF magic number, 0x7F followed by "ELF".
  return head.size() == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

bool IsText(const fs::path& p) {
  const Bytes head = ReadFile(p, 4096);
  // A file counts as text when its first 4096 bytes contain no zero byte; a shorter file is judged
  // on all of its bytes.
  return std::find(head.begin(), head.end(), 0) == head.end();
}

// Whole files from the list, in order, until budget bytes (each at most perFile).
void Take(std::vector<Bytes>* corpus, const std::vector<fs::path>& files, size_t budget,
          size_t perFile = SIZE_MAX, const std::function<bool(const fs::path&)>& keep = {}) {
  // taken counts bytes after the perFile cut. The budget check comes before each file, so the last
  // file taken can overshoot: with a 2 MiB budget and 1.9 MiB already taken, a 1 MiB file raises
  // the total to 2.9 MiB.
  size_t taken = 0;
  for (const fs::path& p : files) {
    if (taken >= budget) break;
    // keep runs only after the budget check, so files past the budget are never opened to be
    // tested.
    if (keep && !keep(p)) continue;
    corpus->push_back(ReadFile(p, perFile));
    taken += corpus->back().size();
  }
}

std::vector<Bytes> BinariesCorpus() {
  std::vector<Bytes> c;
  // Sizes from 16 KiB to 1 MiB, with ".so" anywhere in the name, so versioned names such as
  // libx.so.6 also pass.
  auto mid = [](const fs::path& p, uintmax_t size) {
    return size >= (16 << 10) && size <= (1 << 20) &&
           p.filename().string().find(".so") != std::string::npos;
  };
  // Shared libraries first and then executables, each with a budget of about 2 MiB; IsElf drops
  // scripts and any other non-ELF files.
  Take(&c, FindFiles("/usr/lib/x86_64-linux-gnu", false, mid), 2 << 20, SIZE_MAX, IsElf);
  Take(&c,
       FindFiles(
           "/usr/bin", false,
           [](const fs::path&, uintmax_t size) { return size >= (16 << 10) && size <= (1 << 20); }),
       2 << 20, SIZE_MAX, IsElf);
  return c;
}

std::vector<Bytes> TextCorpus() {
  std::vector<Bytes> c;
  Take(&c,
       FindFiles(
           "/usr/include", true,
           [](const fs::path& p, uintmax_t size) {
             return size <= (1 << 20) && HasExtension(p, {".h", ".hpp", ".hh", ".inc", ".def"});
           }),
       3 << 20);
  Take(&c,
       FindFiles("/usr/share/doc", true,
                 [](const fs::path& p, uintmax_t size) {
                   // Drops already-compressed and image or font formats by extension; IsText then
                   // drops the remaining files that have a zero byte in their first 4 KiB.
                   return size >= 512 && size <= (1 << 20) &&
                          !HasExtension(p, {".gz", ".bz2", ".xz", ".zip", ".png", ".jpg", ".gif",
                                            ".pdf", ".svg", ".ico", ".woff", ".woff2"});
                 }),
       2 << 20, SIZE_MAX, IsText);
  return c;
}

std::vector<Bytes> MediaCorpus() {
  std::vector<Bytes> c;
  Take(&c,
       FindFiles("/usr/share", true,
                 [](const fs::path& p, uintmax_t size) {
                   return size >= 2048 && size <= (512 << 10) && HasExtension(p, {".png"});
                 }),
       2 << 20);
  Take(
      &c,
      FindFiles("/usr/share", true,
                [](const fs::path& p, uintmax_t) {
                  // Audio files are cut to their first 256 KiB each, within a 1 MiB total.
                  return HasExtension(p, {".ogg", ".oga", ".wav", ".flac", ".sf2", ".sf3", ".mp3"});
                }),
      1 << 20, 256 << 10);
  Take(&c,
       FindFiles("/usr/share/fonts", true,
                 [](const fs::path& p, uintmax_t) {
                   return HasExtension(p, {".ttf", ".otf", ".woff", ".woff2", ".pfb"});
                 }),
       1 << 20);
  return c;
}

// The smallest binaries of 4 MB or more, each decoded as one entry.
std::vector<Bytes> LargeCorpus() {
  std::vector<fs::path> files;
  for (const char* root : {"/usr/lib/x86_64-linux-gnu", "/usr/bin"}) {
    const auto found = FindFiles(root, false, [](const fs::path&, uintmax_t size) {
      return size >= (4 << 20) && size <= (12 << 20);
    });
    files.insert(files.end(), found.begin(), found.end());
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    // Sorts by size, with path breaking ties, so Take starts from the smallest file. Every file is
    // at least 4 MiB, so two files reach the 8 MiB budget and at most two ELF files are taken.
    return std::make_pair(fs::file_size(a), a) < std::make_pair(fs::file_size(b), b);
  });
  std::vector<Bytes> c;
  Take(&c, files, 8 << 20, SIZE_MAX, IsElf);
  return c;
}

// 1 KiB entries: slices 8 KiB apart from text files and binaries, 512 of each.
std::vector<Bytes> SmallCorpus() {
  std::vector<Bytes> c;
  // Builds both corpora again, reading their files a second time. A 20,000-byte file yields slices
  // at 0, 8192 and 16384 (ending at 17408), but none at 24576; n stops each source at 512 slices.
  for (const auto& source : {TextCorpus(), BinariesCorpus()}) {
    size_t n = 0;
    for (const Bytes& file : source)
      for (size_t at = 0; at + 1024 <= file.size() && n < 512; at += 8192, ++n)
        c.emplace_back(file.begin() + at, file.begin() + at + 1024);
  }
  return c;
}

// ours, lz4 and zlib run parallel to files, index for index; the size fields are totals over all
// files.
struct Corpus {
  std::vector<Bytes> files;
  std::vector<Bytes> ours, lz4, zlib;
  size_t original = 0, oursSize = 0, lz4Size = 0, zlibSize = 0;
};

Corpus Compress(const char* name, std::vector<Bytes> files) {
  Corpus c;
  c.files = std::move(files);
  for (const Bytes& file : c.files) {
    c.original += file.size();
    // The parse the archive tool writes, compressed whatever the gain: this measures the
    // decoder on the streams it meets in a real archive.
    c.ours.push_back(LzCompress(file));
    c.oursSize += c.ours.back().size();

    // The bound gives LZ4_compress_HC room for the worst case; n is the compressed length, and the
    // buffer is cut to it.
    Bytes lz4(LZ4_compressBound(static_cast<int>(file.size())));
    const int n = LZ4_compress_HC(
        reinterpret_cast<const char*>(file.data()), reinterpret_cast<char*>(lz4.data()),
        static_cast<int>(file.size()), static_cast<int>(lz4.size()), LZ4HC_CLEVEL_MAX);
    lz4.resize(n);
    c.lz4Size += lz4.size();
    c.lz4.push_back(std::move(lz4));

    // zlibLength goes in as the buffer's capacity and comes back as the number of bytes compress2
    // wrote.
    uLongf zlibLength = compressBound(file.size());
    Bytes z(zlibLength);
    compress2(z.data(), &zlibLength, file.data(), file.size(), 9);
    z.resize(zlibLength);
    c.zlibSize += z.size();
    c.zlib.push_back(std::move(z));
  }
  // Each ratio is original size over compressed size, so higher means smaller output; the max with
  // 1 avoids dividing by zero on an empty corpus.
  std::fprintf(stderr,
               "corpus %-9s %5zu files, %9zu bytes; original / compressed: ours %.3f, LZ4 HC max "
               "%.3f, zlib 9 %.3f\n",
               name, c.files.size(), c.original,
               double(c.original) / std::max<size_t>(c.oursSize, 1),
               double(c.original) / std::max<size_t>(c.lz4Size, 1),
               double(c.original) / std::max<size_t>(c.zlibSize, 1));
  return c;
}

struct CorpusKind {
  const char* name;
  std::vector<Bytes> (*load)();
};
// The array index is the kind that main registers and that GetCorpus receives, so the order of
// entries matters.
constexpr CorpusKind kCorpora[] = {{"binaries", BinariesCorpus},
                                   {"text", TextCorpus},
                                   {"media", MediaCorpus},
                                   {"large", LargeCorpus},
                                   {"small1k", SmallCorpus}};

// Loads and compresses a corpus on first use only, outside any timed loop, and shares it among the
// four benchmarks of that kind. The references it returns stay valid because std::map never moves
// its nodes.
const Corpus& GetCorpus(int kind) {
  static std::map<int, Corpus> corpora;
  auto it = corpora.find(kind);
  if (it == corpora.end())
    it = corpora.emplace(kind, Compress(kCorpora[kind].name, kCorpora[kind].load())).first;
  return it->second;
}

// Runs after the timed loop; any mismatch aborts the program rather than reporting a speed for
// wrong output. Indexing by i relies on out coming from Outputs(c).
void Check(const Corpus& c, const std::vector<Bytes>& out, const char* what) {
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] != c.files[i]) {
      std::fprintf(stderr, "%s: decoded bytes differ from the corpus\n", what);
      std::abort();
    }
  }
}

// Each buffer is exactly the original's size, so every decoder gets exactly the decoded size as
// room.
std::vector<Bytes> Outputs(const Corpus& c) {
  std::vector<Bytes> out;
  for (const Bytes& file : c.files) out.emplace_back(file.size());
  return out;
}

void BM_ArchiveLzDecode(benchmark::State& state, int kind) {
  const Corpus& c = GetCorpus(kind);
  std::vector<Bytes> out = Outputs(c);
  for (auto _ : state) {
    // No sizes are passed; ArchiveLzDecode takes D from each stream's header, and out[i] holds
    // exactly D bytes.
    for (size_t i = 0; i < out.size(); ++i) ArchiveLzDecode(c.ours[i].data(), out[i].data());
    benchmark::ClobberMemory();
  }
  Check(c, out, "ArchiveLzDecode");
  // Counts decoded bytes, not compressed ones, so all four decoders are compared on the same
  // amount of output.
  state.SetBytesProcessed(int64_t(state.iterations()) * c.original);
}

void BM_ArchiveLzDecodeChecked(benchmark::State& state, int kind) {
  const Corpus& c = GetCorpus(kind);
  std::vector<Bytes> out = Outputs(c);
  for (auto _ : state) {
    for (size_t i = 0; i < out.size(); ++i)
      if (ArchiveLzDecodeChecked(c.ours[i].data(), static_cast<uint32_t>(c.ours[i].size()),
                                 out[i].data(), static_cast<uint32_t>(out[i].size())) != 0)
        state.SkipWithError("damaged");
    benchmark::ClobberMemory();
  }
  Check(c, out, "ArchiveLzDecodeChecked");
  state.SetBytesProcessed(int64_t(state.iterations()) * c.original);
}

void BM_Lz4Decode(benchmark::State& state, int kind) {
  const Corpus& c = GetCorpus(kind);
  std::vector<Bytes> out = Outputs(c);
  for (auto _ : state) {
    // Bounded by both the input and output sizes. The return value is not examined; correctness is
    // left to Check after the loop.
    for (size_t i = 0; i < out.size(); ++i)
      LZ4_decompress_safe(reinterpret_cast<const char*>(c.lz4[i].data()),
                          reinterpret_cast<char*>(out[i].data()), static_cast<int>(c.lz4[i].size()),
                          static_cast<int>(out[i].size()));
    benchmark::ClobberMemory();
  }
  Check(c, out, "LZ4");
  state.SetBytesProcessed(int64_t(state.iterations()) * c.original);
}

void BM_ZlibInflate(benchmark::State& state, int kind) {
  const Corpus& c = GetCorpus(kind);
  std::vector<Bytes> out = Outputs(c);
  z_stream stream{};
  // The stream is initialised once and reset for each entry, so only resets fall inside the timed
  // loop.
  inflateInit(&stream);
  for (auto _ : state) {
    for (size_t i = 0; i < out.size(); ++i) {
      inflateReset(&stream);
      stream.next_in = const_cast<Bytef*>(c.zlib[i].data());
      stream.avail_in = static_cast<uInt>(c.zlib[i].size());
      stream.next_out = out[i].data();
      stream.avail_out = static_cast<uInt>(out[i].size());
      // With the whole input and exactly the right output room, Z_FINISH decodes each entry in a
      // single call.
      inflate(&stream, Z_FINISH);
    }
    benchmark::ClobberMemory();
  }
  inflateEnd(&stream);
  Check(c, out, "zlib");
  state.SetBytesProcessed(int64_t(state.iterations()) * c.original);
}

// Prints the aggregates and keeps every repetition's throughput, by name, for
// the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Rates are stored under the function name plus args, such as "UnscrambleBytes/65536/3" or
  // "Lz4Decode/media", which are the names main looks up.
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      // When a benchmark repeats, only its aggregates are printed; every error-free repetition is
      // still recorded below.
      if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) shown.push_back(run);
      if (run.run_type == Run::RT_Aggregate || run.error_occurred) continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      rates[name].push_back(it->second.value);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }
  std::map<std::string, std::vector<double>> rates;
};

// Takes a copy, so sorting does not reorder the stored rates, whose order pairs the repetitions.
// With an even count it averages the two middle values: {1,2,3,4} gives 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::vector<int64_t> scrambleSizes = {1 << 10, 64 << 10, 1 << 20, 16 << 20};
  for (int64_t size : scrambleSizes) {
    benchmark::RegisterBenchmark("XorInPlace", BM_XorInPlace)->Args({size})->Repetitions(5);
    // Each size registers one XorInPlace peer and twelve UnscrambleBytes runs, one for each start
    // from 0 to 11.
    for (int start = 0; start < 12; ++start)
      benchmark::RegisterBenchmark("UnscrambleBytes", BM_UnscrambleBytes)
          ->Args({size, start})
          ->Repetitions(5);
  }
  // kind indexes kCorpora, and 5 is its length.
  for (int kind = 0; kind < 5; ++kind) {
    const std::string suffix = std::string("/") + kCorpora[kind].name;
    auto add = [&](const char* name, void (*f)(benchmark::State&, int)) {
      // RegisterBenchmark passes kind on to f as its extra argument.
      benchmark::RegisterBenchmark((name + suffix).c_str(), f, kind)->Repetitions(5);
    };
    add("ArchiveLzDecode", BM_ArchiveLzDecode);
    add("ArchiveLzDecodeChecked", BM_ArchiveLzDecodeChecked);
    add("Lz4Decode", BM_Lz4Decode);
    add("ZlibInflate", BM_ZlibInflate);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // Each ratio from the repetitions taken in turn (the i-th of one against the
  // i-th of the other), as min / median / max.
  auto ratio = [&](const std::string& a, const std::string& b, const char* goal) {
    const auto ra = reporter.rates.find(a), rb = reporter.rates.find(b);
    // Skips a pair when either name has no rates, for example when it was filtered out or every
    // repetition errored.
    if (ra == reporter.rates.end() || rb == reporter.rates.end()) return;
    std::vector<double> r;
    // Pairs repetitions in order, ignoring the surplus of the longer list; above 1 means a ran
    // faster than b.
    for (size_t i = 0; i < std::min(ra->second.size(), rb->second.size()); ++i)
      r.push_back(ra->second[i] / rb->second[i]);
    if (r.empty()) return;
    std::printf("%-36s / %-24s median %.2f  min %.2f  max %.2f  (ratio of medians %.2f; goal %s)\n",
                a.c_str(), b.c_str(), Median(r), *std::min_element(r.begin(), r.end()),
                *std::max_element(r.begin(), r.end()), Median(ra->second) / Median(rb->second),
                goal);
  };
  for (int64_t size : scrambleSizes) {
    const std::string peer = "XorInPlace/" + std::to_string(size);
    for (int start = 0; start < 12; ++start)
      ratio("UnscrambleBytes/" + std::to_string(size) + "/" + std::to_string(start), peer,
            size >= (64 << 10) ? ">= 0.95" : ">= 0.9");
  }
  for (const CorpusKind& kind : kCorpora) {
    const std::string suffix = std::string("/") + kind.name;
    ratio("ArchiveLzDecode" + suffix, "Lz4Decode" + suffix, ">= 0.8");
    ratio("ArchiveLzDecodeChecked" + suffix, "Lz4Decode" + suffix, ">= 0.8");
    // "-" means there is no goal against zlib; the ratio is printed for information only.
    ratio("ArchiveLzDecode" + suffix, "ZlibInflate" + suffix, "-");
    ratio("ArchiveLzDecodeChecked" + suffix, "ZlibInflate" + suffix, "-");
  }
  benchmark::Shutdown();
  return 0;
}
