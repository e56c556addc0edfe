#include "host/device/identity.hpp"

#include <string>
#ifdef __APPLE__
#include <mach-o/dyld.h>

#include <vector>
#endif

#include "host/common/environment.hpp"
#include "host/common/process.hpp"
#include "host/common/utf8.hpp"
#include "host/config/config_file.hpp"
#include "orvane/build_settings.hpp"

namespace orvane::device {
namespace {

namespace fs = std::filesystem;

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

std::optional<fs::path> current_executable() {
#ifdef __APPLE__
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  return fs::path(buffer.data());
#endif
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

bool developer_id_signed(const std::optional<fs::path>& executable) {
  if (!executable) return false;
  const auto bundle = bundle_of(*executable);
  if (!bundle) return false;
  try {
    return has_developer_id_authority(utf8_lossy(run_captured("codesign", {"-dvv", *bundle}).err));
  } catch (const ProcessError&) {
    return false;
  }
}

}  // namespace

nlohmann::json identity() {
  const std::string user = user_name();
  const std::string device = host_name();
  const nlohmann::json config = config::read_config();
  return {
      {"user", user},
      {"device", device},
      {"platform", "macos"},
      {"tenant", config::string_member(config, "tenant").value_or("unprovisioned")},
      {"installToken", config::string_member(config, "installToken").value_or("")},
      {"appVersion", settings::kVersion},
  };
}

nlohmann::json about_record(const std::optional<fs::path>& executable) {
  return {
      {"version", settings::kVersion},
      {"identifier", settings::kIdentifier},
      {"platform", "macos"},
      {"arch", "aarch64"},
      {"signed", developer_id_signed(executable)},
  };
}

nlohmann::json about_info() {
  return about_record(current_executable());
}

std::optional<fs::path> bundle_of(const fs::path& executable) {
  fs::path path = executable;
  for (int level = 0; level < 3; ++level) {
    // The root (or an empty path) has no parent.
    if (path.relative_path().empty()) return std::nullopt;
    path = path.parent_path();
  }
  return path;
}

bool has_developer_id_authority(std::string_view report) {
  constexpr std::string_view kAuthority = "Authority=";
  while (!report.empty()) {
    const size_t end = report.find('\n');
    const std::string_view line = report.substr(0, end);
    report = end == std::string_view::npos ? std::string_view() : report.substr(end + 1);
    if (line.starts_with(kAuthority) &&
        line.substr(kAuthority.size()).find("Developer ID") != std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace orvane::device
