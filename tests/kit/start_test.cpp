// InitKit seen from outside: what it prints, and one running copy per caption.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "fixtures.h"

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
  EXPECT_TRUE(std::regex_match(printed, std::regex("[0-9]+\\.[0-9][0-9]MB\n"))) << printed;
  EXPECT_EQ(ReadAll(folder.Path("second.err")), "");

  // Once the first has ended, the caption is free again.
  FILE* again = popen(Probe(caption, 0, folder.Path("again.err")).c_str(), "r");
  ASSERT_NE(again, nullptr);
  char againLine[32] = {};
  ASSERT_NE(fgets(againLine, sizeof(againLine), again), nullptr);
  EXPECT_STREQ(againLine, "0\n");
  pclose(again);
}

}  // namespace
