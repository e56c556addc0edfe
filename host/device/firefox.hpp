#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>

namespace orvane::device {

// The user-installed extensions of every Firefox profile under `profiles_dir`, in
// listing and file order, not de-duplicated: [{"broad": false, "id", "name"}...].
nlohmann::json firefox_extensions(const std::filesystem::path& profiles_dir);

}  // namespace orvane::device
