// Each concern of the kit starts with InitKit and ends with EndKit; the game never includes
// this.
#pragma once

namespace kit {

// x_display.cpp
bool XServerRendersDirectly();  // the X server of DISPLAY offers direct rendering (a GPU)

bool StartSound();  // sound.cpp: false when not even the silent device opens
void StopSound();
bool StartText();  // text.cpp
void StopText();
void StopPictures();          // pictures.cpp: releases every picture
void InstallFileFunctions();  // file_table.cpp: slots 1 to 12

}  // namespace kit
