// The hit rectangles and the click latch that the start band and the hand buttons share.
#include <gtest/gtest.h>

#include "game/game.h"
#include "tests/game/scripted_kit.h"

namespace {

using scripted_kit::Input;

// The button states a test feeds in: firstButtons and secondButtons hold what the two button reads
// of one poll return, so (kUp, kDown) means released on the first read and pressed on the second.
constexpr int kUp = 0;
constexpr int kDown = 1;

// Builds the device state for one poll; escape and closed keep their defaults of false.
Input Mouse(int x, int y, int first, int second) {
  Input input;
  input.x = x;
  input.y = y;
  input.firstButtons = first;
  input.secondButtons = second;
  return input;
}

class ClickPollsTest : public testing::Test {
 protected:
  // An empty script leaves the cursor at (-1, -1) with no buttons, which lies in no region; the
  // latch starts at 0, so tests that need it set it to 1 themselves.
  void SetUp() override {
    scripted_kit::Start({});
    ClickLatch = 0;
  }
};

// One point and what each poll should report for a click there, where 0 means no region.
struct HitCase {
  int x, y;
  int hand;  // what PollHandButtons reports for a click there
  int band;  // what PollStartBand reports
};

// Lets gtest name a failing case by its coordinates instead of by its raw bytes.
void PrintTo(const HitCase& c, std::ostream* os) {
  *os << "(" << c.x << ", " << c.y << ")";
}

class HitRectangleTest : public ClickPollsTest, public testing::WithParamInterface<HitCase> {};

TEST_P(HitRectangleTest, ClickReportsTheRegionUnderTheCursor) {
  const HitCase c = GetParam();
  // Up and then down within one poll is a click.
  scripted_kit::SetInput(Mouse(c.x, c.y, kUp, kDown));
  // Start zeroes the read count, so the hand poll takes reads 1 and 2 and the band poll reads 3
  // and 4; both therefore see the same up-then-down pair.
  EXPECT_EQ(PollHandButtons(), c.hand);
  EXPECT_EQ(PollStartBand(), c.band);
}

// The cases walk the inclusive edges of three 97-pixel buttons (x 100–196, 272–368 and 444–540,
// with y 640–736) and of the band (x 0–640, y 500–650). For example, (444, 640) is the corner of
// the third button and also inside the band, so both polls report it.
INSTANTIATE_TEST_SUITE_P(
    Edges, HitRectangleTest,
    testing::Values(HitCase{100, 640, 1, 1}, HitCase{196, 736, 1, 0}, HitCase{197, 700, 0, 0},
                    HitCase{99, 700, 0, 0}, HitCase{150, 639, 0, 1}, HitCase{150, 737, 0, 0},
                    HitCase{271, 700, 0, 0}, HitCase{272, 700, 2, 0}, HitCase{368, 736, 2, 0},
                    HitCase{369, 700, 0, 0}, HitCase{443, 700, 0, 0}, HitCase{444, 640, 3, 1},
                    HitCase{540, 736, 3, 0}, HitCase{541, 700, 0, 0}, HitCase{640, 650, 0, 1},
                    HitCase{0, 500, 0, 1}, HitCase{641, 600, 0, 0}, HitCase{320, 499, 0, 0},
                    HitCase{320, 651, 2, 0}, HitCase{-1, 600, 0, 0}, HitCase{-150, -700, 0, 0},
                    HitCase{150, -700, 0, 0}, HitCase{-320, 600, 0, 0}));

// With the latch at 0, a button already down gives nothing until one poll sees it up; the next
// press then counts, even though both of its reads are down.
TEST_F(ClickPollsTest, ButtonHeldAtStartGivesNoClickUntilReleased) {
  scripted_kit::SetInput(Mouse(320, 600, kDown, kDown));
  EXPECT_EQ(PollStartBand(), 0);
  EXPECT_EQ(PollStartBand(), 0);
  scripted_kit::SetInput(Mouse(320, 600, kUp, kUp));
  EXPECT_EQ(PollStartBand(), 0);
  scripted_kit::SetInput(Mouse(320, 600, kDown, kDown));
  EXPECT_EQ(PollStartBand(), 1);
}

// A held button counts once: the first poll uses up the latch, and later polls report 0 until it
// is released.
TEST_F(ClickPollsTest, HoldingTheButtonGivesOneClick) {
  ClickLatch = 1;
  scripted_kit::SetInput(Mouse(320, 600, kDown, kDown));
  EXPECT_EQ(PollStartBand(), 1);
  EXPECT_EQ(PollStartBand(), 0);
  EXPECT_EQ(PollStartBand(), 0);
}

// The band click uses up the latch, so the same held press cannot also pick the rock button
// beneath it.
TEST_F(ClickPollsTest, PressThatStartedTheRoundChoosesNoHand) {
  // (150, 645) lies in the band and on the rock button.
  scripted_kit::SetInput(Mouse(150, 645, kUp, kDown));
  EXPECT_EQ(PollStartBand(), 1);
  scripted_kit::SetInput(Mouse(150, 645, kDown, kDown));
  EXPECT_EQ(PollHandButtons(), 0);
  EXPECT_EQ(PollHandButtons(), 0);
  scripted_kit::SetInput(Mouse(150, 645, kUp, kUp));
  EXPECT_EQ(PollHandButtons(), 0);
  scripted_kit::SetInput(Mouse(150, 645, kDown, kDown));
  EXPECT_EQ(PollHandButtons(), HAND_ROCK);
}

// Pressing outside every region still clears the latch, which the check below shows.
TEST_F(ClickPollsTest, PressOutsideEveryRegionUsesUpTheLatch) {
  ClickLatch = 1;
  scripted_kit::SetInput(Mouse(10, 10, kDown, kDown));
  EXPECT_EQ(PollHandButtons(), 0);
  EXPECT_EQ(ClickLatch, 0);
  // Dragged onto a button while still held: not carried over.
  scripted_kit::SetInput(Mouse(300, 700, kDown, kDown));
  EXPECT_EQ(PollHandButtons(), 0);
}

// One poll reads the position once and before both button reads; the exact log below pins this
// order.
TEST_F(ClickPollsTest, PositionIsReadOncePerPollBeforeTheButtons) {
  ClickLatch = 1;
  scripted_kit::SetInput(Mouse(300, 700, kDown, kDown));
  EXPECT_EQ(PollHandButtons(), HAND_SCISSORS);
  EXPECT_EQ(scripted_kit::Calls(),
            (std::vector<std::string>{"ReadMousePosition()", "ReadMouseButtons()",
                                      "ReadMouseButtons()"}));
}

}  // namespace
