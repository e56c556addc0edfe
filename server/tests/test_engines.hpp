#pragma once
// Tests that every storage backend must pass alike are parameterised over the
// engines: SQLite in a temporary directory, PostgreSQL in a fresh database of
// the test cluster.
#include <gtest/gtest.h>

#include <string>

#include "common/testing/temp_dir.hpp"
#include "server/src/store/open_store.hpp"
#include "server/tests/postgres_test_database.hpp"

namespace orvane::server::testing {

enum class Engine { sqlite, postgres };

inline DatabaseSpec database_for(Engine engine, const orvane::testing::TempDir& dir) {
  return engine == Engine::sqlite ? parse_database("sqlite:" + (dir / "data/server.db").string())
                                  : parse_database(fresh_postgres_database());
}

inline const auto kEngines = ::testing::Values(Engine::sqlite, Engine::postgres);

inline std::string engine_name(const ::testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::sqlite ? "sqlite" : "postgres";
}

}  // namespace orvane::server::testing
