#pragma once
// Policy fetches: each device's latest one is kept in memory and written in
// batches, so a fleet's polling costs a database write per device per flush,
// not per fetch. Thread-safe.
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "server/src/store/store.hpp"

namespace orvane::server {

class Contacts {
 public:
  explicit Contacts(Store& store) : store_(store) {}

  // A fetch by an enrolled device; Invalid (without a message) for names that
  // do not fit.
  void note(const TokenGrant& grant, std::string user, std::string device,
            std::string claimed_tenant);
  // Writes the buffered fetches; the server calls it every second and at shutdown.
  void flush();

 private:
  Store& store_;
  std::mutex mutex_;
  std::map<std::tuple<TenantId, std::string, std::string>, Contact> pending_;
};

}  // namespace orvane::server
