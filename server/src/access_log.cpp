/*
 * Turns finished requests and failed background tasks into JSON lines on one shared stream. Both
 * record methods build an object, stamp it with the time and the instance, and pass it to write,
 * which serialises it and appends it under the mutex. Without a stream they return before doing
 * any of that work.
 */
#include "server/src/access_log.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "server/src/timestamp.hpp"

namespace orvane::server {
namespace {

// The first line of a cause says why: PostgreSQL's detail lines after it may
// quote a row's values (a device's name), which the log never holds.
constexpr std::size_t kMaxErrorBytes = 500;

// With no newline, find gives npos, so the minimum is 500, which substr clamps for a shorter text.
// The cut may fall inside a UTF-8 character; the replace handler in write copes with that.
std::string_view first_line(std::string_view text) {
  return text.substr(0, std::min(text.find('\n'), kMaxErrorBytes));
}

}  // namespace

std::string AccessLog::loggable_path(std::string_view target) {
  auto path = target.substr(0, target.find('?'));
  path = path.substr(0, path.find('#'));
  if (path.starts_with("/d/")) return "/d/***";
  return std::string(path);
}

void AccessLog::record(std::string_view method, std::string_view target, unsigned status,
                       std::chrono::steady_clock::duration took, std::size_t bytes,
                       std::string_view error) {
  if (!out_) return;
  nlohmann::json line = {
      {"time", utc_now()},
      {"method", method},
      {"path", loggable_path(target)},
      {"status", status},
      {"durationMs", std::chrono::duration_cast<std::chrono::microseconds>(took).count() / 1000.0},
      {"bytes", bytes},
      {"instance", instance_}};
  if (!error.empty()) line["error"] = first_line(error);
  write(line);
}

void AccessLog::record_failure(std::string_view task, std::string_view error) {
  if (!out_) return;
  write(
      {{"time", utc_now()}, {"task", task}, {"error", first_line(error)}, {"instance", instance_}});
}

void AccessLog::write(const nlohmann::json& line) {
  // A strict dump would throw on invalid UTF-8, while replace writes U+FFFD. The text is built
  // before locking; the lock covers write and flush, so lines from several threads do not mix.
  const auto text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

}  // namespace orvane::server
