/*
 * Checks health by running a constant query on the device API's connection.
 */
#include "server/src/store/sql_store.hpp"

namespace orvane::server {

void SqlStore::check_health() {
  auto c = connect(Caller::device_api);
  c->run("SELECT 1", {});
}

}  // namespace orvane::server
