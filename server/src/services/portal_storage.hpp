#pragma once
// The portal's storage as the services reach it: a server that serves devices
// only has none, and nothing there asks for it.
#include <stdexcept>

#include "server/src/store/admin_store.hpp"

namespace orvane::server {

inline AdminStore& portal_storage(AdminStore* admin) {
  if (!admin) throw std::logic_error("this server has no portal storage");
  return *admin;
}

}  // namespace orvane::server
