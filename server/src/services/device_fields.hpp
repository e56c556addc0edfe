#pragma once
// The names a device sends (user, device, version, tenant claim, client id):
// short, valid UTF-8 and without NUL, so every engine stores them as they came.
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace orvane::server {

// Longer ones are refused (400).
inline constexpr std::size_t kMaxFieldBytes = 256;

bool fields_fit(std::initializer_list<std::string_view> fields);

}  // namespace orvane::server
