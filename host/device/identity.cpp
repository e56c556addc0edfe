#include "host/device/identity.hpp"

#include <optional>
#include <string>

#include "host/common/environment.hpp"
#include "host/common/process.hpp"
#include "host/common/utf8.hpp"
#include "host/config/config_file.hpp"
#include "orvane/build_settings.hpp"

namespace orvane::device {
namespace {

// A variable counts as set only when its value is valid UTF-8; empty is a value.
std::optional<std::string> text_env_var(const char* name) {
  auto value = env_var(name);
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::string user_name() {
  if (auto user = text_env_var("USER")) return *user;
  if (auto logname = text_env_var("LOGNAME")) return *logname;
  return "unknown";
}

std::string host_name() {
  const std::string name = machine_name();
  return name.empty() ? "unknown" : name;
}

}  // namespace

nlohmann::json identity_record(std::string_view platform) {
  const std::string user = user_name();
  const std::string device = host_name();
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
