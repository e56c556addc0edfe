#pragma once
// Where the main view may go. It shows only the host's own page: every
// navigation away from the page's origin is refused, web addresses are handed
// to the system's browser instead, and the bridge serves only our own page.
#include <string>

namespace orvane::shell {

enum class NavigationVerdict {
  Allow,           // within the page's own origin
  OpenExternally,  // an http(s) address: the system's browser opens it
  Refuse,          // anything else (file:, data:, javascript:, other schemes)
};

// "scheme://host[:port]" of an absolute URL, lower-cased scheme and host;
// empty when `url` has none (data:, about:, malformed).
std::string origin_of(const std::string& url);

// True when `uri` belongs to the page's own origin `own_origin`.
bool is_own_page(const std::string& own_origin, const std::string& uri);

NavigationVerdict judge_navigation(const std::string& own_origin, const std::string& target);

}  // namespace orvane::shell
