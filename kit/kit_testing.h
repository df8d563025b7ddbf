// Test hooks of the kit: read back what loading and drawing produced.
#pragma once
#include <cstdint>

// The back screen's pixels (0x00RRGGBB), or nullptr before InitKit; width, height and the
// row length in pixels are stored where the pointers are not null.
const uint32_t* KitBackScreenPixels(int* width, int* height, int* pitchInPixels);

// A loaded picture's pixels (0xAARRGGBB with alpha, else 0x00RRGGBB), or nullptr.
const uint32_t* KitPicturePixels(int picture, int* width, int* height, int* pitchInPixels,
                                 bool* hasAlpha);

const char* KitDefaultFontFile();  // the file fontconfig matched ("" before the first text)
long long KitTextRenders();        // lines rendered so far (drawing a kept line adds none)
// What the window was last sent (0x00RRGGBB), where the kit presents through the window
// surface at the back screen's size; nullptr otherwise.
const uint32_t* KitWindowPixels(int* width, int* height, int* pitchInPixels);
