// The window's life as the game sees it: waits while inactive, and closing. A closed
// window stays closed, so these tests have a program of their own, run in this order.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixtures.h"
#include "kit/kit.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void PushWindowEvent(Uint8 which) {
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.event = which;
  event.window.windowID = 1;
  SDL_PushEvent(&event);
}

// The event arrives from another thread while the kit waits.
std::thread PushLater(int milliseconds, Uint32 type, Uint8 windowEvent = 0) {
  return std::thread([=] {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    if (type == SDL_WINDOWEVENT) {
      PushWindowEvent(windowEvent);
    } else {
      SDL_Event event{};
      event.type = type;
      SDL_PushEvent(&event);
    }
  });
}

// The dummy display has no retrace to wait for: the kit paces the frames itself.
TEST(WindowState, PresentPacesTheLoopTo60FramesASecond) {
  const auto start = Clock::now();
  for (int frame = 0; frame < 30; ++frame) {
    ASSERT_EQ(ClearTarget(), 0);
    ASSERT_EQ(PresentBackScreen(), 0);
  }
  EXPECT_GE(MillisecondsSince(start), 30 * 1000 / 60 - 50);
}

TEST(WindowState, ActiveWindowDoesNotWait) {
  const auto start = Clock::now();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(PumpMessages(), 0);
  EXPECT_LT(MillisecondsSince(start), 500);
}

TEST(WindowState, InactiveWindowHoldsTheGameUntilActiveAgain) {
  struct Case {
    const char* name;
    Uint8 away;
    Uint8 back;
  } cases[] = {{"focus", SDL_WINDOWEVENT_FOCUS_LOST, SDL_WINDOWEVENT_FOCUS_GAINED},
               {"minimised", SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_RESTORED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PushWindowEvent(c.away);
    std::thread back = PushLater(300, SDL_WINDOWEVENT, c.back);
    const auto start = Clock::now();
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_GE(MillisecondsSince(start), 250);
    back.join();
  }
  // Drawing and the key test wait too.
  PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  std::thread back = PushLater(300, SDL_WINDOWEVENT, SDL_WINDOWEVENT_FOCUS_GAINED);
  const auto start = Clock::now();
  EXPECT_EQ(ClearTarget(), 0);
  EXPECT_GE(MillisecondsSince(start), 250);
  back.join();
}

TEST(WindowState, ClosingEndsABlockingPlayAndEveryLaterPump) {
  FixtureFolder folder;
  folder.Write("long.wav", EncodeWav(22050, 1, 22050 * 3));
  const int sound = LoadSoundFile(folder.KitPath("long.wav").c_str(), 3, -1);
  ASSERT_GE(sound, 0);
  std::thread close = PushLater(300, SDL_WINDOWEVENT, SDL_WINDOWEVENT_CLOSE);
  const auto start = Clock::now();
  EXPECT_EQ(PlaySoundByHandle(sound, 0, 1), 0);
  const long long elapsed = MillisecondsSince(start);
  close.join();
  EXPECT_GE(elapsed, 250);
  EXPECT_LT(elapsed, 2000);  // the sound lasts 3 seconds
  for (int i = 0; i < 3; ++i) EXPECT_NE(PumpMessages(), 0);
  // Once closed, nothing waits any more.
  EXPECT_EQ(PlaySoundByHandle(sound, 0, 1), 0);
  EXPECT_NE(PumpMessages(), 0);
}

}  // namespace
