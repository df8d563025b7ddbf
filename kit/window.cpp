// Settings, start and end, the window and its events, the back screen and its present.
#include <SDL.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
constexpr long long kSelfPacedRate = 60;  // frames a second where the display sets no pace
// Events asked for this recently are the events of now (a key test right after the pump).
constexpr auto kFreshPump = std::chrono::milliseconds(1);
constexpr auto kFarBehind = std::chrono::nanoseconds(4'000'000'000LL / kSelfPacedRate);

// Stored until InitKit, which applies them.
struct Settings {
  std::string caption;  // Shift-JIS
  bool windowed = false;
  int width = 640;
  int height = 480;
  int colourBits = 16;
  int refreshRate = 60;
};

// A clear is owed, not done at once: a frame that starts with a clear and then draws over the
// screen draws its first layer as onto black, instead of clearing two megabytes and reading
// them all back; rows that no draw reaches are cleared at the present.
enum RowState : uint8_t {
  kRowCurrent,
  kRowOwesClear,
};

// How the back screen reaches the window.
enum class Presenter {
  kWindowSurface,     // SDL's window surface, paced by the kit
  kAccelerated,       // SDL's accelerated renderer, on real graphics hardware
  kForcedAccelerated  // the accelerated renderer whatever rasterises behind it
};

struct Window {
  SingleCopyLock copyLock;
  bool sdlStarted = false;
  WindowPtr window;
  RendererPtr renderer;  // none on the window-surface path
  TexturePtr texture;
  // The back screen. The last presented frame is kept where it was presented to: the window
  // surface, or the renderer's texture. No copy of it is made for repaints.
  SurfacePtr backScreen;
  std::vector<uint8_t> rows;       // a RowState for each back-screen row
  bool backScreenShown = true;     // nothing drawn since the last present
  bool surfaceHoldsFrame = false;  // the window surface still holds the last presented frame
  bool displayPaces = false;       // presents wait for a real vertical retrace
  // A present that returns sooner than this did not wait for the display: a renderer may
  // promise to wait for the retrace where the display has none (a virtual X server).
  Clock::duration displayWaitThreshold{};
  // The kit's own pace: frame n is due at anchor + n / 60 s, so waits never add up to drift.
  Clock::time_point paceAnchor{};
  long long pacedFrames = 0;
  Clock::time_point lastPump{};  // when the display was last asked for events
  bool started = false;
  bool closed = false;
  bool focused = true;  // a window that never had a focus event counts as active
  bool minimised = false;

  void Stop() {
    texture.reset();
    renderer.reset();
    window.reset();
    backScreen.reset();
    rows.clear();
    backScreenShown = true;
    surfaceHoldsFrame = false;
    if (sdlStarted) SDL_Quit();
    sdlStarted = false;
    copyLock.Release();
    displayPaces = false;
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

bool StartVideoAndClaimCopy() {
  if (StartVideo() && ClaimSingleCopy()) return true;
  state.Stop();
  return false;
}

// Mesa told to rasterise in software, whatever the hardware.
bool SoftwareGlAsked() {
  const char* always = SDL_getenv("LIBGL_ALWAYS_SOFTWARE");
  if (always != nullptr && *always != '\0' && std::strcmp(always, "0") != 0) return true;
  const char* gallium = SDL_getenv("GALLIUM_DRIVER");
  if (gallium == nullptr) return false;
  for (const char* software : {"llvmpipe", "softpipe", "swr"}) {
    if (std::strcmp(gallium, software) == 0) return true;
  }
  return false;
}

bool IsSoftwareRasteriser(std::string renderer) {
  for (char& c : renderer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* software : {"llvmpipe", "softpipe", "swrast", "software"}) {
    if (renderer.find(software) != std::string::npos) return true;
  }
  return false;
}

// The accelerated path only where real graphics hardware does the work: on a software
// rasteriser it costs a rasterising thread per core, a texture upload a frame and some
// hundred megabytes, the window surface next to nothing. Only X gives the window a surface of
// its own (Wayland's is a texture anyway). POMURIKA_ACCELERATED=1 or 0 overrides the choice,
// for measuring one path against the other.
Presenter ChoosePresenter(const std::string& driver) {
  const char* forced = SDL_getenv("POMURIKA_ACCELERATED");
  if (forced != nullptr && *forced != '\0') {
    return std::strcmp(forced, "0") == 0 ? Presenter::kWindowSurface
                                         : Presenter::kForcedAccelerated;
  }
  if (driver == "dummy" || driver == "offscreen" || driver == "evdev") {
    return Presenter::kWindowSurface;
  }
  if (driver != "x11") return Presenter::kAccelerated;
  // Without direct rendering on the server, Mesa can only rasterise in software.
  return XServerRendersDirectly() && !SoftwareGlAsked() ? Presenter::kAccelerated
                                                        : Presenter::kWindowSurface;
}

// The OpenGL renderer behind SDL's renderer, or "" when it is not OpenGL. Its context is
// current right after SDL_CreateRenderer.
std::string GlRendererName() {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(state.renderer.get(), &info) != 0) return "";
  if (std::strncmp(info.name, "opengl", 6) != 0) return "";  // also "opengles2"
  using GetString = const unsigned char* (*)(unsigned);
  const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (getString == nullptr) return "";
  constexpr unsigned kGlRenderer = 0x1F01;
  const unsigned char* name = getString(kGlRenderer);
  return name != nullptr ? reinterpret_cast<const char*>(name) : "";
}

bool StartRenderer(Uint32 flags, bool keepSoftwareRasteriser) {
  state.renderer.reset(SDL_CreateRenderer(state.window.get(), -1, flags));
  if (!state.renderer) return false;
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(state.renderer.get(), &info) != 0) info.flags = 0;
  const bool software =
      (info.flags & SDL_RENDERER_SOFTWARE) != 0 || IsSoftwareRasteriser(GlRendererName());
  if (software && !keepSoftwareRasteriser) {
    state.renderer.reset();
    return false;
  }
  state.displayPaces = !software && (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
  // Where the kit paces, a retrace only simulated by the renderer would add waits of its own.
  if (!state.displayPaces) SDL_RenderSetVSync(state.renderer.get(), 0);
  SDL_RenderSetLogicalSize(state.renderer.get(), settings.width, settings.height);
  state.texture.reset(SDL_CreateTexture(state.renderer.get(), SDL_PIXELFORMAT_RGB888,
                                        SDL_TEXTUREACCESS_STREAMING, settings.width,
                                        settings.height));
  if (!state.texture) {
    state.renderer.reset();
    return false;
  }
  return true;
}

bool StartWindowSurface() {
  // SDL would otherwise back the surface with an OpenGL texture where it can.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_GetWindowSurface(state.window.get()) == nullptr) return false;
  state.displayPaces = false;
  return true;
}

// The back screen to the window surface, at the window's size.
void BlitToWindowSurface(SDL_Surface* surface) {
  SDL_Surface* frame = state.backScreen.get();
  if (surface->w == frame->w && surface->h == frame->h) {
    SDL_BlitSurface(frame, nullptr, surface, nullptr);
  } else {
    // Full screen in another mode, or resized by the window manager: scaled to fit, point
    // sampled, between black bars.
    SDL_FillRect(surface, nullptr, 0);
    const double scale = std::min(static_cast<double>(surface->w) / frame->w,
                                  static_cast<double>(surface->h) / frame->h);
    SDL_Rect place;
    place.w = std::max(1, static_cast<int>(frame->w * scale));
    place.h = std::max(1, static_cast<int>(frame->h * scale));
    place.x = (surface->w - place.w) / 2;
    place.y = (surface->h - place.h) / 2;
    SDL_BlitScaled(frame, nullptr, surface, &place);
  }
  state.surfaceHoldsFrame = true;
}

// The last presented frame to the window again, from where it was presented to.
void Repaint() {
  if (state.closed) return;
  if (state.renderer) {
    SDL_RenderClear(state.renderer.get());
    SDL_RenderCopy(state.renderer.get(), state.texture.get(), nullptr, nullptr);
    SDL_RenderPresent(state.renderer.get());
    return;
  }
  SDL_Surface* surface = SDL_GetWindowSurface(state.window.get());
  if (surface == nullptr) return;
  // A resized window has a new surface: the frame is still in the back screen unless a draw
  // has begun on it since; then black until the next present.
  if (!state.surfaceHoldsFrame) {
    if (state.backScreenShown) {
      BlitToWindowSurface(surface);
    } else {
      SDL_FillRect(surface, nullptr, 0);
    }
  }
  SDL_UpdateWindowSurface(state.window.get());
}

// The back screen to the window, presented: one copy into the window surface and its update,
// or one texture upload and a draw of it.
void Present() {
  if (state.closed) return;
  state.backScreenShown = true;
  SDL_Surface* frame = state.backScreen.get();
  if (state.renderer) {
    SDL_UpdateTexture(state.texture.get(), nullptr, frame->pixels, frame->pitch);
  } else {
    SDL_Surface* surface = SDL_GetWindowSurface(state.window.get());
    if (surface == nullptr) return;
    BlitToWindowSurface(surface);
  }
  Repaint();
}

void HandleEvent(const SDL_Event& event) {
  if (event.type == SDL_QUIT) {
    state.closed = true;
  } else if (event.type == SDL_RENDER_DEVICE_RESET) {
    // Every texture is gone with the device.
    if (state.renderer) {
      state.texture.reset(SDL_CreateTexture(state.renderer.get(), SDL_PIXELFORMAT_RGB888,
                                            SDL_TEXTUREACCESS_STREAMING, settings.width,
                                            settings.height));
      // The frame is lost with it, unless nothing has been drawn since its present.
      if (state.texture && state.backScreenShown) {
        SDL_Surface* frame = state.backScreen.get();
        SDL_UpdateTexture(state.texture.get(), nullptr, frame->pixels, frame->pitch);
      }
      if (state.texture) Repaint();
    }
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
        state.surfaceHoldsFrame = false;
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

// The window is made once, for the path chosen before it: an accelerated renderer on a
// window made without OpenGL would make SDL destroy it and make it again.
bool CreateWindowAndScreens() {
  const std::string driver = SDL_GetCurrentVideoDriver();
  const Presenter presenter = ChoosePresenter(driver);
  Uint32 flags = SDL_WINDOW_SHOWN;
  if (!settings.windowed) flags |= SDL_WINDOW_FULLSCREEN;
  if (presenter != Presenter::kWindowSurface) flags |= SDL_WINDOW_OPENGL;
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

  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  bool ready = presenter != Presenter::kWindowSurface &&
               StartRenderer(SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC,
                             presenter == Presenter::kForcedAccelerated);
  // The window surface where the renderer is a software rasteriser or cannot be had; then
  // whatever renderer SDL can give.
  if (!ready) ready = StartWindowSurface();
  if (!ready) ready = StartRenderer(0, true);
  if (!ready) return false;

  SDL_DisplayMode mode;
  int refreshRate = 60;
  if (SDL_GetWindowDisplayMode(state.window.get(), &mode) == 0 && mode.refresh_rate > 0) {
    refreshRate = mode.refresh_rate;
  }
  state.displayWaitThreshold = std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(400'000'000 / refreshRate));

  state.backScreen.reset(SDL_CreateRGBSurfaceWithFormat(0, settings.width, settings.height, 32,
                                                        SDL_PIXELFORMAT_RGB888));
  if (!state.backScreen) return false;
  SDL_FillRect(state.backScreen.get(), nullptr, 0);
  state.rows.assign(settings.height, kRowCurrent);
  Present();
  return true;
}

uint32_t* RowOf(SDL_Surface* surface, int y) {
  return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) +
                                     static_cast<size_t>(y) * surface->pitch);
}

void BringRowUpToDate(int y) {
  std::memset(RowOf(state.backScreen.get(), y), 0, state.backScreen->pitch);
  state.rows[y] = kRowCurrent;
}

void BringAllRowsUpToDate() {
  for (int y = 0; y < static_cast<int>(state.rows.size()); ++y) {
    if (state.rows[y] != kRowCurrent) BringRowUpToDate(y);
  }
}

void SleepUntil(Clock::time_point due) {
  const auto sinceEpoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch());
  timespec at{};
  at.tv_sec = static_cast<time_t>(sinceEpoch.count() / 1'000'000'000);
  at.tv_nsec = static_cast<long>(sinceEpoch.count() % 1'000'000'000);
  // steady_clock is the monotonic clock.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

void RestartPace(Clock::time_point now) {
  state.paceAnchor = now;
  state.pacedFrames = 0;
}

// Holds the frame loop to 60 frames a second when the display did not make us wait: each
// frame is due a sixtieth of a second after the one before, counted from a fixed anchor, so
// that late wake-ups never add up to drift. A frame a little late is made up by the next
// ones; a loop that has fallen far behind (a blocking sound, an inactive window) starts a new
// anchor rather than catching up in a burst of frames.
void PaceFrame(Clock::time_point presentStarted) {
  const auto now = Clock::now();
  if (state.displayPaces && now - presentStarted >= state.displayWaitThreshold) {
    RestartPace(now);
    return;
  }
  const long long frame = state.pacedFrames + 1;
  const auto due =
      state.paceAnchor + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::nanoseconds(frame * 1'000'000'000 / kSelfPacedRate));
  if (now - due > kFarBehind) {
    RestartPace(now);
    return;
  }
  state.pacedFrames = frame;
  if (due > now) SleepUntil(due);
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

bool DrawTargetSize(int* width, int* height) {
  if (!state.started) return false;
  *width = state.backScreen->w;
  *height = state.backScreen->h;
  return true;
}

uint32_t* DrawTargetRow(int y) {
  state.backScreenShown = false;
  if (state.rows[y] != kRowCurrent) BringRowUpToDate(y);
  return RowOf(state.backScreen.get(), y);
}

uint32_t* DrawTargetRowAround(int y, int x0, int x1, bool* spanIsBlack) {
  state.backScreenShown = false;
  uint32_t* row = RowOf(state.backScreen.get(), y);
  *spanIsBlack = state.rows[y] == kRowOwesClear;
  if (*spanIsBlack) {
    std::memset(row, 0, static_cast<size_t>(x0) * 4);
    std::memset(row + x1, 0, state.backScreen->pitch - static_cast<size_t>(x1) * 4);
    state.rows[y] = kRowCurrent;
  } else if (state.rows[y] != kRowCurrent) {
    BringRowUpToDate(y);
  }
  return row;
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
  if (!StartVideoAndClaimCopy()) return -1;

  InstallFileFunctions();
  InitArchiveTable();

  // The folder of the log is the current directory at start.
  char currentDir[256] = {};
  GetFileFunctionTable()->getCurrentDir(currentDir);
  currentDir[sizeof(currentDir) - 1] = '\0';
  SetLogFolder(currentDir);

  if (!CreateWindowAndScreens() || !StartText()) {
    StopText();
    state.Stop();
    return -1;
  }
  StartSound();  // without any sound device the game still runs, silent
  state.started = true;
  RestartPace(Clock::now());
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
  HandlePendingEvents();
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
  std::fill(state.rows.begin(), state.rows.end(), kRowOwesClear);
  state.backScreenShown = false;
  return 0;
}

int PresentBackScreen() {
  if (!state.started) return -1;
  WaitWhileInactive();
  if (state.closed) return -1;
  BringAllRowsUpToDate();
  const auto presentStarted = Clock::now();
  Present();
  PaceFrame(presentStarted);
  return 0;
}

const uint32_t* KitBackScreenPixels(int* width, int* height, int* pitchInPixels) {
  if (!state.started) return nullptr;
  BringAllRowsUpToDate();
  SDL_Surface* back = state.backScreen.get();
  if (width) *width = back->w;
  if (height) *height = back->h;
  if (pitchInPixels) *pitchInPixels = back->pitch / 4;
  return static_cast<const uint32_t*>(back->pixels);
}
