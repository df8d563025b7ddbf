// pack_archive as users run it: on small folders made here, with the exit status, the messages,
// what it leaves of an earlier archive, and the archive read back through the reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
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

struct RunLimits {
  off_t fileSize = 0;          // a largest file size standing in for a full disk (0: none)
  bool withoutRights = false;  // without root's power over file permissions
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

  // Runs the tool in the test's folder.
  ToolRun Pack(const std::vector<std::string>& arguments, const RunLimits& limits = {}) {
    const std::string out = At(".out"), err = At(".err");
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(folder_.c_str()) != 0) _exit(125);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(125);
      if (limits.fileSize > 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails as on a full disk
        const rlimit limit{static_cast<rlim_t>(limits.fileSize),
                           static_cast<rlim_t>(limits.fileSize)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
      }
      if (limits.withoutRights && geteuid() == 0) {
        if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
            prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0)
          _exit(124);
      }
      std::vector<char*> argv{const_cast<char*>(PACK_ARCHIVE)};
      for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(PACK_ARCHIVE, argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ToolRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(out);
    run.err = ReadText(err);
    fs::remove(out);
    fs::remove(err);
    return run;
  }

  // The files in a folder whose names start with `prefix` (left-over temporaries).
  std::vector<std::string> FilesStartingWith(const std::string& folder,
                                             const std::string& prefix) const {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
      const std::string name = entry.path().filename();
      if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(name);
    }
    return found;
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

  const mode_t mask = umask(027);  // the archive gets the mode any new file gets
  for (const char* option : {"--second-key", "--stored"}) {
    SCOPED_TRACE(option);
    WriteFile(At("DATA.DXA"), kOldArchive);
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
    EXPECT_EQ(FilesStartingWith(folder_, "DATA.DXA."), std::vector<std::string>{});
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

struct BadInput {
  const char* name;
  std::function<void(const std::string& folder)> make;  // the input, in the test's folder
  std::vector<std::string> arguments;
  int status;
  std::string message;  // a part of what the tool says on stderr (stdout for the help)
  RunLimits limits = {};
  std::string untouched = "DATA.DXA";  // a file the run must leave as it was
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

TEST_F(PackArchiveTest, BadInputFailsClearlyAndKeepsTheOldArchive) {
  const std::string limit = "limit of 2147483647 bytes (2 GiB)";
  const BadInput cases[] = {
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
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    fs::create_directories(folder_);
    if (c.make) c.make(folder_);
    if (!fs::exists(At(c.untouched))) WriteFile(At(c.untouched), kOldArchive);
    const std::string before = fs::is_directory(At(c.untouched)) ? "" : ReadText(At(c.untouched));
    const ToolRun run = Pack(c.arguments, c.limits);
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
    EXPECT_TRUE(fs::exists(At(c.untouched)));
    if (!fs::is_directory(At(c.untouched))) {
      EXPECT_EQ(ReadText(At(c.untouched)), before);
    }
    const fs::path untouched = At(c.untouched);
    EXPECT_EQ(FilesStartingWith(untouched.parent_path(), untouched.filename().string() + "."),
              std::vector<std::string>{});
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
  EXPECT_EQ(FilesStartingWith(At("small"), "DATA.DXA."), std::vector<std::string>{});
  umount(At("small").c_str());
}

}  // namespace
