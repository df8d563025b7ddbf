// How the back screen reaches the window, and the pace of frames where the display sets none.
// It draws from the back screen and knows the window only as the one it was started on.
#pragma once
#include <SDL.h>

namespace kit {

enum class Presenter {
  kWindowSurface,     // SDL's window surface, paced by the kit
  kAccelerated,       // SDL's accelerated renderer, on real graphics hardware
  kForcedAccelerated  // the accelerated renderer whatever rasterises behind it
};

Presenter ChoosePresenter(const char* videoDriver);  // before the window is made
bool NeedsOpenGlWindow(Presenter presenter);
// The presenter chosen, or the window surface, or whatever renderer SDL gives; false when
// none of them can show frames of width x height on the window.
bool StartPresenter(SDL_Window* window, Presenter presenter, int width, int height);
void StopPresenter();

void ShowBackScreen();     // the back screen, as it is, to the window
void RepaintLastFrame();   // the last shown frame again (an expose)
void ForgetShownFrame();   // the window surface was remade (a resize)
bool RemakeLostTexture();  // after the graphics device was reset: true when it can repaint
void PresentAndPace();     // owed clears done, shown, then held to the frame's due time
void RestartPace();        // frames are counted from now

}  // namespace kit
