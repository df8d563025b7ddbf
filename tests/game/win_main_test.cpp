// The game's loops against the scripted kit: start-up, the title and its band, rounds, the
// streaks and every way out, call by call.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/game.h"
#include "kit/kit.h"
#include "tests/game/scripted_kit.h"

namespace {

using scripted_kit::Input;
using scripted_kit::Script;
using Calls = std::vector<std::string>;

// Call strings exactly as the scripted kit records them, so expectations can be compared call by
// call; the picture constants are the paths that start-up loads and that frames draw at 0,0.
const std::string kTitle = "DATA\\タイトル0.png";
const std::string kRock = "DATA\\ぐー.png";
const std::string kScissors = "DATA\\ちょき.png";
const std::string kPaper = "DATA\\ぱー.png";
const std::string kChant = "PlaySoundByHandle(DATA\\ぽむりかぽん.wav,0,1)";
const std::string kDrawSound = "PlaySoundByHandle(DATA\\あいこ.wav,0,1)";
const std::string kWinSound = "PlaySoundByHandle(DATA\\かち.wav,0,1)";
const std::string kLoseSound = "PlaySoundByHandle(DATA\\まけ.wav,0,1)";

// Button centres and a point of the start band.
constexpr int kRockX = 148, kScissorsX = 320, kPaperX = 492, kButtonY = 690;
// This point lies inside the clickable area, which the band click cases show runs from 0 to 640
// across and from 500 to 650 down, edges included.
constexpr int kBandX = 320, kBandY = 575;

// Builds the score line drawn on every title and round frame: streak is the current run of wins
// and best is the highest run so far, both starting at 0, e.g. Score(1, 1) after the first win.
std::string Score(int streak, int best) {
  return "DrawTextFormatted(0,0,ffffff,直近勝利数＝" + std::to_string(streak) + " ハイスコア＝" +
         std::to_string(best) + ")";
}

// Builds the band drawing between columns left and right over rows 500 to 650; the tests pair left
// with 640 - left, e.g. Band(1, 639) on the second title frame.
std::string Band(int left, int right) {
  return "DrawPictureStretched(" + std::to_string(left) + ",500," + std::to_string(right) +
         ",650,DATA\\スタート.png,1)";
}

// Every loop frame opens with these calls. A close is seen by PumpMessages, and the frame then
// stops before IsKeyDown(1); escape is seen by IsKeyDown(1).
const Calls kFrameStart = {"ClearTarget()", "PumpMessages()", "IsKeyDown(1)"};
// The mouse poll after a title or round present reads the buttons twice, so a press counts only
// when the first read sees the button up and the second sees it down.
const Calls kPoll = {"ReadMousePosition()", "ReadMouseButtons()", "ReadMouseButtons()"};

// Expected calls of one round frame: the frame start, the computer's hand at 0,0, the three
// buttons at x 100, 272 and 444, the score, the present, and then its poll.
Calls RoundFrame(const std::string& computer, int streak, int best) {
  Calls calls = kFrameStart;
  for (const std::string& call : {"DrawPicture(0,0," + computer + ",1)",
                                  std::string("DrawPicture(100,640,DATA\\ぐーぼたん.png,1)"),
                                  std::string("DrawPicture(272,640,DATA\\ちょきぼたん.png,1)"),
                                  std::string("DrawPicture(444,640,DATA\\ぱーぼたん.png,1)"),
                                  std::string("PackColour(255,255,255)"), Score(streak, best),
                                  std::string("PresentBackScreen()")}) {
    calls.push_back(call);
  }
  calls.insert(calls.end(), kPoll.begin(), kPoll.end());
  return calls;
}

// Concatenates the parts in order, so an expectation can be assembled from frame start, drawing
// and poll pieces.
Calls Join(std::initializer_list<Calls> parts) {
  Calls joined;
  for (const Calls& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Builds a script: each entry is the whole input from that present on.
struct Plan {
  Script script;
  Plan& Click(int present, int x, int y) {
    // Click resets the whole input at that present, so an Escape or Close planned for the same
    // present must be added after the Click or it is wiped out.
    Input& in = script.afterPresent[present];
    in = Input{};
    in.x = x;
    in.y = y;
    in.secondButtons = 1;  // up then down within the poll: a click, whatever came before
    // try_emplace adds a released entry at the next present only when nothing is planned there.
    // The click therefore lasts one poll, and an entry such as Escape(present + 1) keeps its own
    // input.
    script.afterPresent.try_emplace(present + 1, Input{});
    return *this;
  }
  Plan& Escape(int present) {
    // operator[] creates a released entry when none exists, so from this present on escape is down
    // and no button is held.
    script.afterPresent[present].escape = true;
    return *this;
  }
  Plan& Close(int present) {
    script.afterPresent[present].closed = true;
    return *this;
  }
};

class WinMainTest : public testing::Test {
 protected:
  // WinMain runs again for every test in the same process, so ClickLatch is cleared here. The
  // random source is reseeded because the hand sequence the tests rely on, starting 1, 2, 1, 2, 1,
  // 2, 1, 3, 3, holds for seed 1.
  void SetUp() override {
    ClickLatch = 0;
    SeedRandom(1);
  }

  int Run(const Script& script) {
    // The kit must be started on the script before WinMain runs, since it both records every call
    // and supplies the input; the tests expect -1 as the result.
    scripted_kit::Start(script);
    return WinMain(nullptr, nullptr, nullptr, 0);
  }

  static const Calls& All() { return scripted_kit::Calls(); }

  // The calls from the poll after the given present on.
  static Calls After(int present) {
    const Calls& all = All();
    int seen = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == "PresentBackScreen()" && ++seen == present) {
        // Skips the present itself and the kPoll calls after it, so the present given must be one
        // that a poll follows; with fewer presents than requested the result is empty.
        return Calls(all.begin() + i + 1 + kPoll.size(), all.end());
      }
    }
    return {};
  }

  // The calls of the frame that ends with the given present.
  static Calls Frame(int present) {
    const Calls& all = All();
    Calls frame;
    int seen = 0;
    for (const std::string& call : all) {
      // While seen is 0, calls are collected from the very start, so Frame(1) also holds every
      // start-up call.
      if (seen == present - 1) frame.push_back(call);
      if (call == "PresentBackScreen()" && ++seen == present) return frame;
    }
    return {};
  }

  static Calls Matching(const std::string& prefix) {
    Calls found;
    for (const std::string& call : All()) {
      // rfind starting at position 0 can match only at the beginning, which makes this a prefix
      // test.
      if (call.rfind(prefix, 0) == 0) found.push_back(call);
    }
    return found;
  }

  static int Presents() {
    const Calls& all = All();
    return static_cast<int>(std::count(all.begin(), all.end(), "PresentBackScreen()"));
  }
};

TEST_F(WinMainTest, StartsUpInOrderAndEscapeInTheTitleEndsIt) {
  // An escape planned at present 0 is seen at the first frame start, before anything is drawn, so
  // the recorded calls are exactly the start-up order followed by one frame start.
  EXPECT_EQ(Run(Plan().Escape(0).script), -1);
  EXPECT_EQ(All(), (Calls{"SetLogOutput(0)",
                          "SetWindowCaption(ぽむりかＯＺ)",
                          "ChangeWindowMode(1)",
                          "SetScreenMode(640,800,16,60)",
                          "InitKit()",
                          "SelectDrawTarget(-2)",
                          "LoadPicture(DATA\\タイトル0.png,0)",
                          "LoadPicture(DATA\\スタート.png,0)",
                          "LoadPicture(DATA\\ぐー.png,0)",
                          "LoadPicture(DATA\\ちょき.png,0)",
                          "LoadPicture(DATA\\ぱー.png,0)",
                          "LoadPicture(DATA\\ぐーぼたん.png,0)",
                          "LoadPicture(DATA\\ちょきぼたん.png,0)",
                          "LoadPicture(DATA\\ぱーぼたん.png,0)",
                          "LoadSoundFile(DATA\\ぽむりかぽん.wav,3,-1)",
                          "LoadSoundFile(DATA\\あいこ.wav,3,-1)",
                          "LoadSoundFile(DATA\\かち.wav,3,-1)",
                          "LoadSoundFile(DATA\\まけ.wav,3,-1)",
                          "ClearTarget()",
                          "SetDefaultFontSize(32)",
                          "ClearTarget()",
                          "PumpMessages()",
                          "IsKeyDown(1)"}));
}

TEST_F(WinMainTest, FirstTitleFrameDrawsTitleBandAndScore) {
  Run(Plan().Escape(1).script);
  const Calls frame = Frame(1);
  // Frame(1) begins with the start-up calls, so only its last 8 calls, one frame start plus the
  // title drawing, are compared.
  ASSERT_GE(frame.size(), 8u);
  EXPECT_EQ(Calls(frame.end() - 8, frame.end()),
            Join({kFrameStart,
                  {"DrawPicture(0,0," + kTitle + ",1)", Band(0, 640), "PackColour(255,255,255)",
                   Score(0, 0), "PresentBackScreen()"}}));
  // The title frame still polls the mouse after its present; After(1) skips that poll and finds
  // only the frame start that sees escape.
  EXPECT_EQ(After(1), Join({kFrameStart}));
}

struct LoadCase {
  const char* missing;  // empty: InitKit fails
  const char* lastCall;
  bool playable;
};

// Names each case in test output by its missing file, or by the failing InitKit when the name is
// empty.
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << (*c.missing != '\0' ? c.missing : "InitKit fails");
}

