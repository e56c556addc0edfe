// Releases, for both engines.
#include "server/src/store/sql_store.hpp"

namespace orvane::server {

// A version registered again takes the new time as well as the new manifest, so it moves within
// the order that releases() gives.
void SqlStore::add_release(const std::string& version, const std::string& manifest,
                           const std::string& now) {
  auto c = connect(Caller::device_api);
  c->run(
      "INSERT INTO releases (version, manifest, added_at) VALUES ({}, {}, {})"
      " ON CONFLICT (version) DO UPDATE SET manifest = excluded.manifest,"
      " added_at = excluded.added_at",
      {version, manifest, now});
}

std::vector<ReleaseRow> SqlStore::releases() {
  auto c = connect(Caller::device_api);
  // Rows with the same time are ordered by version as text, where "1.10.0" comes before "1.9.0".
  return c->rows<ReleaseRow>(
      "SELECT version, manifest, added_at FROM releases ORDER BY added_at, version", {},
      [](const SqlRow& r) {
        return ReleaseRow{r.text(0), r.text(1), r.text(2)};
      });
}

}  // namespace orvane::server
