#pragma once
// The paging of every admin list: `limit` (default 50, at most 200) and an
// opaque cursor naming the last row seen by its sort value and id, so that rows
// arriving while an administrator pages are neither repeated nor skipped.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/src/failures.hpp"
#include "server/src/store/store_basics.hpp"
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

// The query's limit and cursor; Invalid for a bad one.
PageRequest page_request(const Target& target);

// One page as {items, next} from rows read with one more than `limit`: the
// first `limit` rows as items, and when the extra row came, the cursor after
// the last item (`key_of` gives a row's Keyset), else null.
template <class Row, class KeyOf, class ItemOf>
nlohmann::json page_of(const std::vector<Row>& rows, int limit, KeyOf key_of, ItemOf item_of) {
  const std::size_t shown = std::min(rows.size(), static_cast<std::size_t>(std::max(limit, 0)));
  nlohmann::json items = nlohmann::json::array();
  for (std::size_t i = 0; i < shown; ++i) items.push_back(item_of(rows[i]));
  nlohmann::json next = nullptr;
  if (rows.size() > shown && shown > 0) next = encode_cursor(key_of(rows[shown - 1]));
  return {{"items", std::move(items)}, {"next", std::move(next)}};
}

}  // namespace orvane::server
