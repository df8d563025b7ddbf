// Pictures: loading through the file-function table, with an optional "_a" mask, and
// drawing into the back screen, plain or stretched.
#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/log.h"
#include "host/memory.h"
#include "host/sjis.h"
#include "kit/file_table.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "kit/kit_testing.h"
#include "kit/png_decode.h"
#include "kit/sdl_resources.h"

namespace kit {
namespace {

struct PixelDeleter {
  void operator()(uint32_t* pixels) const { KitFree(pixels); }
};

struct Picture {
  std::unique_ptr<uint32_t, PixelDeleter> pixels;  // 0xAARRGGBB, or 0x00RRGGBB when opaque
  SurfacePtr surface;                              // over those pixels
  bool hasAlpha = false;
};

struct Pictures {
  std::vector<Picture> loaded;
  std::vector<int> columns;  // source column of each drawn column, kept between stretches
};

// Never destroyed: pictures live until EndKit or the process exit.
Pictures& pictures = *new Pictures;

// The path with "_a" put before its extension (or at its end when it has none).
std::string MaskPath(const char* path) {
  const size_t length = std::strlen(path);
  size_t nameStart = 0;
  size_t dot = std::string::npos;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsSjisLeadByte(c) && i + 1 < length) {
      ++i;  // the trail byte may look like '\' and is no separator
    } else if (c == '\\' || c == '/') {
      nameStart = i + 1;
      dot = std::string::npos;
    } else if (c == '.' && i >= nameStart) {
      dot = i;
    }
  }
  std::string mask(path, length);
  mask.insert(dot == std::string::npos ? length : dot, "_a");
  return mask;
}

// Opens, decodes and closes one file through the table. -1 when it is missing or no
// decoder reads it.
int LoadThroughTable(const char* path, DecodedPicture* out) {
  FileFunctionTable* table = GetFileFunctionTable();
  const FileHandle handle = table->open(path, 0, 1, 0);
  if (handle == 0) return -1;
  table->streamSeek(handle, 0, 0);
  const int result = DecodePng(table, handle, out);
  table->streamClose(handle);
  if (result == 0) return 0;

  // Tell a file that vanished from one in a format the kit does not read.
  const FileHandle again = table->open(path, 0, 1, 0);
  if (again == 0) {
    WriteLogLine("picture file not found\n");
  } else {
    table->close(again);
    WriteLogLine("picture file in a format the kit does not read\n");
  }
  return -1;
}

enum class Blit { kCopy, kColourKey, kBlend };

// Alpha blending with exact rounding: (s * a + d * (255 - a)) / 255 to the nearest.
inline uint32_t Blend(uint32_t s, uint32_t d) {
  const uint32_t a = s >> 24;
  if (a == 255) return s & 0x00FFFFFF;
  if (a == 0) return d;
  const uint32_t ia = 255 - a;
  uint32_t rb = (s & 0x00FF00FF) * a + (d & 0x00FF00FF) * ia + 0x00800080;
  rb = ((rb + ((rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
  uint32_t g = ((s >> 8) & 0xFF) * a + ((d >> 8) & 0xFF) * ia + 0x80;
  g = ((g + (g >> 8)) >> 8) & 0xFF;
  return rb | g << 8;
}

template <Blit mode>
inline void Put(uint32_t* d, uint32_t s) {
  if constexpr (mode == Blit::kCopy) {
    *d = s & 0x00FFFFFF;
  } else if constexpr (mode == Blit::kColourKey) {
    // Without a branch, so that the loop vectorises.
    const uint32_t colour = s & 0x00FFFFFF;
    const uint32_t keep = colour == 0 ? 0xFFFFFFFFu : 0u;
    *d = (*d & keep) | colour;
  } else {
    *d = Blend(s, *d);
  }
}

template <Blit mode>
void DrawRows(const SDL_Surface* src, int srcX, int srcY, SDL_Surface* dst, int x0, int y0,
              int width, int height) {
  for (int row = 0; row < height; ++row) {
    const auto* s = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(src->pixels) +
                                                      (srcY + row) * src->pitch) +
                    srcX;
    auto* d =
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(dst->pixels) + (y0 + row) * dst->pitch) +
        x0;
    if constexpr (mode == Blit::kCopy) {
      if (src->format->Amask == 0) {
        std::memcpy(d, s, static_cast<size_t>(width) * 4);
        continue;
      }
    }
    for (int col = 0; col < width; ++col) Put<mode>(d + col, s[col]);
  }
}

template <Blit mode>
void DrawStretchedRows(const SDL_Surface* src, const std::vector<int>& columns, long long top,
                       long long destHeight, SDL_Surface* dst, int x0, int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
    const long long sy = ((2 * (y - top) + 1) * src->h) / (2 * destHeight);
    const auto* s = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(src->pixels) +
                                                      sy * src->pitch);
    auto* d = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(dst->pixels) + y * dst->pitch) + x0;
    const int width = static_cast<int>(columns.size());
    for (int col = 0; col < width; ++col) Put<mode>(d + col, s[columns[col]]);
  }
}

Blit ModeOf(const Picture& picture, int transparent) {
  if (!transparent) return Blit::kCopy;
  return picture.hasAlpha ? Blit::kBlend : Blit::kColourKey;
}

const Picture* Find(int handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= pictures.loaded.size()) return nullptr;
  return &pictures.loaded[handle];
}

}  // namespace

void StopPictures() {
  pictures.loaded.clear();
  pictures.columns.clear();
}

}  // namespace kit

