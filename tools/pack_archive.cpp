// Packs a folder into an archive that the game reads in its place:
//   pack_archive [--stored] [--second-key] FOLDER ARCHIVE
// e.g. pack_archive DATA DATA.DXA. Entries are LZ-compressed where that saves at least a
// twelfth of their size, and stored as they are otherwise or when --stored is given;
// --second-key scrambles with the second key. Names on disk are UTF-8 and become
// Shift-JIS in the archive; files keep their modification time.
//
// The archive is written file by file into a new file beside ARCHIVE and renamed over it only
// once whole and flushed: a failure leaves any earlier archive as it was. Exit status 0 packed,
// 1 failed (the reason on stderr), 2 wrong usage.
#include "tools/pack_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/archive_writer.h"
#include "tools/large_buffer.h"
#include "tools/pack_folder_scan.h"

namespace {

const char kUsage[] =
    "usage: pack_archive [--stored] [--second-key] FOLDER ARCHIVE\n"
    "Packs FOLDER, its files and sub-folders, into the archive ARCHIVE (e.g. DATA DATA.DXA).\n"
    "  --stored      store every file as it is (default: compress what shrinks by a twelfth)\n"
    "  --second-key  scramble with the second key\n"
    "  -h, --help    show this and exit\n";

// The temporary archive, removed when a signal ends the tool half-way.
char temporaryPath[PATH_MAX];

void (*readHook)(const std::string& diskPath) = nullptr;

void RemoveTemporaryAndDie(int signal) {
  if (temporaryPath[0] != '\0') unlink(temporaryPath);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data, int* error) {
  if (readHook != nullptr) readHook(path);
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (file < 0 || fstat(file, &info) != 0) {
    *error = errno;
    if (file >= 0) close(file);
    return false;
  }
  data->clear();
  ReserveLargeBuffer(data, static_cast<size_t>(info.st_size));
  data->resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < data->size()) {
    const ssize_t got = read(file, data->data() + done, data->size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = errno;
      close(file);
      return false;
    }
    if (got == 0) break;  // shortened since it was seen: what it holds now
    done += static_cast<size_t>(got);
  }
  data->resize(done);
  close(file);
  return true;
}

bool WriteAt(int file, uint64_t position, const uint8_t* bytes, size_t size, int* error) {
  while (size > 0) {
    const ssize_t put = pwrite(file, bytes, size, static_cast<off_t>(position));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *error = put < 0 ? errno : ENOSPC;
      return false;
    }
    bytes += put;
    size -= static_cast<size_t>(put);
    position += static_cast<uint64_t>(put);
  }
  return true;
}

// The folder an output path names its file in.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string RealPath(const std::string& path, int* error) {
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) == nullptr) {
    *error = errno;
    return "";
  }
  return real;
}

// Checks the output before anything is read or written: not a folder, in a folder that
// exists, and not inside the folder being packed (it would pack or overwrite itself).
bool CheckOutput(const std::string& archive, const std::string& folder,
                 const std::string& realFolder) {
  struct stat info;
  if (stat(archive.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    ReportPackProblem(archive, std::strerror(EISDIR));
    return false;
  }
  int error = 0;
  const std::string realParent = RealPath(FolderOf(archive), &error);
  if (realParent.empty()) {
    ReportPackProblem(archive, std::strerror(error));
    return false;
  }
  const size_t slash = archive.find_last_of('/');
  const std::string name = slash == std::string::npos ? archive : archive.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    ReportPackProblem(archive, std::strerror(EISDIR));
    return false;
  }
  const std::string realArchive = (realParent == "/" ? "" : realParent) + "/" + name;
  if (PathIsWithin(realArchive, realFolder)) {
    ReportPackProblem(archive, "lies inside " + folder +
                                   ", the folder being packed: choose an archive outside it");
    return false;
  }
  return true;
}

// Why a step of the plan failed: its own reason, or else the write function's.
std::string WriteFailure(const StreamingArchive& plan, int writeError) {
  return plan.failure.empty() ? std::strerror(writeError) : plan.failure;
}

// Reads each file in the planned order and writes it through the plan, then the directory.
bool WriteEntries(StreamingArchive* plan, const std::vector<PackEntry>& entries,
                  const std::string& archive, const int* writeError) {
  for (size_t index : plan->fileOrder) {
    std::vector<uint8_t> data;
    int error = 0;
    if (!ReadWholeFile(entries[index].diskPath, &data, &error)) {
      ReportPackProblem(entries[index].diskPath, std::strerror(error));
      return false;
    }
    if (!PutArchiveFile(plan, index, &data)) {
      ReportPackProblem(archive, WriteFailure(*plan, *writeError));
      return false;
    }
  }
  if (!FinishArchive(plan)) {
    ReportPackProblem(archive, WriteFailure(*plan, *writeError));
    return false;
  }
  return true;
}

