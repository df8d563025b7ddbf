#include "archive/archive_discovery.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_table.h"
#include "host/plain_file.h"
#include "host/win32.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/in_child.h"

namespace {

using Probes = std::vector<std::pair<std::string, int>>;  // path and hint of each table call
Probes recorded;

void Record(const char* candidate, int hint) {
  recorded.emplace_back(candidate, hint);
}

// A swap at the open: when the file at swapTarget (Linux) is about to be opened, after any look
// at it, swapSource is moved over it, once.
std::string swapTarget, swapSource;

void SwapAtOpen(const char* target) {
  if (swapSource.empty() || swapTarget != target) return;
  std::filesystem::rename(swapSource, swapTarget);
  swapSource.clear();
}

// Arms that swap for the file at path with path + ".swap", which the caller has made.
void SwapWhenOpened(const std::string& path) {
  swapTarget = path;
  swapSource = path + ".swap";
  PlainFileSetOpenHook(SwapAtOpen);
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

Bytes ArchiveOf(const std::vector<std::string>& names) {
  std::vector<WriterItem> items;
  for (const std::string& name : names) items.push_back({.path = name, .data = Text(name)});
  return WriteArchive(items).bytes;
}

// A temporary folder that is the current directory for the test; the table and the
// cache start empty and are emptied again afterwards.
class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char* saved = getcwd(nullptr, 0);
    saved_ = saved;
    free(saved);
    Enter("");
    ReleaseUnusedArchives();
    ASSERT_EQ(OpenArchiveCount(), 0);
    std::memset(GetLastArchiveCache(), 0, sizeof(LastArchiveCache));
    recorded.clear();
    SetArchiveProbeObserver(Record);
  }
  void TearDown() override {
    SetArchiveProbeObserver(nullptr);
    PlainFileSetOpenHook(nullptr);
    std::memset(GetLastArchiveCache(), 0, sizeof(LastArchiveCache));
    for (int slot = 0; slot < kOpenArchiveSlots; ++slot) {
      while (DropArchiveReference(slot) == 0) {
      }
    }
    ReleaseUnusedArchives();
    EXPECT_EQ(chdir(saved_.c_str()), 0);
  }

  // Makes folder (relative, Linux) the current directory through the host's call;
  // here_ is then its upper-cased full path as the reader sees it.
  void Enter(const std::string& sub) {
    const std::string linux = folder_.path() + (sub.empty() ? "" : "/" + sub);
    std::filesystem::create_directories(linux);
    ASSERT_NE(SetCurrentDirectoryA(("Z:" + linux).c_str()), 0);
    char current[260];
    ASSERT_GT(GetCurrentDirectoryA(sizeof current, current), 0u);
    here_ = Upper(current);
  }
  void Save(const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(
        std::filesystem::path(folder_.path() + "/" + name).parent_path());
    folder_.Save(name, bytes);
  }

  struct Found {
    int result;
    int slot;
    std::string rest;
  };
  Found Find(const std::string& path) {
    recorded.clear();
    std::vector<char> rest(kFullPathBytes + 32, '#');
    int slot = -77;
    const int result = FindArchiveForPath(path.c_str(), &slot, rest.data());
    for (size_t i = kFullPathBytes; i < rest.size(); ++i) EXPECT_EQ(rest[i], '#') << path;
    if (result != 0) {
      EXPECT_EQ(slot, -77) << "written only on success";
      EXPECT_EQ(rest[0], '#') << "written only on success";
      return {result, slot, ""};
    }
    return {result, slot, rest.data()};
  }
  // The probes of a path under here_ when no archive answers: every leading folder.
  Probes Misses(const std::vector<std::string>& candidates) {
    Probes probes;
    for (const std::string& c : candidates) probes.emplace_back(c, -1);
    return probes;
  }

  // The user's DATA.DXA, changed by plant, over the user's own deeper DATA\SUB.DXA: the path of
  // the archive that stands for DATA\SUB\X.PNG, or "" when none does.
  std::string StandingArchive(void (*plant)(const std::string& linuxPath)) {
    std::memset(GetLastArchiveCache(), 0, sizeof(LastArchiveCache));
    ReleaseUnusedArchives();
    std::filesystem::remove(folder_.path() + "/data.dxa");
    Save("data.dxa", ArchiveOf({"SUB/X.PNG"}));
    Save("data/sub.dxa", ArchiveOf({"X.PNG"}));
    plant(folder_.path() + "/data.dxa");
    const Found found = Find("DATA\\SUB\\X.PNG");
    PlainFileSetOpenHook(nullptr);
    if (found.result != 0) return "";
    const std::string path = OpenArchiveRecordAt(found.slot)->path;
    DropArchiveReference(found.slot);
    return path;
  }

