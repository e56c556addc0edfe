#include "server/src/access_log.hpp"

#include <nlohmann/json.hpp>

#include "server/src/timestamp.hpp"

namespace orvane::server {

std::string AccessLog::loggable_path(std::string_view target) {
  auto path = target.substr(0, target.find('?'));
  path = path.substr(0, path.find('#'));
  if (path.starts_with("/d/")) return "/d/***";
  return std::string(path);
}

void AccessLog::record(std::string_view method, std::string_view target, unsigned status,
                       std::chrono::steady_clock::duration took, std::size_t bytes) {
  if (!out_) return;
  const nlohmann::json line = {
      {"time", utc_now()},
      {"method", method},
      {"path", loggable_path(target)},
      {"status", status},
      {"durationMs", std::chrono::duration_cast<std::chrono::microseconds>(took).count() / 1000.0},
      {"bytes", bytes},
      {"instance", instance_}};
  const auto text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

}  // namespace orvane::server
