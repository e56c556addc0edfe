#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>

namespace orvane::device {

// Appends `entry` as one compact JSON line (members in ascending byte order) to
// `audit.jsonl` in `directory`, creating the directory and its parents first.
// The file is opened and closed on every call; nothing is buffered between calls.
// Fails with the operating system's error text; nothing is written
// when the directory or the file cannot be made.
void append_audit_line(const std::filesystem::path& directory, const nlohmann::json& entry);

// `native_log`: appends to `audit.jsonl` in the application data directory.
void native_log(const nlohmann::json& entry);

}  // namespace orvane::device
