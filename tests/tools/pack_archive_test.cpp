// pack_archive as users run it: on small folders made here, with the exit status, the messages,
// what it leaves of an earlier archive, and the archive read back through the reader. Cases that
// must act at a set moment of a run (a file changed, a signal) run the tool's body in the child
// with a read hook set.
#include "tools/pack_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "host/sjis.h"
#include "tests/support/random_bytes.h"
#include "tools/archive_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const char kOldArchive[] = "an earlier archive";

struct ToolRun {
  int status = -1;  // the exit status, or -1 when a signal ended the tool
  std::string out;
  std::string err;
};

struct RunSetup {
  off_t fileSize = 0;          // a largest file size standing in for a full disk (0: none)
  bool withoutRights = false;  // without root's power over file permissions
  std::vector<int> ignored =
      {};  // signals ignored from the start, as nohup or a script's '&' leave
  // Runs the tool's body in the child itself with this read hook set instead of the program.
  void (*atRead)(const std::string& diskPath) = nullptr;
  bool terminal = false;  // stderr a terminal (a pseudo-terminal) instead of a pipe
};

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class PackArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/pack_archive_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override { Clear(); }

  // Removes everything in the test's folder, giving back first every right a case took away.
  void Clear() {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink())
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(folder_, ignored);
  }

  std::string At(const std::string& name) const { return folder_ + "/" + name; }

  // Runs the tool in the test's folder; its stdout goes to a file beside that folder, its stderr
  // to a pipe (or a terminal) read here.
  ToolRun Pack(const std::vector<std::string>& arguments, const RunSetup& setup = {}) {
    const std::string out = folder_ + ".out";
    int err[2];  // read end, write end
    if (setup.terminal) {
      termios raw;
      if (openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0 || tcgetattr(err[1], &raw) != 0)
        return {};
      cfmakeraw(&raw);  // the bytes as written: no "\r" added before "\n"
      tcsetattr(err[1], TCSANOW, &raw);
      fcntl(err[0], F_SETFD, FD_CLOEXEC);
      fcntl(err[1], F_SETFD, FD_CLOEXEC);
    } else if (pipe2(err, O_CLOEXEC) != 0) {
      return {};
    }
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(folder_.c_str()) != 0) _exit(125);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || dup2(o, 1) < 0 || dup2(err[1], 2) < 0) _exit(125);
      if (setup.fileSize > 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails as on a full disk
        const rlimit limit{static_cast<rlim_t>(setup.fileSize),
                           static_cast<rlim_t>(setup.fileSize)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
      }
      if (setup.withoutRights && geteuid() == 0) {
        if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
            prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0)
          _exit(124);
      }
      for (int signal : setup.ignored) std::signal(signal, SIG_IGN);
      std::vector<char*> argv{const_cast<char*>(PACK_ARCHIVE)};
      for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      if (setup.atRead != nullptr) {
        SetPackReadHook(setup.atRead);
        const int status = RunPackArchive(static_cast<int>(argv.size() - 1), argv.data());
        std::fflush(nullptr);
        _exit(status);
      }
      execv(PACK_ARCHIVE, argv.data());
      _exit(127);
    }
    close(err[1]);
    ToolRun run;
    char buffer[4096];
    for (;;) {  // to the end of the pipe, or of the terminal once the tool has closed it (EIO)
      const ssize_t got = read(err[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      run.err.append(buffer, static_cast<size_t>(got));
    }
    close(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(out);
    fs::remove(out);
    return run;
  }

  // The names in a folder, sorted.
  std::vector<std::string> FilesIn(const std::string& folder) const {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
      found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }

  // Every path below the test's folder, links not followed, but for what lies in D, the folder
  // the cases pack (which read hooks change): what a run added or left behind.
  std::set<std::string> Listing() const {
    std::set<std::string> paths;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(
             folder_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      const std::string path = it->path().lexically_relative(folder_);
      paths.insert(path);
      if (path == "D") it.disable_recursion_pending();
    }
    return paths;
  }

  std::string folder_;
};

// Reads every named file back out of an archive on disk: name (UTF-8, '/'-separated) -> bytes,
// or "(missing)" where the archive has no such file.
std::map<std::string, std::string> ReadBack(const std::string& archivePath,
                                            const std::vector<std::string>& names) {
  std::map<std::string, std::string> read;
  ArchiveObject archive;
  ClearArchiveObject(&archive);
  if (OpenArchiveOnDisk(&archive, ("Z:" + archivePath).c_str()) != 0) return read;
  for (const std::string& name : names) {
    std::string path;
    if (!Utf8ToSjis(name, &path)) continue;
    ArchiveStream stream;
    if (OpenArchiveStream(&stream, &archive, path.c_str(), 0) != 0) {
      read[name] = "(missing)";
      continue;
    }
    std::string bytes;
    char buffer[4096];
    int got;
    while ((got = ArchiveStreamRead(&stream, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
    read[name] = bytes;
    ArchiveStreamClose(&stream);
  }
  CloseArchive(&archive);
  return read;
}

TEST_F(PackArchiveTest, PackedFolderReadsBackByteForByte) {
  const Bytes noiseBytes = RandomBytes(200000, 16);
  const std::string noise(noiseBytes.begin(), noiseBytes.end());
  std::string text;
  for (int i = 0; text.size() < 100000; ++i)
    text += "line " + std::to_string(i % 97) + " of text\n";
  const std::map<std::string, std::string> files = {
      {"noise.bin", noise},
      {"text.txt", text},
      {"empty.bin", ""},
      {"sub/ぐー.png", noise.substr(0, 5000)},
      {"sub/deeper/表.wav", "a name whose second byte is 5C"},
      {"FILE", "a file beside a folder of the same name in other letters"},
      {"file/inner.txt", "inside"}};
  for (const auto& [name, bytes] : files) WriteFile(At("D/" + name), bytes);
  fs::create_directories(At("D/empty folder"));
  fs::create_symlink("text.txt", At("D/link to text"));  // stays inside: followed
  fs::create_symlink("..", At("D/sub/up"));              // inside, but a loop: left out
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);

  // A new archive gets the mode any new file gets; one replaced (made under the same mask)
  // keeps its own.
  const mode_t mask = umask(027);
  for (const char* option : {"--second-key", "--stored"}) {
    SCOPED_TRACE(option);
    if (std::string(option) == "--stored") WriteFile(At("DATA.DXA"), kOldArchive);
    const ToolRun run = Pack({option, "D", "DATA.DXA"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "12 entries packed into DATA.DXA\n");
    EXPECT_NE(run.err.find("D/sub/up: symbolic link left out: it loops back to"), std::string::npos)
        << run.err;
    std::vector<std::string> asked = names;
    asked.push_back("link to text");
    asked.push_back("sub/up/text.txt");
    std::map<std::string, std::string> expected = files;
    expected["link to text"] = text;
    expected["sub/up/text.txt"] = "(missing)";
    EXPECT_EQ(ReadBack(At("DATA.DXA"), asked), expected);
    EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"D", "DATA.DXA"}));
    EXPECT_EQ(fs::status(At("DATA.DXA")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
  umask(mask);
  // What does not shrink is stored as it is, what does is compressed.
  const ToolRun run = Pack({"D", "DATA.DXA"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_LT(fs::file_size(At("DATA.DXA")), noise.size() * 2 + text.size() / 2);
  EXPECT_EQ(ReadBack(At("DATA.DXA"), {"text.txt", "noise.bin"}),
            (std::map<std::string, std::string>{{"text.txt", text}, {"noise.bin", noise}}));
}

struct ToolCase {
  const char* name;
  std::function<void(const std::string& folder)> make;  // the input, in the test's folder
  std::vector<std::string> arguments;
  int status;           // -1: a signal ends the tool
  std::string message;  // a part of what the tool says on stderr (stdout when it packs)
  RunSetup setup = {};
  std::string untouched = "DATA.DXA";  // a file the run must leave as it was ("": none)
  // What else must hold once the run is over.
  std::function<void(const std::string& folder, const ToolRun& run)> check = {};
};

void Make(const std::string& path, const std::string& text = "some bytes") {
  WriteFile(path, text);
}

void SparseFile(const std::string& path, off_t size) {
  fs::create_directories(fs::path(path).parent_path());
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(ftruncate(file, size), 0);
  close(file);
}

void Noise(const std::string& path, size_t size) {
  const Bytes bytes = RandomBytes(size, 7);
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// The input of the cases that reach into a run: two files, packed in this order.
void TwoFiles(const std::string& folder) {
  Make(folder + "/D/a", "first file");
  Make(folder + "/D/b", "second file");
}

void ExpectTwoFiles(const std::string& archive) {
  EXPECT_EQ(ReadBack(archive, {"a", "b"}),
            (std::map<std::string, std::string>{{"a", "first file"}, {"b", "second file"}}));
}

// Read hooks: the test's folder is the tool's working folder.
void SlowRead(const std::string&) {
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
}
void Grow(const std::string& path) {
  if (path == "D/b") std::ofstream(path, std::ios::app) << " grown";
}
void Shrink(const std::string& path) {
  if (path == "D/b") fs::resize_file(path, 3);
}
void Remove(const std::string& path) {
  if (path == "D/b") fs::remove(path);
}
void SlowReadThenGrow(const std::string& path) {
  SlowRead(path);
  Grow(path);
}

// A group (and, as root, an owner) that a file of the test may be given besides the test's
// own: -1 where there is none.
gid_t OtherGroup() {
  if (geteuid() == 0) return 4242;
  gid_t groups[64];
  const int count = getgroups(64, groups);
  for (int i = 0; i < count; ++i)
    if (groups[i] != getegid()) return groups[i];
  return static_cast<gid_t>(-1);
}
uid_t OtherOwner() {
  return geteuid() == 0 ? 4243 : static_cast<uid_t>(-1);
}

// What a symbolic link holds: "" when the path is no link.
std::string LinkText(const std::string& path) {
  std::error_code notALink;
  return fs::read_symlink(path, notALink);
}

struct stat StatOf(const std::string& path) {
  struct stat info = {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

// Whether the file system under `folder` makes unnamed files: only then does a killed run leave
// no temporary behind.
bool UnnamedFilesServe(const std::string& folder) {
  const int file = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (file >= 0) close(file);
  return file >= 0;
}

// Each case: what the tool says and its exit status; what it must leave as it was; and that it
// leaves nothing behind (a failed run adds nothing to the folder, a run that packs adds at most
// its archive).
TEST_F(PackArchiveTest, EachCaseEndsAsItShould) {
  const std::string limit = "limit of 2147483647 bytes (2 GiB)";
  const std::string longName = std::string(251, 'x') + ".DXA";  // the longest name ext4 takes
  const ToolCase cases[] = {
      {"help", {}, {"--help"}, 0, "usage: pack_archive [--stored] [--second-key] FOLDER ARCHIVE"},
      {"short help", {}, {"-h"}, 0, "usage: pack_archive"},
      {"no operands", {}, {}, 2, "missing operand\nusage: pack_archive"},
      {"one operand", [](auto& f) { Make(f + "/D/a"); }, {"D"}, 2, "usage: pack_archive"},
      {"three operands",
       [](auto& f) { Make(f + "/D/a"); },
       {"D", "X", "DATA.DXA"},
       2,
       "too many operands"},
      {"unknown option",
       [](auto& f) { Make(f + "/D/a"); },
       {"--fast", "D", "DATA.DXA"},
       2,
       "unknown option '--fast'"},
      {"missing input", {}, {"NOPE", "DATA.DXA"}, 1, "NOPE: No such file or directory"},
      {"input a file", [](auto& f) { Make(f + "/F"); }, {"F", "DATA.DXA"}, 1, "F: Not a directory"},
      {"output an input file",
       [](auto& f) { Make(f + "/D/a.txt", "input"); },
       {"D", "D/a.txt"},
       1,
       "D/a.txt: lies inside D, the folder being packed",
       {},
       "D/a.txt"},
      {"output inside the input",
       [](auto& f) { Make(f + "/D/DATA.DXA", kOldArchive); },
       {"D", "D/DATA.DXA"},
       1,
       "D/DATA.DXA: lies inside D",
       {},
       "D/DATA.DXA"},
      {"output inside through a link",
       [](auto& f) {
         Make(f + "/D/a");
         fs::create_directory_symlink("D", f + "/L");
       },
       {"D", "L/DATA.DXA"},
       1,
       "L/DATA.DXA: lies inside D"},
      {"output a folder",
       [](auto& f) { fs::create_directories(f + "/D/a"); },
       {"D", "D/a/.."},
       1,
       "D/a/..: Is a directory",
       {},
       "D/a"},
      {"output in a missing folder",
       [](auto& f) { Make(f + "/D/a"); },
       {"D", "NOPE/DATA.DXA"},
       1,
       "NOPE/DATA.DXA: No such file or directory"},
      {"output folder not writable",
       [](auto& f) {
         Make(f + "/D/a");
         Make(f + "/RO/DATA.DXA", kOldArchive);
         fs::permissions(f + "/RO", fs::perms::owner_read | fs::perms::owner_exec);
       },
       {"D", "RO/DATA.DXA"},
       1,
       "RO/DATA.DXA: Permission denied",
       {.withoutRights = true},
       "RO/DATA.DXA"},
      {"unreadable sub-folder",
       [](auto& f) {
         Make(f + "/D/a");
         Make(f + "/D/sub/b");
         fs::permissions(f + "/D/sub", fs::perms::none);
       },
       {"D", "DATA.DXA"},
       1,
       "D/sub: Permission denied",
       {.withoutRights = true}},
      {"unreadable file",
       [](auto& f) {
         Make(f + "/D/sub/b");
         fs::permissions(f + "/D/sub/b", fs::perms::none);
       },
       {"D", "DATA.DXA"},
       1,
       "D/sub/b: Permission denied",
       {.withoutRights = true}},
      {"full disk",
       [](auto& f) { Noise(f + "/D/noise.bin", 100000); },
       {"D", "DATA.DXA"},
       1,
       "DATA.DXA: File too large",
       {.fileSize = 65536}},
      {"name with a backslash",
       [](auto& f) { Make(f + "/D/a\\b.txt"); },
       {"D", "DATA.DXA"},
       1,
       "D/a\\b.txt: the archive cannot hold a name with '\\'"},
      {"names apart only by case",
       [](auto& f) {
         Make(f + "/D/s/A.TXT");
         Make(f + "/D/s/a.txt");
       },
       {"D", "DATA.DXA"},
       1,
       "D/s/a.txt: its name differs from D/s/A.TXT only in letter case"},
      {"folders apart only by case",
       [](auto& f) {
         Make(f + "/D/Sub/a");
         Make(f + "/D/sub/b");
       },
       {"D", "DATA.DXA"},
       1,
       "D/sub: its name differs from D/Sub only in letter case"},
      {"name without Shift-JIS",
       [](auto& f) { Make(f + "/D/smile\xF0\x9F\x98\x80.txt"); },
       {"D", "DATA.DXA"},
       1,
       "Shift-JIS cannot write: U+1F600"},
      {"name not UTF-8",
       [](auto& f) { Make(f + "/D/bad\xFF.txt"); },
       {"D", "DATA.DXA"},
       1,
       "the name is not UTF-8 (byte 0xFF)"},
      {"a file over the limit",
       [](auto& f) { SparseFile(f + "/D/huge.bin", 0x80000000); },
       {"D", "DATA.DXA"},
       1,
       "D/huge.bin: 2147483648 bytes, over the archive format's " + limit},
      {"stored files over the limit",
       [](auto& f) {
         SparseFile(f + "/D/a.bin", 0x40000000);
         SparseFile(f + "/D/b.bin", 0x40000000);
       },
       {"--stored", "D", "DATA.DXA"},
       1,
       "DATA.DXA: the files take 2147483648 bytes: over the archive format's " + limit},
      {"empty folder operand",
       {},
       {"", "DATA.DXA"},
       1,
       "pack_archive: '': No such file or directory"},
      {"empty archive operand",
       [](auto& f) { Make(f + "/D/a"); },
       {"D", ""},
       1,
       "pack_archive: '': No such file or directory"},
      {"archive not a regular file",
       [](auto& f) {
         Make(f + "/D/a");
         mkfifo((f + "/F.DXA").c_str(), 0644);
       },
       {"D", "F.DXA"},
       1,
       "pack_archive: F.DXA: not a regular file",
       {},
       "D/a",
       [](auto& f, auto&) { EXPECT_EQ(fs::status(f + "/F.DXA").type(), fs::file_type::fifo); }},

      // Signals: one ignored when the tool starts stays ignored; another ends the run, which
      // leaves the old archive and no temporary.
      {"hang-up ignored, as under nohup",
       TwoFiles,
       {"D", "DATA.DXA"},
       0,
       "2 entries packed into DATA.DXA",
       {.ignored = {SIGHUP}, .atRead = [](const std::string&) { raise(SIGHUP); }},
       "",
       [](auto& f, auto&) { ExpectTwoFiles(f + "/DATA.DXA"); }},
      {"interrupt ignored, as in a script's background",
       TwoFiles,
       {"D", "DATA.DXA"},
       0,
       "2 entries packed into DATA.DXA",
       {.ignored = {SIGINT}, .atRead = [](const std::string&) { raise(SIGINT); }},
       "",
       [](auto& f, auto&) { ExpectTwoFiles(f + "/DATA.DXA"); }},
      {"terminated half-way",
       TwoFiles,
       {"D", "DATA.DXA"},
       -1,
       "",
       {.atRead = [](const std::string&) { raise(SIGTERM); }}},
      {"killed half-way",
       TwoFiles,
       {"D", "DATA.DXA"},
       -1,
       "",
       {.atRead = [](const std::string&) { raise(SIGKILL); }}},

      // A file that changed between the scan and its read.
      {"file grew",
       TwoFiles,
       {"D", "DATA.DXA"},
       1,
       "pack_archive: D/b: changed while it was packed\n",
       {.atRead = Grow}},
      {"file shrank",
       TwoFiles,
       {"D", "DATA.DXA"},
       1,
       "pack_archive: D/b: changed while it was packed\n",
       {.atRead = Shrink}},
      {"file removed",
       TwoFiles,
       {"D", "DATA.DXA"},
       1,
       "pack_archive: D/b: removed while it was packed\n",
       {.atRead = Remove}},

      // Progress: one line redrawn in place on a terminal, cleared at the end and before an
      // error; nothing into a pipe.
      {"progress on a terminal",
       TwoFiles,
       {"D", "DATA.DXA"},
       0,
       "2 entries packed into DATA.DXA",
       {.atRead = SlowRead, .terminal = true},
       "",
       [](auto&, const ToolRun& run) {
         EXPECT_EQ(run.err,
                   "\r1/2 files, 10 B of 21 B => 100.0%\x1b[K"
                   "\r2/2 files, 21 B of 21 B => 100.0%\x1b[K\r\x1b[K");
       }},
      {"progress cleared before an error",
       TwoFiles,
       {"D", "DATA.DXA"},
       1,
       "\r\x1b[Kpack_archive: D/b: changed while it was packed\n",
       {.atRead = SlowReadThenGrow, .terminal = true}},
      {"no progress into a pipe",
       TwoFiles,
       {"D", "DATA.DXA"},
       0,
       "2 entries packed into DATA.DXA",
       {.atRead = SlowRead},
       "",
       [](auto&, const ToolRun& run) { EXPECT_EQ(run.err, ""); }},

      // Archive names: any the file system takes; replacing one keeps what the user set on it.
      {"longest archive name",
       TwoFiles,
       {"D", longName},
       0,
       "2 entries packed into " + longName,
       {},
       "",
       [longName](auto& f, auto&) {
         std::error_code ignored;
         fs::rename(f + "/" + longName, f + "/R.DXA",
                    ignored);  // a path the reader's mapping can take
         ExpectTwoFiles(f + "/R.DXA");
       }},
      {"replaced archive keeps its mode, group and owner",
       [](auto& f) {
         TwoFiles(f);
         Make(f + "/DATA.DXA", kOldArchive);
         fs::permissions(f + "/DATA.DXA", static_cast<fs::perms>(0640));
         ASSERT_EQ(chown((f + "/DATA.DXA").c_str(), OtherOwner(), OtherGroup()), 0);
       },
       {"D", "DATA.DXA"},
       0,
       "2 entries packed into DATA.DXA",
       {},
       "",
       [](auto& f, auto&) {
         ExpectTwoFiles(f + "/DATA.DXA");
         const struct stat info = StatOf(f + "/DATA.DXA");
         EXPECT_EQ(info.st_mode & 07777, 0640u);
         if (OtherGroup() != static_cast<gid_t>(-1)) {
           EXPECT_EQ(info.st_gid, OtherGroup());
         } else {
           std::printf("the group kept is not checked: the test has no other group\n");
         }
         if (OtherOwner() != static_cast<uid_t>(-1)) {
           EXPECT_EQ(info.st_uid, OtherOwner());
         }
       }},
      {"read-only archive",
       [](auto& f) {
         TwoFiles(f);
         Make(f + "/DATA.DXA", kOldArchive);
         fs::permissions(f + "/DATA.DXA", static_cast<fs::perms>(0444));
       },
       {"D", "DATA.DXA"},
       1,
       "pack_archive: DATA.DXA: Permission denied\n",
       {.withoutRights = true}},
      {"archive a link: written through",
       [](auto& f) {
         TwoFiles(f);
         Make(f + "/T/target.DXA", kOldArchive);
         fs::permissions(f + "/T/target.DXA", static_cast<fs::perms>(0600));
         fs::create_symlink("T/target.DXA", f + "/L2.DXA");
         fs::create_directories(f + "/sub");
         fs::create_symlink("../L2.DXA", f + "/sub/L.DXA");
       },
       {"D", "sub/L.DXA"},
       0,
       "2 entries packed into sub/L.DXA",
       {},
       "",
       [](auto& f, auto&) {
         EXPECT_EQ(LinkText(f + "/sub/L.DXA"), "../L2.DXA");
         EXPECT_EQ(LinkText(f + "/L2.DXA"), "T/target.DXA");
         ExpectTwoFiles(f + "/T/target.DXA");
         EXPECT_EQ(StatOf(f + "/T/target.DXA").st_mode & 07777, 0600u);
       }},
      {"archive a dangling link: its target made",
       [](auto& f) {
         TwoFiles(f);
         fs::create_directories(f + "/T");
         fs::create_symlink("T/new.DXA", f + "/L.DXA");
       },
       {"D", "L.DXA"},
       0,
       "2 entries packed into L.DXA",
       {},
       "",
       [](auto& f, auto&) {
         EXPECT_EQ(LinkText(f + "/L.DXA"), "T/new.DXA");
         ExpectTwoFiles(f + "/T/new.DXA");
       }},
      {"archive a link into the folder packed",
       [](auto& f) {
         Make(f + "/D/a");
         Make(f + "/D/old.DXA", kOldArchive);
         fs::create_symlink("D/old.DXA", f + "/L.DXA");
       },
       {"D", "L.DXA"},
       1,
       "pack_archive: L.DXA: lies inside D, the folder being packed",
       {},
       "L.DXA",
       [](auto& f, auto&) { EXPECT_TRUE(fs::is_symlink(f + "/L.DXA")); }},

      // Names Shift-JIS writes whose CP932 reading is another character.
      {"JIS characters in a name",
       [](auto& f) { Make(f + "/D/\u301C\u2016\u2212\u00A2\u00A3\u00AC\u2014.txt", "jis"); },
       {"D", "DATA.DXA"},
       0,
       "1 entry packed into DATA.DXA",
       {},
       "",
       [](auto& f, auto&) {
         // read back by their CP932 forms
         EXPECT_EQ(ReadBack(f + "/DATA.DXA", {"\uFF5E\u2225\uFF0D\uFFE0\uFFE1\uFFE2\u2015.txt"}),
                   (std::map<std::string, std::string>{
                       {"\uFF5E\u2225\uFF0D\uFFE0\uFFE1\uFFE2\u2015.txt", "jis"}}));
       }},
      {"names one in Shift-JIS",
       [](auto& f) {
         Make(f + "/D/\u301C.txt");
         Make(f + "/D/\uFF5E.txt");
       },
       {"D", "DATA.DXA"},
       1,
       "pack_archive: D/\uFF5E.txt: its name becomes the same Shift-JIS as D/\u301C.txt's: the "
       "archive cannot tell them apart"},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    fs::create_directories(folder_);
    if (c.make) c.make(folder_);
    if (!c.untouched.empty() && !fs::exists(At(c.untouched)))
      WriteFile(At(c.untouched), kOldArchive);
    const std::string before =
        c.untouched.empty() || fs::is_directory(At(c.untouched)) ? "" : ReadText(At(c.untouched));
    const std::set<std::string> listed = Listing();
    const ToolRun run = Pack(c.arguments, c.setup);
    if (run.status == 124) {
      std::printf("%s: not run, root's power over permissions cannot be given up here\n", c.name);
      continue;
    }
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string& said = c.status == 0 ? run.out : run.err;
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
    if (c.status != 0) {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << run.err;
    }
    if (!c.untouched.empty()) {
      EXPECT_TRUE(fs::exists(At(c.untouched)));
      if (!fs::is_directory(At(c.untouched))) {
        EXPECT_EQ(ReadText(At(c.untouched)), before);
      }
    }
    if (run.status == -1 && !UnnamedFilesServe(folder_)) {
      std::printf("%s: what is left is not checked: no unnamed files here\n", c.name);
    } else {
      std::set<std::string> added, removed;
      const std::set<std::string> now = Listing();
      std::set_difference(now.begin(), now.end(), listed.begin(), listed.end(),
                          std::inserter(added, added.end()));
      std::set_difference(listed.begin(), listed.end(), now.begin(), now.end(),
                          std::inserter(removed, removed.end()));
      EXPECT_EQ(removed, std::set<std::string>{});
      if (c.status == 0 && added.size() == 1 && added.begin()->ends_with(".DXA")) added.clear();
      EXPECT_EQ(added, std::set<std::string>{});
    }
    if (c.check) c.check(folder_, run);
  }
}

// Links that lead out of the folder, nowhere or round in a loop are left out, one line each;
// the rest is packed.
TEST_F(PackArchiveTest, LinksThatLeaveTheFolderAreLeftOutAndSaid) {
  Make(At("outside.txt"), "not to be packed");
  Make(At("D/in.txt"), "packed");
  fs::create_symlink(At("outside.txt"), At("D/out"));
  fs::create_symlink("../outside.txt", At("D/out relative"));
  fs::create_symlink("nowhere", At("D/dangling"));
  fs::create_symlink("x", At("D/x"));  // points at itself
  fs::create_directory_symlink(folder_, At("D/sub"));
  const ToolRun run = Pack({"D", "DATA.DXA"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string lines[] = {
      "pack_archive: D/dangling: symbolic link left out: No such file or directory\n",
      "pack_archive: D/out: symbolic link left out: it leads outside the folder, to " +
          At("outside.txt") + "\n",
      "pack_archive: D/out relative: symbolic link left out: it leads outside the folder, to " +
          At("outside.txt") + "\n",
      "pack_archive: D/sub: symbolic link left out: it leads outside the folder, to " + folder_ +
          "\n",
      "pack_archive: D/x: symbolic link left out: Too many levels of symbolic links\n"};
  std::string expected;
  for (const std::string& line : lines) expected += line;
  EXPECT_EQ(run.err, expected);
  EXPECT_EQ(ReadBack(At("DATA.DXA"), {"in.txt", "out", "dangling", "x"}),
            (std::map<std::string, std::string>{{"in.txt", "packed"},
                                                {"out", "(missing)"},
                                                {"dangling", "(missing)"},
                                                {"x", "(missing)"}}));
}

// A real full disk where a small file system can be mounted (root in its own mount namespace;
// ctest runs each test in a process of its own): the reason is the system's, the old archive
// stays whole and no temporary is left.
TEST_F(PackArchiveTest, FullDiskKeepsTheOldArchive) {
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace here; the file-size limit stands in for a full disk";
  fs::create_directories(At("small"));
  if (mount("tmpfs", At("small").c_str(), "tmpfs", 0, "size=600k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  Noise(At("D/noise.bin"), 800000);
  WriteFile(At("small/DATA.DXA"), kOldArchive);
  const ToolRun run = Pack({"D", "small/DATA.DXA"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "pack_archive: small/DATA.DXA: No space left on device\n");
  EXPECT_EQ(ReadText(At("small/DATA.DXA")), kOldArchive);
  EXPECT_EQ(FilesIn(At("small")), std::vector<std::string>{"DATA.DXA"});
  umount(At("small").c_str());
}

}  // namespace
