// Shared helpers of the archive tests: a temporary folder and the writer's usual archive.
#pragma once
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "host/plain_file.h"
#include "tools/archive_writer.h"

using Bytes = std::vector<uint8_t>;

inline Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// A folder under /tmp, removed with everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/archive_test_XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string Save(const std::string& name, const Bytes& bytes) const {
    return SaveArchiveFile(path_ + "/" + name, bytes);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void PatchU32(Bytes& plain, size_t at, uint32_t value) {
  std::memcpy(plain.data() + at, &value, 4);
}
inline void PatchU16(Bytes& plain, size_t at, uint16_t value) {
  std::memcpy(plain.data() + at, &value, 2);
}

// Keeps the background load of a no-wait in-memory open pending: its reader thread is held with
// one more read posted behind the image read, so the load cannot end before the hold is let go.
// ReleaseAfter lets it go from another thread after a pause; a call that waits for the load
// returns only once released() is true.
class HeldLoad {
 public:
  explicit HeldLoad(ArchiveObject* archive) : file_(archive->loadFile) {
    PlainFileHoldReader(file_, 1);
    PlainFileSeek(file_, 0, 0);
    PlainFileRead(&byte_, 1, 1, file_);
  }
  ~HeldLoad() {
    if (releaser_.joinable()) releaser_.join();
  }
  HeldLoad(const HeldLoad&) = delete;
  HeldLoad& operator=(const HeldLoad&) = delete;

  void ReleaseAfter(std::chrono::milliseconds pause) {
    releaser_ = std::thread([this, pause] {
      std::this_thread::sleep_for(pause);
      released_ = true;
      PlainFileHoldReader(file_, 0);  // the file may be closed as soon as this returns
    });
  }
  bool released() const { return released_; }

 private:
  PlainFile* file_;
  uint8_t byte_ = 0;
  std::atomic<bool> released_{false};
  std::thread releaser_;
};
