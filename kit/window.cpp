// Settings, start and end, the window and its events, the back screen and its present.
#include <SDL.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "archive/archive_table.h"
#include "host/log.h"
#include "host/sjis.h"
#include "kit/file_table.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "kit/kit_testing.h"
#include "kit/sdl_resources.h"
#include "kit/single_copy.h"

namespace kit {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBackScreenTarget = -2;
constexpr auto kSelfPacedFrame = std::chrono::nanoseconds(1'000'000'000 / 60);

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
  RendererPtr renderer;
  TexturePtr texture;
  SurfacePtr backScreen;
  SurfacePtr shownFrame;  // repainted on expose
  bool rendererWaitsForDisplay = false;
  // A present that returns sooner than this did not wait for the display: a renderer may
  // promise to wait for the retrace where the display has none (a virtual X server).
  Clock::duration displayWaitThreshold{};
  Clock::time_point lastFrame{};
  bool started = false;
  bool closed = false;
  bool focused = true;  // a window that never had a focus event counts as active
  bool minimised = false;

  void Stop() {
    texture.reset();
    renderer.reset();
    window.reset();
    shownFrame.reset();
    backScreen.reset();
    if (sdlStarted) SDL_Quit();
    sdlStarted = false;
    copyLock.Release();
    started = false;
    closed = false;
    focused = true;
    minimised = false;
  }
};

Settings settings;
// Never destroyed: the process exit frees the window, as it does on every way out of the game.
Window& state = *new Window;

std::string CaptionAsUtf8() {
  std::string utf8;
  if (!SjisToUtf8(settings.caption, &utf8)) utf8.clear();
  return utf8;
}

// The free physical memory, as the system reports what it can hand out at once.
double FreePhysicalMegabytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  long long kilobytes = 0;
  std::string unit;
  while (meminfo >> key >> kilobytes >> unit) {
    if (key == "MemAvailable:") return kilobytes / 1024.0;
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * pageSize / (1024.0 * 1024.0)
                                   : 0.0;
}

void Repaint() {
  if (!state.renderer || !state.texture || !state.shownFrame || state.closed) return;
  SDL_UpdateTexture(state.texture.get(), nullptr, state.shownFrame->pixels,
                    state.shownFrame->pitch);
  SDL_RenderClear(state.renderer.get());
  SDL_RenderCopy(state.renderer.get(), state.texture.get(), nullptr, nullptr);
  SDL_RenderPresent(state.renderer.get());
}

void HandleEvent(const SDL_Event& event) {
  if (event.type == SDL_QUIT) {
    state.closed = true;
  } else if (event.type == SDL_RENDER_TARGETS_RESET || event.type == SDL_RENDER_DEVICE_RESET) {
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
      default:
        break;
    }
  }
  if (state.closed && state.window) SDL_HideWindow(state.window.get());
}

bool CreateWindowAndScreens() {
  Uint32 flags = SDL_WINDOW_SHOWN;
  if (!settings.windowed) flags |= SDL_WINDOW_FULLSCREEN;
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

  // Prefer a renderer that waits for the vertical retrace; the software one takes any
  // desktop format, so a 24-bit display starts too.
  state.renderer.reset(SDL_CreateRenderer(state.window.get(), -1,
                                          SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC));
  if (!state.renderer) {
    state.renderer.reset(SDL_CreateRenderer(state.window.get(), -1, SDL_RENDERER_SOFTWARE));
  }
  if (!state.renderer) return false;
  SDL_RendererInfo info;
  state.rendererWaitsForDisplay = SDL_GetRendererInfo(state.renderer.get(), &info) == 0 &&
                                  (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
  SDL_DisplayMode mode;
  int refreshRate = 60;
  if (SDL_GetWindowDisplayMode(state.window.get(), &mode) == 0 && mode.refresh_rate > 0) {
    refreshRate = mode.refresh_rate;
  }
  state.displayWaitThreshold = std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(400'000'000 / refreshRate));
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  SDL_RenderSetLogicalSize(state.renderer.get(), settings.width, settings.height);

  state.texture.reset(SDL_CreateTexture(state.renderer.get(), SDL_PIXELFORMAT_RGB888,
                                        SDL_TEXTUREACCESS_STREAMING, settings.width,
                                        settings.height));
  state.backScreen.reset(SDL_CreateRGBSurfaceWithFormat(0, settings.width, settings.height, 32,
                                                        SDL_PIXELFORMAT_RGB888));
  state.shownFrame.reset(SDL_CreateRGBSurfaceWithFormat(0, settings.width, settings.height, 32,
                                                        SDL_PIXELFORMAT_RGB888));
  if (!state.texture || !state.backScreen || !state.shownFrame) return false;
  SDL_FillRect(state.backScreen.get(), nullptr, 0);
  SDL_FillRect(state.shownFrame.get(), nullptr, 0);
  Repaint();
  return true;
}

