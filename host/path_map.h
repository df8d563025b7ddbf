// Windows-style Shift-JIS paths on the Linux file system. The current directory
// reads as drive Z: holding the Linux root.
#pragma once
#include <string>

// Maps a path handed in (Z:\..., Z:NAME, relative; '\' or '/') to a Linux path (UTF-8).
// A component missing as written is found again without regard to ASCII case.
// false when the path names nothing on Linux (another drive, UNC, bytes that are no Shift-JIS).
bool MapWindowsPath(const char* sjisPath, std::string* linuxPath);
// The same; missing tells whether a component was not there at the lookup, so that the
// path names nothing now and an open can be skipped. Folder listings are kept while the
// folder is unchanged, so a lookup that misses does not read a large folder every time.
bool MapWindowsPath(const char* sjisPath, std::string* linuxPath, bool* missing);

// The Linux path as a Windows-style Shift-JIS path (Z:\...); false when it has no Shift-JIS form.
bool LinuxPathToWindows(const std::string& linuxPath, std::string* sjisPath);

// Test hook: how often the listing of a folder (a Linux path) has been read from disk.
long long PathMapFolderReads(const std::string& linuxFolder);
