// The window: SDL's video on a display someone can see, the one running copy, the window and
// its modes, and its events: closing, focus, minimising, exposes.
#include "kit/window.h"

#include <SDL.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "host/sjis.h"
#include "kit/kit.h"
#include "kit/present.h"
#include "kit/sdl_resources.h"
#include "kit/single_copy.h"

namespace kit {
namespace {

using Clock = std::chrono::steady_clock;

// Events asked for this recently are the events of now (a key test right after the pump).
constexpr auto kFreshPump = std::chrono::milliseconds(1);

// Stored until InitKit, which applies them.
struct Settings {
  std::string caption;  // Shift-JIS
  bool windowed = false;
  int width = 640;
  int height = 480;
  int colourBits = 16;
  int refreshRate = 60;
};

struct Window {
  SingleCopyLock copyLock;
  bool sdlStarted = false;
  WindowPtr window;
  Clock::time_point lastPump{};  // when the display was last asked for events
  bool started = false;
  bool closed = false;
  bool focused = true;  // a window that never had a focus event counts as active
  bool minimised = false;
};

Settings settings;
// Never destroyed: the process exit frees the window, as it does on every way out of the game.
Window& state = *new Window;

std::string CaptionAsUtf8() {
  std::string utf8;
  if (!SjisToUtf8(settings.caption, &utf8)) utf8.clear();
  return utf8;
}

// One line on standard error: the player started the game and saw nothing happen.
void SayWhyNotStarted(std::string why) {
  for (char& c : why) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "%s: cannot start: %s\n", program_invocation_short_name, why.c_str());
}

std::string NoDisplayReason() {
  const char* x = SDL_getenv("DISPLAY");
  const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
  std::string named;
  if (x != nullptr && *x != '\0') named = std::string("DISPLAY=") + x;
  if (wayland != nullptr && *wayland != '\0') {
    named += (named.empty() ? "" : ", ") + std::string("WAYLAND_DISPLAY=") + wayland;
  }
  if (named.empty())
    return "no display to show the window on: DISPLAY and WAYLAND_DISPLAY are not set";
  return "the display could not be opened (" + named + ")";
}

// The video drivers that show a window to someone: every one SDL has but the off-screen and
// dummy ones, which SDL falls back to when no display opens, and under which a game would run
// unseen for ever. Wayland is left out where it cannot connect: its library would complain
// on standard error before SDL moved on.
std::string VisibleVideoDrivers() {
  const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
  const char* runtime = SDL_getenv("XDG_RUNTIME_DIR");
  const bool waylandReachable =
      (wayland != nullptr && wayland[0] == '/') || (runtime != nullptr && runtime[0] != '\0');
  std::string drivers;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    const std::string driver = SDL_GetVideoDriver(i);
    if (driver == "offscreen" || driver == "dummy" || driver == "evdev") continue;
    if (driver == "wayland" && !waylandReachable) continue;
    drivers += (drivers.empty() ? "" : ",") + driver;
  }
  return drivers;
}

// SDL's video on a display that someone can see, unless the caller named a driver in
// SDL_VIDEODRIVER (tests name the off-screen and dummy ones).
bool StartVideo() {
  SDL_SetMainReady();
  // A pump handles every pending event, also those queued since SDL last looked.
  SDL_SetHint(SDL_HINT_POLL_SENTINEL, "0");
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  const bool driverAsked = asked != nullptr && *asked != '\0';
  if (!driverAsked) {
    const std::string visible = VisibleVideoDrivers();
    if (visible.empty()) {
      SayWhyNotStarted(NoDisplayReason());
      return false;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, visible.c_str());
  }
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) {
    SayWhyNotStarted(driverAsked ? std::string("SDL could not start its video: ") + SDL_GetError()
                                 : NoDisplayReason());
    return false;
  }
  state.sdlStarted = true;
  return true;
}

// One copy per user and display: another user, or the same user on another display, may
// run the game at the same time.
bool ClaimSingleCopy() {
  const std::string display = DisplayName(SDL_GetCurrentVideoDriver(), SDL_getenv("DISPLAY"),
                                          SDL_getenv("WAYLAND_DISPLAY"));
  return state.copyLock.Claim(SingleCopyName(getuid(), display, settings.caption));
}

// The last presented frame again, unless the window is closed (and hidden).
void Repaint() {
  if (!state.closed) RepaintLastFrame();
}

