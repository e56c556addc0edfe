#pragma once
// Replacing the installed application bundle with an unpacked update.
#include <filesystem>
#include <functional>
#include <string_view>

#include "host/update/unpack.hpp"
#include "host/update/version.hpp"

namespace orvane::update {

// File-system moves the installation makes; tests inject refusals here.
struct InstallHooks {
  // rename(2): returns 0, or the errno value of the failure.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
};

struct InstallOptions {
  UnpackLimits limits;
  InstallHooks hooks;  // empty members mean the real system calls
};

// The bundle that holds `executable`: the directory above its Contents/MacOS.
// Throws UpdateError when the executable does not lie in such a tree.
std::filesystem::path bundle_of(const std::filesystem::path& executable);

// Unpacks `archive` beside `bundle`, refuses it unless the version it declares
// is `offered` (the manifest's) and newer than `running`, and swaps it in: the old bundle is moved
// aside, the new one moved into place, and the old one deleted only then. If
// the new one cannot be moved into place the old one is moved back. When moving
// the old bundle is refused for lack of permission, the swap runs with
// administrator rights through `osascript`. Throws UpdateError.
void install_update(std::string_view archive, const std::filesystem::path& bundle,
                    const Version& offered, const Version& running,
                    const InstallOptions& options = {});

}  // namespace orvane::update
