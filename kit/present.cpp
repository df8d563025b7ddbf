// Presenting: the back screen to the window through the window surface or a renderer's
// texture, and the kit's own pace of 60 frames a second where the display waits for nothing.
#include "kit/present.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "kit/back_screen.h"
#include "kit/kit_internal.h"
#include "kit/kit_testing.h"
#include "kit/sdl_resources.h"

namespace kit {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long long kSelfPacedRate = 60;  // frames a second where the display sets no pace
constexpr auto kFarBehind = std::chrono::nanoseconds(4'000'000'000LL / kSelfPacedRate);

struct Shower {
  SDL_Window* window = nullptr;  // the window's own; not destroyed here
  RendererPtr renderer;          // none on the window-surface path
  TexturePtr texture;
  int width = 0;
  int height = 0;
  // The last presented frame is kept where it was presented to: the window surface, or the
  // renderer's texture. No copy of it is made for repaints. A texture that lost it (a new one,
  // or one remade after a device reset) is owed every row: the back screen marks them changed.
  bool surfaceHoldsFrame = false;  // the window surface still holds the last presented frame
  bool displayPaces = false;       // presents wait for a real vertical retrace
  // A present that returns sooner than this did not wait for the display: a renderer may
  // promise to wait for the retrace where the display has none (a virtual X server).
  Clock::duration displayWaitThreshold{};
  // The kit's own pace: frame n is due at anchor + n / 60 s, so waits never add up to drift.
  Clock::time_point paceAnchor{};
  long long pacedFrames = 0;
  std::vector<SDL_Rect> changedBands;  // kept between presents: no allocation per frame
};

// Never destroyed: the process exit frees it, as it does on every way out of the game.
Shower& shower = *new Shower;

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

// The OpenGL renderer behind SDL's renderer, or "" when it is not OpenGL. Its context is
// current right after SDL_CreateRenderer.
std::string GlRendererName() {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(shower.renderer.get(), &info) != 0) return "";
  if (std::strncmp(info.name, "opengl", 6) != 0) return "";  // also "opengles2"
  using GetString = const unsigned char* (*)(unsigned);
  const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (getString == nullptr) return "";
  constexpr unsigned kGlRenderer = 0x1F01;
  const unsigned char* name = getString(kGlRenderer);
  return name != nullptr ? reinterpret_cast<const char*>(name) : "";
}

// A texture that the back screen's rows are uploaded to; nullptr when the renderer gives none.
SDL_Texture* NewFrameTexture() {
  return SDL_CreateTexture(shower.renderer.get(), SDL_PIXELFORMAT_RGB888,
                           SDL_TEXTUREACCESS_STREAMING, shower.width, shower.height);
}

bool StartRenderer(Uint32 flags, bool keepSoftwareRasteriser) {
  shower.renderer.reset(SDL_CreateRenderer(shower.window, -1, flags));
  if (!shower.renderer) return false;
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(shower.renderer.get(), &info) != 0) info.flags = 0;
  const bool software =
      (info.flags & SDL_RENDERER_SOFTWARE) != 0 || IsSoftwareRasteriser(GlRendererName());
  if (software && !keepSoftwareRasteriser) {
    shower.renderer.reset();
    return false;
  }
  shower.displayPaces = !software && (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
  // Where the kit paces, a retrace only simulated by the renderer would add waits of its own.
  if (!shower.displayPaces) SDL_RenderSetVSync(shower.renderer.get(), 0);
  SDL_RenderSetLogicalSize(shower.renderer.get(), shower.width, shower.height);
  shower.texture.reset(NewFrameTexture());
  // Its first present uploads every row: the back screen starts after it, every row changed.
  if (!shower.texture) {
    shower.renderer.reset();
    return false;
  }
  return true;
}

bool StartWindowSurface() {
  // SDL would otherwise back the surface with an OpenGL texture where it can.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_GetWindowSurface(shower.window) == nullptr) return false;
  shower.displayPaces = false;
  return true;
}

// The back screen to the window surface, at the window's size.
void BlitToWindowSurface(SDL_Surface* surface) {
  SDL_Surface* frame = BackScreenAsItIs();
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
  shower.surfaceHoldsFrame = true;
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

void RestartPaceAt(Clock::time_point now) {
  shower.paceAnchor = now;
  shower.pacedFrames = 0;
}

// Holds the frame loop to 60 frames a second when the display did not make us wait: each
// frame is due a sixtieth of a second after the one before, counted from a fixed anchor, so
// that late wake-ups never add up to drift. A frame a little late is made up by the next
// ones; a loop that has fallen far behind (a blocking sound, an inactive window) starts a new
// anchor rather than catching up in a burst of frames.
void PaceFrame(Clock::time_point presentStarted) {
  const auto now = Clock::now();
  if (shower.displayPaces && now - presentStarted >= shower.displayWaitThreshold) {
    RestartPaceAt(now);
    return;
  }
  const long long frame = shower.pacedFrames + 1;
  const auto due =
      shower.paceAnchor + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::nanoseconds(frame * 1'000'000'000 / kSelfPacedRate));
  if (now - due > kFarBehind) {
    RestartPaceAt(now);
    return;
  }
  shower.pacedFrames = frame;
  if (due > now) SleepUntil(due);
}

}  // namespace

// The accelerated path only where real graphics hardware does the work: on a software
// rasteriser it costs a rasterising thread per core, a texture upload a frame and some
// hundred megabytes, the window surface next to nothing. Only X gives the window a surface of
// its own (Wayland's is a texture anyway). POMURIKA_ACCELERATED=1 or 0 overrides the choice,
// for measuring one path against the other.
Presenter ChoosePresenter(const char* videoDriver) {
  const std::string driver = videoDriver != nullptr ? videoDriver : "";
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

bool NeedsOpenGlWindow(Presenter presenter) {
  return presenter != Presenter::kWindowSurface;
}

bool StartPresenter(SDL_Window* window, Presenter presenter, int width, int height) {
  shower.window = window;
  shower.width = width;
  shower.height = height;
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
  if (SDL_GetWindowDisplayMode(window, &mode) == 0 && mode.refresh_rate > 0) {
    refreshRate = mode.refresh_rate;
  }
  shower.displayWaitThreshold = std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(400'000'000 / refreshRate));
  return true;
}

void StopPresenter() {
  shower.texture.reset();
  shower.renderer.reset();
  shower.window = nullptr;
  shower.surfaceHoldsFrame = false;
  shower.displayPaces = false;
}

// The last presented frame to the window again, from where it was presented to.
void RepaintLastFrame() {
  if (shower.renderer) {
    SDL_RenderClear(shower.renderer.get());
    SDL_RenderCopy(shower.renderer.get(), shower.texture.get(), nullptr, nullptr);
    SDL_RenderPresent(shower.renderer.get());
    return;
  }
  SDL_Surface* surface = SDL_GetWindowSurface(shower.window);
  if (surface == nullptr) return;
  // A resized window has a new surface: the frame is still in the back screen unless a draw
  // has begun on it since; then black until the next present.
  if (!shower.surfaceHoldsFrame) {
    if (BackScreenShown()) {
      BlitToWindowSurface(surface);
    } else {
      SDL_FillRect(surface, nullptr, 0);
    }
  }
  SDL_UpdateWindowSurface(shower.window);
}

// Bands of rows closer than this are sent as one: a few rows sent again cost less than a
// request of their own.
constexpr int kBandGap = 8;

// Only the rows that changed since the last present, copied to the window surface that holds
// that present and sent to the display; nothing at all when no row changed. False where the
// window surface cannot be compared row by row with the back screen.
bool ShowChangedRows(SDL_Surface* surface) {
  SDL_Surface* frame = BackScreenAsItIs();
  if (!shower.surfaceHoldsFrame || surface->w != frame->w || surface->h != frame->h ||
      surface->format->format != frame->format->format) {
    return false;
  }
  const size_t rowBytes = static_cast<size_t>(frame->w) * 4;
  std::vector<SDL_Rect>& bands = shower.changedBands;
  bands.clear();
  for (int y = 0; y < frame->h; ++y) {
    if (!RowChangedSinceShown(y)) continue;
    const auto* from =
        static_cast<const uint8_t*>(frame->pixels) + static_cast<size_t>(y) * frame->pitch;
    auto* to = static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch;
    if (std::memcmp(to, from, rowBytes) == 0) continue;
    std::memcpy(to, from, rowBytes);
    if (!bands.empty() && y - (bands.back().y + bands.back().h) < kBandGap) {
      bands.back().h = y + 1 - bands.back().y;
    } else {
      bands.push_back(SDL_Rect{0, y, frame->w, 1});
    }
  }
  if (!bands.empty()) {
    SDL_UpdateWindowSurfaceRects(shower.window, bands.data(), static_cast<int>(bands.size()));
  }
  return true;
}

// The rows from the first to the last one changed since the last present, to the texture.
void UploadChangedRows() {
  SDL_Surface* frame = BackScreenAsItIs();
  int first = 0;
  while (first < frame->h && !RowChangedSinceShown(first)) ++first;
  if (first == frame->h) return;
  int last = frame->h - 1;
  while (!RowChangedSinceShown(last)) --last;
  const SDL_Rect band{0, first, frame->w, last + 1 - first};
  SDL_UpdateTexture(
      shower.texture.get(), &band,
      static_cast<const uint8_t*>(frame->pixels) + static_cast<size_t>(first) * frame->pitch,
      frame->pitch);
}

// The back screen to the window, presented: the changed rows copied into the window surface
// and sent, or uploaded to the texture and drawn.
void ShowBackScreen() {
  if (shower.renderer) {
    UploadChangedRows();
    MarkBackScreenShown();
    RepaintLastFrame();
    return;
  }
  SDL_Surface* surface = SDL_GetWindowSurface(shower.window);
  if (surface != nullptr && !ShowChangedRows(surface)) {
    BlitToWindowSurface(surface);
    SDL_UpdateWindowSurface(shower.window);
  }
  MarkBackScreenShown();
}

void ForgetShownFrame() {
  shower.surfaceHoldsFrame = false;
}

bool RemakeLostTexture() {
  // Every texture is gone with the device.
  if (!shower.renderer) return false;
  shower.texture.reset(NewFrameTexture());
  if (!shower.texture) return false;
  // The frame is lost with it: uploaded again at once when nothing has been drawn since its
  // present, else whole at the next present.
  if (BackScreenShown()) {
    SDL_Surface* frame = BackScreenAsItIs();
    SDL_UpdateTexture(shower.texture.get(), nullptr, frame->pixels, frame->pitch);
  } else {
    MarkEveryRowChanged();
  }
  return true;
}

void PresentAndPace() {
  BackScreenUpToDate();
  const auto presentStarted = Clock::now();
  ShowBackScreen();
  PaceFrame(presentStarted);
}

void RestartPace() {
  RestartPaceAt(Clock::now());
}

}  // namespace kit

const uint32_t* KitWindowPixels(int* width, int* height, int* pitchInPixels) {
  using namespace kit;
  if (shower.window == nullptr || shower.renderer) return nullptr;
  SDL_Surface* surface = SDL_GetWindowSurface(shower.window);
  if (surface == nullptr || surface->format->BytesPerPixel != 4) return nullptr;
  if (width) *width = surface->w;
  if (height) *height = surface->h;
  if (pitchInPixels) *pitchInPixels = surface->pitch / 4;
  return static_cast<const uint32_t*>(surface->pixels);
}
