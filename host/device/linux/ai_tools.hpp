#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvane::device::linux {

// The AI-tool and OS record of a Linux machine: {"os": "linux", "osName":
// PRETTY_NAME, "osVersion": VERSION_ID, "tools": [...]}, the tools named as on
// macOS, applications first (found by their desktop entries and AppImages), then
// the command-line tools. Detection is by file presence only; `root` is where
// absolute paths are looked up ("/" except in tests). Never fails.
nlohmann::json scan_ai_tools(const std::filesystem::path& root = "/");

// The folders that hold desktop entries, in the order they are searched: the
// user's own, the system's, Flatpak's and Snap's exports.
std::vector<std::string> desktop_entry_dirs(const std::string& home);

// The folders where command-line tools are installed, in the order they are
// searched: ~/.local/bin, /usr/local/bin, /usr/bin, npm's global prefix,
// ~/.npm-global/bin, ~/.volta/bin, /snap/bin.
std::vector<std::string> program_dirs(const std::filesystem::path& root, const std::string& home);

}  // namespace orvane::device::linux
