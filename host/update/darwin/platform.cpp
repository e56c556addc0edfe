// macOS updates replace the application bundle.
#include "host/update/install_target.hpp"

namespace orvane::update {

InstallTarget platform_target() {
  return darwin_target();
}

}  // namespace orvane::update
