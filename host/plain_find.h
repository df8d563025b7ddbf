// Folder listing as the platform's find does it: the last path component is a
// pattern with '*' and '?', matched without regard to ASCII case; "." and ".."
// come first in any folder but a drive's root.
#pragma once
#include <cstdint>

#include "host/file_time.h"

// clang-format off
struct FindRecord {
  char name[260];  // without the folder, Shift-JIS, NUL-terminated
  int isFolder;    // 1 folder, 0 file
  uint32_t sizeLow;
  uint32_t sizeHigh;
  DateTime created;
  DateTime lastWritten;
};

int PlainFindFirst(const char* path, FindRecord* record);  // a find handle (>= 0), or -1; record may be nullptr
int PlainFindNext(int handle, FindRecord* record);         // 0 on a hit, -1 when nothing more matches
int PlainFindClose(int handle);                            // 0, or -1 for a handle that is not open
// clang-format on
