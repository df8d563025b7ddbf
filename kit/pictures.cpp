// Pictures: loading through the file-function table, with an optional "_a" mask, and
// drawing into the back screen, plain or stretched.
#include <SDL.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/log.h"
#include "host/memory.h"
#include "host/sjis.h"
#include "kit/back_screen.h"
#include "kit/file_table.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "kit/kit_testing.h"
#include "kit/png_decode.h"
#include "kit/sdl_resources.h"
#include "kit/window.h"

namespace kit {
namespace {

struct PixelDeleter {
  void operator()(uint32_t* pixels) const { KitFree(pixels); }
};

struct Picture {
  std::unique_ptr<uint32_t, PixelDeleter> pixels;  // 0xAARRGGBB, or 0x00RRGGBB when opaque
  SurfacePtr surface;                              // over those pixels
  bool hasAlpha = false;
  unsigned serial = 0;  // one for each picture ever loaded in the process
};

struct Pictures {
  std::vector<Picture> loaded;
  std::vector<int> columns;    // source column of each drawn column, kept between stretches
  std::vector<uint32_t> line;  // a sampled source row, kept between stretches
  unsigned loads = 0;          // pictures loaded so far, never reset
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

// Opens, decodes and closes one file through the table: kPngDecoded; kPngRefused when it
// is missing or no decoder reads it; kPngReadFailed when it did not deliver every byte
// asked for, which is never taken for a file that is not there.
int LoadThroughTable(const char* path, DecodedPicture* out) {
  FileFunctionTable* table = GetFileFunctionTable();
  const FileHandle handle = table->open(path, 0, 1, 0);
  if (handle == 0) return kPngRefused;
  table->streamSeek(handle, 0, 0);
  const int result = DecodePng(table, handle, out);
  table->streamClose(handle);
  if (result == kPngDecoded) return kPngDecoded;
  if (result == kPngReadFailed) {
    WriteLogLine("picture file could not be read whole\n");
    return kPngReadFailed;
  }

  // Tell a file that vanished from one in a format the kit does not read.
  const FileHandle again = table->open(path, 0, 1, 0);
  if (again == 0) {
    WriteLogLine("picture file not found\n");
  } else {
    table->close(again);
    WriteLogLine("picture file in a format the kit does not read\n");
  }
  return kPngRefused;
}

enum class Blit { kCopy, kColourKey, kBlend };

// Alpha blending with exact rounding: (s * a + d * (255 - a)) / 255 to the nearest. With a of
// 255 this gives s and with 0 it gives d, so no pixel needs a case of its own.
inline uint32_t Blend(uint32_t s, uint32_t d) {
  const uint32_t a = s >> 24;
  const uint32_t ia = 255 - a;
  uint32_t rb = (s & 0x00FF00FF) * a + (d & 0x00FF00FF) * ia + 0x00800080;
  rb = ((rb + ((rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
  uint32_t g = ((s >> 8) & 0xFF) * a + ((d >> 8) & 0xFF) * ia + 0x80;
  g = ((g + (g >> 8)) >> 8) & 0xFF;
  return rb | g << 8;
}

#if defined(__SSE2__)
// Blend for two pixels whose channels are spread over 16-bit lanes. Every sum stays below
// 65536: s * a + d * (255 - a) + 128 is at most 65153.
inline __m128i BlendWide(__m128i s, __m128i d) {
  const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
  const __m128i inverse = _mm_xor_si128(alpha, _mm_set1_epi16(0xFF));
  __m128i sum = _mm_add_epi16(_mm_mullo_epi16(s, alpha), _mm_mullo_epi16(d, inverse));
  sum = _mm_add_epi16(sum, _mm_set1_epi16(0x80));
  return _mm_srli_epi16(_mm_add_epi16(sum, _mm_srli_epi16(sum, 8)), 8);
}
#endif

// One row of Blend, four pixels at a time where SSE2 is there.
void BlendRow(uint32_t* d, const uint32_t* s, int width) {
  int col = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  const __m128i alphaBits = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; col + 4 <= width; col += 4) {
    const __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + col));
    // Most pixels of a picture with alpha are wholly opaque or wholly clear, where the blend
    // gives the picture's pixels or leaves the target's: four such are done without it.
    const __m128i alpha = _mm_and_si128(sp, alphaBits);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, alphaBits)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + col), _mm_and_si128(sp, colour));
      continue;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, zero)) == 0xFFFF) continue;
    const __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + col));
    const __m128i low = BlendWide(_mm_unpacklo_epi8(sp, zero), _mm_unpacklo_epi8(dp, zero));
    const __m128i high = BlendWide(_mm_unpackhi_epi8(sp, zero), _mm_unpackhi_epi8(dp, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + col),
                     _mm_and_si128(_mm_packus_epi16(low, high), colour));
  }
