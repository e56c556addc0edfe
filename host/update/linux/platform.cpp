// Linux updates replace the installed tree, with the entry for this machine's
// architecture as the kernel names it.
#include <sys/utsname.h>

#include "host/update/install_target.hpp"

namespace orvane::update {

InstallTarget platform_target() {
  struct utsname name;
  return linux_target(::uname(&name) == 0 ? name.machine : "unknown");
}

}  // namespace orvane::update
