#pragma once
// The version an unpacked update declares about itself. The manifest that
// announces an update is not signed; the bundle is, so its own word is the one
// that counts.
#include <filesystem>
#include <optional>
#include <string>

#include "host/update/version.hpp"

namespace orvane::update {

// CFBundleShortVersionString of `<tree>/Contents/Info.plist` (XML or binary).
std::optional<std::string> info_plist_version(const std::filesystem::path& tree);

// The text of the top-level file `<tree>/version`, without surrounding white space.
std::optional<std::string> version_file_version(const std::filesystem::path& tree);

// The declared version of an unpacked tree: a macOS bundle (it has
// Contents/Info.plist) by its Info.plist, our Linux tree by its version file.
std::optional<std::string> declared_version(const std::filesystem::path& tree);

// Refuses (UpdateError) an unpacked tree whose declared version is missing, is
// not the manifest's `offered` version, or is not newer than `running`.
void check_declared_version(const std::filesystem::path& tree, const Version& offered,
                            const Version& running);

}  // namespace orvane::update
