/*
 * Builds the server's answers and picks values out of requests. error_response goes through
 * json_response, which like empty_response starts from make_response, so version, keep-alive and
 * common headers are set in one place.
 */
#include "server/src/http_util.hpp"

#include <nlohmann/json.hpp>

namespace orvane::server {

Response make_response(const Request& request, http::status status) {
  Response res{status, request.version()};
  res.set(http::field::server, "orvane-server");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(request.keep_alive());
  return res;
}

Response json_response(const Request& request, std::string body, http::status status) {
  auto res = make_response(request, status);
  res.set(http::field::content_type, "application/json");
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Response empty_response(const Request& request, http::status status) {
  auto res = make_response(request, status);
  res.prepare_payload();
  // prepare_payload has just written Content-Length: 0, a header HTTP forbids on a 204.
  if (status == http::status::no_content) res.erase(http::field::content_length);
  return res;
}

Response error_response(const Request& request, http::status status, std::string_view message) {
  nlohmann::json body = {{"error", message}};
  // The default error handler would throw on invalid UTF-8 in the message.
  return json_response(request, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       status);
}

std::string header_value(const Request& request, std::string_view name) {
  auto it = request.find(boost::beast::string_view(name.data(), name.size()));
  return it == request.end() ? std::string() : std::string(it->value());
}

// The view points into the request, which must outlive it; "/a?b=1" gives "/a", and without a '?'
// npos keeps the whole target.
std::string_view path_of(const Request& request) {
  const auto target = std::string_view(request.target().data(), request.target().size());
  return target.substr(0, target.find('?'));
}

Target target_of(const Request& request) {
  return parse_target(std::string_view(request.target().data(), request.target().size()));
}

}  // namespace orvane::server
