// Packs a folder into an archive that the game reads in its place:
//   pack_archive [--stored] [--second-key] FOLDER ARCHIVE
// e.g. pack_archive DATA DATA.DXA. Entries are LZ-compressed where that saves at least a
// twelfth of their size, and stored as they are otherwise or when --stored is given;
// --second-key scrambles with the second key. Names on disk are UTF-8 and become
// Shift-JIS in the archive; files keep their modification time.
//
// The archive is written file by file into an unnamed file in ARCHIVE's folder (a short-named
// one where the file system has none) and renamed over ARCHIVE only once whole and flushed: a
// failure leaves any earlier archive as it was. As the shell's '>' would, a replaced archive
// keeps its mode (and owner and group where allowed), an ARCHIVE that is a symbolic link is
// written through, and a read-only one is refused. On a terminal, one line shows how far the
// packing is. Exit status 0 packed, 1 failed (the reason on stderr), 2 wrong usage.
#include "tools/pack_archive.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

const char kClearLine[] = "\r\033[K";

// What a signal that ends the tool half-way cleans up: a named temporary archive, and the
// progress line on the terminal.
char temporaryPath[PATH_MAX];
volatile sig_atomic_t progressShown = 0;

void (*readHook)(const std::string& diskPath) = nullptr;

void CleanUpAndDie(int signal) {
  if (temporaryPath[0] != '\0') unlink(temporaryPath);
  if (progressShown != 0) {
    const ssize_t ignored = write(STDERR_FILENO, kClearLine, sizeof kClearLine - 1);
    (void)ignored;
  }
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  raise(signal);  // delivered once the handler returns, and ends the tool as the signal would
}

const int kCleanUpSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A signal ignored when the tool started stays ignored: nohup's hang-up, the interrupt of a job a
// script started in the background.
void InstallCleanUp() {
  for (int signal : kCleanUpSignals) {
    struct sigaction inherited;
    if (sigaction(signal, nullptr, &inherited) != 0 || inherited.sa_handler == SIG_IGN) continue;
    struct sigaction cleanUp = {};
    cleanUp.sa_handler = CleanUpAndDie;
    sigemptyset(&cleanUp.sa_mask);
    sigaction(signal, &cleanUp, nullptr);
  }
}

// Holds the clean-up signals off while a temporary name comes and goes, so that a name is
// never left behind nor removed by one that was not made.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kCleanUpSignals) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~HeldSignals() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t before_;
};

void ClearProgress() {
  if (progressShown == 0) return;
  std::fputs(kClearLine, stderr);
  progressShown = 0;
}

// A failure said after the progress line is taken away.
void Fail(const std::string& what, const std::string& reason) {
  ClearProgress();
  ReportPackProblem(what, reason);
}

