// The kit's start and end: each concern started in turn by InitKit, and stopped by EndKit.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "archive/archive_table.h"
#include "host/log.h"
#include "kit/back_screen.h"
#include "kit/file_table.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "kit/present.h"
#include "kit/window.h"

namespace {

// The free physical memory, as the system reports what it can hand out at once.
double FreePhysicalMegabytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  long long kilobytes = 0;
  std::string unit;
  while (meminfo >> key >> kilobytes >> unit) {
    if (key == "MemAvailable:") return kilobytes / 1024.0;
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * pageSize / (1024.0 * 1024.0)
                                   : 0.0;
}

// The window and the back screen, shown once (black), then text.
bool StartScreens() {
  int width = 0;
  int height = 0;
  kit::ClientAreaSize(&width, &height);
  if (!kit::OpenWindow() || !kit::StartBackScreen(width, height)) return false;
  kit::ShowBackScreen();
  return kit::StartText();
}

void StopScreens() {
  kit::StopText();
  kit::StopBackScreen();
  kit::StopWindow();
}

// The current directory at start (Shift-JIS, drive form): the folder of the log, and where
// EndKit returns to.
char startFolder[256];

}  // namespace

using namespace kit;

int SetLogOutput(int on) {
  SetLogEnabled(on != 0);
  return 0;
}

int InitKit() {
  if (KitStarted()) return -1;
  if (!StartVideoAndClaimCopy()) return -1;

  InstallFileFunctions();
  InitArchiveTable();

  // The folder of the log is the current directory at start.
  std::memset(startFolder, 0, sizeof(startFolder));
  GetFileFunctionTable()->getCurrentDir(startFolder);
  startFolder[sizeof(startFolder) - 1] = '\0';
  SetLogFolder(startFolder);

  if (!StartScreens()) {
    StopScreens();
    return -1;
  }
  StartSound();  // without any sound device the game still runs, silent
  MarkKitStarted();
  RestartPace();
  HandlePendingEvents();

  std::fprintf(stderr, "%.2fMB\n", FreePhysicalMegabytes());
  return 0;
}

int EndKit() {
  if (!KitStarted()) return 0;
  StopPictures();
  StopSound();
  StopScreens();
  EndArchiveTable();
  // Back where the kit started, whatever the game made current since.
  if (startFolder[0] != '\0') GetFileFunctionTable()->setCurrentDir(startFolder);
  return 0;
}
