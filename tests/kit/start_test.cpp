// InitKit seen from outside: what it prints, one running copy per caption, no start where
// nobody could see the window, and EndKit's return to the folder the kit started in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "kit/file_table.h"
#include "kit/kit.h"

namespace {

std::string Probe(const std::string& caption, int holdMs, const std::string& stderrFile) {
  return std::string(KIT_START_PROBE) + " '" + caption + "' " + std::to_string(holdMs) + " 2>" +
         stderrFile;
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// "%.2fMB\n": digits, a point, two digits, "MB" and the end of the line, nothing else.
bool IsMegabytesLine(const std::string& text) {
  auto digits = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
  };
  const size_t point = text.find('.');
  return point != std::string::npos && point > 0 && text.size() == point + 6 && digits(0, point) &&
         digits(point + 1, point + 3) && text.substr(point + 3) == "MB\n";
}

TEST(Start, OneLineWithTheFreeMemoryAndOneCopyPerCaption) {
  FixtureFolder folder;
  const std::string caption = "kit-start-" + std::to_string(getpid());

  FILE* first = popen(Probe(caption, 3000, folder.Path("first.err")).c_str(), "r");
  ASSERT_NE(first, nullptr);
  char line[32] = {};
  ASSERT_NE(fgets(line, sizeof(line), first), nullptr);
  EXPECT_STREQ(line, "0\n");

  // While the first runs, a second copy with the same caption fails in InitKit.
  FILE* second = popen(Probe(caption, 0, folder.Path("second.err")).c_str(), "r");
  ASSERT_NE(second, nullptr);
  char secondLine[32] = {};
  ASSERT_NE(fgets(secondLine, sizeof(secondLine), second), nullptr);
  EXPECT_STREQ(secondLine, "-1\n");
  EXPECT_EQ(WEXITSTATUS(pclose(second)), 1);

  // Another caption is another program.
  FILE* other = popen(Probe(caption + "-other", 0, folder.Path("other.err")).c_str(), "r");
  ASSERT_NE(other, nullptr);
  char otherLine[32] = {};
  ASSERT_NE(fgets(otherLine, sizeof(otherLine), other), nullptr);
  EXPECT_STREQ(otherLine, "0\n");
  EXPECT_EQ(WEXITSTATUS(pclose(other)), 0);

  EXPECT_EQ(WEXITSTATUS(pclose(first)), 0);
  const std::string printed = ReadAll(folder.Path("first.err"));
  EXPECT_TRUE(IsMegabytesLine(printed)) << printed;
  EXPECT_EQ(ReadAll(folder.Path("second.err")), "");

  // Once the first has ended, the caption is free again.
  FILE* again = popen(Probe(caption, 0, folder.Path("again.err")).c_str(), "r");
  ASSERT_NE(again, nullptr);
  char againLine[32] = {};
  ASSERT_NE(fgets(againLine, sizeof(againLine), again), nullptr);
  EXPECT_STREQ(againLine, "0\n");
  pclose(again);
}

// Without a display SDL would fall back to a driver that shows nothing; the kit refuses it
// unless the caller named it, and says why in one line. "timeout" only guards against a kit
// that starts after all (the probe would then hold it for a minute).
TEST(Start, NoDisplayIsRefusedWithOneLineUnlessAnInvisibleDriverIsAsked) {
  struct Case {
    const char* environment;  // for env(1)
    const char* result;
    const char* lineHolds;  // "" for no output at all
  } cases[] = {
      {"-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER", "-1\n", "DISPLAY and WAYLAND_DISPLAY"},
      {"-u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:9999", "-1\n", "DISPLAY=:9999"},
      {"-u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen", "0\n", "MB\n"},
      {"-u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy", "0\n", "MB\n"},
  };
  FixtureFolder folder;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    const std::string caption =
        "kit-no-display-" + std::to_string(getpid()) + "-" + std::to_string(n);
    const std::string err = folder.Path("err" + std::to_string(n++));
    const std::string command = std::string("timeout 30 env ") + c.environment + " " +
                                Probe(caption, c.result[0] == '0' ? 0 : 60000, err);
    FILE* probe = popen(command.c_str(), "r");
    ASSERT_NE(probe, nullptr);
    char line[32] = {};
    ASSERT_NE(fgets(line, sizeof(line), probe), nullptr);
    EXPECT_STREQ(line, c.result);
    const int status = pclose(probe);
    EXPECT_EQ(WEXITSTATUS(status), c.result[0] == '0' ? 0 : 1);
    const std::string printed = ReadAll(err);
    EXPECT_NE(printed.find(c.lineHolds), std::string::npos) << printed;
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;  // one line
  }
}

std::string CurrentFolder() {
  char path[PATH_MAX] = {};
  return getcwd(path, sizeof(path)) != nullptr ? path : "";
}

// What EndKit hands to slot 8, passed on to the kit's own function.
std::vector<std::string> folderChanges;
int (*kitSetCurrentDir)(const char*) = nullptr;
int RecordingSetCurrentDir(const char* path) {
  folderChanges.push_back(path);
  return kitSetCurrentDir(path);
}

// EndKit returns through slot 8 to the folder that InitKit kept through slot 9, whatever the
// game made current in between; each start keeps its own folder. The run's kit is started
// again where it began.
TEST(Start, EndKitReturnsToTheFolderTheKitStartedIn) {
  const std::string runFolder = CurrentFolder();
  ASSERT_FALSE(runFolder.empty());
  FixtureFolder elsewhere;
  const std::string otherFolder = elsewhere.Path("");
  ASSERT_EQ(mkdir(elsewhere.Path("deeper").c_str(), 0755), 0);

  struct Case {
    std::string startIn;  // current at InitKit ("" for the run's kit, started already)
    std::string moveTo;   // made current before EndKit
  } cases[] = {
      {"", elsewhere.Path("deeper")},
      {otherFolder, runFolder},
      {otherFolder, elsewhere.Path("deeper")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startIn + " -> " + c.moveTo);
    if (!c.startIn.empty()) {
      ASSERT_EQ(chdir(c.startIn.c_str()), 0);
      ASSERT_EQ(InitKit(), 0);
    }
    const std::string started = CurrentFolder();
    ASSERT_EQ(chdir(c.moveTo.c_str()), 0);
    FileFunctionTable* table = GetFileFunctionTable();
    kitSetCurrentDir = table->setCurrentDir;
    table->setCurrentDir = RecordingSetCurrentDir;
    folderChanges.clear();
    EXPECT_EQ(EndKit(), 0);
    table->setCurrentDir = kitSetCurrentDir;
    EXPECT_EQ(CurrentFolder(), started);
    ASSERT_EQ(folderChanges.size(), 1u);
    EXPECT_EQ(folderChanges[0].substr(0, 3), "Z:\\");
  }

  ASSERT_EQ(chdir(runFolder.c_str()), 0);
  ASSERT_EQ(InitKit(), 0);
  ASSERT_EQ(SelectDrawTarget(-2), 0);
}

}  // namespace
