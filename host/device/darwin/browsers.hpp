#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>

namespace orvane::device::darwin {

// The browser and extension list: one {"browser", "extensions"} record for each
// installed browser, the Chromium family in table order, then Firefox, then
// Safari. `root` is where absolute paths are looked up ("/" except in tests).
// Never fails.
nlohmann::json scan_browsers(const std::filesystem::path& root = "/");

}  // namespace orvane::device::darwin
