#pragma once
#include <nlohmann/json.hpp>
#include <string_view>

namespace orvane::device {

// The identity record: {"appVersion", "device", "installToken", "platform",
// "tenant", "user"} for the given platform name. Every failing step falls back
// to its default.
nlohmann::json identity_record(std::string_view platform);

// The about record: {"arch", "identifier", "platform", "signed", "version"}.
nlohmann::json about_record(std::string_view platform, std::string_view arch, bool is_signed);

}  // namespace orvane::device