  TempFolder folder_;
  std::string saved_;
  std::string here_;  // Z:\TMP\ARCHIVE_TEST_...
};

void Chmod(const std::string& path, mode_t mode) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// A short file read through the file functions, or "<none>" when it does not open.
std::string ReadBack(const char* path) {
  const int handle = ArchiveFileOpen(path, 0, 1, 0);
  if (handle == 0) return "<none>";
  char bytes[16] = {};
  const long long items = ArchiveFileRead(bytes, 1, sizeof bytes - 1, handle);
  ArchiveFileClose(handle);
  return std::string(bytes, items > 0 ? static_cast<size_t>(items) : 0);
}

// Another user to hand a file to (root only); the test checks first that there is one.
const passwd* Nobody() {
  return getpwnam("nobody");
}

void GiveToNobody(const std::string& path) {
  ASSERT_EQ(lchown(path.c_str(), Nobody()->pw_uid, Nobody()->pw_gid), 0) << path;
}

// A copy of the archive at path, made ready to be swapped in for it.
void CopyForSwap(const std::string& path) {
  std::filesystem::copy_file(path, path + ".swap",
                             std::filesystem::copy_options::overwrite_existing);
}

TEST_F(DiscoveryTest, WithoutArchivesEveryLeadingFolderIsProbedShallowestFirst) {
  const std::string w = here_;
  const std::string omote = "A\x95\x5c";                    // A表: its second byte is 0x5C
  const std::string t = Upper(w.substr(0, w.rfind('\\')));  // Z:\TMP
  const struct {
    std::string path;
    std::vector<std::string> probes;
  } cases[] = {
      {"DATA\\X.PNG", {"Z:.DXA", t + ".DXA", w + ".DXA", w + "\\DATA.DXA"}},
      {"X.PNG", {"Z:.DXA", t + ".DXA", w + ".DXA"}},  // X.PNG.DXA is never tried
      {"data/sub//y.wav",
       {"Z:.DXA", t + ".DXA", w + ".DXA", w + "\\DATA.DXA", w + "\\DATA\\SUB.DXA"}},
      {omote + "\\data\\x.png",
       {"Z:.DXA", t + ".DXA", w + ".DXA", w + "\\" + omote + ".DXA",
        w + "\\" + omote + "\\DATA.DXA"}},
      {"//srv/share/data/x.png", {"\\\\SRV.DXA", "\\\\SRV\\SHARE.DXA", "\\\\SRV\\SHARE\\DATA.DXA"}},
      {"\\\\srv", {}},
      {"z:\\x", {"Z:.DXA"}},
      {"\\", {}},  // Z: alone: nothing before the last component
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Find(c.path).result, -1) << c.path;
    EXPECT_EQ(recorded, Misses(c.probes)) << c.path;
    EXPECT_EQ(GetLastArchiveCache()->prefixLength, 0) << "failed probes are not remembered";
    EXPECT_EQ(OpenArchiveCount(), 0);
  }
  // Asked again, the same probes run again.
  Find("DATA\\X.PNG");
  EXPECT_EQ(recorded.size(), 4u);
}

