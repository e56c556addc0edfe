#include "common/environment.hpp"

#include <cstdlib>

#include "common/utf8.hpp"

extern char** environ;

namespace orvane {

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string require_env_var(const char* name) {
  auto value = env_var(name);
  if (!value) throw EnvError("environment variable not found");
  if (!is_valid_utf8(*value)) throw EnvError("environment variable was not valid unicode");
  return *value;
}

std::optional<std::string> login_name() {
  for (const char* name : {"USER", "LOGNAME"}) {
    auto value = env_var(name);
    if (value && is_valid_utf8(*value)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    out.emplace_back(*entry);
  return out;
}

}  // namespace orvane
