#pragma once
// What every part of the storage speaks: a tenant's id, and the failure of a
// database that does not answer or refuses a write.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

namespace orvane::server {

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using TenantId = std::int64_t;

// A value a list is sorted by, as stored: text or a whole number.
using SortValue = std::variant<std::string, std::int64_t>;

// Where a keyset-paged list goes on: after the row with this sort value and id.
struct Keyset {
  SortValue value;
  std::int64_t id = 0;
};

}  // namespace orvane::server
