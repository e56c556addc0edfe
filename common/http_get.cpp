#include "common/http_get.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "common/cancellation.hpp"

namespace orvane {
namespace {

// A stalled transfer is given up after this long below one byte a second.
constexpr long kStallSeconds = 120;
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 10;

struct Sink {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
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

}  // namespace

const char* redirect_protocols_for(const std::string& url) {
  // curl compares schemes without regard to case.
  const bool secure =
      url.size() >= 8 && std::equal(url.begin(), url.begin() + 8, "https://", [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      });
  return secure ? "https" : "http,https";
}

HttpResponse http_get(const HttpGet& request) {
  global_init();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw HttpError("cannot start an HTTP request", false);
  Sink sink;
  sink.limit = request.max_body_bytes;
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
  for (const auto& line : request.headers) {
    // Appending returns the list's head, which is new only for an empty list.
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (head == nullptr) throw HttpError("cannot start an HTTP request", false);
    if (!headers) headers.reset(head);
  }
  char error[CURL_ERROR_SIZE] = {};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (!request.user_agent.empty())
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  // Only web URLs, also after a redirect: never file:// or anything else.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  if (request.follow_redirects) {
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols_for(request.url));
  }
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  if (request.timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Never verbose: request headers may carry a token.
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(c);
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    throw HttpError("the answer from " + request.url + " is larger than the limit of " +
                        std::to_string(request.max_body_bytes) + " bytes",
                    true);
  if (rc != CURLE_OK)
    throw HttpError(std::string("the request to ") + request.url +
                        " failed: " + (error[0] != '\0' ? error : curl_easy_strerror(rc)),
                    false);
  HttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  return response;
}

}  // namespace orvane
