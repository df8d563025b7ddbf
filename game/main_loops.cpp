// The whole game: start-up, the title loop with its pulsing start band, and the rounds
// against the computer's random hand. Every way out returns -1, which becomes the exit status.
#include "game/game.h"
#include "kit/kit.h"

namespace {

// Loaded once at start-up and held for the whole run; the process exit frees them.
int TitlePicture = -1;
int StartPicture = -1;
int RockPicture = -1;
int ScissorsPicture = -1;
int PaperPicture = -1;
int RockButton = -1;
int ScissorsButton = -1;
int PaperButton = -1;

int ChantSound = -1;
int DrawSound = -1;
int WinSound = -1;
int LoseSound = -1;

constexpr char kScoreFormat[] = "直近勝利数＝%d ハイスコア＝%d";

constexpr int kBandTop = 500;
constexpr int kBandBottom = 650;
constexpr int kBandNarrowest = 100;

enum Outcome { kDraw, kWin, kLoss };

// Returns 0, or -1 when the game cannot go on.
int StartUp() {
  SetLogOutput(0);
  SetWindowCaption("ぽむりかＯＺ");
  ChangeWindowMode(1);
  SetScreenMode(640, 800, 16, 60);
  if (InitKit() == -1) return -1;
  SelectDrawTarget(-2);

  // Without the computer's rock or the rock button no round could be played, so only those
  // two are checked; any other missing picture just leaves its part of the screen empty.
  TitlePicture = LoadPicture("DATA\\タイトル0.png", 0);
  StartPicture = LoadPicture("DATA\\スタート.png", 0);
  RockPicture = LoadPicture("DATA\\ぐー.png", 0);
  if (RockPicture == -1) return -1;
  ScissorsPicture = LoadPicture("DATA\\ちょき.png", 0);
  PaperPicture = LoadPicture("DATA\\ぱー.png", 0);
  RockButton = LoadPicture("DATA\\ぐーぼたん.png", 0);
  if (RockButton == -1) return -1;
  ScissorsButton = LoadPicture("DATA\\ちょきぼたん.png", 0);
  PaperButton = LoadPicture("DATA\\ぱーぼたん.png", 0);

  // A sound that fails to load plays nothing and does not pause the game.
  ChantSound = LoadSoundFile("DATA\\ぽむりかぽん.wav", 3, -1);
  DrawSound = LoadSoundFile("DATA\\あいこ.wav", 3, -1);
  WinSound = LoadSoundFile("DATA\\かち.wav", 3, -1);
  LoseSound = LoadSoundFile("DATA\\まけ.wav", 3, -1);

  ClearTarget();
  SetDefaultFontSize(32);
  return 0;
}

// The start of every frame of both loops; returns -1 when the player has asked to quit.
int BeginFrame() {
  ClearTarget();
  if (PumpMessages() != 0) return -1;
  if (IsKeyDown(KIT_KEY_ESCAPE) != 0) return -1;
  return 0;
}

void DrawScoreLine(int streak, int bestStreak) {
  DrawTextFormatted(0, 0, PackColour(255, 255, 255), kScoreFormat, streak, bestStreak);
}

// One pixel per frame on each side, between full width and the narrowest band and back.
void StepBand(int& left, int& right, int& narrowing) {
  if (left <= 0) narrowing = 1;
  if (left >= kBandNarrowest) narrowing = 0;
  if (narrowing == 1) {
    ++left;
    --right;
  }
  if (narrowing == 0) {
    --left;
    ++right;
  }
}

int ComputerPicture(int hand) {
  if (hand == HAND_ROCK) return RockPicture;
  if (hand == HAND_SCISSORS) return ScissorsPicture;
  return PaperPicture;
}

// Rock beats scissors, scissors beat paper, paper beats rock.
Outcome Decide(int player, int computer) {
  if (player == computer) return kDraw;
  if ((player == HAND_ROCK && computer == HAND_SCISSORS) ||
      (player == HAND_SCISSORS && computer == HAND_PAPER) ||
      (player == HAND_PAPER && computer == HAND_ROCK)) {
    return kWin;
  }
  return kLoss;
}

}  // namespace

int WinMain(void*, void*, char*, int) {
  if (StartUp() != 0) return -1;

  int streak = 0;
  int bestStreak = 0;
  int bandLeft = 0;
  int bandRight = 640;
  int bandNarrowing = 0;

  for (;;) {
    // Title: until the start band is clicked.
    for (;;) {
      if (BeginFrame() != 0) return -1;
      DrawPicture(0, 0, TitlePicture, 1);
      DrawPictureStretched(bandLeft, kBandTop, bandRight, kBandBottom, StartPicture, 1);
      DrawScoreLine(streak, bestStreak);
      // The frame shows the edges from before the step.
      StepBand(bandLeft, bandRight, bandNarrowing);
      PresentBackScreen();
      if (PollStartBand() != 0) break;
    }

    // Round start: one black frame stays on the screen while the chant plays.
    ClearTarget();
    PresentBackScreen();
    PlaySoundByHandle(ChantSound, 0, 1);
    streak = 0;

    // Round: a new random hand every frame until the player loses.
    for (;;) {
      if (BeginFrame() != 0) return -1;
      const int computer = RandomInRange(1, 3);
      DrawPicture(0, 0, ComputerPicture(computer), 1);
      DrawPicture(100, 640, RockButton, 1);
      DrawPicture(272, 640, ScissorsButton, 1);
      DrawPicture(444, 640, PaperButton, 1);
      DrawScoreLine(streak, bestStreak);
      PresentBackScreen();

      // The hand of the frame just shown decides; it stays on the screen while the result
      // sound plays, and the sound ends before the score changes.
      const int player = PollHandButtons();
      if (player <= 0) continue;
      const Outcome outcome = Decide(player, computer);
      if (outcome == kDraw) {
        PlaySoundByHandle(DrawSound, 0, 1);
      } else if (outcome == kWin) {
        PlaySoundByHandle(WinSound, 0, 1);
        ++streak;
        if (streak > bestStreak) bestStreak = streak;
      } else {
        // The title shows the lost streak until the next round's chant has ended.
        PlaySoundByHandle(LoseSound, 0, 1);
        break;
      }
    }
  }
}
