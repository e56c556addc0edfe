#pragma once
// Install tokens (the install_tokens table), kept by hash only.
#include <optional>
#include <string>
#include <vector>

#include "server/src/store/store_basics.hpp"
#include "server/src/tokens.hpp"

namespace orvane::server {

// What a valid (known, not revoked) install token grants.
struct TokenGrant {
  TenantId tenant = 0;
  std::string tenant_name;
  std::optional<std::string> policy;     // the tenant's policy document
  std::optional<std::string> provision;  // host settings provisioned for the tenant
  std::int64_t token_id = 0;             // the token's row, never its secret
};

// An install token as its lists show it (never its secret).
struct InstallRow {
  std::int64_t id = 0;
  std::string created_at;
  std::optional<std::string> last_used_at, revoked_at, created_by;
};

// An install revoked by id: when, and whether it was revoked before this call.
struct Revocation {
  std::string revoked_at;
  bool already = false;
};

class InstallStore {
 public:
  virtual ~InstallStore() = default;

  // `created_by`: the administrator who made it in the portal.
  virtual std::int64_t add_install(TenantId tenant, const TokenHash& hash, const std::string& now,
                                   const std::optional<std::string>& created_by) = 0;
  // Marks an active token revoked; false when no active token has this hash.
  virtual bool revoke_install(const TokenHash& hash, const std::string& now) = 0;
  // The same by the id the lists show, of `tenant` only when given; nullopt
  // when there is no such install.
  virtual std::optional<Revocation> revoke_install(std::optional<TenantId> tenant, std::int64_t id,
                                                   const std::string& now) = 0;
  virtual std::optional<TokenGrant> grant(const TokenHash& hash) = 0;
  // Newest first: at most `limit`, with ids below `before_id` when given.
  virtual std::vector<InstallRow> installs(TenantId tenant, int limit,
                                           std::optional<std::int64_t> before_id) = 0;
};

}  // namespace orvane::server
