#include "host/update/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <cctype>
#include <memory>
#include <mutex>

#include "host/common/cancellation.hpp"
#include "host/update/update_error.hpp"

namespace orvane::update {
namespace {

// A stalled transfer is given up after this long below one byte a second.
constexpr long kStallSeconds = 120;
constexpr long kConnectTimeoutSeconds = 30;

struct Sink {
  std::string body;
  size_t limit = 0;
  bool too_large = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->body.size() + n > sink->limit) {
    sink->too_large = true;
    return 0;  // makes curl abort the transfer
  }
  sink->body.append(data, n);
  return n;
}

// Aborts the transfer once the work it belongs to is cancelled (the page that
// asked went away, or the host is closing).
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return cancellation_requested() ? 1 : 0;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string too_large_text(size_t limit) {
  return "the update server's answer is larger than the limit of " + std::to_string(limit) +
         " bytes";
}

}  // namespace

const char* redirect_protocols_for(const std::string& url) {
  // curl compares schemes without regard to case.
  const bool secure =
      url.size() >= 8 && std::equal(url.begin(), url.begin() + 8, "https://", [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      });
  return secure ? "https" : "http,https";
}

std::string status_text(long status) {
  namespace http = boost::beast::http;
  const auto known = http::int_to_status(static_cast<unsigned>(status));
  if (known == http::status::unknown) return std::to_string(status);
  return std::to_string(status) + " " + std::string(http::obsolete_reason(known));
}

HttpResponse http_get(const HttpRequest& request) {
  global_init();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw UpdateError("cannot start an HTTP request");
  Sink sink;
  sink.limit = request.max_body_bytes;
  const std::string accept = "Accept: " + request.accept;
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
      curl_slist_append(nullptr, accept.c_str()), curl_slist_free_all);
  char error[CURL_ERROR_SIZE] = {};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Only web URLs, also after a redirect: never file:// or anything else.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols_for(request.url));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(c);
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    throw UpdateError(too_large_text(request.max_body_bytes));
  if (rc != CURLE_OK)
    throw UpdateError(std::string("the request to ") + request.url +
                      " failed: " + (error[0] != '\0' ? error : curl_easy_strerror(rc)));
  HttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  return response;
}

}  // namespace orvane::update
