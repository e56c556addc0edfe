#pragma once
// Identity and about information as macOS reports them.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace orvane::device::darwin {

// The identity record with platform "macos".
nlohmann::json identity();

// The about record of the running program: platform "macos", arch "aarch64",
// `signed` from the bundle's code signature.
nlohmann::json about_info();

// The about record for the program at `executable` (nothing when unknown).
nlohmann::json about_record(const std::optional<std::filesystem::path>& executable);

// The application bundle of an executable in <bundle>/Contents/MacOS: its third
// ancestor directory, or nothing when the path has fewer than three.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

// True when a `codesign -dvv` report (its standard error) has a line that starts
// with "Authority=" naming a Developer ID certificate.
bool has_developer_id_authority(std::string_view report);

}  // namespace orvane::device::darwin
