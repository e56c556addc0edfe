#include "host/config/config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/environment.hpp"
#include "common/json_input.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace orvane::config {
namespace {

using nlohmann::json;

std::string config_dir(const std::string& home) {
  return home + "/.orvane";
}
std::string config_path(const std::string& home) {
  return config_dir(home) + "/config.json";
}

// Creates the directory and any missing parents, each for the owner only.
// Returns 0 or the errno of the first failure.
int create_private_dirs(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return 0;
}

// Writes the whole file through a temporary file in the same directory and a
// rename, so a crash never leaves a half-written file. The temporary file is
// created 0600, so the credentials are never readable by others.
int write_private_file(const std::string& dir, const std::string& path, const std::string& text) {
  std::string temp = dir + "/.config.json.XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (error == 0 && ::fchmod(fd, 0600) != 0) error = errno;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temp.c_str());
  return error;
}

// Far beyond any real configuration; a larger file reads as damaged.
constexpr size_t kMaxConfigBytes = 4 * 1024 * 1024;

json read_config_at(const std::string& home) {
  // Only a regular file, opened without blocking: a FIFO or a device in its
  // place reads as no file instead of holding every reader.
  const auto text = read_regular_file(config_path(home), kMaxConfigBytes);
  if (!text) return json::object();
  return parse_config_text(*text);
}

json object_or_empty(json value) {
  return value.is_object() ? std::move(value) : json::object();
}

void write_config(const std::string& home, const json& object) {
  const std::string dir = config_dir(home);
  if (int error = create_private_dirs(dir)) throw ConfigError(os_error_text(error));
  if (int error = write_private_file(dir, config_path(home), serialize_config(object)))
    throw ConfigError(os_error_text(error));
}

std::string home_for_write() {
  try {
    return require_env_var("HOME");
  } catch (const EnvError& e) {
    throw ConfigError(e.what());
  }
}

}  // namespace

json parse_config_text(std::string_view text) {
  if (!is_valid_utf8(text)) return json::object();
  json value = parse_strict_json(text);
  if (value.is_discarded()) return json::object();
  return value;
}

json read_config() {
  auto home = env_var("HOME");
  if (!home || !is_valid_utf8(*home)) return json::object();
  return read_config_at(*home);
}

void save_provision(const json& config) {
  const std::string home = home_for_write();
  if (int error = create_private_dirs(config_dir(home))) throw ConfigError(os_error_text(error));
  json current = object_or_empty(read_config_at(home));
  if (config.is_object()) {
    for (const auto& [key, value] : config.items()) current[key] = value;
  }
  write_config(home, current);
}

void set_agent_auth(const std::string& method, const std::string& token) {
  const std::string home = home_for_write();
  if (int error = create_private_dirs(config_dir(home))) throw ConfigError(os_error_text(error));
  json current = object_or_empty(read_config_at(home));
  current["authMethod"] = method;
  current["agentToken"] = token;
  write_config(home, current);
}

void set_agent_token(const std::string& member, const std::string& token) {
  const std::string home = home_for_write();
  if (int error = create_private_dirs(config_dir(home))) throw ConfigError(os_error_text(error));
  json current = object_or_empty(read_config_at(home));
  if (token.empty())
    current.erase(member);
  else
    current[member] = token;
  write_config(home, current);
}

void mark_session() {
  auto home = env_var("HOME");
  if (!home || !is_valid_utf8(*home)) return;
  json current = object_or_empty(read_config_at(*home));
  current["hadSession"] = true;
  try {
    write_config(*home, current);
  } catch (const ConfigError&) {
    // Marking the session is best effort: the agent has started either way.
  }
}

std::string serialize_config(const json& object) {
  // nlohmann's default object type keeps members in ascending byte order.
  return object.dump(2, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

}  // namespace orvane::config
