#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>

namespace orvane::device {

// The user-installed extensions of every Firefox profile under `profiles_dir`, in
// listing and file order, not de-duplicated: [{"broad": false, "id", "name"}...].
nlohmann::json firefox_extensions(const std::filesystem::path& profiles_dir);

// Appends to `records` the user-installed extensions of one profile's parsed
// `extensions.json`; anything of another shape adds nothing.
void append_firefox_records(const nlohmann::json& state, nlohmann::json& records);

}  // namespace orvane::device
