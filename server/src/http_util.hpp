#pragma once
// Building answers: the headers every answer carries, JSON bodies and errors.
#include <boost/beast/http.hpp>
#include <string>
#include <string_view>

#include "server/src/url.hpp"

namespace orvane::server {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response make_response(const Request& request, http::status status);
Response json_response(const Request& request, std::string body,
                       http::status status = http::status::ok);
Response empty_response(const Request& request, http::status status);
// {"error": message}
Response error_response(const Request& request, http::status status, std::string_view message);

std::string header_value(const Request& request, std::string_view name);
std::string_view path_of(const Request& request);
// The request target's path and decoded query.
Target target_of(const Request& request);

}  // namespace orvane::server