std::string SizeText(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const char* const units[] = {"KiB", "MiB", "GiB"};
  double size = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (size >= 1024 && unit < 2) {
    size /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", size, units[unit]);
  return text;
}

// One line on a terminal, redrawn in place after a file at most five times a second (the first
// time a fifth of a second in, so a short pack shows none): files and bytes done of the total,
// and what the bytes read take in the archive.
class Progress {
 public:
  Progress(size_t files, uint64_t bytes)
      : shown_(isatty(STDERR_FILENO) != 0), files_(files), bytes_(bytes), last_(Clock::now()) {}

  void Update(size_t files, uint64_t read, uint64_t written) {
    if (!shown_) return;
    const Clock::time_point now = Clock::now();
    if (now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    std::string line = "\r" + std::to_string(files) + "/" + std::to_string(files_) + " files, " +
                       SizeText(read) + " of " + SizeText(bytes_);
    if (read > 0) {
      char ratio[32];
      std::snprintf(ratio, sizeof ratio, " => %.1f%%",
                    100.0 * static_cast<double>(written) / static_cast<double>(read));
      line += ratio;
    }
    line += "\033[K";
    std::fputs(line.c_str(), stderr);
    progressShown = 1;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool shown_;
  size_t files_;
  uint64_t bytes_;
  Clock::time_point last_;
};

// Reads a file the scan found `size` bytes long. A file that is no longer so long, when opened or
// when read to its end, changed since: what it held when planned is gone, so it fails.
bool ReadPlannedFile(const std::string& path, uint64_t size, std::vector<uint8_t>* data,
                     std::string* why) {
  if (readHook != nullptr) readHook(path);
  // Non-blocking: a file replaced by a FIFO must not hold the open.
  const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) {
    *why = errno == ENOENT ? "removed while it was packed" : std::strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(file, &info) != 0) {
    *why = std::strerror(errno);
    close(file);
    return false;
  }
  bool same = S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) == size;
  if (same) {
    data->clear();
    ReserveLargeBuffer(data, static_cast<size_t>(size));
    data->resize(static_cast<size_t>(size));
  }
  size_t done = 0;
  while (same) {
    // Once the planned bytes are in, one byte more tells a file that grew.
    const bool beyond = done == data->size();
    uint8_t extra;
    const ssize_t got =
        read(file, beyond ? &extra : data->data() + done, beyond ? 1 : data->size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *why = std::strerror(errno);
      close(file);
      return false;
    }
    if (got == 0) break;
    if (beyond) same = false;
    done += static_cast<size_t>(got);
  }
  close(file);
  if (!same || done != size) {
    *why = "changed while it was packed";
    return false;
  }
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

// The folder a path names its file in.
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

// Where the archive goes.
struct Output {
  std::string operand;  // as given: what messages name
  std::string path;     // the file to make or replace, where the operand's links end (checked:
                        // by its folder's real path)
  std::string folder;   // the real path of the folder it lies in, where the temporary goes
  bool exists = false;
  struct stat old = {};  // an existing archive: what its replacement keeps
};

// Follows the symbolic links from `path` to where they end: an existing file that is no link, or
// a name that does not exist yet (a dangling link's target, made as the shell's '>' makes it).
bool FollowLinks(std::string* path, struct stat* info, bool* exists, int* error) {
  for (int links = 0;; ++links) {
    if (lstat(path->c_str(), info) != 0) {
      *exists = false;
      if (errno == ENOENT) return true;
      *error = errno;
      return false;
    }
    *exists = true;
    if (!S_ISLNK(info->st_mode)) return true;
    char target[PATH_MAX];
    const ssize_t length = readlink(path->c_str(), target, sizeof target);
    if (links == 40 || length < 0 || length == static_cast<ssize_t>(sizeof target)) {
      *error = links == 40 ? ELOOP : length < 0 ? errno : ENAMETOOLONG;
      return false;
    }
    const std::string text(target, static_cast<size_t>(length));
    *path = text[0] == '/' ? text : FolderOf(*path) + "/" + text;
  }
}

// Checks the output before anything is read or written: a regular file or none, in a folder
// that exists, writable, and not inside the folder being packed (it would pack or overwrite
// itself).
bool CheckOutput(const std::string& operand, const std::string& folder,
                 const std::string& realFolder, Output* out) {
  out->operand = out->path = operand;
  int error = ENOENT;  // an empty name names nothing
  if (operand.empty() || !FollowLinks(&out->path, &out->old, &out->exists, &error)) {
    ReportPackProblem(operand, std::strerror(error));
    return false;
  }
  const size_t slash = out->path.find_last_of('/');
  const std::string name = slash == std::string::npos ? out->path : out->path.substr(slash + 1);
  if ((out->exists && S_ISDIR(out->old.st_mode)) || name.empty() || name == "." || name == "..") {
    ReportPackProblem(operand, std::strerror(EISDIR));
    return false;
  }
  if (out->exists && !S_ISREG(out->old.st_mode)) {
    ReportPackProblem(operand, "not a regular file");
    return false;
  }
  out->folder = RealPath(FolderOf(out->path), &error);
  if (out->folder.empty()) {
    ReportPackProblem(operand, std::strerror(error));
    return false;
  }
  const std::string realArchive = (out->folder == "/" ? "" : out->folder) + "/" + name;
  if (PathIsWithin(realArchive, realFolder)) {
    ReportPackProblem(operand, "lies inside " + folder +
                                   ", the folder being packed: choose an archive outside it");
    return false;
  }
  if (out->exists && faccessat(AT_FDCWD, out->path.c_str(), W_OK, AT_EACCESS) != 0) {
    ReportPackProblem(operand, std::strerror(errno));
    return false;
  }
  out->path = realArchive;
  return true;
}

// Why a step of the plan failed: its own reason, or else the write function's.
std::string WriteFailure(const StreamingArchive& plan, int writeError) {
  return plan.failure.empty() ? std::strerror(writeError) : plan.failure;
}

// Reads each file in the planned order and writes it through the plan, then the directory.
bool WriteEntries(StreamingArchive* plan, const std::vector<PackEntry>& entries,
                  uint64_t totalBytes, const std::string& archive, const int* writeError) {
  Progress progress(plan->fileOrder.size(), totalBytes);
  size_t done = 0;
  uint64_t read = 0;
  for (size_t index : plan->fileOrder) {
    std::vector<uint8_t> data;
    std::string why;
    if (!ReadPlannedFile(entries[index].diskPath, entries[index].size, &data, &why)) {
      Fail(entries[index].diskPath, why);
      return false;
    }
    read += data.size();
    if (!PutArchiveFile(plan, index, &data)) {
      Fail(archive, WriteFailure(*plan, *writeError));
      return false;
    }
    progress.Update(++done, read, plan->dataSize);
  }
  if (!FinishArchive(plan)) {
    Fail(archive, WriteFailure(*plan, *writeError));
    return false;
  }
  ClearProgress();
  return true;
}

// A new file in `folder` for the archive, 0666 less the umask as any new file: unnamed where the
// file system can make one and /proc can name it at the end (nothing is left of it, whatever ends
// the tool), else named and its name kept in temporaryPath.
int OpenTemporary(const std::string& folder, bool* unnamed, int* error) {
  int file = -1;
  if (access("/proc/self/fd", X_OK) == 0) {
    file = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (file < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      *error = errno;
      return -1;
    }
  }
  *unnamed = file >= 0;
  if (file >= 0) return file;
  // A short name: any name the file system takes for the archive leaves room for it.
  std::string name = folder + "/.pa-XXXXXX";
  if (name.size() >= sizeof temporaryPath) {
    *error = ENAMETOOLONG;
    return -1;
  }
  HeldSignals held;
  file = mkostemp(name.data(), O_CLOEXEC);
  if (file < 0) {
    *error = errno;
    return -1;
  }
  std::memcpy(temporaryPath, name.c_str(), name.size() + 1);
  const mode_t mask = umask(0);  // mkstemp made it 0600
  umask(mask);
  if (fchmod(file, 0666 & ~mask) != 0) {
    *error = errno;
    close(file);
    return -1;
  }
  return file;
}

// The replacement keeps what the user set on the old archive, as writing into it would: its owner
// and group where this user may give them, then its mode (a new owner clears set-id bits).
bool KeepAttributes(int file, const struct stat& old, int* error) {
  if (fchown(file, old.st_uid, old.st_gid) != 0 &&
      fchown(file, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM && errno != EINVAL) {
    *error = errno;
    return false;
  }
  if (fchmod(file, old.st_mode & 07777) != 0) {
    *error = errno;
    return false;
  }
  return true;
}

// Gives an unnamed file a short name of its own beside the archive: a link cannot replace a file,
// the rename that follows can.
bool NameUnnamed(int file, const std::string& folder, int* error) {
  const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  char source[64];
  std::snprintf(source, sizeof source, "/proc/self/fd/%d", file);
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t random[6] = {};
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
      const uint64_t mixed = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull +
                             static_cast<uint64_t>(attempt) * 0xBF58476D1CE4E5B9ull;
      std::memcpy(random, &mixed, sizeof random);
    }
    std::string name = folder + "/.pa-";
    for (uint8_t r : random) name += letters[r % (sizeof letters - 1)];
    if (name.size() >= sizeof temporaryPath) {
      *error = ENAMETOOLONG;
      return false;
    }
    if (linkat(AT_FDCWD, source, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      std::memcpy(temporaryPath, name.c_str(), name.size() + 1);
      return true;
    }
    if (errno != EEXIST) {
      *error = errno;
      return false;
    }
  }
  *error = EEXIST;
  return false;
}

// Puts the whole, flushed archive in place with one rename. On failure a temporary name made
// stays in temporaryPath, for the caller's clean-up.
bool PutInPlace(int file, bool unnamed, const Output& out, int* error) {
  HeldSignals held;
  if (unnamed && !NameUnnamed(file, out.folder, error)) return false;
  if (rename(temporaryPath, out.path.c_str()) != 0) {
    *error = errno;
    return false;
  }
  temporaryPath[0] = '\0';  // the name is the archive's now
  return true;
}

// Makes the archive in a new file beside it and puts it in place once whole.
bool PackInto(const Output& out, const std::vector<PackEntry>& entries, bool compress,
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
    ReportPackProblem(out.operand, planned
                                       ? "the files take " + std::to_string(storedBytes) +
                                             " bytes: over the archive format's limit of " +
                                             std::to_string(kArchiveSizeLimit) + " bytes (2 GiB)"
                                       : plan.failure);
    return false;
  }

  int error = 0;
  bool unnamed = false;
  file = OpenTemporary(out.folder, &unnamed, &error);
  bool ok = file >= 0 && (!out.exists || KeepAttributes(file, out.old, &error));
  if (!ok) ReportPackProblem(out.operand, std::strerror(error));
  ok = ok && WriteEntries(&plan, entries, storedBytes, out.operand, &writeError);
  if (ok && fsync(file) != 0) {
    ReportPackProblem(out.operand, std::strerror(errno));
    ok = false;
  }
  if (ok && !PutInPlace(file, unnamed, out, &error)) {
    ReportPackProblem(out.operand, std::strerror(error));
    ok = false;
  }
  if (!ok && temporaryPath[0] != '\0') {
    HeldSignals held;
    unlink(temporaryPath);
    temporaryPath[0] = '\0';
  }
  if (file >= 0) close(file);
  if (ok) {
    // The rename itself lasts only once the folder is flushed.
    const int folder = open(out.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  Output out;
  if (!CheckOutput(archive, folder, realFolder, &out)) return 1;
  std::vector<PackEntry> entries;
  if (!ScanPackFolder(folder, realFolder, info, compress, &entries)) return 1;

  InstallCleanUp();
  if (!PackInto(out, entries, compress, options)) return 1;
  std::printf("%zu %s packed into %s\n", entries.size(), entries.size() == 1 ? "entry" : "entries",
              archive.c_str());
  return 0;
}
