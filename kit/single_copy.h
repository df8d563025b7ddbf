// One running copy per window caption: a Unix socket in the abstract namespace,
// named after the caption, is held for as long as the kit runs. Nothing touches
// the disk, and the name goes away by itself when the process ends.
#pragma once
#include <string>

namespace kit {

class SingleCopyLock {
 public:
  SingleCopyLock() = default;
  ~SingleCopyLock() { Release(); }
  SingleCopyLock(const SingleCopyLock&) = delete;
  SingleCopyLock& operator=(const SingleCopyLock&) = delete;

  bool Claim(const std::string& caption);  // false when another process holds the name
  void Release();
  bool Held() const { return socket_ >= 0; }

 private:
  int socket_ = -1;
};

}  // namespace kit