TEST_F(DiscoveryTest, FoundArchiveIsRememberedForItsFolder) {
  Save("data.dxa", ArchiveOf({"X.PNG", "SUB/Y.WAV"}));  // found for DATA.DXA whatever the case
  const std::string archive = here_ + "\\DATA.DXA";
  const int prefix = static_cast<int>(here_.size() + 5);

  const Found first = Find("DATA\\X.PNG");
  ASSERT_EQ(first.result, 0);
  EXPECT_EQ(first.rest, "X.PNG");
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded.back(), std::make_pair(archive, -1));
  EXPECT_EQ(OpenArchiveRecordAt(first.slot)->references, 1);
  EXPECT_STREQ(OpenArchiveRecordAt(first.slot)->path, archive.c_str());
  const LastArchiveCache remembered = *GetLastArchiveCache();
  EXPECT_STREQ(remembered.archivePath, archive.c_str());
  EXPECT_EQ(remembered.prefixLength, prefix);
  EXPECT_EQ(remembered.slot, first.slot);

  // Under the folder: the cached archive, by its slot, without probing.
  const Found second = Find("data\\sub\\y.wav");
  ASSERT_EQ(second.result, 0);
  EXPECT_EQ(second.slot, first.slot);
  EXPECT_EQ(second.rest, "SUB\\Y.WAV");
  EXPECT_EQ(recorded, Probes({{archive, first.slot}}));
  EXPECT_EQ(OpenArchiveRecordAt(first.slot)->references, 2);

  // DATAX shares the prefix but not the folder; DATA itself is a last component.
  const std::string t = Upper(here_.substr(0, here_.rfind('\\')));
  EXPECT_EQ(Find("DATAX\\Y.PNG").result, -1);
  EXPECT_EQ(recorded, Misses({"Z:.DXA", t + ".DXA", here_ + ".DXA", here_ + "\\DATAX.DXA"}));
  EXPECT_EQ(Find("DATA").result, -1);
  EXPECT_EQ(recorded, Misses({"Z:.DXA", t + ".DXA", here_ + ".DXA"}));
  EXPECT_EQ(std::memcmp(GetLastArchiveCache(), &remembered, sizeof remembered), 0);

  // An idle cached archive comes back through the hint, still without probing.
  ASSERT_EQ(DropArchiveReference(first.slot), 0);
  ASSERT_EQ(DropArchiveReference(first.slot), 0);
  EXPECT_EQ(Find("DATA\\X.PNG").slot, first.slot);
  EXPECT_EQ(recorded.size(), 1u);

  // A null rest is allowed; a null slot would lose the reference, so it is refused.
  int slot = -1;
  EXPECT_EQ(FindArchiveForPath("DATA\\X.PNG", &slot, nullptr), 0);
  EXPECT_EQ(slot, first.slot);
  EXPECT_EQ(FindArchiveForPath("DATA\\X.PNG", nullptr, nullptr), -1);
  EXPECT_EQ(OpenArchiveRecordAt(first.slot)->references, 2);
}

TEST_F(DiscoveryTest, EverySpellingGivesOneArchiveAndOneRest) {
  Save("DATA.DXA", ArchiveOf({"X.PNG"}));
  const std::string linuxStyle = "Z:" + folder_.path() + "/DATA//./X.PNG";
  const std::string spellings[] = {
      "data/x.png",
      ".\\DATA\\X.PNG",
      here_ + "\\DATA\\X.PNG",
      Upper(here_) + "\\data\\X.png",
      linuxStyle,
      "sub\\..\\DATA\\X.PNG",
      "DATA\\\\X.PNG",
      "..\\" + here_.substr(here_.rfind('\\') + 1) + "\\data\\x.png",
  };
  int slot = -1;
  for (bool cleared : {false, true}) {
    for (const std::string& path : spellings) {
      if (cleared) std::memset(GetLastArchiveCache(), 0, sizeof(LastArchiveCache));
      const Found found = Find(path);
      ASSERT_EQ(found.result, 0) << path;
      if (slot < 0) slot = found.slot;
      EXPECT_EQ(found.slot, slot) << path;
      EXPECT_EQ(found.rest, "X.PNG") << path;
      EXPECT_STREQ(GetLastArchiveCache()->archivePath, (here_ + "\\DATA.DXA").c_str()) << path;
    }
  }
  EXPECT_EQ(OpenArchiveCount(), 1);
}

TEST_F(DiscoveryTest, ShallowestArchiveWins) {
  Save("rps.dxa", ArchiveOf({"DATA/X.PNG"}));
  Save("rps/data.dxa", ArchiveOf({"X.PNG"}));
  Enter("rps");
  const Found found = Find("DATA\\X.PNG");
  ASSERT_EQ(found.result, 0);
  EXPECT_EQ(found.rest, "DATA\\X.PNG");
  EXPECT_EQ(recorded.back().first, here_ + ".DXA");
  EXPECT_EQ(GetLastArchiveCache()->prefixLength, static_cast<int>(here_.size()));
  // The current directory itself is inside that archive: a file there has it as well.
  EXPECT_EQ(Find("X.PNG").rest, "X.PNG");
  EXPECT_EQ(recorded.size(), 1u) << "a cache hit";
}