#endif
  for (; col < width; ++col) d[col] = Blend(s[col], d[col]);
}

template <Blit mode>
void DrawRow(uint32_t* d, const uint32_t* s, int width) {
  if constexpr (mode == Blit::kCopy) {
    for (int col = 0; col < width; ++col) d[col] = s[col] & 0x00FFFFFF;
  } else if constexpr (mode == Blit::kColourKey) {
    // Without a branch, so that the loop vectorises.
    for (int col = 0; col < width; ++col) {
      const uint32_t colour = s[col] & 0x00FFFFFF;
      const uint32_t keep = colour == 0 ? 0xFFFFFFFFu : 0u;
      d[col] = (d[col] & keep) | colour;
    }
  } else {
    BlendRow(d, s, width);
  }
}

// One row drawn onto black: the colour key leaves black where it leaves out.
template <Blit mode>
void DrawRowOnBlack(uint32_t* d, const uint32_t* s, int width) {
  if constexpr (mode == Blit::kBlend) {
    for (int col = 0; col < width; ++col) d[col] = 0;
    BlendRow(d, s, width);
  } else {
    for (int col = 0; col < width; ++col) d[col] = s[col] & 0x00FFFFFF;
  }
}

// The span of width pixels at d drawn from s. A span of a row still owed its clear is drawn as
// onto black, without the clear being written and read back first.
template <Blit mode>
void DrawSpan(uint32_t* d, bool onBlack, const uint32_t* s, int width) {
  if (onBlack) {
    DrawRowOnBlack<mode>(d, s, width);
  } else {
    DrawRow<mode>(d, s, width);
  }
}

// The picture's rows, unstretched. A row that holds this very draw from the last frame, and
// is only owed a clear since, is left as it is.
template <Blit mode>
void DrawRows(const Picture& picture, int srcX, int srcY, int x0, int y0, int width, int height) {
  const SDL_Surface* src = picture.surface.get();
  RowSource source;
  source.owner = picture.serial;
  source.x0 = x0;
  source.x1 = x0 + width;
  // Copied and colour-keyed pixels land on black alike; blended ones do not.
  source.how = mode == Blit::kBlend ? 1 : 0;
  for (int row = 0; row < height; ++row) {
    const auto* s = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(src->pixels) +
                                                      (srcY + row) * src->pitch) +
                    srcX;
    source.from = s;
    bool black = false;
    uint32_t* d = DrawTargetRowFrom(y0 + row, source, &black);
    if (d != nullptr) DrawSpan<mode>(d + x0, black, s, width);
  }
}

template <Blit mode>
void DrawStretchedRows(const SDL_Surface* src, const std::vector<int>& columns, long long top,
                       long long destHeight, int x0, int y0, int y1, std::vector<uint32_t>* line) {
  const int width = static_cast<int>(columns.size());
  line->resize(columns.size());
  long long lastSy = -1;
  for (int y = y0; y < y1; ++y) {
    const long long sy = ((2 * (y - top) + 1) * src->h) / (2 * destHeight);
    // The sampled source row, gathered once for all the drawn rows that take it.
    if (sy != lastSy) {
      const auto* s = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(src->pixels) +
                                                        sy * src->pitch);
      for (int col = 0; col < width; ++col) (*line)[col] = s[columns[col]];
      lastSy = sy;
    }
    bool black = false;
    uint32_t* d = DrawTargetRowAround(y, x0, x0 + width, &black);
    DrawSpan<mode>(d + x0, black, line->data(), width);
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
  pictures.line.clear();
}

}  // namespace kit

using namespace kit;