// Makes the archive in a new file beside it and puts it in place once whole.
bool PackInto(const std::string& archive, const std::vector<PackEntry>& entries, bool compress,
              const WriterOptions& options) {
  std::vector<WriterItem> items;
  uint64_t storedBytes = 0;
  for (const PackEntry& entry : entries) {
    items.push_back(entry.item);
    storedBytes += entry.size;
  }
  int file = -1;
  int writeError = 0;
  StreamingArchive plan;
  const bool planned = PlanArchive(&plan, items, options,
                                   [&file, &writeError](uint64_t at, const uint8_t* b, size_t n) {
                                     return WriteAt(file, at, b, n, &writeError);
                                   });
  // Compressed, the files may shrink; stored, their sizes say at once whether they fit.
  if (!planned || !FitsArchiveLimit(PlannedArchiveSize(plan, compress ? 0 : storedBytes))) {
    ReportPackProblem(archive, planned ? "the files take " + std::to_string(storedBytes) +
                                             " bytes: over the archive format's limit of " +
                                             std::to_string(kArchiveSizeLimit) + " bytes (2 GiB)"
                                       : plan.failure);
    return false;
  }

  std::string temporary = archive + ".XXXXXX";
  if (temporary.size() >= sizeof temporaryPath) {
    ReportPackProblem(archive, std::strerror(ENAMETOOLONG));
    return false;
  }
  file = mkostemp(temporary.data(), O_CLOEXEC);
  if (file < 0) {
    ReportPackProblem(archive, std::strerror(errno));
    return false;
  }
  std::memcpy(temporaryPath, temporary.c_str(), temporary.size() + 1);
  // mkstemp makes the file 0600; the archive gets the mode of any new file.
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(file, 0666 & ~mask) == 0;
  if (!ok) ReportPackProblem(archive, std::strerror(errno));
  ok = ok && WriteEntries(&plan, entries, archive, &writeError);
  if (ok && fsync(file) != 0) {
    ReportPackProblem(archive, std::strerror(errno));
    ok = false;
  }
  if (close(file) != 0 && ok) {
    ReportPackProblem(archive, std::strerror(errno));
    ok = false;
  }
  if (ok && rename(temporaryPath, archive.c_str()) != 0) {
    ReportPackProblem(archive, std::strerror(errno));
    ok = false;
  }
  if (!ok) unlink(temporaryPath);
  temporaryPath[0] = '\0';
  if (ok) {
    // The rename itself lasts only once the folder is flushed.
    const int folder = open(FolderOf(archive).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      fsync(folder);
      close(folder);
    }
  }
  return ok;
}

int Usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "pack_archive: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

void SetPackReadHook(void (*hook)(const std::string& diskPath)) {
  readHook = hook;
}

int RunPackArchive(int argc, char** argv) {
  bool compress = true;
  // What barely shrinks is stored: reading it back is then a copy instead of a decode.
  WriterOptions options{.storeWhatBarelyShrinks = true};
  std::vector<std::string> operands;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (optionsEnd || argument.empty() || argument[0] != '-' || argument == "-") {
      operands.push_back(argument);
    } else if (argument == "--") {
      optionsEnd = true;
    } else if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (argument == "--stored") {
      compress = false;
    } else if (argument == "--second-key") {
      options.secondKey = true;
    } else {
      return Usage(("unknown option '" + argument + "'").c_str());
    }
  }
  if (operands.size() != 2)
    return Usage(operands.size() < 2 ? "missing operand" : "too many operands");
  const std::string& folder = operands[0];
  const std::string& archive = operands[1];

  int error = 0;
  const std::string realFolder = RealPath(folder, &error);
  struct stat info;
  if (realFolder.empty() || stat(realFolder.c_str(), &info) != 0) {
    ReportPackProblem(folder, std::strerror(realFolder.empty() ? error : errno));
    return 1;
  }
  if (!S_ISDIR(info.st_mode)) {
    ReportPackProblem(folder, std::strerror(ENOTDIR));
    return 1;
  }
  if (!CheckOutput(archive, folder, realFolder)) return 1;
  std::vector<PackEntry> entries;
  if (!ScanPackFolder(folder, realFolder, info, compress, &entries)) return 1;

  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, RemoveTemporaryAndDie);
  if (!PackInto(archive, entries, compress, options)) return 1;
  std::printf("%zu %s packed into %s\n", entries.size(), entries.size() == 1 ? "entry" : "entries",
              archive.c_str());
  return 0;
}
