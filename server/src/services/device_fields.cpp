/*
 * Accepts a group of device names only when each is short enough, free of NUL and valid UTF-8; an
 * empty name passes.
 */
#include "server/src/services/device_fields.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

namespace orvane::server {
namespace {

bool field_ok(std::string_view field) {
  if (field.size() > kMaxFieldBytes || field.find('\0') != std::string_view::npos) return false;
  // dump() throws type_error on invalid UTF-8, which makes it the encoding check.
  try {
    (void)nlohmann::json(std::string(field)).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

}  // namespace

bool fields_fit(std::initializer_list<std::string_view> fields) {
  return std::all_of(fields.begin(), fields.end(), field_ok);
}

}  // namespace orvane::server
