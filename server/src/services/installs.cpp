/*
 * Makes, revokes and looks up install tokens, giving the store only their hashes. Each successful
 * change calls changed() after the store has written it, so a cache that is refilled then reads
 * the new state; a failed revocation throws before that call.
 */
#include "server/src/services/installs.hpp"

#include <algorithm>
#include <limits>

#include "server/src/failures.hpp"
#include "server/src/timestamp.hpp"
#include "server/src/tokens.hpp"

namespace orvane::server {

Installs::Created Installs::create(TenantId tenant, const std::optional<std::string>& created_by) {
  // The id is 0 only until the store assigns one. The plain token leaves in this result alone.
  Created created{0, generate_token(), utc_now()};
  created.id =
      store_.add_install(tenant, hash_token(created.token), created.created_at, created_by);
  changed();
  return created;
}

std::string Installs::revoke(TenantId tenant, std::int64_t id) {
  const auto revoked = store_.revoke_install(tenant, id, utc_now());
  if (!revoked) throw NotFound("no such install");
  changed();
  return revoked->revoked_at;
}

void Installs::revoke_token(const std::string& token) {
  if (!store_.revoke_install(hash_token(token), utc_now()))
    throw NotFound("no active install token matches");
  changed();
}

void Installs::revoke_id(std::int64_t id) {
  // No tenant is given, so the id alone selects the install. One that was revoked before counts as
  // not found here, whereas revoke() returns its time.
  const auto revoked = store_.revoke_install(std::nullopt, id, utc_now());
  if (!revoked || revoked->already)
    throw NotFound("no active install token has id " + std::to_string(id));
  changed();
}

std::vector<InstallRow> Installs::all(TenantId tenant) {
  // The largest int lifts the page limit; the rows come newest first, hence the reversal.
  auto rows = store_.installs(tenant, std::numeric_limits<int>::max(), std::nullopt);
  std::reverse(rows.begin(), rows.end());
  return rows;
}

std::optional<TokenGrant> Installs::grant(const std::string& token) {
  return store_.grant(hash_token(token));
}

}  // namespace orvane::server
