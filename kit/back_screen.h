// The back screen: the one surface that pictures and text draw into and that the presenter
// shows. It calls nothing else of the kit.
#pragma once
#include <SDL.h>

#include <cstdint>

namespace kit {

bool StartBackScreen(int width, int height);  // black, every row up to date; false on failure
void StopBackScreen();

// 0x00RRGGBB. A clear is owed to each row until it is asked for, so ask for a row just before
// drawing on it.
bool DrawTargetSize(int* width, int* height);  // false while there is no back screen
uint32_t* DrawTargetRow(int y);                // 0 <= y < height
// Row y for a draw that writes every pixel of columns x0 to x1 - 1: the rest of the row is
// brought up to date; the span is too, unless it is owed a clear: then *spanIsBlack is set
// and the caller writes the span as if it were black.
uint32_t* DrawTargetRowAround(int y, int x0, int x1, bool* spanIsBlack);

// A draw of one row's span whose pixels depend only on where they come from, where they go
// and how they are drawn onto black. Two draws with equal sources leave equal rows behind on a
// cleared row.
struct RowSource {
  const void* from = nullptr;  // the span's first source pixel; nullptr: never the same twice
  unsigned owner = 0;          // what holds those pixels, so that a reused address differs
  int x0 = 0;                  // the span: columns x0 to x1 - 1
  int x1 = 0;
  int how = 0;  // how its pixels land on black
  bool operator==(const RowSource& other) const {
    return from == other.from && owner == other.owner && x0 == other.x0 && x1 == other.x1 &&
           how == other.how;
  }
};
// As DrawTargetRowAround, for a draw from source. When the row is owed a clear and still holds
// exactly what the same draw left on it after its last clear, with nothing written over it
// since, the row is already as the draw would leave it: nullptr, and nothing is to be drawn.
uint32_t* DrawTargetRowFrom(int y, const RowSource& source, bool* spanIsBlack);

void OweClearToEveryRow();          // a clear of the whole back screen, done as rows are asked for
SDL_Surface* BackScreenUpToDate();  // every owed clear done; nullptr while there is none
SDL_Surface* BackScreenAsItIs();    // rows still owing a clear are not black yet
bool BackScreenShown();             // nothing drawn or cleared since MarkBackScreenShown
bool RowChangedSinceShown(int y);   // row y was written since MarkBackScreenShown
void MarkBackScreenShown();         // the presenter has shown the back screen as it is
void MarkEveryRowChanged();         // the presenter lost what it showed: every row to be sent

}  // namespace kit
