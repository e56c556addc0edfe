#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>

namespace orvane::device::darwin {

// The AI-tool and OS record: {"os": "macos", "osVersion": ..., "tools": [...]}.
// Detection is by file presence only; `root` is where absolute paths are looked
// up ("/" except in tests). Never fails.
nlohmann::json scan_ai_tools(const std::filesystem::path& root = "/");

// The product version printed by `sw_vers -productVersion`, trimmed; empty when
// the program cannot be started.
std::string os_product_version();

}  // namespace orvane::device::darwin
