/*
 * WriteLogLine appends each line byte for byte to Log.txt, only while LogEnabled reports 1, and in
 * the current directory unless SetLogFolder has named another folder. These tests check that the
 * log is on at process start, that lines written while it is off are dropped, that a set folder
 * keeps receiving lines after chdir, and that a folder naming nothing drops them.
 */
#include "host/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/host/temp_folder.h"

namespace {

// Taken before main, before any test can touch the switch.
const int logOnAtStart = LogEnabled();

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Leaves the log as a process starts it: on, in the current directory.
class LogTest : public ::testing::Test {
 protected:
  // The switch and the folder last beyond a single test, so without this reset each test would
  // start from the previous test's state.
  void TearDown() override {
    SetLogEnabled(1);
    SetLogFolder(nullptr);
  }
  TempFolder folder_;
};

}  // namespace

TEST_F(LogTest, IsOnAtProcessStart) {
  EXPECT_EQ(logOnAtStart, 1);
}

TEST_F(LogTest, AppendsToLogTxtInTheCurrentDirectory) {
  WriteLogLine("first\n");
  WriteLogLine("\x95\x5c\n");
  EXPECT_EQ(ReadWhole("Log.txt"), "first\n\x95\x5c\n");
}

TEST_F(LogTest, WritesNothingWhileOff) {
  SetLogEnabled(0);
  EXPECT_EQ(LogEnabled(), 0);
  WriteLogLine("hidden\n");
  // access returning nonzero for F_OK means no Log.txt was created while the log was off.
  EXPECT_NE(access("Log.txt", F_OK), 0);
  SetLogEnabled(1);
  EXPECT_EQ(LogEnabled(), 1);
  WriteLogLine("shown\n");
  EXPECT_EQ(ReadWhole("Log.txt"), "shown\n");
}

TEST_F(LogTest, StaysInItsFolderWhenTheCurrentDirectoryMoves) {
  folder_.MakeFolder("日本語");
  folder_.MakeFolder("elsewhere");
  SetLogFolder("\x93\xfa\x96\x7b\x8c\xea");
  ASSERT_EQ(chdir("elsewhere"), 0);
  WriteLogLine("line\n");
  EXPECT_EQ(ReadWhole(folder_.path() + "/日本語/Log.txt"), "line\n");
  EXPECT_NE(access("Log.txt", F_OK), 0);
}

TEST_F(LogTest, AFolderThatNamesNothingTakesNoLines) {
  SetLogFolder("C:\\logs");
  WriteLogLine("lost\n");
  EXPECT_NE(access("Log.txt", F_OK), 0);
}
