// Windows-style Shift-JIS paths on the Linux file system. Drive Z: holds the Linux root; a
// current directory that has no Z: form fitting the reader's paths is shown on a drive letter
// mapped to a folder on its path, as Windows layers on Linux map letters onto folders.
#pragma once
#include <cstddef>
#include <string>

// What a Windows-style path names on Linux.
struct MappedPath {
  std::string linuxPath;   // UTF-8
  bool missing = false;    // a component was not there at the lookup: the path names nothing now
  bool driveRoot = false;  // the root of its drive, where a listing holds no "." or ".."
  char drive = 'Z';        // the drive it lies on, 'A' to 'Z'
};

// Maps a path handed in (X:\..., X:NAME, \NAME, relative; '\' or '/') to a Linux path (UTF-8).
// Z: is the Linux root, another letter the folder it was given to; a relative path starts from
// the current directory as GetCurrentDirectoryA shows it, and ".." never climbs above a
// drive's root. Leading components that equal the current directory's own names on that drive
// without regard to ASCII case are those names, whatever their case, so a twin beside them
// whose name differs in case only is never reached in their stead; below them, a component
// missing as written is found again without regard to ASCII case (the smallest such name).
// Folder listings are kept while the folder is unchanged, so a lookup that misses does not
// read a large folder every time. false when the path names nothing on Linux (a letter that
// stands for no folder, UNC, bytes that are no Shift-JIS), or when it starts from the current
// directory (relative, \NAME, X:NAME) and that cannot be read or shown on any drive.
bool MapWindowsPath(const char* sjisPath, MappedPath* mapped);
bool MapWindowsPath(const char* sjisPath, std::string* linuxPath);
bool MapWindowsPath(const char* sjisPath, std::string* linuxPath, bool* missing);

// The current directory as a Windows-style Shift-JIS path: Z:\... when every name has a
// Shift-JIS form and the whole is at most kLongestWindowsFolder bytes; else on the drive it
// was last set or shown on, or the drive nearest above it that gives such a form; else on the
// next free letter from Y: down to D:, given to the highest folder on its path from which its
// form fits, but none above a name that has no Shift-JIS form (or holds a backslash), so that
// ".." from a folder below reaches its parent. A letter stands for its folder for the rest of
// the run, also once the folder is gone. false when the current directory cannot be read, or
// needs a letter and every letter is given.
bool CurrentDirectoryToWindows(std::string* sjisPath);
// The drive that a successful change of the current directory named (MappedPath::drive), so
// that the folder is shown on it again.
void SetCurrentDrive(char drive);

// A current directory's Windows form leaves room in the reader's 255-byte full paths for the
// names below it.
constexpr size_t kLongestWindowsFolder = 191;

// The Linux path as a Windows-style Shift-JIS path on drive Z: (Z:\...), whatever its length;
// false when it has no Shift-JIS form.
bool LinuxPathToWindows(const std::string& linuxPath, std::string* sjisPath);

// Test hook: how often the listing of a folder (a Linux path) has been read from disk.
long long PathMapFolderReads(const std::string& linuxFolder);
