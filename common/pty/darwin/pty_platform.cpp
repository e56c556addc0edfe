#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>

#include "common/pty/pty_platform.hpp"

namespace orvane::pty::platform {

int open_controlling_side() {
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (fd >= 0) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  return fd;
}

std::string device_name(int controlling_fd) {
  // ptsname is not reentrant; serialize its callers.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const char* name = ::ptsname(controlling_fd);
  return name != nullptr ? name : "";
}

// The system has no call for it; the host opens its descriptors close-on-exec.
void close_inherited_on_exec() {}

}  // namespace orvane::pty::platform
