// The real game's window: its start on a desktop, or without one (a clear end where nobody
// could see it), one copy per user and display, and its repaint while the game stands still.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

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

// While the window is inactive the game stands still and presents nothing; a window unmapped
// and mapped again loses its pixels on the server and must get the last frame back from the
// kit, not black and not a frame half drawn.
TEST(GameWindow, ExposedWhileInactiveShowsTheLastFrameAgain) {
  Session session;
  ASSERT_TRUE(session.XvfbStarted()) << "Xvfb did not start";
  const pid_t game = session.StartGame();
  const std::string window = session.WaitForWindow(game, 10s);
  ASSERT_FALSE(window.empty()) << session.GameOutput();
  std::this_thread::sleep_for(1s);  // the title is showing

  std::string root;
  std::istringstream info(session.Run("xwininfo -root"));
  for (std::string word; info >> word;) {
    if (word == "id:") info >> root;
  }
  ASSERT_FALSE(root.empty());
  session.Run("xdotool windowfocus --sync " + window);
  session.Run("xdotool windowfocus " + root);
  std::this_thread::sleep_for(1s);  // the focus change reaches the game, which then waits

  const desktop::Image before = session.Screenshot(window);
  ASSERT_EQ(before.width, 640);
  bool black = true;
  for (std::uint8_t v : before.rgb) black = black && v == 0;
  EXPECT_FALSE(black);
  session.Run("xdotool windowunmap --sync " + window + " windowmap --sync " + window);
  std::this_thread::sleep_for(300ms);
  const desktop::Image after = session.Screenshot(window);
  EXPECT_TRUE(after.rgb == before.rgb) << "the window did not get its frame back";
  EXPECT_TRUE(session.Running(game));
}

}  // namespace
