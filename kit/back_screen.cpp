// The back screen's rows and the clears owed to them.
#include "kit/back_screen.h"

#include <cstring>
#include <vector>

#include "kit/kit_testing.h"
#include "kit/sdl_resources.h"

namespace kit {
namespace {

// A clear is owed, not done at once: a frame that starts with a clear and then draws over the
// screen draws its first layer as onto black, instead of clearing two megabytes and reading
// them all back; rows that no draw reaches are cleared at the present, unless they are black
// already. Rows that nothing wrote since the last present are not looked at by the presenter.
enum RowFlag : uint8_t {
  kOwesClear = 1,  // to be black before anything reads it
  kChanged = 2,    // written since the last present: may differ from what the window shows
  kBlack = 4,      // every pixel black, as cleared and not drawn on since
};

struct BackScreen {
  SurfacePtr surface;
  std::vector<uint8_t> rows;  // RowFlags for each row
  // The one draw that each row holds on black, and nothing else; from is nullptr where the
  // row holds anything else. A frame that starts with a clear and draws what it drew before
  // (a title picture under a moving band) then writes only the rows that the band reaches.
  std::vector<RowSource> sources;
  bool shown = true;  // nothing drawn since the last present
};

// Never destroyed: the process exit frees it, as it does on every way out of the game.
BackScreen& screen = *new BackScreen;

uint32_t* RowOf(SDL_Surface* surface, int y) {
  return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) +
                                     static_cast<size_t>(y) * surface->pitch);
}

void BringRowUpToDate(int y) {
  uint8_t& row = screen.rows[y];
  if ((row & kOwesClear) == 0) return;
  screen.sources[y] = RowSource{};
  if ((row & kBlack) == 0) {
    std::memset(RowOf(screen.surface.get(), y), 0, screen.surface->pitch);
    row |= kBlack | kChanged;
  }
  row &= ~kOwesClear;
}

}  // namespace

bool StartBackScreen(int width, int height) {
  screen.surface.reset(
      SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGB888));
  if (!screen.surface) return false;
  SDL_FillRect(screen.surface.get(), nullptr, 0);
  screen.rows.assign(height, kBlack | kChanged);
  screen.sources.assign(height, RowSource{});
  return true;
}

void StopBackScreen() {
  screen.surface.reset();
  screen.rows.clear();
  screen.sources.clear();
  screen.shown = true;
}

bool DrawTargetSize(int* width, int* height) {
  if (!screen.surface) return false;
  *width = screen.surface->w;
  *height = screen.surface->h;
  return true;
}

uint32_t* DrawTargetRow(int y) {
  screen.shown = false;
  BringRowUpToDate(y);
  screen.rows[y] = kChanged;
  screen.sources[y] = RowSource{};
  return RowOf(screen.surface.get(), y);
}

uint32_t* DrawTargetRowAround(int y, int x0, int x1, bool* spanIsBlack) {
  screen.shown = false;
  uint32_t* row = RowOf(screen.surface.get(), y);
  const uint8_t flags = screen.rows[y];
  *spanIsBlack = (flags & kOwesClear) != 0;
  if (*spanIsBlack && (flags & kBlack) == 0) {
    std::memset(row, 0, static_cast<size_t>(x0) * 4);
    std::memset(row + x1, 0, screen.surface->pitch - static_cast<size_t>(x1) * 4);
  }
  screen.rows[y] = kChanged;
  screen.sources[y] = RowSource{};
  return row;
}

uint32_t* DrawTargetRowFrom(int y, const RowSource& source, bool* spanIsBlack) {
  const uint8_t flags = screen.rows[y];
  RowSource& held = screen.sources[y];
  if ((flags & kOwesClear) != 0 && source.from != nullptr && held == source) {
    // The clear and the draw would give back the row as it is: neither is done, and the row
    // has not changed since it was last shown unless it had before the clear.
    screen.rows[y] = flags & ~kOwesClear;
    return nullptr;
  }
  uint32_t* row = DrawTargetRowAround(y, source.x0, source.x1, spanIsBlack);
  if (*spanIsBlack) held = source;
  return row;
}

void OweClearToEveryRow() {
  for (uint8_t& row : screen.rows) row |= kOwesClear;
  screen.shown = false;
}

SDL_Surface* BackScreenUpToDate() {
  if (!screen.surface) return nullptr;
  for (int y = 0; y < static_cast<int>(screen.rows.size()); ++y) BringRowUpToDate(y);
  return screen.surface.get();
}

bool RowChangedSinceShown(int y) {
  return (screen.rows[y] & kChanged) != 0;
}

SDL_Surface* BackScreenAsItIs() {
  return screen.surface.get();
}

bool BackScreenShown() {
  return screen.shown;
}

void MarkBackScreenShown() {
  screen.shown = true;
  for (uint8_t& row : screen.rows) row &= ~kChanged;
}

void MarkEveryRowChanged() {
  for (uint8_t& row : screen.rows) row |= kChanged;
}

}  // namespace kit

const uint32_t* KitBackScreenPixels(int* width, int* height, int* pitchInPixels) {
  SDL_Surface* back = kit::BackScreenUpToDate();
  if (back == nullptr) return nullptr;
  if (width) *width = back->w;
  if (height) *height = back->h;
  if (pitchInPixels) *pitchInPixels = back->pitch / 4;
  return static_cast<const uint32_t*>(back->pixels);
}