class WinMainLoadTest : public WinMainTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(WinMainLoadTest, OnlyKitStartAndTheTwoRockPicturesAreFatal) {
  const LoadCase c = GetParam();
  Plan plan;
  plan.Escape(1);
  if (*c.missing == '\0') {
    plan.script.initFails = true;
  } else {
    plan.script.missingFiles.insert(c.missing);
  }
  EXPECT_EQ(Run(plan.script), -1);
  // A playable start reaches the first title present and still loads all four sounds, so a missing
  // picture that is not fatal does not stop loading.
  if (c.playable) {
    EXPECT_EQ(Presents(), 1);
    EXPECT_EQ(Matching("LoadSoundFile").size(), 4u);
  } else {
    // A fatal failure ends start-up at the call that failed, before any present.
    EXPECT_EQ(All().back(), c.lastCall);
    EXPECT_EQ(Presents(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, WinMainLoadTest,
    testing::Values(LoadCase{"", "InitKit()", false},
                    LoadCase{"DATA\\ぐー.png", "LoadPicture(DATA\\ぐー.png,0)", false},
                    LoadCase{"DATA\\ぐーぼたん.png", "LoadPicture(DATA\\ぐーぼたん.png,0)", false},
                    LoadCase{"DATA\\タイトル0.png", "", true},
                    LoadCase{"DATA\\スタート.png", "", true},
                    LoadCase{"DATA\\ちょき.png", "", true}, LoadCase{"DATA\\ぱー.png", "", true},
                    LoadCase{"DATA\\ちょきぼたん.png", "", true},
                    LoadCase{"DATA\\ぱーぼたん.png", "", true}));

TEST_F(WinMainTest, MissingTitlePictureIsDrawnAsNothing) {
  Plan plan;
  plan.script.missingFiles.insert(kTitle);
  Run(plan.Escape(1).script);
  // The title picture that failed to load is still drawn, with handle -1.
  EXPECT_EQ(Matching("DrawPicture(0,0,"), Calls{"DrawPicture(0,0,-1,1)"});
}

TEST_F(WinMainTest, StartBandNarrowsAndWidensOnePixelPerFrame) {
  Run(Plan().Escape(201).script);
  const Calls bands = Matching("DrawPictureStretched");
  ASSERT_EQ(bands.size(), 201u);
  // The left edge moves one column per title frame up to 100 and then back: frame 101 draws
  // Band(100, 540) and frame 201 is back at Band(0, 640).
  const std::pair<int, int> expected[] = {{1, 0},    {2, 1},   {100, 99}, {101, 100},
                                          {102, 99}, {200, 1}, {201, 0}};
  for (const auto& [frame, left] : expected) {
    EXPECT_EQ(bands[frame - 1], Band(left, 640 - left)) << "title frame " << frame;
  }
}

struct BandClickCase {
  int x, y, titleFrame;
  bool starts;
};

void PrintTo(const BandClickCase& c, std::ostream* os) {
  *os << "(" << c.x << ", " << c.y << ") on title frame " << c.titleFrame;
}

class WinMainBandClickTest : public WinMainTest,
                             public testing::WithParamInterface<BandClickCase> {};

TEST_P(WinMainBandClickTest, ClickInTheBandAreaShowsBlackFrameChantsAndStartsARound) {
  const BandClickCase c = GetParam();
  Run(Plan().Click(c.titleFrame, c.x, c.y).Escape(c.titleFrame + 2).script);
  if (c.starts) {
    // A starting click gives a black frame, ClearTarget then a present with no poll, followed by
    // the chant and then round frame 1 showing kRock with score 0 and 0. The escape planned two
    // presents later ends the loop at the next frame start.
    EXPECT_EQ(After(c.titleFrame), Join({{"ClearTarget()", "PresentBackScreen()", kChant},
                                         RoundFrame(kRock, 0, 0),
                                         kFrameStart}));
  } else {
    // Outside the area the title keeps running: titleFrame + 2 title presents are made and no
    // sound plays.
    EXPECT_EQ(Matching("PlaySoundByHandle"), Calls{});
    EXPECT_EQ(Presents(), c.titleFrame + 2);
  }
}

// On title frame 101 the band is drawn only from column 100 to 539; its clickable area stays.
INSTANTIATE_TEST_SUITE_P(
    Places, WinMainBandClickTest,
    testing::Values(BandClickCase{kBandX, kBandY, 1, true}, BandClickCase{0, 500, 101, true},
                    BandClickCase{640, 650, 101, true}, BandClickCase{50, 600, 101, true},
                    BandClickCase{320, 499, 1, false}, BandClickCase{320, 651, 1, false}));

struct DecisionCase {
  int playerX;
  int roundFrame;  // the computer's hand there: 1 rock, 2 scissors, 8 paper
  const char* computer;
  const char* sound;
  int streak;
  const char* next;  // the next round frame's hand; empty after a loss
};

void PrintTo(const DecisionCase& c, std::ostream* os) {
  *os << "button at x " << c.playerX << " against " << c.computer;
}

class WinMainDecisionTest : public WinMainTest, public testing::WithParamInterface<DecisionCase> {};

TEST_P(WinMainDecisionTest, HandOfTheFrameJustShownDecides) {
  const DecisionCase c = GetParam();
  // Round frame k is present k + 2, e.g. roundFrame 8 is present 10. The click planned at that
  // present is read by the poll after it, so it plays against the hand drawn in that frame.
  const int present = 2 + c.roundFrame;  // title frame 1, then the black frame
  Run(Plan()
          .Click(1, kBandX, kBandY)
          .Click(present, c.playerX, kButtonY)
          .Escape(present + 1)
          .script);
  const Calls shown = Frame(present);
  EXPECT_NE(
      std::find(shown.begin(), shown.end(), "DrawPicture(0,0," + std::string(c.computer) + ",1)"),
      shown.end());
  // The frame that decides still shows the old score.
  EXPECT_NE(std::find(shown.begin(), shown.end(), Score(0, 0)), shown.end());
  // The sound first; the next frame is the first to show the new streak.
  if (*c.next == '\0') {
    // A loss returns to the title, whose band carries on at Band(1, 639) from the first title
    // frame; every loss row sets c.streak to 0.
    EXPECT_EQ(After(present),
              Join({{c.sound},
                    kFrameStart,
                    {"DrawPicture(0,0," + kTitle + ",1)", Band(1, 639), "PackColour(255,255,255)",
                     Score(c.streak, c.streak), "PresentBackScreen()"},
                    kPoll,
                    kFrameStart}));
  } else {
    // A win or a draw plays on at once: the next round frame shows the next hand of the fixed
    // sequence, with the new streak as both counts since there is no earlier best.
    EXPECT_EQ(After(present),
              Join({{c.sound}, RoundFrame(c.next, c.streak, c.streak), kFrameStart}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WinMainDecisionTest,
    testing::Values(DecisionCase{kRockX, 1, "DATA\\ぐー.png",
                                 "PlaySoundByHandle(DATA\\あいこ.wav,0,1)", 0, "DATA\\ちょき.png"},
                    DecisionCase{kRockX, 2, "DATA\\ちょき.png",
                                 "PlaySoundByHandle(DATA\\かち.wav,0,1)", 1, "DATA\\ぐー.png"},
                    DecisionCase{kRockX, 8, "DATA\\ぱー.png",
                                 "PlaySoundByHandle(DATA\\まけ.wav,0,1)", 0, ""},
                    DecisionCase{kScissorsX, 1, "DATA\\ぐー.png",
                                 "PlaySoundByHandle(DATA\\まけ.wav,0,1)", 0, ""},
                    DecisionCase{kScissorsX, 2, "DATA\\ちょき.png",
                                 "PlaySoundByHandle(DATA\\あいこ.wav,0,1)", 0, "DATA\\ぐー.png"},
                    DecisionCase{kScissorsX, 8, "DATA\\ぱー.png",
                                 "PlaySoundByHandle(DATA\\かち.wav,0,1)", 1, "DATA\\ぱー.png"},
                    DecisionCase{kPaperX, 1, "DATA\\ぐー.png",
                                 "PlaySoundByHandle(DATA\\かち.wav,0,1)", 1, "DATA\\ちょき.png"},
                    DecisionCase{kPaperX, 2, "DATA\\ちょき.png",
                                 "PlaySoundByHandle(DATA\\まけ.wav,0,1)", 0, ""},
                    DecisionCase{kPaperX, 8, "DATA\\ぱー.png",
                                 "PlaySoundByHandle(DATA\\あいこ.wav,0,1)", 0, "DATA\\ぱー.png"}));

TEST_F(WinMainTest, StreaksCarryAcrossRoundsAndALossKeepsTheOldStreakOnTheTitle) {
  // Round frames show hands 1, 2, 1 | 2, 1, 2, 1: win, win, loss | win, win, win, loss.
  Plan plan;
  // Presents 3 to 5 are round 1, 6 is the title, 7 the black frame and 8 to 11 round 2. Presents
  // 12 to 14 are title frames, 15 the black frame and 16 round 3's first frame, after which escape
  // ends the game.
  plan.Click(1, kBandX, kBandY)
      .Click(3, kPaperX, kButtonY)
      .Click(4, kRockX, kButtonY)
      .Click(5, kScissorsX, kButtonY)
      .Click(6, kBandX, kBandY)
      .Click(8, kRockX, kButtonY)
      .Click(9, kPaperX, kButtonY)
      .Click(10, kRockX, kButtonY)
      .Click(11, kScissorsX, kButtonY)
      .Click(14, kBandX, kBandY)  // two title frames before the next round
      .Escape(16);
  EXPECT_EQ(Run(plan.script), -1);
  // A new round resets the streak to 0 but keeps the best, e.g. Score(0, 2) opening round 2. Black
  // frames draw no score, so 13 score lines match the 16 presents less the three black frames.
  EXPECT_EQ(Matching("DrawTextFormatted"),
            (Calls{Score(0, 0), Score(0, 0), Score(1, 1), Score(2, 2),  // title, round 1
                   Score(2, 2),                                         // title after the loss
                   Score(0, 2), Score(1, 2), Score(2, 2), Score(3, 3),  // round 2
                   Score(3, 3), Score(3, 3), Score(3, 3),               // title frames
                   Score(0, 3)}));                                      // round 3
  EXPECT_EQ(Matching("PlaySoundByHandle"),
            (Calls{kChant, kWinSound, kWinSound, kLoseSound, kChant, kWinSound, kWinSound,
                   kWinSound, kLoseSound, kChant}));
  // The band goes on from where it stood.
  EXPECT_EQ(Matching("DrawPictureStretched"),
            (Calls{Band(0, 640), Band(1, 639), Band(2, 638), Band(3, 637), Band(4, 636)}));
}

TEST_F(WinMainTest, FirstTwelveRoundFramesShowTheFixedHandsAcrossRounds) {
  // Round 1: six frames, then a loss on scissors (hand 2) with paper; round 2: six frames.
  Plan plan;
  // Round 1's frames are presents 3 to 8 and round 2's are 11 to 16, with the title at 9 and the
  // black frame at 10.
  plan.Click(1, kBandX, kBandY).Click(8, kPaperX, kButtonY).Click(9, kBandX, kBandY).Escape(16);
  Run(plan.script);
  std::vector<int> hands;
  for (const std::string& call : Matching("DrawPicture(0,0,")) {
    if (call == "DrawPicture(0,0," + kRock + ",1)") hands.push_back(1);
    if (call == "DrawPicture(0,0," + kScissors + ",1)") hands.push_back(2);
    if (call == "DrawPicture(0,0," + kPaper + ",1)") hands.push_back(3);
  }
  // Only round frames draw a hand at 0,0. Round 2 continues from the seventh hand instead of
  // starting over, so the sequence runs unbroken across rounds.
  EXPECT_EQ(hands, (std::vector<int>{1, 2, 1, 2, 1, 2, 1, 3, 3, 1, 2, 1}));
  EXPECT_EQ(Matching("PlaySoundByHandle"), (Calls{kChant, kLoseSound, kChant}));
}

TEST_F(WinMainTest, PressThatStartsTheRoundAndIsHeldChoosesNoHand) {
  // (148, 645) is in the band and on the rock button.
  Plan plan;
  plan.Click(1, kRockX, 645);
  Input held;
  held.x = kRockX;
  held.y = 645;
  held.firstButtons = held.secondButtons = 1;
  // From present 2 on, both reads see the button down, so the press that started the round stays
  // held with no up-then-down edge, and no hand is chosen.
  plan.script.afterPresent[2] = held;
  // The button is released from present 7 onward, two presents before the click planned at 9.
  plan.script.afterPresent[7] = Input{};
  plan.Click(9, kRockX, 645).Escape(10);  // round frame 7 shows rock: a draw
  Run(plan.script);
  EXPECT_EQ(Matching("PlaySoundByHandle"), (Calls{kChant, kDrawSound}));
  // The draw sound follows the click at present 9 directly, so no earlier press was taken as a
  // hand.
  EXPECT_EQ(After(9).front(), kDrawSound);
}

TEST_F(WinMainTest, PressOutsideTheButtonsChoosesNothing) {
  Plan plan;
  // (50, 690) is left of the rock button, which is drawn from x 100. (320, 600) lies in the
  // title's band area, which a round ignores. Neither point chooses a hand, so the round runs on
  // to the fifth present.
  plan.Click(1, kBandX, kBandY).Click(3, 50, 690).Click(4, 320, 600).Escape(5);
  Run(plan.script);
  EXPECT_EQ(Matching("PlaySoundByHandle"), Calls{kChant});
  EXPECT_EQ(Presents(), 5);
}

struct WayOutCase {
  const char* name;
  Plan plan;
  int presents;  // shown before the end
  Calls tail;    // the last calls
};

void PrintTo(const WayOutCase& c, std::ostream* os) {
  *os << c.name;
}

class WinMainWayOutTest : public WinMainTest, public testing::WithParamInterface<WayOutCase> {};

TEST_P(WinMainWayOutTest, EndsWithMinusOne) {
  const WayOutCase& c = GetParam();
  EXPECT_EQ(Run(c.plan.script), -1);
  EXPECT_EQ(Presents(), c.presents);
  const Calls& all = All();
  ASSERT_GE(all.size(), c.tail.size());
  // Only the last calls are compared, since they show which check ended the loop.
  EXPECT_EQ(Calls(all.end() - c.tail.size(), all.end()), c.tail);
}

Plan ClosedDuringPlay(int play) {
  Plan plan;
  plan.Click(1, kBandX, kBandY);
  // closeDuringPlay counts PlaySoundByHandle calls: 1 closes the window during the chant and 2
  // during the first result sound, as the way-out cases show.
  plan.script.closeDuringPlay = play;
  return plan;
}

// A close is seen by PumpMessages, so a closed tail ends there without IsKeyDown, while an escape
// tail ends at IsKeyDown(1). A sound cut short by a close still ends the loop at the next frame
// start. Test names come from the name field, so each must be a valid identifier.
INSTANTIATE_TEST_SUITE_P(
    Ways, WinMainWayOutTest,
    testing::Values(
        WayOutCase{"EscapeInTitle",
                   Plan().Escape(3),
                   3,
                   {"ClearTarget()", "PumpMessages()", "IsKeyDown(1)"}},
        WayOutCase{"ClosedInTitle", Plan().Close(3), 3, {"ClearTarget()", "PumpMessages()"}},
        WayOutCase{"EscapeInRound",
                   Plan().Click(1, kBandX, kBandY).Escape(4),
                   4,
                   {"PackColour(255,255,255)", Score(0, 0), "PresentBackScreen()",
                    "ReadMousePosition()", "ReadMouseButtons()", "ReadMouseButtons()",
                    "ClearTarget()", "PumpMessages()", "IsKeyDown(1)"}},
        WayOutCase{"ClosedInRound",
                   Plan().Click(1, kBandX, kBandY).Close(4),
                   4,
                   {"ReadMouseButtons()", "ClearTarget()", "PumpMessages()"}},
        WayOutCase{
            "EscapeHeldThroughTheChant",
            Plan().Click(1, kBandX, kBandY).Escape(2),
            2,
            {"PresentBackScreen()", kChant, "ClearTarget()", "PumpMessages()", "IsKeyDown(1)"}},
        WayOutCase{"ClosedDuringTheChant",
                   ClosedDuringPlay(1),
                   2,
                   {"PresentBackScreen()", kChant, "ClearTarget()", "PumpMessages()"}},
        WayOutCase{"ClosedDuringALossSound",
                   ClosedDuringPlay(2).Click(3, kScissorsX, kButtonY),
                   3,
                   {"ReadMouseButtons()", kLoseSound, "ClearTarget()", "PumpMessages()"}}),
    [](const testing::TestParamInfo<WayOutCase>& info) { return info.param.name; });

TEST_F(WinMainTest, MissingChantStartsTheRoundAtOnce) {
  Plan plan;
  plan.script.missingFiles.insert("DATA\\ぽむりかぽん.wav");
  Run(plan.Click(1, kBandX, kBandY).Escape(3).script);
  // A chant that failed to load plays as handle -1, and the round follows with the same calls as
  // when the chant loads.
  EXPECT_EQ(After(1), Join({{"ClearTarget()", "PresentBackScreen()", "PlaySoundByHandle(-1,0,1)"},
                            RoundFrame(kRock, 0, 0),
                            kFrameStart}));
}

TEST_F(WinMainTest, MissingResultSoundLetsTheRoundGoOn) {
  Plan plan;
  plan.script.missingFiles.insert("DATA\\かち.wav");
  // Round frame 1 shows rock: paper wins.
  Run(plan.Click(1, kBandX, kBandY).Click(3, kPaperX, kButtonY).Escape(4).script);
  // The win still counts even though its sound plays as handle -1: the next round frame shows
  // kScissors with Score(1, 1).
  EXPECT_EQ(After(3),
            Join({{"PlaySoundByHandle(-1,0,1)"}, RoundFrame(kScissors, 1, 1), kFrameStart}));
}

}  // namespace
