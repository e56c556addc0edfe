#include "server/src/store/sqlite/sqlite_store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "common/testing/temp_dir.hpp"

namespace orvane::server {
namespace {

using orvane::testing::TempDir;

class SqliteStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = (dir / "data/server.db").string();
  SqliteStore store{path};
};

TEST_F(SqliteStoreTest, TokensAreStoredOnlyAsHashes) {
  const auto acme = store.add_tenant("acme", "t0");
  const auto token = generate_token();
  EXPECT_EQ(token.size(), 40u);
  EXPECT_NE(token, generate_token());
  store.add_install(acme, hash_token(token), "t1", std::nullopt);
  const auto bytes = orvane::testing::read_file(path) + orvane::testing::read_file(path + "-wal");
  EXPECT_EQ(bytes.find(token), std::string::npos);
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST_F(SqliteStoreTest, OnlyTheOwnerReadsTheDatabase) {
  store.add_tenant("acme", "t0");  // the write-ahead log and its index exist now
  EXPECT_EQ(mode_of((dir / "data").string()), 0700u);
  for (const auto* suffix : {"", "-wal", "-shm"})
    EXPECT_EQ(mode_of(path + suffix), 0600u) << suffix;
}

TEST(SqliteStoreFiles, AnExistingDatabaseReadableByOthersIsNarrowed) {
  TempDir dir;
  const auto path = (dir / "old.db").string();
  { SqliteStore first(path); }
  ::chmod(path.c_str(), 0644);
  SqliteStore again(path);
  EXPECT_EQ(mode_of(path), 0600u);
}

// A database written before report bodies lost their install token.
TEST(SqliteStoreMigration, OldReportBodiesLoseTheirTokenAndNameItById) {
  TempDir dir;
  const auto path = (dir / "old.db").string();
  const auto token = generate_token();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string hex_hash = [&] {
      std::string out;
      for (auto b : hash_token(token)) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", b);
        out += h;
      }
      return out;
    }();
    const std::string sql =
        "CREATE TABLE tenants (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, created_at TEXT "
        "NOT NULL, policy TEXT, provision TEXT);"
        "CREATE TABLE install_tokens (id INTEGER PRIMARY KEY, tenant_id INTEGER NOT NULL, "
        "token_hash BLOB NOT NULL UNIQUE, created_at TEXT NOT NULL, revoked_at TEXT);"
        "CREATE TABLE reports (id INTEGER PRIMARY KEY, tenant_id INTEGER NOT NULL, kind TEXT NOT "
        "NULL, client_id TEXT NOT NULL, received_at TEXT NOT NULL, user TEXT NOT NULL, device TEXT "
        "NOT NULL, body TEXT NOT NULL);"
        "INSERT INTO tenants VALUES (1, 'acme', 't0', NULL, NULL);"
        "INSERT INTO install_tokens VALUES (7, 1, x'" +
        hex_hash +
        "', 't0', NULL);"
        "INSERT INTO reports VALUES (1, 1, 'alerts', 'c', 't1', 'ann', 'mac', "
        "'{\"user\":\"ann\",\"installToken\":\"" +
        token +
        "\"}');"
        "INSERT INTO reports VALUES (2, 1, 'alerts', 'c', 't2', 'ann', 'mac', "
        "'{\"installToken\":\"not-a-known-token\",\"n\":[1,2]}');"
        "INSERT INTO reports VALUES (3, 1, 'alerts', 'c', 't3', 'ann', 'mac', '{\"n\":3}');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  SqliteStore store(path);
  const auto reports = store.reports(std::nullopt, 10);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(reports[2].body), nlohmann::json({{"user", "ann"}}));
  EXPECT_EQ(reports[2].token_id, 7);
  EXPECT_EQ(nlohmann::json::parse(reports[1].body), nlohmann::json({{"n", {1, 2}}}));
  EXPECT_EQ(reports[1].token_id, std::nullopt);
  EXPECT_EQ(reports[0].body, R"({"n":3})");
  // Reopening leaves the migrated database as it is.
  SqliteStore again(path);
  EXPECT_EQ(again.reports(std::nullopt, 10).at(2).token_id, 7);
}

}  // namespace
}  // namespace orvane::server
