// What is particular to PostgreSQL and moving to it: the --database value,
// masked passwords, concurrent migrations, and the copy from SQLite.
#include <gtest/gtest.h>

#include <thread>

#include "common/testing/temp_dir.hpp"
#include "server/src/store/copy_database.hpp"
#include "server/src/store/open_store.hpp"
#include "server/src/store/postgres/postgres_store.hpp"
#include "server/src/store/sqlite/sqlite_store.hpp"
#include "server/tests/postgres_test_database.hpp"
#include "server/tests/ready_report.hpp"

namespace orvane::server {
namespace {

using orvane::testing::TempDir;

TEST(DatabaseSpec, ValuesAndRefusals) {
  struct Case {
    const char* name;
    std::string value;
    DatabaseSpec::Engine engine;
    std::string location;
  };
  const Case cases[] = {
      {"sqlite prefix", "sqlite:/var/lib/o.db", DatabaseSpec::Engine::sqlite, "/var/lib/o.db"},
      {"plain path", "/var/lib/o.db", DatabaseSpec::Engine::sqlite, "/var/lib/o.db"},
      {"postgresql uri", "postgresql://orvane@db.example/orvane", DatabaseSpec::Engine::postgres,
       "postgresql://orvane@db.example/orvane"},
      {"postgres uri", "postgres:///orvane?host=/run/pg", DatabaseSpec::Engine::postgres,
       "postgres:///orvane?host=/run/pg"},
  };
  for (const auto& c : cases) {
    const auto spec = parse_database(c.value);
    EXPECT_EQ(spec.engine, c.engine) << c.name;
    EXPECT_EQ(spec.location, c.location) << c.name;
  }
  for (const std::string with_password : {"postgresql://orvane:hunter2@db/orvane",
                                          "postgresql://db/orvane?user=o&password=hunter2"}) {
    try {
      parse_database(with_password);
      ADD_FAILURE() << "accepted " << with_password;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("PGPASSWORD"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(parse_database("sqlite:"), std::runtime_error);
}

TEST(DatabaseSpec, ThePasswordFileGivesTheFirstLineOnly) {
  TempDir dir;
  const auto file = dir.write("pw", "s3cret\nignored\n").string();
  const auto spec = parse_database("postgresql://orvane@db/orvane", file);
  EXPECT_EQ(spec.password, "s3cret");
  EXPECT_EQ(spec.display(), "postgresql://orvane@db/orvane");
  EXPECT_THROW(parse_database("postgresql://db/o", dir.write("empty", "").string()),
               std::runtime_error);
  EXPECT_THROW(
      parse_database("postgresql://db/o", dir.write("big", std::string(2000, 'x')).string()),
      std::runtime_error);
  EXPECT_THROW(parse_database("postgresql://db/o", (dir / "missing").string()), std::runtime_error);
  EXPECT_THROW(parse_database("sqlite:/x.db", file), std::runtime_error);
}

TEST(DatabaseSpec, PasswordsAreMaskedInMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {"postgresql://u:pw@h/d", "postgresql://u:***@h/d"},
      {"postgresql://h/d?user=u&password=pw&sslmode=require",
       "postgresql://h/d?user=u&password=***&sslmode=require"},
      {"postgresql://u@h/d", "postgresql://u@h/d"},
  };
  for (const auto& [uri, masked] : cases) EXPECT_EQ(pg::mask_uri(uri), masked);
}

TEST(PostgresStore, AnUnreachableDatabaseIsAClearError) {
  TempDir dir;
  try {
    PostgresStore store({"postgresql:///nothing?host=" + dir.str(), std::string("pw")}, 1, false);
    ADD_FAILURE() << "connected";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot connect"), std::string::npos) << e.what();
  }
}

TEST(PostgresStore, InstancesStartingTogetherApplyEachMigrationOnce) {
  const auto uri = testing::fresh_postgres_database();
  std::vector<std::thread> starts;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i)
    starts.emplace_back([&] {
      try {
        PostgresStore store({uri, std::nullopt}, 1, false);
      } catch (const StoreError&) {
        ++failures;
      }
    });
  for (auto& t : starts) t.join();
  EXPECT_EQ(failures, 0);
  pg::Connection c({uri, std::nullopt});
  EXPECT_EQ(c.run("SELECT count(*) FROM schema_migrations").integer(0, 0),
            c.run("SELECT max(version) FROM schema_migrations").integer(0, 0));
}

TEST(CopyToPostgres, EverythingArrivesWithItsIdsAndCounts) {
  TempDir dir;
  const auto path = (dir / "server.db").string();
  const auto token = generate_token();
  const auto revoked = generate_token();
  {
    SqliteStore source(path);
    const auto acme = source.add_tenant("acme", "t0");
    source.add_tenant("beta", "t0");
    source.set_policy(acme, R"({"policyName":"A"})");
    source.set_policy(std::nullopt, R"({"policyName":"Default"})");
    source.set_provision(acme, R"({"allowedTools":["claude"]})");
    const auto kept = source.add_install(acme, hash_token(token), "t1", std::nullopt);
    source.add_install(acme, hash_token(revoked), "t1", std::nullopt);
    source.revoke_install(hash_token(revoked), "t2");
    source.record_contacts({{acme, "ann", "mac", "acme", "t3"}});
    for (int i = 0; i < 2500; ++i)  // more than one statement's worth
      source.add_report(testing::ready({acme, "alerts", "c", "t4", "ann", "mac", "",
                                        "{\"n\":" + std::to_string(i) + "}", kept}));
    source.add_release("1.0.0", R"({"version":"1.0.0"})", "t5");
  }
  const auto uri = testing::fresh_postgres_database();
  const auto copied = copy_sqlite_to_postgres(path, {uri, std::nullopt});
  std::map<std::string, std::int64_t> counts;
  for (const auto& t : copied) counts[t.table] = t.rows;
  EXPECT_EQ(counts["tenants"], 2);
  EXPECT_EQ(counts["install_tokens"], 2);
  EXPECT_EQ(counts["reports"], 2500);
  EXPECT_EQ(counts["devices"], 1);
  EXPECT_EQ(counts["releases"], 1);

  PostgresStore target({uri, std::nullopt}, 2, false);
  const auto grant = target.grant(hash_token(token));
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->tenant_name, "acme");
  EXPECT_EQ(grant->policy, R"({"policyName":"A"})");
  EXPECT_EQ(grant->provision, R"({"allowedTools":["claude"]})");
  EXPECT_FALSE(target.grant(hash_token(revoked)));
  EXPECT_EQ(target.policy(std::nullopt), R"({"policyName":"Default"})");
  const auto newest = target.reports(std::nullopt, 1).at(0);
  EXPECT_EQ(newest.body, "{\"n\":2499}");
  EXPECT_EQ(newest.token_id, grant->token_id);
  EXPECT_EQ(target.devices(std::nullopt).at(0).last_contact, "t3");
  // New rows continue after the copied ids.
  const auto gamma = target.add_tenant("gamma", "t6");
  EXPECT_GT(gamma, grant->tenant);

  // A second copy into the same database is refused, and adds nothing.
  EXPECT_THROW(copy_sqlite_to_postgres(path, {uri, std::nullopt}), StoreError);
  EXPECT_EQ(target.tenants().size(), 3u);
}

TEST(SqliteBackup, TheCopyIsCompleteAndPrivateWhileWritesGoOn) {
  TempDir dir;
  const auto path = (dir / "server.db").string();
  SqliteStore store(path);
  const auto acme = store.add_tenant("acme", "t0");
  for (int i = 0; i < 200; ++i)
    store.add_report({acme, "alerts", "c", "t1", "ann", "mac", "", "{}", {}});
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    SqliteStore other(path);
    while (!stop) other.add_report({acme, "alerts", "c", "t2", "ann", "mac", "", "{}", {}});
  });
  SqliteStore reader(path);
  reader.backup_to((dir / "copy.db").string());
  stop = true;
  writer.join();
  struct stat st {};
  ASSERT_EQ(::stat((dir / "copy.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  SqliteStore copy((dir / "copy.db").string());
  EXPECT_GE(copy.reports(std::nullopt, 100000).size(), 200u);
  EXPECT_EQ(copy.tenants().size(), 1u);
  // An existing file is never overwritten.
  EXPECT_THROW(reader.backup_to((dir / "copy.db").string()), StoreError);
}

}  // namespace
}  // namespace orvane::server
