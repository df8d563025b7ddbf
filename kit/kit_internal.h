// What the kit's concerns offer one another; the game never includes this.
#pragma once
#include <cstdint>

struct SDL_Surface;
struct SDL_Window;

namespace kit {

// window.cpp
bool KitStarted();           // InitKit has succeeded and EndKit has not run since
bool WindowClosed();         // the player has closed the window
SDL_Surface* DrawTarget();   // the back screen; nullptr before InitKit
SDL_Window* KitWindow();     // nullptr before InitKit
void HandlePendingEvents();  // closes, focus changes, exposes (repaints the shown frame)
void WaitWhileInactive();    // returns once the window is active again, or closed

// Each concern starts with InitKit and ends with EndKit.
bool StartSound();  // sound.cpp: false when not even the silent device opens
void StopSound();
bool StartText();  // text.cpp
void StopText();
void StopPictures();          // pictures.cpp: releases every picture
void InstallFileFunctions();  // file_table.cpp: slots 1 to 12

}  // namespace kit
