#include "kit/single_copy.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace kit {

namespace {
// Keeps our names apart from other programs' abstract sockets.
constexpr char kNamePrefix[] = "pomurika-window-class:";
}  // namespace

bool SingleCopyLock::Claim(const std::string& caption) {
  Release();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract namespace: the name starts after a NUL byte and may hold any bytes.
  std::string name = std::string(kNamePrefix) + caption;
  const size_t room = sizeof(address.sun_path) - 1;
  if (name.size() > room) name.resize(room);
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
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
