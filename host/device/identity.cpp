/*
 * Builds two flat JSON records for the page, one about the user and machine and one about the
 * application build. The first combines system lookups with the stored configuration and fills
 * gaps with fixed defaults, while the second only joins its arguments with build settings.
 */
#include "host/device/identity.hpp"

#include <optional>
#include <string>

#include "common/environment.hpp"
#include "common/process.hpp"
#include "host/config/config_file.hpp"
#include "orvane/build_settings.hpp"

namespace orvane::device {
namespace {

// An empty machine name counts as missing, so the record does not carry a blank device.
std::string host_name() {
  const std::string name = machine_name();
  return name.empty() ? "unknown" : name;
}

}  // namespace

nlohmann::json identity_record(std::string_view platform) {
  const std::string user = login_name().value_or("unknown");
  const std::string device = host_name();
  // The configuration is read once, so tenant and installToken come from the same state of it.
  const nlohmann::json config = config::read_config();
  return {
      {"user", user},
      {"device", device},
      {"platform", platform},
      {"tenant", config::string_member(config, "tenant").value_or("unprovisioned")},
      {"installToken", config::string_member(config, "installToken").value_or("")},
      {"appVersion", settings::kVersion},
  };
}

nlohmann::json about_record(std::string_view platform, std::string_view arch, bool is_signed) {
  return {
      {"version", settings::kVersion}, {"identifier", settings::kIdentifier},
      {"platform", platform},          {"arch", arch},
      {"signed", is_signed},
  };
}

}  // namespace orvane::device
