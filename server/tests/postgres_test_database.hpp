#pragma once
// The test cluster that scripts/postgres-cluster starts (ORVANE_TEST_POSTGRES
// holds its superuser's URI) and a fresh database in it for each test.
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>

#include "server/src/store/postgres/pg_connection.hpp"
#include "server/src/tokens.hpp"

namespace orvane::server::testing {

inline std::string test_cluster_uri() {
  const char* uri = std::getenv("ORVANE_TEST_POSTGRES");
  if (!uri || !*uri)
    throw std::runtime_error(
        "no PostgreSQL for the tests: run them under scripts/postgres-cluster run ... "
        "(it sets ORVANE_TEST_POSTGRES), as scripts/test does");
  return uri;
}

// Creates an empty database and returns its URI.
inline std::string fresh_postgres_database() {
  const auto cluster = test_cluster_uri();
  const auto name = "t_" + generate_token().substr(0, 16);  // hex digits only
  pg::Connection admin({cluster, std::nullopt});
  admin.exec(("CREATE DATABASE " + name).c_str());
  return std::regex_replace(cluster, std::regex(R"(^(postgres(ql)?://[^/]*)/[^?]*)"), "$1/" + name);
}

}  // namespace orvane::server::testing