TEST_F(DiscoveryTest, FileNamedLikeAnArchiveIsPassedOver) {
  Save("data.dxa", Text("not an archive"));
  Save("data/sub.dxa", ArchiveOf({"X.PNG"}));
  Save("x.png.dxa", ArchiveOf({"X.PNG"}));
  const Found found = Find("data\\sub\\x.png");
  ASSERT_EQ(found.result, 0);
  EXPECT_EQ(found.rest, "X.PNG");
  ASSERT_GE(recorded.size(), 2u);
  EXPECT_EQ(recorded[recorded.size() - 2].first, here_ + "\\DATA.DXA");
  EXPECT_EQ(recorded.back().first, here_ + "\\DATA\\SUB.DXA");
  EXPECT_EQ(OpenArchiveCount(), 1) << "the failed probe left nothing in the table";

  std::memset(GetLastArchiveCache(), 0, sizeof(LastArchiveCache));
  EXPECT_EQ(Find("x.png").result, -1) << "a last component is never taken for an archive";
}

TEST_F(DiscoveryTest, CachedArchiveThatNoLongerOpensAnswersForItsFolder) {
  Save("data.dxa", ArchiveOf({"X.PNG"}));
  Save("data/sub.dxa", ArchiveOf({"Y.PNG"}));  // deeper, and it would open
  const Found first = Find("DATA\\X.PNG");
  ASSERT_EQ(first.result, 0);
  const LastArchiveCache remembered = *GetLastArchiveCache();

  ASSERT_EQ(DropArchiveReference(first.slot), 0);
  ReleaseUnusedArchives();
  std::filesystem::remove(folder_.path() + "/data.dxa");
  EXPECT_EQ(Find("DATA\\SUB\\Y.PNG").result, -1);
  EXPECT_EQ(recorded, Probes({{here_ + "\\DATA.DXA", first.slot}})) << "no probing";
  EXPECT_EQ(std::memcmp(GetLastArchiveCache(), &remembered, sizeof remembered), 0);
  EXPECT_EQ(OpenArchiveCount(), 0);

  // Back on disk, it opens anew; its old slot, now another archive's, is only a hint.
  const std::string other = folder_.Save("other.dxa", ArchiveOf({"Z.PNG"}));
  ASSERT_EQ(OpenArchiveInTable(other.c_str(), -1, 0, 0), first.slot);
  Save("data.dxa", ArchiveOf({"X.PNG"}));
  const Found again = Find("DATA\\X.PNG");
  ASSERT_EQ(again.result, 0);
  EXPECT_NE(again.slot, first.slot);
  EXPECT_STREQ(OpenArchiveRecordAt(again.slot)->path, (here_ + "\\DATA.DXA").c_str());
  EXPECT_EQ(GetLastArchiveCache()->slot, first.slot) << "a hit leaves the cache as it was";
}

TEST_F(DiscoveryTest, WhatWouldNotFitIsRefused) {
  // here_\NAME.DXA must fit 256 bytes: NAME may take 250 - here_ bytes, not one more.
  const int room = 255 - static_cast<int>(here_.size()) - 1 - 4;
  ASSERT_GT(room, 10);
  const std::string fits(static_cast<size_t>(room), 'n');
  const std::string over(static_cast<size_t>(room + 1), 'n');
  Save(fits + ".dxa", ArchiveOf({"X"}));
  Save(over + ".dxa", ArchiveOf({"X"}));

  const Found found = Find(fits + "\\x");
  ASSERT_EQ(found.result, 0);
  EXPECT_EQ(found.rest, "X");
  EXPECT_EQ(recorded.back().first.size(), 255u);

  std::memset(GetLastArchiveCache(), 0, sizeof(LastArchiveCache));
  const std::string t = Upper(here_.substr(0, here_.rfind('\\')));
  EXPECT_EQ(Find(over + "\\x").result, -1);
  EXPECT_EQ(recorded, Misses({"Z:.DXA", t + ".DXA", here_ + ".DXA"})) << "never cut";

  // A full path over 255 bytes: nothing is probed.
  EXPECT_EQ(Find(over + "\\" + std::string(300, 'y')).result, -1);
  EXPECT_TRUE(recorded.empty());
}

