#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace orvane::device {

// At most this many extension records per Chromium-family browser and for Safari.
inline constexpr size_t kExtensionLimit = 100;

// True when a manifest's `host_permissions` or `permissions` hold one of the
// permissions that give an extension broad access (exact string match).
bool has_broad_permission(const nlohmann::json& manifest);

// The extension records of one Chromium-family browser, read from the profiles in
// its data directory: [{"broad", "id", "name"}...], each id once, at most 100.
nlohmann::json chromium_extensions(const std::filesystem::path& data_dir);

// The profiles of a Chromium-family data directory: its entries, in listing
// order, that have an "Extensions" subdirectory.
std::vector<std::filesystem::path> chromium_profiles(const std::filesystem::path& data_dir);

// The extension records read from the given profiles, in order, with the same
// rules: each id once, at most 100.
nlohmann::json extensions_of_profiles(const std::vector<std::filesystem::path>& profiles);

}  // namespace orvane::device
