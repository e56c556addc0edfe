/*
 * Builds the Linux install target: the manifest keys for the given architecture, tree_of to find
 * the installed tree and install_tree to replace it.
 */
#include "host/update/install_target.hpp"
#include "host/update/linux/install_tree.hpp"

namespace orvane::update {

InstallTarget linux_target(std::string_view arch) {
  return {linux_platform_keys(arch),
          [](const std::filesystem::path& executable) { return linux::tree_of(executable); },
          [](std::string_view archive, const std::filesystem::path& tree, const Version& offered,
             const Version& running, const InstallOptions& options) {
            // Without swap hooks the real system calls run; install_tree reads only the limits
            // from options.
            linux::install_tree(archive, tree, offered, running, options);
          }};
}

}  // namespace orvane::update
