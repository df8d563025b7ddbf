// The game's calls on each frame's back screen: choose it as the draw target, clear it, show
// it. Like every drawing call, each waits while the window is inactive.
#include "kit/back_screen.h"
#include "kit/kit.h"
#include "kit/present.h"
#include "kit/window.h"

namespace {

constexpr int kBackScreenTarget = -2;

}  // namespace

using namespace kit;

int SelectDrawTarget(int target) {
  if (!KitStarted() || target != kBackScreenTarget) return -1;
  return 0;
}

int ClearTarget() {
  if (!KitStarted()) return -1;
  WaitWhileInactive();
  OweClearToEveryRow();
  return 0;
}

int PresentBackScreen() {
  if (!KitStarted()) return -1;
  WaitWhileInactive();
  if (WindowClosed()) return -1;
  PresentAndPace();
  return 0;
}
