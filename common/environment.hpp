#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane {

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> env_var(const char* name);

// The value of an environment variable that must be set and valid UTF-8; throws
// EnvError with the environment facility's text otherwise.
struct EnvError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
std::string require_env_var(const char* name);

// The user's login name: USER, else LOGNAME. A value that is not valid UTF-8
// counts as unset (it could not be reported as text); empty is a value.
std::optional<std::string> login_name();

// A snapshot of this process's environment as NAME=VALUE strings.
std::vector<std::string> current_environment();

}  // namespace orvane
