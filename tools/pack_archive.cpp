// Packs a folder into an archive that the game reads in its place:
//   pack_archive [--stored] [--second-key] FOLDER ARCHIVE
// e.g. pack_archive DATA DATA.DXA. Entries are LZ-compressed where that saves at least a
// twelfth of their size, and stored as they are otherwise or when --stored is given;
// --second-key scrambles with the second key. Names on disk are UTF-8 and become
// Shift-JIS in the archive; files keep their modification time.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/sjis.h"
#include "tools/archive_writer.h"

namespace {

namespace fs = std::filesystem;

// Seconds since 1970 as a FILETIME: 100-ns steps since 1601.
uint64_t FileTimeOf(const fs::path& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  const uint64_t seconds = static_cast<uint64_t>(info.st_mtim.tv_sec) + 11644473600ull;
  return seconds * 10000000ull + static_cast<uint64_t>(info.st_mtim.tv_nsec) / 100;
}

int Usage() {
  std::fprintf(stderr, "usage: pack_archive [--stored] [--second-key] FOLDER ARCHIVE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool compress = true;
  // What barely shrinks is stored: reading it back is then a copy instead of a decode.
  WriterOptions options{.storeWhatBarelyShrinks = true};
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stored") == 0) {
      compress = false;
    } else if (std::strcmp(argv[i], "--second-key") == 0) {
      options.secondKey = true;
    } else if (argv[i][0] == '-') {
      return Usage();
    } else {
      operands.push_back(argv[i]);
    }
  }
  if (operands.size() != 2) return Usage();
  const fs::path folder = operands[0];
  const fs::path archive = operands[1];

  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    std::fprintf(stderr, "pack_archive: %s is no folder\n", folder.c_str());
    return 1;
  }
  std::vector<WriterItem> items;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    WriterItem item;
    if (!Utf8ToSjis(path.lexically_relative(folder).generic_string(), &item.path)) {
      std::fprintf(stderr, "pack_archive: %s has no Shift-JIS name\n", path.c_str());
      return 1;
    }
    item.created = item.lastWritten = FileTimeOf(path);
    if (it->is_directory()) {
      item.folder = true;
    } else if (it->is_regular_file()) {
      std::ifstream in(path, std::ios::binary);
      item.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (!in && !in.eof()) {
        std::fprintf(stderr, "pack_archive: cannot read %s\n", path.c_str());
        return 1;
      }
      item.compress = compress;
    } else {
      continue;
    }
    items.push_back(std::move(item));
  }
  if (error) {
    std::fprintf(stderr, "pack_archive: %s: %s\n", folder.c_str(), error.message().c_str());
    return 1;
  }
  try {
    SaveArchiveFile(archive.string(), WriteArchive(items, options).bytes);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "pack_archive: %s\n", failure.what());
    return 1;
  }
  std::printf("%zu entries packed into %s\n", items.size(), archive.c_str());
  return 0;
}
