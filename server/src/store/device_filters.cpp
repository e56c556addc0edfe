/*
 * Turns a search text and a patch filter into fragments for the device list's WHERE clause.
 */
#include "server/src/store/device_filters.hpp"

namespace orvane::server {

// The text 5%_a becomes %5\%\_a%; an empty text gives %%, which matches any value but NULL.
std::string contains_pattern(const std::string& text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

const char* patch_condition(PatchFilter filter) {
  switch (filter) {
    case PatchFilter::any:
      return "";
    case PatchFilter::up_to_date:
      return " AND patch_up_to_date = 1";
    case PatchFilter::pending:
      return " AND patch_up_to_date = 0";
    case PatchFilter::unknown:
      return " AND patch_up_to_date IS NULL";
  }
  return "";
}

}  // namespace orvane::server
