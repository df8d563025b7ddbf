// The Windows calls that the archive reader makes itself, on the path mapping.
#include "host/win32.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/path_map.h"

unsigned GetCurrentDirectoryA(unsigned size, char* buffer) {
  std::vector<char> cwd(4096);
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return 0;
    cwd.resize(cwd.size() * 2);
  }
  std::string windows;
  if (!LinuxPathToWindows(cwd.data(), &windows)) return 0;
  if (buffer == nullptr || size <= windows.size()) return static_cast<unsigned>(windows.size() + 1);
  std::memcpy(buffer, windows.c_str(), windows.size() + 1);
  return static_cast<unsigned>(windows.size());
}

int SetCurrentDirectoryA(const char* path) {
  std::string target;
  if (!MapWindowsPath(path, &target)) return 0;
  return chdir(target.c_str()) == 0 ? 1 : 0;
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
