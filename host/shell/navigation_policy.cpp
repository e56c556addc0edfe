/*
 * Judges addresses by origin: origin_of reduces a URL to a lower-cased scheme, host and port, and
 * the other two functions work on that string alone. A URL without a host gives an empty origin,
 * which is neither the page's own nor a web address, so it is refused.
 */
#include "host/shell/navigation_policy.hpp"

#include <glib.h>

#include <memory>

namespace orvane::shell {
namespace {

struct UriFree {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

std::string lower(const char* text) {
  if (text == nullptr) return "";
  char* folded = g_ascii_strdown(text, -1);
  std::string out(folded);
  g_free(folded);
  return out;
}

}  // namespace

std::string origin_of(const std::string& url) {
  std::unique_ptr<GUri, UriFree> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return "";
  const char* host = g_uri_get_host(uri.get());
  if (host == nullptr || *host == '\0') return "";
  std::string origin = lower(g_uri_get_scheme(uri.get())) + "://" + lower(host);
  if (const int port = g_uri_get_port(uri.get()); port > 0) origin += ":" + std::to_string(port);
  return origin;
}

bool is_own_page(const std::string& own_origin, const std::string& uri) {
  // Without the check for an empty own origin, an address with no origin, such as about:blank,
  // would match it.
  return !own_origin.empty() && origin_of(uri) == own_origin;
}

NavigationVerdict judge_navigation(const std::string& own_origin, const std::string& target) {
  if (is_own_page(own_origin, target)) return NavigationVerdict::Allow;
  const std::string origin = origin_of(target);
  if (origin.rfind("http://", 0) == 0 || origin.rfind("https://", 0) == 0)
    return NavigationVerdict::OpenExternally;
  return NavigationVerdict::Refuse;
}

}  // namespace orvane::shell