using namespace kit;

int LoadPicture(const char* path, int) {
  if (!KitStarted() || path == nullptr) return -1;
  WaitWhileInactive();

  DecodedPicture decoded;
  if (LoadThroughTable(path, &decoded) != 0) return -1;
  bool hasAlpha = decoded.HasAlpha();
  const size_t pixelCount = static_cast<size_t>(decoded.Width()) * decoded.Height();

  DecodedPicture mask;
  if (LoadThroughTable(MaskPath(path).c_str(), &mask) == 0) {
    if (mask.Width() != decoded.Width() || mask.Height() != decoded.Height()) return -1;
    uint32_t* p = decoded.Pixels();
    const uint32_t* m = mask.Pixels();
    for (size_t i = 0; i < pixelCount; ++i) p[i] = (p[i] & 0x00FFFFFF) | (m[i] & 0x00FF0000) << 8;
    hasAlpha = true;
  }

  Picture picture;
  picture.hasAlpha = hasAlpha;
  const int width = decoded.Width();
  const int height = decoded.Height();
  picture.pixels.reset(decoded.TakePixels());
  picture.surface.reset(SDL_CreateRGBSurfaceWithFormatFrom(
      picture.pixels.get(), width, height, 32, width * 4,
      hasAlpha ? SDL_PIXELFORMAT_ARGB8888 : SDL_PIXELFORMAT_RGB888));
  if (!picture.surface) return -1;
  pictures.loaded.push_back(std::move(picture));
  return static_cast<int>(pictures.loaded.size() - 1);
}

int DrawPicture(int x, int y, int handle, int transparent) {
  const Picture* picture = Find(handle);
  if (!KitStarted() || picture == nullptr) return -1;
  WaitWhileInactive();
  SDL_Surface* dst = DrawTarget();
  const SDL_Surface* src = picture->surface.get();
  const long long x0 = std::max<long long>(x, 0);
  const long long y0 = std::max<long long>(y, 0);
  const long long x1 = std::min<long long>(static_cast<long long>(x) + src->w, dst->w);
  const long long y1 = std::min<long long>(static_cast<long long>(y) + src->h, dst->h);
  if (x0 >= x1 || y0 >= y1) return 0;
  const int sx = static_cast<int>(x0 - x);
  const int sy = static_cast<int>(y0 - y);
  const int w = static_cast<int>(x1 - x0);
  const int h = static_cast<int>(y1 - y0);
  switch (ModeOf(*picture, transparent)) {
    case Blit::kCopy:
      DrawRows<Blit::kCopy>(src, sx, sy, dst, static_cast<int>(x0), static_cast<int>(y0), w, h);
      break;
    case Blit::kColourKey:
      DrawRows<Blit::kColourKey>(src, sx, sy, dst, static_cast<int>(x0), static_cast<int>(y0), w,
                                 h);
      break;
    case Blit::kBlend:
      DrawRows<Blit::kBlend>(src, sx, sy, dst, static_cast<int>(x0), static_cast<int>(y0), w, h);
      break;
  }
  return 0;
}

int DrawPictureStretched(int left, int top, int right, int bottom, int handle, int transparent) {
  const Picture* picture = Find(handle);
  if (!KitStarted() || picture == nullptr) return -1;
  WaitWhileInactive();
  SDL_Surface* dst = DrawTarget();
  const SDL_Surface* src = picture->surface.get();
  const long long destWidth = static_cast<long long>(right) - left;
  const long long destHeight = static_cast<long long>(bottom) - top;
  if (destWidth <= 0 || destHeight <= 0) return 0;
  const long long x0 = std::max<long long>(left, 0);
  const long long y0 = std::max<long long>(top, 0);
  const long long x1 = std::min<long long>(right, dst->w);
  const long long y1 = std::min<long long>(bottom, dst->h);
  if (x0 >= x1 || y0 >= y1) return 0;

  // Each drawn pixel takes the source pixel under its centre.
  std::vector<int>& columns = pictures.columns;
  columns.resize(static_cast<size_t>(x1 - x0));
  for (long long x = x0; x < x1; ++x) {
    columns[x - x0] = static_cast<int>(((2 * (x - left) + 1) * src->w) / (2 * destWidth));
  }
  const int dx = static_cast<int>(x0);
  switch (ModeOf(*picture, transparent)) {
    case Blit::kCopy:
      DrawStretchedRows<Blit::kCopy>(src, columns, top, destHeight, dst, dx, static_cast<int>(y0),
                                     static_cast<int>(y1));
      break;
    case Blit::kColourKey:
      DrawStretchedRows<Blit::kColourKey>(src, columns, top, destHeight, dst, dx,
                                          static_cast<int>(y0), static_cast<int>(y1));
      break;
    case Blit::kBlend:
      DrawStretchedRows<Blit::kBlend>(src, columns, top, destHeight, dst, dx, static_cast<int>(y0),
                                      static_cast<int>(y1));
      break;
  }
  return 0;
}

const uint32_t* KitPicturePixels(int handle, int* width, int* height, int* pitchInPixels,
                                 bool* hasAlpha) {
  const Picture* picture = Find(handle);
  if (picture == nullptr) return nullptr;
  const SDL_Surface* surface = picture->surface.get();
  if (width) *width = surface->w;
  if (height) *height = surface->h;
  if (pitchInPixels) *pitchInPixels = surface->pitch / 4;
  if (hasAlpha) *hasAlpha = picture->hasAlpha;
  return static_cast<const uint32_t*>(surface->pixels);
}
