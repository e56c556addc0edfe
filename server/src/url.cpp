/*
 * Splits a request target into its path and decoded query parameters. parse_target cuts at the
 * first '?', then walks the '&'-separated pairs and passes each key and value through
 * percent_decode. The path is kept as received, with its escapes, and Target::param later searches
 * the pairs in order.
 */
#include "server/src/url.hpp"

namespace orvane::server {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must be present: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65, 'A'.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string Target::param(std::string_view name) const {
  // The first of several equal names wins, and a missing name gives the same empty string as an
  // empty value.
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return {};
}

Target parse_target(std::string_view target) {
  Target t;
  const auto q = target.find('?');
  t.path = target.substr(0, q);
  if (q == std::string_view::npos) return t;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first '=' separates, so "a=b=c" has the value "b=c"; without one the whole pair is
    // the key.
    const auto eq = pair.find('=');
    auto key = percent_decode(pair.substr(0, eq), true);
    auto value = percent_decode(
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    // A pair with a malformed escape is dropped, and the others are kept.
    if (key && value) t.query.emplace_back(std::move(*key), std::move(*value));
  }
  return t;
}

}  // namespace orvane::server
