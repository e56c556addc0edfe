#pragma once
// The updater's GETs, through the host's HTTP client, with the update
// facility's error texts.
#include <cstddef>
#include <string>

#include "common/http_get.hpp"

namespace orvane::update {

struct HttpRequest {
  std::string url;
  std::string accept;      // the Accept header
  std::string user_agent;  // the User-Agent header
  size_t max_body_bytes = 0;
};

// Sends GET, following up to 10 redirects. Throws UpdateError when the exchange
// fails or the body exceeds max_body_bytes; any status is returned.
HttpResponse http_get(const HttpRequest& request);

// "404 Not Found": the status code and its standard reason phrase (the code
// alone when it has none).
std::string status_text(long status);

}  // namespace orvane::update
