#pragma once
// The updater's HTTP GET into memory (libcurl), with a size cap.
#include <cstddef>
#include <string>

namespace orvane::update {

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpRequest {
  std::string url;
  std::string accept;      // the Accept header
  std::string user_agent;  // the User-Agent header
  size_t max_body_bytes = 0;
};

// The schemes a redirect may lead to from `url`: http and https, but only
// https once the exchange started on https (libcurl's list form).
const char* redirect_protocols_for(const std::string& url);

// Sends GET (following up to 10 redirects, see redirect_protocols_for). Throws
// UpdateError when the exchange fails or the body exceeds max_body_bytes; any
// status is returned.
HttpResponse http_get(const HttpRequest& request);

// "404 Not Found": the status code and its standard reason phrase (the code
// alone when it has none).
std::string status_text(long status);

}  // namespace orvane::update
