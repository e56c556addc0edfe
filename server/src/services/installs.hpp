#pragma once
// Install tokens: made and shown once, kept only as hashes, revoked by id or
// by the token itself, and the grant a valid one gives a device.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/src/store/store.hpp"

namespace orvane::server {

class Installs {
 public:
  // `changed` is called after every change the device API caches.
  Installs(Store& store, std::function<void()> changed)
      : store_(store), changed_(std::move(changed)) {}

  struct Created {
    std::int64_t id = 0;
    std::string token;  // the secret, shown once
    std::string created_at;
  };
  // `created_by`: the administrator who made it (none from the command line).
  Created create(TenantId tenant, const std::optional<std::string>& created_by);

  // The install's revocation time (the earlier one when it was revoked
  // already); NotFound when the tenant has no such install.
  std::string revoke(TenantId tenant, std::int64_t id);
  // NotFound unless an active token matches.
  void revoke_token(const std::string& token);
  void revoke_id(std::int64_t id);

  // Newest first, the portal's page of them.
  std::vector<InstallRow> list(TenantId tenant, int limit, std::optional<std::int64_t> before_id) {
    return store_.installs(tenant, limit, before_id);
  }
  // Oldest first, every one.
  std::vector<InstallRow> all(TenantId tenant);

  // What a valid token grants; nullopt for an unknown or revoked one.
  std::optional<TokenGrant> grant(const std::string& token);

 private:
  void changed() {
    if (changed_) changed_();
  }

  Store& store_;
  std::function<void()> changed_;
};

}  // namespace orvane::server