// Holds the frame loop to 60 frames a second when the display did not make us wait.
void PaceFrame(Clock::time_point presentStarted) {
  const auto now = Clock::now();
  if (state.rendererWaitsForDisplay && now - presentStarted >= state.displayWaitThreshold) {
    state.lastFrame = now;
    return;
  }
  const auto due = state.lastFrame + kSelfPacedFrame;
  if (due > now) {
    std::this_thread::sleep_until(due);
    state.lastFrame = due;
  } else {
    state.lastFrame = now;
  }
}

}  // namespace

bool KitStarted() {
  return state.started;
}
bool WindowClosed() {
  return state.closed;
}
SDL_Window* KitWindow() {
  return state.started ? state.window.get() : nullptr;
}
SDL_Surface* DrawTarget() {
  return state.started ? state.backScreen.get() : nullptr;
}

void HandlePendingEvents() {
  if (!state.started) return;
  SDL_Event event;
  while (SDL_PollEvent(&event)) HandleEvent(event);
}

void WaitWhileInactive() {
  if (!state.started) return;
  HandlePendingEvents();
  while (!state.closed && (!state.focused || state.minimised)) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, 100)) HandleEvent(event);
  }
}

}  // namespace kit

using namespace kit;

int SetLogOutput(int on) {
  SetLogEnabled(on != 0);
  return 0;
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

int InitKit() {
  if (state.started) return -1;
  if (!state.copyLock.Claim(settings.caption)) return -1;

  InstallFileFunctions();
  InitArchiveTable();

  // The folder of the log is the current directory at start.
  char currentDir[256] = {};
  GetFileFunctionTable()->getCurrentDir(currentDir);
  currentDir[sizeof(currentDir) - 1] = '\0';
  SetLogFolder(currentDir);

  SDL_SetMainReady();
  // A pump handles every pending event, also those queued since SDL last looked.
  SDL_SetHint(SDL_HINT_POLL_SENTINEL, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) {
    state.Stop();
    return -1;
  }
  state.sdlStarted = true;
  if (!CreateWindowAndScreens() || !StartText()) {
    StopText();
    state.Stop();
    return -1;
  }
  StartSound();  // without any sound device the game still runs, silent
  state.started = true;
  state.lastFrame = Clock::now();
  HandlePendingEvents();

  std::fprintf(stderr, "%.2fMB\n", FreePhysicalMegabytes());
  return 0;
}

int EndKit() {
  if (!state.started) return 0;
  StopPictures();
  StopSound();
  StopText();
  state.Stop();
  EndArchiveTable();
  return 0;
}

int PumpMessages() {
  if (!state.started) return -1;
  WaitWhileInactive();
  return state.closed ? -1 : 0;
}

int SelectDrawTarget(int target) {
  if (!state.started || target != kBackScreenTarget) return -1;
  return 0;
}

int ClearTarget() {
  if (!state.started) return -1;
  WaitWhileInactive();
  SDL_FillRect(state.backScreen.get(), nullptr, 0);
  return 0;
}

int PresentBackScreen() {
  if (!state.started) return -1;
  WaitWhileInactive();
  if (state.closed) return -1;
  SDL_Surface* back = state.backScreen.get();
  std::memcpy(state.shownFrame->pixels, back->pixels, static_cast<size_t>(back->pitch) * back->h);
  const auto presentStarted = Clock::now();
  Repaint();
  PaceFrame(presentStarted);
  return 0;
}

const uint32_t* KitBackScreenPixels(int* width, int* height, int* pitchInPixels) {
  SDL_Surface* back = DrawTarget();
  if (back == nullptr) return nullptr;
  if (width) *width = back->w;
  if (height) *height = back->h;
  if (pitchInPixels) *pitchInPixels = back->pitch / 4;
  return static_cast<const uint32_t*>(back->pixels);
}
