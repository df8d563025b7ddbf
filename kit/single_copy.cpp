#include "kit/single_copy.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kit {

namespace {

// Keeps our names apart from other programs' abstract sockets.
constexpr char kNamePrefix[] = "pomurika-one-copy:";

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "[host]:number[.screen]" as Xlib reads it: the local host is "" or "unix".
std::string XDisplayName(const std::string& name) {
  const size_t colon = name.rfind(':');
  if (colon == std::string::npos) return name;
  std::string host = name.substr(0, colon);
  std::string number = name.substr(colon + 1);
  const size_t dot = number.find('.');
  if (dot != std::string::npos) number.resize(dot);
  if (host == "unix") host.clear();
  if (AllDigits(number)) {
    const size_t first = number.find_first_not_of('0');
    number = first == std::string::npos ? "0" : number.substr(first);
  }
  return host + ":" + number;
}

}  // namespace

std::string DisplayName(const std::string& videoDriver, const char* xDisplay,
                        const char* waylandDisplay) {
  if (videoDriver == "x11") return "x11 " + XDisplayName(xDisplay ? xDisplay : "");
  if (videoDriver == "wayland") {
    // The socket lies in the user's runtime folder unless the name is a path.
    return std::string("wayland ") +
           (waylandDisplay && *waylandDisplay ? waylandDisplay : "wayland-0");
  }
  return videoDriver;
}

std::string SingleCopyName(unsigned userId, const std::string& display,
                           const std::string& caption) {
  return kNamePrefix + std::to_string(userId) + ":" + display + ":" + caption;
}

bool SingleCopyLock::Claim(const std::string& name) {
  Release();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract namespace: the name starts after a NUL byte and may hold any bytes.
  const size_t length = std::min(name.size(), sizeof(address.sun_path) - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  const socklen_t addressLength =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), addressLength) != 0) {
    close(fd);
    return false;
  }
  socket_ = fd;
  return true;
}

void SingleCopyLock::Release() {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

}  // namespace kit
