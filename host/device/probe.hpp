#pragma once
// File-system probes shared by the inventories. Every probe takes the root under
// which absolute paths are looked up: "/" in the product, a fixture tree in tests.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::device {

// `path` as seen under `root` ("/" leaves it unchanged).
std::filesystem::path under_root(const std::filesystem::path& root, std::string_view path);

// True when the operating system returns the path's metadata, following links:
// a dangling link or a path that cannot be examined counts as absent.
bool path_exists(const std::filesystem::path& path);
bool directory_exists(const std::filesystem::path& path);

// The entries of a directory in the order the file system returns them; empty when
// it cannot be listed. Entries that cannot be read are left out.
std::vector<std::filesystem::path> list_directory(const std::filesystem::path& dir);

// A file read whole as UTF-8 and parsed as strict JSON; nothing when it cannot be
// read, is not valid UTF-8 or is not JSON.
std::optional<nlohmann::json> read_json_file(const std::filesystem::path& file);

// Text as read_json_file reads a file's content: nothing when it is not valid
// UTF-8 or not strict JSON.
std::optional<nlohmann::json> parse_json_text(std::string_view text);

// HOME, or the empty string when it is not set or not valid UTF-8.
std::string home_or_empty();

}  // namespace orvane::device
