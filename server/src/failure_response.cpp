/*
 * Turns a Failure into the HTTP response for a request: its kind gives the status, its message and
 * details a JSON body, and its retry time a header.
 */
#include "server/src/failure_response.hpp"

#include "server/src/json_input.hpp"

namespace orvane::server {

// The switch has no default, so compilers can warn when a new kind lacks a case; a value outside
// the enum falls through to 500.
http::status status_of(FailureKind kind) {
  switch (kind) {
    case FailureKind::invalid:
      return http::status::bad_request;
    case FailureKind::unauthorized:
      return http::status::unauthorized;
    case FailureKind::forbidden:
      return http::status::forbidden;
    case FailureKind::not_found:
      return http::status::not_found;
    case FailureKind::conflict:
      return http::status::conflict;
    case FailureKind::too_large:
      return http::status::payload_too_large;
    case FailureKind::unprocessable:
      return http::status::unprocessable_entity;
    case FailureKind::too_many:
      return http::status::too_many_requests;
  }
  return http::status::internal_server_error;
}

Response failure_response(const Request& request, const Failure& failure) {
  const auto status = status_of(failure.kind);
  const std::string message = failure.what();
  Response res = empty_response(request, status);
  if (!message.empty()) {
    nlohmann::json body = {{"error", message}};
    // update() overwrites equal keys, so an "error" member in the details would replace the
    // message. Without a message the body stays empty and the details are not sent.
    body.update(failure.details);
    res = json_response(request, compact_json(body), status);
  }
  // Set last, because json_response above replaces the whole response and would drop the header.
  if (failure.retry_after_seconds)
    res.set(http::field::retry_after, std::to_string(*failure.retry_after_seconds));
  return res;
}

}  // namespace orvane::server
