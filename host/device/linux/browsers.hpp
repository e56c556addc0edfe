#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>

namespace orvane::device::linux {

// The browser and extension list of a Linux machine: one {"browser",
// "extensions"} record for each installed browser (one of its programs exists),
// the Chromium family in table order, then Firefox. Every profile of every data
// folder the browser uses (native, Snap, Flatpak) is read with the shared
// readers. `root` is where absolute paths are looked up ("/" except in tests).
// Never fails.
nlohmann::json scan_browsers(const std::filesystem::path& root = "/");

}  // namespace orvane::device::linux
