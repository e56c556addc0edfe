#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/pty/pty_platform.hpp"

namespace orvane::pty::platform {

int open_controlling_side() {
  return ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

std::string device_name(int controlling_fd) {
  char name[128];
  if (int error = ::ptsname_r(controlling_fd, name, sizeof name); error != 0) {
    errno = error;
    return "";
  }
  return name;
}

void close_inherited_on_exec() {
#ifdef SYS_close_range
  // Anything the host opened without close-on-exec must not leak to the agent.
  ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
}

}  // namespace orvane::pty::platform
