// Turns the mouse state into clicks on fixed screen rectangles.
#include "game/game.h"
#include "kit/kit.h"

int ClickLatch = 0;

namespace {

// A rectangle of client-area pixels, both edges included, and what a click in it means.
struct HitRegion {
  int left, right, top, bottom, value;
};

constexpr HitRegion kHandButtons[] = {
    {100, 196, 640, 736, HAND_ROCK},
    {272, 368, 640, 736, HAND_SCISSORS},
    {444, 540, 640, 736, HAND_PAPER},
};

// The band's clickable area stays fixed while its picture pulses.
constexpr HitRegion kStartBand[] = {{0, 640, 500, 650, 1}};

template <int N>
int Poll(const HitRegion (&regions)[N]) {
  int result = 0;
  int x = 0;
  int y = 0;
  ReadMousePosition(&x, &y);
  for (const HitRegion& region : regions) {
    if (x >= region.left && x <= region.right && y >= region.top && y <= region.bottom) {
      result = region.value;
    }
  }
  // Arm on a button seen up, then consume on a button seen down: one click per press, and a
  // press that lands outside every region is used up all the same.
  if ((ReadMouseButtons() & 1) == 0 && ClickLatch == 0) ClickLatch = 1;
  if ((ReadMouseButtons() & 1) != 0 && ClickLatch == 1) {
    ClickLatch = 0;
    return result;
  }
  return 0;
}

}  // namespace

int PollHandButtons() {
  return Poll(kHandButtons);
}

int PollStartBand() {
  return Poll(kStartBand);
}
