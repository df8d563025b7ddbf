// Shared helpers of the archive tests: a temporary folder and the writer's usual archive.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "tests/support/archive_writer.h"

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
