// The few Windows calls that the archive reader makes itself, with their Windows results.
#pragma once

// Copies the current directory (Z:\..., or a drive letter of its own where that has no form
// that fits; see path_map.h) into buffer in Shift-JIS; the length without the NUL, or the size
// needed (NUL included) when buffer is too small, or 0 on failure.
unsigned GetCurrentDirectoryA(unsigned size, char* buffer);
int SetCurrentDirectoryA(const char* path);  // non-zero on success
int lstrlenA(const char* text);              // length in bytes; 0 for nullptr
void Sleep(unsigned milliseconds);           // Sleep(0) yields the processor
