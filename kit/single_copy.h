// One running copy per user, display and window caption: a Unix socket in the abstract
// namespace, named after the three, is held for as long as the kit runs. Nothing touches
// the disk, and the name goes away by itself when the process ends.
#pragma once
#include <string>

namespace kit {

// The display a video driver shows on, written one way: for X the host and the display
// number (":1", ":1.0" and "unix:1" are one display; the screen does not count), for Wayland
// the socket name ("wayland-0" when unset); any other driver is its own display.
std::string DisplayName(const std::string& videoDriver, const char* xDisplay,
                        const char* waylandDisplay);

// The lock's name for that user on that display. The caption comes last: a name too long for
// a socket address loses the end of its caption, never the user or the display.
std::string SingleCopyName(unsigned userId, const std::string& display, const std::string& caption);

class SingleCopyLock {
 public:
  SingleCopyLock() = default;
  ~SingleCopyLock() { Release(); }
  SingleCopyLock(const SingleCopyLock&) = delete;
  SingleCopyLock& operator=(const SingleCopyLock&) = delete;

  bool Claim(const std::string& name);  // false when another process holds the name
  void Release();
  bool Held() const { return socket_ >= 0; }

 private:
  int socket_ = -1;
};

}  // namespace kit
