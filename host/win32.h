// The few Windows calls that the archive reader makes itself, with their Windows results.
#pragma once

// Copies the current directory (Z:\..., or on a drive letter where that has no form that
// fits; see path_map.h) into buffer in Shift-JIS; the length without the NUL, or the size
// needed (NUL included) when buffer is too small, or 0 on failure (also for a folder that no
// drive can show).
unsigned GetCurrentDirectoryA(unsigned size, char* buffer);
// Non-zero on success; fails, leaving the current directory as it was, for a folder that is
// not there or that no drive can show.
int SetCurrentDirectoryA(const char* path);
int lstrlenA(const char* text);     // length in bytes; 0 for nullptr
void Sleep(unsigned milliseconds);  // Sleep(0) yields the processor
