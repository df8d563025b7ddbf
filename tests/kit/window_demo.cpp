// A small program on the kit for the desktop test: a window with the picture DEMO.png
// from the current directory and a line of Japanese text, until Escape or the window is
// closed (or 30 seconds have passed). String literals are Shift-JIS.
#include "kit/kit.h"

int WinMain(void*, void*, char*, int) {
  SetLogOutput(0);
  SetWindowCaption("ぽむりか窓テスト");
  ChangeWindowMode(1);
  SetScreenMode(640, 800, 16, 60);
  if (InitKit() == -1) return -1;
  SelectDrawTarget(-2);
  const int picture = LoadPicture("DEMO.png", 0);
  if (picture == -1) return -1;
  SetDefaultFontSize(32);
  for (int frame = 0; frame < 30 * 60; ++frame) {
    ClearTarget();
    if (PumpMessages() != 0 || IsKeyDown(KIT_KEY_ESCAPE)) return -1;
    DrawPicture(0, 0, picture, 1);
    DrawTextFormatted(0, 0, PackColour(255, 255, 255), "直近勝利数＝%d ハイスコア＝%d", 3, 5);
    PresentBackScreen();
  }
  return -1;
}
