// The Windows calls that the archive reader makes itself, on the path mapping.
#include "host/win32.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "host/path_map.h"

unsigned GetCurrentDirectoryA(unsigned size, char* buffer) {
  std::string windows;
  if (!CurrentDirectoryToWindows(&windows)) return 0;
  if (buffer == nullptr || size <= windows.size()) return static_cast<unsigned>(windows.size() + 1);
  std::memcpy(buffer, windows.c_str(), windows.size() + 1);
  return static_cast<unsigned>(windows.size());
}

int SetCurrentDirectoryA(const char* path) {
  MappedPath target;
  if (!MapWindowsPath(path, &target)) return 0;
  // A folder that no drive can show (every letter taken) is refused, and the process stays
  // where it was: GetCurrentDirectoryA could not read it, nor the reader build paths from it.
  const int previous = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (previous < 0) return 0;
  int moved = 0;
  if (chdir(target.linuxPath.c_str()) == 0) {
    std::string shown;
    if (CurrentDirectoryToWindows(&shown)) {
      SetCurrentDrive(target.drive);  // Y:\SUB stays on Y: even where another drive could show it
      moved = 1;
    } else if (fchdir(previous) != 0) {
      // Cannot happen for a folder held open; were it so, paths from here fail, as they must.
    }
  }
  close(previous);
  return moved;
}

int lstrlenA(const char* text) {
  return text == nullptr ? 0 : static_cast<int>(std::strlen(text));
}

void Sleep(unsigned milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
