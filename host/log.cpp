// The kit's log file. Each line is appended and the file closed again at once, so
// the log survives a crash and other programs can read it while the game runs.
#include "host/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "host/path_map.h"

namespace {

std::atomic<int> logOn{1};
std::mutex logMutex;         // keeps lines whole when threads log at once
std::string logFolder;       // Linux folder; empty: the current directory
bool logFolderValid = true;  // false after a folder that names nothing was set

}  // namespace

void WriteLogLine(const char* text) {
  if (text == nullptr || logOn.load() == 0) return;
  std::lock_guard<std::mutex> lock(logMutex);
  if (!logFolderValid) return;
  std::string path = logFolder.empty() ? "Log.txt" : logFolder + "/Log.txt";
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return;
  std::fwrite(text, 1, std::strlen(text), file);
  std::fclose(file);
}

void SetLogEnabled(int on) {
  logOn.store(on != 0 ? 1 : 0);
}

int LogEnabled() {
  return logOn.load();
}

void SetLogFolder(const char* folder) {
  std::lock_guard<std::mutex> lock(logMutex);
  if (folder == nullptr) {
    logFolder.clear();
    logFolderValid = true;
    return;
  }
  logFolderValid = MapWindowsPath(folder, &logFolder);
  if (!logFolderValid) logFolder.clear();
}
