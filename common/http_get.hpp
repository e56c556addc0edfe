#pragma once
// The host's one HTTP client: a GET into memory (libcurl) with a size cap, over
// http and https only. The update facility and the allow-list check use it.
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane {

struct HttpGet {
  std::string url = {};
  std::vector<std::string> headers = {};  // "Name: value" lines
  std::string user_agent = {};            // none is sent when empty
  std::size_t max_body_bytes = 0;
  // Up to 10 redirects (see redirect_protocols_for). When off, a redirect is
  // answered as it came, so a header such as a token never travels elsewhere.
  bool follow_redirects = false;
  // The whole exchange; zero leaves only the connect and stall limits.
  std::chrono::milliseconds timeout{0};
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// The exchange failed. `too_large` sets a body beyond the cap apart from the
// other failures; what() names the URL and the transport's reason.
struct HttpError : std::runtime_error {
  HttpError(const std::string& what, bool too_large)
      : std::runtime_error(what), too_large(too_large) {}
  bool too_large;
};

// The schemes a redirect may lead to from `url`: http and https, but only
// https once the exchange started on https (libcurl's list form).
const char* redirect_protocols_for(const std::string& url);

// Sends GET and returns whatever status the server answered. Gives up when the
// work it runs for is cancelled (common/cancellation.hpp). Throws HttpError.
HttpResponse http_get(const HttpGet& request);

}  // namespace orvane
