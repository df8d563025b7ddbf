// The real game's start on a desktop, or without one: one copy per user and display, and a
// clear end where nobody could see the window.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/desktop/desktop_session.h"

namespace {

using namespace std::chrono_literals;
using desktop::Session;

// The one-copy lock is per display: a copy on another display runs, while a second copy on the
// same display, however DISPLAY writes it, ends at once with 255.
TEST(GameStart, OneCopyPerDisplay) {
  Session first;
  Session second;
  ASSERT_TRUE(first.XvfbStarted() && second.XvfbStarted()) << "Xvfb did not start";
  ASSERT_NE(first.Display(), second.Display());
  const pid_t onFirst = first.StartGame();
  const pid_t onSecond = second.StartGame();
  EXPECT_FALSE(first.WaitForWindow(onFirst, 10s).empty()) << first.GameOutput();
  EXPECT_FALSE(second.WaitForWindow(onSecond, 10s).empty()) << second.GameOutput();
  EXPECT_TRUE(first.Running(onFirst));
  EXPECT_TRUE(second.Running(onSecond));

  for (const std::string& sameDisplay : {first.Display(), first.Display() + ".0"}) {
    SCOPED_TRACE(sameDisplay);
    const pid_t again = first.StartGame({"DISPLAY=" + sameDisplay});
    EXPECT_EQ(first.WaitForExit(again, 3s), 255);
  }
  EXPECT_TRUE(first.Running(onFirst));
  EXPECT_TRUE(second.Running(onSecond));
}

// Without DISPLAY, WAYLAND_DISPLAY or a video driver asked for, the game does not run unseen:
// it ends at once with 255 and says why in one line.
TEST(GameStart, WithoutADisplayTheGameEndsWith255AndSaysWhy) {
  Session session;
  const pid_t game = session.StartGame({"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
  EXPECT_EQ(session.WaitForExit(game, 5s), 255);
  const std::string output = session.GameOutput();
  EXPECT_NE(output.find("DISPLAY"), std::string::npos) << output;
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
}

}  // namespace
