#pragma once
// Replacing the installed tree on Linux: <tree>/bin/orvane beside <tree>/version.
#include <filesystem>
#include <functional>
#include <string_view>

#include "host/update/install.hpp"

namespace orvane::update::linux {

// The installed tree that holds `executable`: the directory above its bin/,
// which must also hold the `version` file. Throws UpdateError otherwise (a
// development build is not updated in place).
std::filesystem::path tree_of(const std::filesystem::path& executable);

// The moves of the swap; tests inject refusals here. Each returns 0 or errno.
struct TreeSwapHooks {
  // Exchanges two directories atomically (renameat2 with RENAME_EXCHANGE).
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
  // rename(2), used when the file system cannot exchange.
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
};

// Unpacks `archive` into a sibling directory of `tree`, checks that it is an
// installed tree (bin/orvane and version) declaring the version `offered`, newer
// than `running` (the manifest is not signed, the archive is: a downgrade
// announced as an update is refused here), and swaps it in atomically; the old
// tree is deleted only then. Where the file system cannot exchange, the old
// tree is moved aside and the new one moved into place, the old one moved back
// if that fails. A tree the user may not write (installed for all users) is
// swapped with administrator rights through `pkexec`, which asks for them.
// Nothing changes when any step before the swap fails. Throws UpdateError.
void install_tree(std::string_view archive, const std::filesystem::path& tree,
                  const Version& offered, const Version& running,
                  const InstallOptions& options = {}, const TreeSwapHooks& hooks = {});

}  // namespace orvane::update::linux
