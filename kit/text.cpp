// Text in the default font: the Japanese gothic that fontconfig matches to "ＭＳ ゴシック",
// semi-bold, drawn without anti-aliasing. Rendered lines are kept, so a line that does
// not change is not rendered again on every frame.
#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/sjis.h"
#include "kit/back_screen.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "kit/kit_testing.h"
#include "kit/sdl_resources.h"
#include "kit/window.h"

namespace kit {
namespace {

constexpr char kDefaultFontName[] = "ＭＳ ゴシック";  // UTF-8: fontconfig's own encoding
constexpr int kDefaultFontWeight = 600;               // OpenType weight: semi-bold
constexpr int kInitialFontSize = 16;
constexpr size_t kFormatBuffer = 2048;
constexpr size_t kKeptLines = 16;

struct FontDeleter {
  void operator()(TTF_Font* f) const { TTF_CloseFont(f); }
};

struct RenderedLine {
  std::string text;  // Shift-JIS, as the caller formatted it
  int size = 0;
  unsigned lastUse = 0;
  SurfacePtr glyphs;  // 8-bit; index 0 is background
};

struct Text {
  bool ttfStarted = false;
  bool fontLookedUp = false;
  std::string fontFile;
  int fontIndex = 0;
  bool embolden = false;
  int size = kInitialFontSize;
  int openSize = 0;
  std::unique_ptr<TTF_Font, FontDeleter> font;
  std::vector<RenderedLine> lines;
  unsigned useCounter = 0;
  long long renders = 0;
};

// Never destroyed; EndKit releases what it holds.
Text& text = *new Text;

// fontconfig's best match for the default font, for Japanese text, at its weight.
void LookUpDefaultFont() {
  text.fontLookedUp = true;
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kDefaultFontName));
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(kDefaultFontWeight));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return;
  FcChar8* file = nullptr;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
    text.fontFile = reinterpret_cast<const char*>(file);
  }
  int index = 0;
  if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) text.fontIndex = index;
  // A face lighter than asked for is emboldened, as a semi-bold request would look.
  FcBool embolden = FcFalse;
  int weight = FC_WEIGHT_REGULAR;
  FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden);
  FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
  text.embolden = embolden || FcWeightToOpenType(weight) + 200 <= kDefaultFontWeight;
  FcPatternDestroy(match);
}

TTF_Font* DefaultFont() {
  if (!text.fontLookedUp) LookUpDefaultFont();
  if (text.font && text.openSize == text.size) return text.font.get();
  text.font.reset();
  if (text.fontFile.empty()) return nullptr;
  text.font.reset(TTF_OpenFontIndex(text.fontFile.c_str(), text.size, text.fontIndex));
  if (!text.font) return nullptr;
  text.openSize = text.size;
  if (text.embolden) TTF_SetFontStyle(text.font.get(), TTF_STYLE_BOLD);
  TTF_SetFontHinting(text.font.get(), TTF_HINTING_MONO);
  return text.font.get();
}

// The rendered line, from the kept ones when it was drawn before at this size; the
// conversion to UTF-8 and the rendering happen only for a line not kept.
SDL_Surface* RenderedGlyphs(const std::string& sjis) {
  RenderedLine* oldest = nullptr;
  for (RenderedLine& line : text.lines) {
    if (line.size == text.size && line.text == sjis) {
      line.lastUse = ++text.useCounter;
      return line.glyphs.get();
    }
    if (oldest == nullptr || line.lastUse < oldest->lastUse) oldest = &line;
  }
  std::string utf8;
  if (!SjisToUtf8(sjis, &utf8)) return nullptr;
  TTF_Font* font = DefaultFont();
  if (font == nullptr) return nullptr;
  // Solid rendering: one palette index per pixel, no anti-aliasing.
  SDL_Surface* glyphs = TTF_RenderUTF8_Solid(font, utf8.c_str(), SDL_Color{255, 255, 255, 255});
  if (glyphs == nullptr) return nullptr;
  ++text.renders;
  if (text.lines.size() < kKeptLines) {
    text.lines.emplace_back();
    oldest = &text.lines.back();
  }
  oldest->text = sjis;
  oldest->size = text.size;
  oldest->lastUse = ++text.useCounter;
  oldest->glyphs.reset(glyphs);
  return glyphs;
}

// A line cut at the end of the buffer may end in the first byte of a character.
void DropCutCharacter(std::string* sjis) {
  size_t i = 0;
  while (i < sjis->size()) {
    if (IsSjisLeadByte(static_cast<unsigned char>((*sjis)[i]))) {
      if (i + 1 == sjis->size()) {
        sjis->pop_back();
        return;
      }
      i += 2;
    } else {
      ++i;
    }
  }
}

void DrawGlyphs(const SDL_Surface* glyphs, int x, int y, uint32_t colour) {
  int targetWidth = 0, targetHeight = 0;
  if (!DrawTargetSize(&targetWidth, &targetHeight)) return;
  const long long x0 = std::max<long long>(x, 0);
  const long long y0 = std::max<long long>(y, 0);
  const long long x1 = std::min<long long>(static_cast<long long>(x) + glyphs->w, targetWidth);
  const long long y1 = std::min<long long>(static_cast<long long>(y) + glyphs->h, targetHeight);
  if (x0 >= x1 || y0 >= y1) return;
  const int width = static_cast<int>(x1 - x0);
  for (long long row = y0; row < y1; ++row) {
    const auto* s =
        static_cast<const uint8_t*>(glyphs->pixels) + (row - y) * glyphs->pitch + (x0 - x);
    uint32_t* d = DrawTargetRow(static_cast<int>(row)) + x0;
    // Without a branch, so that the loop vectorises.
    for (int col = 0; col < width; ++col) {
      const uint32_t ink = s[col] != 0 ? 0xFFFFFFFFu : 0u;
      d[col] = (d[col] & ~ink) | (colour & ink);
    }
  }
}

}  // namespace

bool StartText() {
  if (!text.ttfStarted && TTF_Init() != 0) return false;
  text.ttfStarted = true;
  return true;
}

void StopText() {
  text.lines.clear();
  text.font.reset();
  text.openSize = 0;
  if (text.ttfStarted) TTF_Quit();
  text.ttfStarted = false;
}

}  // namespace kit

using namespace kit;

unsigned PackColour(int red, int green, int blue) {
  auto channel = [](int v) { return static_cast<unsigned>(v < 0 ? 0 : v > 255 ? 255 : v); };
  return channel(red) << 16 | channel(green) << 8 | channel(blue);
}

int SetDefaultFontSize(int size) {
  if (size <= 0) return -1;
  text.size = size;
  return 0;
}

int DrawTextFormatted(int x, int y, unsigned colour, const char* format, ...) {
  if (!KitStarted() || format == nullptr) return -1;
  WaitWhileInactive();
  char buffer[kFormatBuffer];
  va_list arguments;
  va_start(arguments, format);
  const int written =
      std::vsnprintf(buffer, sizeof(buffer), format, arguments);  // never past the end
  va_end(arguments);
  if (written < 0) return -1;
  std::string sjis(buffer);
  if (static_cast<size_t>(written) >= sizeof(buffer)) DropCutCharacter(&sjis);
  if (sjis.empty()) return 0;
  const SDL_Surface* glyphs = RenderedGlyphs(sjis);
  if (glyphs == nullptr) return -1;
  DrawGlyphs(glyphs, x, y, colour & 0x00FFFFFF);
  return 0;
}

const char* KitDefaultFontFile() {
  return text.fontFile.c_str();
}
long long KitTextRenders() {
  return text.renders;
}