// A candidate stands only when its owner is the user or root and not everyone may write it;
// any other is passed over as if absent, and the deeper archive answers. What counts is the file
// opened, also when another took the place of the one looked at. Files of another user take root
// to make: without it, those cases are skipped.
TEST_F(DiscoveryTest, ArchivesThatOthersCouldHavePlantedArePassedOver) {
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_NE(Nobody(), nullptr);
  }
  const std::string shallow = here_ + "\\DATA.DXA", deep = here_ + "\\DATA\\SUB.DXA";
  const struct {
    const char* name;
    bool rootOnly;
    void (*plant)(const std::string& linuxPath);
    const std::string& stands;
  } cases[] = {
      {"own", false, [](const std::string&) {}, shallow},
      {"own, read-only", false, [](const std::string& p) { Chmod(p, 0444); }, shallow},
      {"own, group-writable", false, [](const std::string& p) { Chmod(p, 0664); }, shallow},
      {"own, world-writable", false, [](const std::string& p) { Chmod(p, 0646); }, deep},
      {"own, writable by all", false, [](const std::string& p) { Chmod(p, 0666); }, deep},
      {"another user's", true,
       [](const std::string& p) {
         ASSERT_EQ(chown(p.c_str(), Nobody()->pw_uid, Nobody()->pw_gid), 0);
       },
       deep},
      {"another user's, read-only", true,
       [](const std::string& p) {
         ASSERT_EQ(chown(p.c_str(), Nobody()->pw_uid, Nobody()->pw_gid), 0);
         Chmod(p, 0444);
       },
       deep},
      {"own file through another user's link", true,
       [](const std::string& p) {
         std::filesystem::rename(p, p + ".real");
         std::filesystem::create_symlink(p + ".real", p);
         ASSERT_EQ(lchown(p.c_str(), Nobody()->pw_uid, Nobody()->pw_gid), 0);
       },
       deep},
      // The user's own file when looked at, another in its place by the open.
      {"own, a world-writable copy swapped in", false,
       [](const std::string& p) {
         CopyForSwap(p);
         Chmod(p + ".swap", 0666);
         SwapWhenOpened(p);
       },
       deep},
      {"own, another user's copy swapped in", true,
       [](const std::string& p) {
         CopyForSwap(p);
         GiveToNobody(p + ".swap");
         SwapWhenOpened(p);
       },
       deep},
      {"own, another user's link to an own copy swapped in", true,
       [](const std::string& p) {
         std::filesystem::copy_file(p, p + ".copy",
                                    std::filesystem::copy_options::overwrite_existing);
         std::filesystem::create_symlink(p + ".copy", p + ".swap");
         GiveToNobody(p + ".swap");
         SwapWhenOpened(p);
       },
       deep},
      {"own file through an own link", true,
       [](const std::string& p) {
         std::filesystem::rename(p, p + ".real");
         std::filesystem::create_symlink(p + ".real", p);
       },
       shallow},
  };
  for (const auto& c : cases) {
    if (c.rootOnly && !root) continue;
    EXPECT_EQ(StandingArchive(c.plant), c.stands) << c.name;
  }
  if (!root) GTEST_SKIP() << "handing a file to another user needs root";
}

// Through the file functions: a planted archive hides nothing, the loose file is read.
TEST_F(DiscoveryTest, LooseFileIsReadPastAPlantedArchive) {
  Save("data.dxa", WriteArchive({{.path = "X.PNG", .data = Text("planted")}}).bytes);
  Save("data/x.png", Text("loose"));
  const auto readBack = [] { return ReadBack("DATA\\X.PNG"); };
  EXPECT_EQ(readBack(), "planted");  // the user's own archive stands for DATA
  const int archives = OpenArchiveCount();
  // Opened already, it is still used; closed and planted again, it is passed over.
  Chmod(folder_.path() + "/data.dxa", 0666);
  std::memset(GetLastArchiveCache(), 0, sizeof(LastArchiveCache));
  ReleaseUnusedArchives();
  ASSERT_LT(OpenArchiveCount(), archives);
  EXPECT_EQ(readBack(), "loose");
  EXPECT_EQ(OpenArchiveCount(), 0);
}

