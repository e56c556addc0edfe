/*
 * Forwards the updater's GETs to the host's HTTP client and rethrows its HttpError as UpdateError;
 * status codes are turned into text separately.
 */
#include "host/update/http_client.hpp"

#include <boost/beast/http/status.hpp>

#include "host/update/update_error.hpp"

namespace orvane::update {

std::string status_text(long status) {
  namespace http = boost::beast::http;
  const auto known = http::int_to_status(static_cast<unsigned>(status));
  // Beast maps a code it does not list to unknown, which has no real reason phrase, so 299 becomes
  // just "299".
  if (known == http::status::unknown) return std::to_string(status);
  return std::to_string(status) + " " + std::string(http::obsolete_reason(known));
}

HttpResponse http_get(const HttpRequest& request) {
  try {
    return orvane::http_get({.url = request.url,
                             .headers = {"Accept: " + request.accept},
                             .user_agent = request.user_agent,
                             .max_body_bytes = request.max_body_bytes,
                             .follow_redirects = true});
  } catch (const HttpError& e) {
    // Only an oversized body gets its own text, naming the limit; other failures keep the client's
    // message.
    if (!e.too_large) throw UpdateError(e.what());
    throw UpdateError("the update server's answer is larger than the limit of " +
                      std::to_string(request.max_body_bytes) + " bytes");
  }
}

}  // namespace orvane::update
