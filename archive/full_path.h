// Full paths: one absolute form for every way of writing a location, so that
// paths compare byte for byte. Upper-cased (ASCII letters only), '\' as the only
// separator, "." and ".." resolved, no doubled or trailing separator; relative
// paths are taken from the process's current directory. Shift-JIS double-byte
// characters are never split, so a second byte of 0x5C is no separator.
#pragma once

constexpr int kFullPathBytes = 256;  // 255 characters and the NUL

// 0 and output (kFullPathBytes) filled; -1 with output empty when the current directory
// cannot be read or the path would not fit: it is never cut into another path.
int BuildFullPath(const char* path, char* output);
// The same with the current directory given (as GetCurrentDirectoryA would give it).
int BuildFullPathFrom(const char* currentDirectory, const char* path, char* output);