int LoadPicture(const char* path, int) {
  if (!KitStarted() || path == nullptr) return -1;
  WaitWhileInactive();

  DecodedPicture decoded;
  if (LoadThroughTable(path, &decoded) != kPngDecoded) return -1;
  bool hasAlpha = decoded.HasAlpha();
  const size_t pixelCount = static_cast<size_t>(decoded.Width()) * decoded.Height();

  // A missing mask, or one in a format the kit does not read, leaves the picture without
  // one; a mask that failed while read fails the picture.
  DecodedPicture mask;
  const int maskResult = LoadThroughTable(MaskPath(path).c_str(), &mask);
  if (maskResult == kPngReadFailed) return -1;
  if (maskResult == kPngDecoded) {
    if (mask.Width() != decoded.Width() || mask.Height() != decoded.Height()) return -1;
    uint32_t* p = decoded.Pixels();
    const uint32_t* m = mask.Pixels();
    for (size_t i = 0; i < pixelCount; ++i) p[i] = (p[i] & 0x00FFFFFF) | (m[i] & 0x00FF0000) << 8;
    hasAlpha = true;
  }

  Picture picture;
  picture.hasAlpha = hasAlpha;
  picture.serial = ++pictures.loads;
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
  int targetWidth = 0, targetHeight = 0;
  if (!DrawTargetSize(&targetWidth, &targetHeight)) return -1;
  const SDL_Surface* src = picture->surface.get();
  const long long x0 = std::max<long long>(x, 0);
  const long long y0 = std::max<long long>(y, 0);
  const long long x1 = std::min<long long>(static_cast<long long>(x) + src->w, targetWidth);
  const long long y1 = std::min<long long>(static_cast<long long>(y) + src->h, targetHeight);
  if (x0 >= x1 || y0 >= y1) return 0;
  const int sx = static_cast<int>(x0 - x);
  const int sy = static_cast<int>(y0 - y);
  const int dx = static_cast<int>(x0);
  const int dy = static_cast<int>(y0);
  const int w = static_cast<int>(x1 - x0);
  const int h = static_cast<int>(y1 - y0);
  switch (ModeOf(*picture, transparent)) {
    case Blit::kCopy:
      DrawRows<Blit::kCopy>(*picture, sx, sy, dx, dy, w, h);
      break;
    case Blit::kColourKey:
      DrawRows<Blit::kColourKey>(*picture, sx, sy, dx, dy, w, h);
      break;
    case Blit::kBlend:
      DrawRows<Blit::kBlend>(*picture, sx, sy, dx, dy, w, h);
      break;
  }
  return 0;
}

int DrawPictureStretched(int left, int top, int right, int bottom, int handle, int transparent) {
  const Picture* picture = Find(handle);
  if (!KitStarted() || picture == nullptr) return -1;
  WaitWhileInactive();
  int targetWidth = 0, targetHeight = 0;
  if (!DrawTargetSize(&targetWidth, &targetHeight)) return -1;
  const SDL_Surface* src = picture->surface.get();
  const long long destWidth = static_cast<long long>(right) - left;
  const long long destHeight = static_cast<long long>(bottom) - top;
  if (destWidth <= 0 || destHeight <= 0) return 0;
  const long long x0 = std::max<long long>(left, 0);
  const long long y0 = std::max<long long>(top, 0);
  const long long x1 = std::min<long long>(right, targetWidth);
  const long long y1 = std::min<long long>(bottom, targetHeight);
  if (x0 >= x1 || y0 >= y1) return 0;

  // Each drawn pixel takes the source pixel under its centre.
  std::vector<int>& columns = pictures.columns;
  columns.resize(static_cast<size_t>(x1 - x0));
  for (long long x = x0; x < x1; ++x) {
    columns[x - x0] = static_cast<int>(((2 * (x - left) + 1) * src->w) / (2 * destWidth));
  }
  const int dx = static_cast<int>(x0);
  const int dy0 = static_cast<int>(y0);
  const int dy1 = static_cast<int>(y1);
  switch (ModeOf(*picture, transparent)) {
    case Blit::kCopy:
      DrawStretchedRows<Blit::kCopy>(src, columns, top, destHeight, dx, dy0, dy1, &pictures.line);
      break;
    case Blit::kColourKey:
      DrawStretchedRows<Blit::kColourKey>(src, columns, top, destHeight, dx, dy0, dy1,
                                          &pictures.line);
      break;
    case Blit::kBlend:
      DrawStretchedRows<Blit::kBlend>(src, columns, top, destHeight, dx, dy0, dy1, &pictures.line);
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
