#pragma once
// What went wrong, by kind. The services throw these; the HTTP side turns each
// kind into its status in one place (failure_response), the command line
// prints the message. A failure without a message is answered without a body
// (the device API's way). Anything else that escapes a request is a server fault
// (500, its cause in the access log).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace orvane::server {

enum class FailureKind {
  invalid,        // the request or document is malformed or breaks a rule
  unauthorized,   // no valid credentials
  forbidden,      // credentials, but not for this
  not_found,      // nothing of that name or id
  conflict,       // changed by someone else meanwhile
  too_large,      // over a size limit
  unprocessable,  // well-formed, but a value is refused
  too_many,       // over a rate or budget; try again later
};

struct Failure : std::runtime_error {
  Failure(FailureKind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}

  FailureKind kind;
  // Members the HTTP answer carries besides {"error": message}; an "error"
  // member here replaces the message there.
  nlohmann::json details = nlohmann::json::object();
  // For too_many: when to try again.
  std::optional<std::int64_t> retry_after_seconds;
};

template <FailureKind K>
struct FailureOf : Failure {
  explicit FailureOf(const std::string& message = {}) : Failure(K, message) {}
};

using Invalid = FailureOf<FailureKind::invalid>;
using Unauthorized = FailureOf<FailureKind::unauthorized>;
using Forbidden = FailureOf<FailureKind::forbidden>;
using NotFound = FailureOf<FailureKind::not_found>;
using Conflict = FailureOf<FailureKind::conflict>;
using TooLarge = FailureOf<FailureKind::too_large>;
using Unprocessable = FailureOf<FailureKind::unprocessable>;
using TooMany = FailureOf<FailureKind::too_many>;

}  // namespace orvane::server
