// What the kit's concerns offer one another; the game never includes this.
#pragma once
#include <cstdint>

struct SDL_Window;

namespace kit {

// window.cpp
bool KitStarted();           // InitKit has succeeded and EndKit has not run since
bool WindowClosed();         // the player has closed the window
SDL_Window* KitWindow();     // nullptr before InitKit
void HandlePendingEvents();  // asks the display for events: closes, focus changes, exposes
void HandleRecentEvents();   // the same, unless the display was asked within a millisecond
void WaitWhileInactive();    // returns once the window is active again, or closed; handles
                             // the events queued, without asking the display for more
// The back screen, 0x00RRGGBB. A clear is owed to each row until it is asked for, so ask for
// a row just before drawing on it.
bool DrawTargetSize(int* width, int* height);  // false before InitKit
uint32_t* DrawTargetRow(int y);                // 0 <= y < height, after InitKit
// Row y for a draw that writes every pixel of columns x0 to x1 - 1: the rest of the row is
// brought up to date; the span is too, unless it is owed a clear: then *spanIsBlack is set
// and the caller writes the span as if it were black.
uint32_t* DrawTargetRowAround(int y, int x0, int x1, bool* spanIsBlack);

// x_display.cpp
bool XServerRendersDirectly();  // the X server of DISPLAY offers direct rendering (a GPU)

// Each concern starts with InitKit and ends with EndKit.
bool StartSound();  // sound.cpp: false when not even the silent device opens
void StopSound();
bool StartText();  // text.cpp
void StopText();
void StopPictures();          // pictures.cpp: releases every picture
void InstallFileFunctions();  // file_table.cpp: slots 1 to 12

}  // namespace kit
