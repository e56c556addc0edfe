#include "server/src/services/contacts.hpp"

#include "server/src/failures.hpp"
#include "server/src/services/device_fields.hpp"
#include "server/src/timestamp.hpp"

namespace orvane::server {
namespace {

// Past this many devices waiting, the fetch that adds one writes them all.
constexpr std::size_t kMaxBufferedContacts = 10000;

}  // namespace

void Contacts::note(const TokenGrant& grant, std::string user, std::string device,
                    std::string claimed_tenant) {
  if (!fields_fit({user, device, claimed_tenant})) throw Invalid();
  Contact contact{grant.tenant, std::move(user), std::move(device), std::move(claimed_tenant),
                  utc_now(),    grant.token_id};
  bool flush_now = false;
  {
    std::lock_guard lock(mutex_);
    auto key = std::make_tuple(contact.tenant, contact.user, contact.device);
    pending_.insert_or_assign(std::move(key), std::move(contact));
    flush_now = pending_.size() >= kMaxBufferedContacts;
  }
  if (flush_now) flush();
}

void Contacts::flush() {
  std::map<std::tuple<TenantId, std::string, std::string>, Contact> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(pending_);
  }
  if (pending.empty()) return;  // an idle server does not touch the database every second
  std::vector<Contact> rows;
  rows.reserve(pending.size());
  for (auto& [key, contact] : pending) rows.push_back(std::move(contact));
  store_.record_contacts(rows);
}

}  // namespace orvane::server
