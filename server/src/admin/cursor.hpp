#pragma once
// The paging of every admin list: `limit` (default 50, at most 200) and an
// opaque cursor naming the last row seen by its sort value and id, so that rows
// arriving while an administrator pages are neither repeated nor skipped.
#include <optional>
#include <string>
#include <string_view>

#include "server/src/admin/admin_store.hpp"
#include "server/src/url.hpp"

namespace orvane::server {

inline constexpr int kDefaultPageSize = 50;
inline constexpr int kMaxPageSize = 200;

std::string encode_cursor(const Keyset& keyset);
// nullopt for a cursor this server did not write.
std::optional<Keyset> decode_cursor(std::string_view text);

struct PageRequest {
  int limit = kDefaultPageSize;
  std::optional<Keyset> after;
};

// The query's limit and cursor; an error message for a bad one.
std::optional<PageRequest> page_request(const Target& target, std::string& error);

}  // namespace orvane::server
