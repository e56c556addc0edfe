#include "server/src/services/installs.hpp"

#include "server/src/failures.hpp"
#include "server/src/services/portal_storage.hpp"
#include "server/src/timestamp.hpp"
#include "server/src/tokens.hpp"

namespace orvane::server {

Installs::Created Installs::create(TenantId tenant, const std::optional<std::string>& created_by) {
  Created created{0, generate_token(), utc_now()};
  const auto hash = hash_token(created.token);
  created.id =
      created_by ? portal_storage(admin_).add_install(tenant, hash, created.created_at, *created_by)
                 : store_.add_token(tenant, hash, created.created_at);
  changed();
  return created;
}

std::string Installs::revoke(TenantId tenant, std::int64_t id) {
  const auto revoked = portal_storage(admin_).revoke_install(tenant, id, utc_now());
  if (!revoked) throw NotFound("no such install");
  changed();
  return *revoked;
}

void Installs::revoke_token(const std::string& token) {
  if (!store_.revoke_token(hash_token(token), utc_now()))
    throw NotFound("no active install token matches");
  changed();
}

void Installs::revoke_id(std::int64_t id) {
  if (!store_.revoke_token_id(id, utc_now()))
    throw NotFound("no active install token has id " + std::to_string(id));
  changed();
}

std::vector<InstallRow> Installs::list(TenantId tenant, int limit,
                                       std::optional<std::int64_t> before_id) {
  return portal_storage(admin_).installs(tenant, limit, before_id);
}

std::optional<TokenGrant> Installs::grant(const std::string& token) {
  return store_.grant(hash_token(token));
}

}  // namespace orvane::server
