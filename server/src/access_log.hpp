#pragma once
// One JSON line per request: time, method, path, status, duration, bytes sent
// and the instance that served it, and for a server error its cause; and one
// for each failure of a background task (the contacts' flush, retention). Never the query string
// (devices send their names there), never a body, and never an install token: the one path that
// carries a token (/d/<token>) is logged as /d/***.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvane::server {

class AccessLog {
 public:
  // Writes to `out` (not owned), or nowhere when it is null.
  AccessLog(std::FILE* out, std::string instance) : out_(out), instance_(std::move(instance)) {}

  // `error`: why the request failed (a server error's cause), logged when not empty.
  void record(std::string_view method, std::string_view target, unsigned status,
              std::chrono::steady_clock::duration took, std::size_t bytes,
              std::string_view error = {});

  // `task` failed (and goes on at its next turn) because of `error`.
  void record_failure(std::string_view task, std::string_view error);

  // The logged form of a request target.
  static std::string loggable_path(std::string_view target);

 private:
  void write(const nlohmann::json& line);

  std::FILE* out_;
  const std::string instance_;
  std::mutex mutex_;
};

}  // namespace orvane::server
