/*
 * Assembles what the main window needs before it opens: label, title, content security policy and
 * entry address. The policy is built around the host and port of the configured server, and a URL
 * that doesn't parse stops the build of the context with an exception.
 */
#include <regex>
#include <stdexcept>

#include "host/shell/assets.hpp"
#include "host/shell/shell.hpp"
#include "orvane/build_settings.hpp"

namespace orvane::shell {
namespace {

// scheme://host[:port] of an http(s) URL; throws when it has none.
std::pair<std::string, std::string> origin_parts(const std::string& url) {
  // The host pattern admits no spaces or semicolons, which would otherwise split the policy text.
  static const std::regex kOrigin(
      R"(^(https?)://([A-Za-z0-9.\-]+|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?(/.*)?$)");
  std::smatch match;
  if (!std::regex_match(url, match, kOrigin))
    throw std::runtime_error("the built-in management server URL is not an http(s) URL: " + url);
  return {match[2].str(), match[3].str()};
}

}  // namespace

std::string content_security_policy_for(const std::string& server_url) {
  const auto [host, port] = origin_parts(server_url);
  return "default-src 'self'; "
         "connect-src 'self' http://localhost:8787 ws://localhost:8787 http://127.0.0.1:8787 "
         "ws://127.0.0.1:8787 https://" +
         host + port + " wss://" + host + port +
         " https://api.anthropic.com; "
         "style-src 'self' 'unsafe-inline'";
}

AppContext build_app_context() {
  AppContext context;
  context.window.label = "main";
  context.window.title = std::string(settings::kProductName) + " \xE2\x80\x94 Managed AI Host";
  context.content_security_policy = content_security_policy_for(std::string(settings::kServerUrl));
  if (!settings::kDevPageUrl.empty()) {
    context.entry_url = std::string(settings::kDevPageUrl);
  } else {
    // Only the presence of the page is checked, so an incomplete build fails here instead of
    // opening an empty window.
    if (!load_asset("/index.html"))
      throw std::runtime_error("the page's index.html is not in the build");
    context.entry_url = "orvane://localhost/index.html";
  }
  return context;
}

}  // namespace orvane::shell
