// Values the portal's handlers read from requests and write into answers.
#include "server/src/admin/routes.hpp"
#include "server/src/json_input.hpp"

namespace orvane::server::admin {

using nlohmann::json;

std::optional<std::int64_t> parse_id(std::string_view text) {
  // At most 18 digits keeps the value below 10^18, which fits in 64 bits, so the loop cannot
  // overflow. "0" and "007" are refused.
  if (text.empty() || text.size() > 18 || text[0] == '0') return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

json optional_text(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}

json stored_document(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  // Text that does not parse gives null, just as absent text does.
  return parse_json(*text).value_or(json(nullptr));
}

}  // namespace orvane::server::admin
