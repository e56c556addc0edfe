/*
 * Builds the macOS install target: the manifest keys to look up, bundle_of to find the installed
 * bundle and install_update to swap in a new one.
 */
#include "host/update/install_target.hpp"

namespace orvane::update {

InstallTarget darwin_target() {
  return {darwin_platform_keys(),
          [](const std::filesystem::path& executable) { return bundle_of(executable); },
          [](std::string_view archive, const std::filesystem::path& bundle, const Version& offered,
             const Version& running, const InstallOptions& options) {
            install_update(archive, bundle, offered, running, options);
          }};
}

}  // namespace orvane::update