void HandleEvent(const SDL_Event& event) {
  if (event.type == SDL_QUIT) {
    state.closed = true;
  } else if (event.type == SDL_RENDER_DEVICE_RESET) {
    if (RemakeLostTexture()) Repaint();
  } else if (event.type == SDL_RENDER_TARGETS_RESET) {
    Repaint();
  } else if (event.type == SDL_WINDOWEVENT) {
    switch (event.window.event) {
      case SDL_WINDOWEVENT_CLOSE:
        state.closed = true;
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        state.focused = true;
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        state.focused = false;
        break;
      case SDL_WINDOWEVENT_MINIMIZED:
        state.minimised = true;
        break;
      case SDL_WINDOWEVENT_RESTORED:
      case SDL_WINDOWEVENT_MAXIMIZED:
        state.minimised = false;
        break;
      case SDL_WINDOWEVENT_EXPOSED:
        Repaint();
        break;
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        ForgetShownFrame();
        break;
      default:
        break;
    }
  }
  if (state.closed && state.window) SDL_HideWindow(state.window.get());
}

// SDL's queue into the kit's state.
void HandleQueuedEvents() {
  SDL_Event event;
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
    HandleEvent(event);
  }
}

}  // namespace

bool StartVideoAndClaimCopy() {
  if (StartVideo() && ClaimSingleCopy()) return true;
  StopWindow();
  return false;
}

// The window is made once, for the path chosen before it: an accelerated renderer on a
// window made without OpenGL would make SDL destroy it and make it again.
bool OpenWindow() {
  const Presenter presenter = ChoosePresenter(SDL_GetCurrentVideoDriver());
  Uint32 flags = SDL_WINDOW_SHOWN;
  if (!settings.windowed) flags |= SDL_WINDOW_FULLSCREEN;
  if (NeedsOpenGlWindow(presenter)) flags |= SDL_WINDOW_OPENGL;
  state.window.reset(SDL_CreateWindow(CaptionAsUtf8().c_str(), SDL_WINDOWPOS_CENTERED,
                                      SDL_WINDOWPOS_CENTERED, settings.width, settings.height,
                                      flags));
  if (!state.window) return false;
  if (!settings.windowed) {
    // The requested refresh rate matters only when the display mode changes.
    SDL_DisplayMode wanted{SDL_PIXELFORMAT_UNKNOWN, settings.width, settings.height,
                           settings.refreshRate, nullptr};
    SDL_DisplayMode closest;
    const int display = SDL_GetWindowDisplayIndex(state.window.get());
    if (display >= 0 && SDL_GetClosestDisplayMode(display, &wanted, &closest)) {
      SDL_SetWindowDisplayMode(state.window.get(), &closest);
    }
  }

  return StartPresenter(state.window.get(), presenter, settings.width, settings.height);
}

void ClientAreaSize(int* width, int* height) {
  *width = settings.width;
  *height = settings.height;
}

void MarkKitStarted() {
  state.started = true;
}

void StopWindow() {
  StopPresenter();
  state.window.reset();
  if (state.sdlStarted) SDL_Quit();
  state.sdlStarted = false;
  state.copyLock.Release();
  state.started = false;
  state.closed = false;
  state.focused = true;
  state.minimised = false;
}

bool KitStarted() {
  return state.started;
}
bool WindowClosed() {
  return state.closed;
}
SDL_Window* KitWindow() {
  return state.started ? state.window.get() : nullptr;
}

void HandlePendingEvents() {
  if (!state.started) return;
  SDL_PumpEvents();
  state.lastPump = Clock::now();
  HandleQueuedEvents();
}

void HandleRecentEvents() {
  if (!state.started) return;
  if (Clock::now() - state.lastPump > kFreshPump) {
    HandlePendingEvents();
  } else {
    HandleQueuedEvents();
  }
}

// Only what is queued already: asking the display costs system calls (a few reads of the X
// connection each time), and the drawing calls of one frame need not ask it again and again.
// PumpMessages asks once a frame.
void WaitWhileInactive() {
  if (!state.started) return;
  HandleQueuedEvents();
  while (!state.closed && (!state.focused || state.minimised)) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, 100)) HandleEvent(event);
  }
}

}  // namespace kit

using namespace kit;

int PumpMessages() {
  if (!state.started) return -1;
  HandlePendingEvents();
  WaitWhileInactive();
  return state.closed ? -1 : 0;
}

int SetWindowCaption(const char* caption) {
  if (caption == nullptr) return -1;
  settings.caption = caption;
  if (state.started) SDL_SetWindowTitle(state.window.get(), CaptionAsUtf8().c_str());
  return 0;
}

int ChangeWindowMode(int windowed) {
  settings.windowed = windowed != 0;
  if (state.started) {
    SDL_SetWindowFullscreen(state.window.get(), settings.windowed ? 0 : SDL_WINDOW_FULLSCREEN);
  }
  return 0;
}

int SetScreenMode(int width, int height, int colourBits, int refreshRate) {
  if (state.started || width <= 0 || height <= 0 || width > 16384 || height > 16384) return -1;
  settings.width = width;
  settings.height = height;
  settings.colourBits = colourBits;
  settings.refreshRate = refreshRate;
  return 0;
}
