// Install tokens, for both engines.
#include "server/src/store/sql_store.hpp"

namespace orvane::server {

// Stores only the hash with its creation time and creator. RETURNING hands back the new row's id
// from the insert itself, so no second query has to find it; 0 stands for no row returned.
std::int64_t SqlStore::add_install(TenantId tenant, const TokenHash& hash, const std::string& now,
                                   const std::optional<std::string>& created_by) {
  auto c = connect(Caller::device_api);
  return c
      ->row<std::int64_t>(
          "INSERT INTO install_tokens (tenant_id, token_hash, created_at, created_by)"
          " VALUES ({}, {}, {}, {}) RETURNING id",
          {tenant, hash, now, nullable(created_by)}, [](const SqlRow& r) { return r.integer(0); })
      .value_or(0);
}

// The revoked_at IS NULL condition keeps the first revocation time: a second call with the same
// hash updates no row and returns false, just as an unknown hash does.
bool SqlStore::revoke_install(const TokenHash& hash, const std::string& now) {
  auto c = connect(Caller::device_api);
  return c->run(
             "UPDATE install_tokens SET revoked_at = {} WHERE token_hash = {}"
             " AND revoked_at IS NULL",
             {now, hash}) > 0;
}

std::optional<Revocation> SqlStore::revoke_install(std::optional<TenantId> tenant, std::int64_t id,
                                                   const std::string& now) {
  auto c = connect(Caller::device_api);
  SqlTransaction tx(*c);
  // The outer optional says whether a row matched, the inner one whether it already has a
  // revocation time. The tenant is bound twice because the condition has two placeholders; a null
  // one matches installs of any tenant. The row lock keeps this check and the UPDATE below
  // together, so that two callers cannot both report the first revocation.
  const auto found = c->row<std::optional<std::string>>(
      std::string("SELECT revoked_at FROM install_tokens WHERE id = {}"
                  " AND ({bigint} IS NULL OR tenant_id = {})") +
          row_lock(c->dialect()),
      {id, nullable(tenant), nullable(tenant)}, [](const SqlRow& r) { return r.optional_text(0); });
  if (!found) return std::nullopt;
  // An earlier revocation keeps its time and is reported with `already` set. Nothing has been
  // written by then, so leaving without a commit loses nothing.
  if (*found) return Revocation{**found, true};
  c->run("UPDATE install_tokens SET revoked_at = {} WHERE id = {}", {now, id});
  tx.commit();
  return Revocation{now, false};
}

std::optional<TokenGrant> SqlStore::grant(const TokenHash& hash) {
  auto c = connect(Caller::device_api);
  std::optional<TokenGrant> out;
  c->run(
      "SELECT k.token_hash, t.id, t.name, t.policy, t.provision, k.id FROM install_tokens k"
      " JOIN tenants t ON t.id = k.tenant_id WHERE k.token_hash = {} AND k.revoked_at IS NULL",
      {hash}, [&](const SqlRow& r) {
        // The index found the row; confirm the secret-derived value without a
        // timing signal of its own.
        if (!out && hashes_equal(r.hash(0), hash))
          out = TokenGrant{r.integer(1), r.text(2), r.optional_text(3), r.optional_text(4),
                           r.integer(5)};
      });
  return out;
}

// Pages by id instead of by offset, so tokens added meanwhile do not shift later pages. With ids
// 9, 8 and 7 and a limit of 2, the first call gives 9 and 8, and passing 8 as `before_id` then
// gives 7.
std::vector<InstallRow> SqlStore::installs(TenantId tenant, int limit,
                                           std::optional<std::int64_t> before_id) {
  auto c = connect(Caller::device_api);
  return c->rows<InstallRow>(
      "SELECT id, created_at, last_used_at, revoked_at, created_by FROM install_tokens"
      " WHERE tenant_id = {} AND ({bigint} IS NULL OR id < {}) ORDER BY id DESC LIMIT {}",
      {tenant, nullable(before_id), nullable(before_id), std::int64_t{limit}}, [](const SqlRow& r) {
        return InstallRow{r.integer(0), r.text(1), r.optional_text(2), r.optional_text(3),
                          r.optional_text(4)};
      });
}

}  // namespace orvane::server
