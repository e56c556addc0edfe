#pragma once
// The one place a failure's kind becomes an HTTP status.
#include "server/src/failures.hpp"
#include "server/src/http_util.hpp"

namespace orvane::server {

http::status status_of(FailureKind kind);

// {"error": message} and the failure's details with its status (no body when
// it has no message), and Retry-After when it says when to try again.
Response failure_response(const Request& request, const Failure& failure);

}  // namespace orvane::server