// The cached archive, reopened from disk, passes the same test; the table's archives opened by
// name serve discovery only once their file does.
TEST_F(DiscoveryTest, TrustIsTestedWheneverAnArchiveComesFromDisk) {
  Save("data.dxa", ArchiveOf({"X.PNG"}));
  const std::string archive = here_ + "\\DATA.DXA";
  const Found first = Find("DATA\\X.PNG");
  ASSERT_EQ(first.result, 0);
  ASSERT_EQ(DropArchiveReference(first.slot), 0);
  ReleaseUnusedArchives();
  Chmod(folder_.path() + "/data.dxa", 0666);
  EXPECT_EQ(Find("DATA\\X.PNG").result, -1);  // the cached archive counts as absent
  EXPECT_EQ(recorded, Probes({{archive, first.slot}}));
  EXPECT_EQ(OpenArchiveCount(), 0);

  std::memset(GetLastArchiveCache(), 0, sizeof(LastArchiveCache));
  const int named = OpenArchiveInTable(archive.c_str(), -1, 0, 0);  // by name: no test
  ASSERT_GE(named, 0);
  EXPECT_EQ(Find("DATA\\X.PNG").result, -1);
  EXPECT_EQ(OpenArchiveRecordAt(named)->references, 1) << "no reference taken for discovery";
  // A trusted file now under its path vouches for nothing: the archive reads the one it opened.
  const std::string file = folder_.path() + "/data.dxa";
  std::filesystem::rename(file, file + ".opened");
  Save("data.dxa", ArchiveOf({"X.PNG"}));
  EXPECT_EQ(Find("DATA\\X.PNG").result, -1);
  std::filesystem::rename(file + ".opened", file);
  Chmod(file, 0644);
  const Found found = Find("DATA\\X.PNG");
  ASSERT_EQ(found.result, 0);
  EXPECT_EQ(found.slot, named);
  EXPECT_EQ(OpenArchiveRecordAt(named)->references, 2);

  // Read into memory by name, from a file nobody judged then, it never serves discovery.
  ASSERT_EQ(DropArchiveReference(named), 0);
  ASSERT_EQ(DropArchiveReference(named), 0);
  ReleaseUnusedArchives();
  std::memset(GetLastArchiveCache(), 0, sizeof(LastArchiveCache));
  const int inMemory = OpenArchiveInTable(archive.c_str(), -1, 1, 0);
  ASSERT_GE(inMemory, 0);
  EXPECT_EQ(Find("DATA\\X.PNG").result, -1);
  EXPECT_EQ(OpenArchiveRecordAt(inMemory)->references, 1);
}

// A drive letter, once given to a folder, stands for no other in the run: the archive opened and
// remembered under it stays that folder's. And in a folder that no letter is left for, neither
// its archive nor the loose folder beside it is read. (In a child: the letters are used up.)
TEST_F(DiscoveryTest, EveryFolderOnALetterReadsItsOwnArchive) {
  RunInChild([this] {
    const std::string t = folder_.path();
    Save("josé/data.dxa", WriteArchive({{.path = "X.TXT", .data = Text("first")}}).bytes);
    Save("한국/data.dxa", WriteArchive({{.path = "X.TXT", .data = Text("second")}}).bytes);
    ASSERT_EQ(chdir((t + "/josé").c_str()), 0);
    EXPECT_EQ(ReadBack("DATA\\X.TXT"), "first");
    std::filesystem::rename(t + "/josé", t + "/moved");
    ASSERT_EQ(chdir((t + "/한국").c_str()), 0);
    EXPECT_EQ(ReadBack("DATA\\X.TXT"), "second");

    bool unshown = false;
    for (int i = 0; i < 30 && !unshown; ++i) {
      const std::string name = "é" + std::to_string(i);
      std::filesystem::create_directory(t + "/" + name);
      ASSERT_EQ(chdir((t + "/" + name).c_str()), 0);
      char current[260];
      unshown = GetCurrentDirectoryA(sizeof current, current) == 0;
      if (unshown) {
        Save(name + "/data.dxa", WriteArchive({{.path = "X.TXT", .data = Text("archived")}}).bytes);
        Save(name + "/data/x.txt", Text("loose"));
      }
    }
    ASSERT_TRUE(unshown);
    EXPECT_EQ(ReadBack("DATA\\X.TXT"), "<none>");

    // A path that names its drive needs no current directory: it still finds the archive
    // beside the loose folder, in a folder too long for Z: that no letter is left for.
    ASSERT_LT(t.size(), 150u);
    const std::string name(197 - t.size(), 'l');
    Save(name + "/data.dxa", WriteArchive({{.path = "X.TXT", .data = Text("archived")}}).bytes);
    Save(name + "/data/x.txt", Text("loose"));
    ASSERT_EQ(chdir((t + "/" + name).c_str()), 0);
    char current[260];
    ASSERT_EQ(GetCurrentDirectoryA(sizeof current, current), 0u);
    std::string absolute = "Z:" + t + "/" + name + "/DATA/X.TXT";
    std::replace(absolute.begin(), absolute.end(), '/', '\\');
    EXPECT_EQ(ReadBack(absolute.c_str()), "archived");
  });
}

}  // namespace
