// The schema's description (which the copy between engines follows) against
// what each engine's migrations really made: a column a migration adds but the
// description lacks would be left behind by `migrate`.
#include "server/src/store/schema.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>

#include "common/testing/temp_dir.hpp"
#include "server/src/store/postgres/pg_connection.hpp"
#include "server/tests/test_engines.hpp"

namespace orvane::server {
namespace {

using Columns = std::map<std::string, std::set<std::string>>;

Columns sqlite_columns(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT m.name, c.name FROM sqlite_master m, pragma_table_info(m.name) c"
                     " WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%'",
                     -1, &q, nullptr);
  Columns out;
  while (sqlite3_step(q) == SQLITE_ROW)
    out[reinterpret_cast<const char*>(sqlite3_column_text(q, 0))].insert(
        reinterpret_cast<const char*>(sqlite3_column_text(q, 1)));
  sqlite3_finalize(q);
  sqlite3_close(db);
  return out;
}

Columns postgres_columns(const std::string& uri) {
  pg::Connection c({uri, std::nullopt});
  const auto r = c.run(
      "SELECT table_name, column_name FROM information_schema.columns"
      " WHERE table_schema = current_schema() AND table_name <> 'schema_migrations'");
  Columns out;
  for (int i = 0; i < r.rows(); ++i) out[r.text(i, 0)].insert(r.text(i, 1));
  return out;
}

class SchemaTest : public ::testing::TestWithParam<testing::Engine> {
 protected:
  orvane::testing::TempDir dir;
  DatabaseSpec spec = testing::database_for(GetParam(), dir);
};

TEST_P(SchemaTest, TheDescriptionIsWhatTheMigrationsMade) {
  open_store(spec, 1, false);
  const auto dialect =
      spec.engine == DatabaseSpec::Engine::sqlite ? Dialect::sqlite : Dialect::postgres;
  Columns described;
  for (const auto& table : schema_tables())
    for (const auto& column : table.columns)
      described[table.name].insert(column_name(dialect, column));
  const auto made = spec.engine == DatabaseSpec::Engine::sqlite ? sqlite_columns(spec.location)
                                                                : postgres_columns(spec.location);
  EXPECT_EQ(described, made);
}

INSTANTIATE_TEST_SUITE_P(Engines, SchemaTest, testing::kEngines, testing::engine_name);

}  // namespace
}  // namespace orvane::server
