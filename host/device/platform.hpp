#pragma once
// The device probes of the operating system this build serves. The build picks
// one implementation, darwin/platform.cpp or linux/platform.cpp; both probe sets
// are compiled and tested everywhere with fixture roots and fake programs.
#include <filesystem>
#include <nlohmann/json.hpp>

namespace orvane::device {

// The identity record (`device::identity_record` with this platform's name).
nlohmann::json identity();

// The about record of the running program.
nlohmann::json about_info();

// The AI-tool and OS record; `root` is where absolute paths are looked up.
nlohmann::json scan_ai_tools(const std::filesystem::path& root = "/");

// The browser and extension list; `root` is where absolute paths are looked up.
nlohmann::json scan_browsers(const std::filesystem::path& root = "/");

// The patch-status record from the system's own update tool.
nlohmann::json os_patch_status();

}  // namespace orvane::device
