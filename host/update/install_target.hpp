#pragma once
// What differs between platforms in the self-update: which manifest entry is
// ours, where the running installation lives and how an update replaces it.
#include <filesystem>
#include <functional>
#include <string_view>

#include "host/update/install.hpp"
#include "host/update/manifest.hpp"

namespace orvane::update {

struct InstallTarget {
  PlatformKeys platform_keys;  // looked up in the manifest's `platforms`, in order
  // The installation that holds the running executable; throws UpdateError.
  std::function<std::filesystem::path(const std::filesystem::path& executable)> locate;
  // Replaces the installation with the unpacked archive, refused unless the
  // version it declares is `offered` and newer than `running`; throws UpdateError.
  std::function<void(std::string_view archive, const std::filesystem::path& installation,
                     const Version& offered, const Version& running, const InstallOptions& options)>
      install;
};

// macOS: the darwin-aarch64 entries, the application bundle (install.hpp).
InstallTarget darwin_target();

// Linux: the linux-<arch> entry, the installed tree (linux/install_tree.hpp).
InstallTarget linux_target(std::string_view arch);

// The target of the platform this build runs on (darwin/ or linux/platform.cpp).
InstallTarget platform_target();

}  // namespace orvane::update
