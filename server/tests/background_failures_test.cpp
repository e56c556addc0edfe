// The server's background tasks (the contacts' flush, retention) log why a
// pass failed, and go on.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/testing/temp_dir.hpp"
#include "server/src/access_log.hpp"
#include "server/src/http_server.hpp"
#include "server/src/retention.hpp"
#include "server/src/store/sqlite/sqlite_store.hpp"
#include "server/tests/http_client.hpp"

namespace orvane::server {
namespace {

using nlohmann::json;

class BackgroundFailureTest : public ::testing::Test {
 protected:
  // Another process breaks the database under the server.
  void drop_table(const std::string& table) {
    // An ASSERT in this void helper returns from the helper alone, so a drop that failed marks the
    // test as failed but the test body still runs on.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ("DROP TABLE " + table).c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  // The log's lines for `task`, once there are at least `count` (or after 10 s).
  std::vector<json> failures_of(const std::string& task, std::size_t count) {
    std::vector<json> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls instead of waiting for a signal, because the tasks write to the log while the test
    // waits. On a time-out the lines found so far are returned, so the caller's check of the size
    // shows how many were missing.
    while (std::chrono::steady_clock::now() < deadline) {
      // Each round reads the file again from its start, so the matches of the round before must go
      // or they would be counted twice.
      found.clear();
      std::ifstream in(log_path);
      for (std::string line; std::getline(in, line);) {
        auto entry = json::parse(line);
        // An entry without a "task" member reads as the empty string and so never matches a task's
        // name.
        if (entry.value("task", "") == task) found.push_back(std::move(entry));
      }
      if (found.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return found;
  }

  // The order of the members matters: the paths need the directory, the log needs the open file,
  // and destruction runs in reverse, so the store and the log are gone before the file is closed
  // and the directory removed.
  orvane::testing::TempDir dir;
  std::string db_path = (dir / "server.db").string();
  std::string log_path = (dir / "access.log").string();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log_file{std::fopen(log_path.c_str(), "w"),
                                                           &std::fclose};
  AccessLog log{log_file.get(), "test"};
  SqliteStore store{db_path};
};

TEST_F(BackgroundFailureTest, AFailedContactFlushIsLoggedAndServingGoesOn) {
  const auto acme = store.add_tenant("acme", "t0");
  const auto token = generate_token();
  store.add_install(acme, hash_token(token), "t1", std::nullopt);
  // Dropped after the tenant and the token are stored, so requests still authenticate and it is
  // the writing of contacts that fails.
  drop_table("devices");
  {
    Api api{store, ApiOptions{}};
    // Port 0 lets the system pick a free port, which server.port() then tells.
    ListenOptions listen{"127.0.0.1", 0, 2};
    listen.access_log = &log;
    HttpServer server{api, listen};
    server.start();
    testing::HttpClient client(server.port());
    EXPECT_EQ(
        client.get("/api/policy?user=ann&device=mac", {{"X-Install-Token", token}}).result_int(),
        200);
    const auto first = failures_of("contacts", 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0]["error"].get<std::string>().find("no such table: devices"),
              std::string::npos)
        << first[0];
    EXPECT_EQ(first[0]["instance"], "test");
    // Still serving; the contacts of the next fetch fail again at the next
    // flush or at the last one as the server stops, logged either way.
    EXPECT_EQ(
        client.get("/api/policy?user=bob&device=pc", {{"X-Install-Token", token}}).result_int(),
        200);
  }
  // Counted after the block has destroyed the server, so its last flush is in the log. The whole
  // file is read again: the first failure and the one for bob make 2.
  EXPECT_EQ(failures_of("contacts", 2).size(), 2u);
}

TEST_F(BackgroundFailureTest, AFailedRetentionPassIsLoggedAndTheNextOneRuns) {
  Services services(store, ServiceOptions{});
  drop_table("prompt_events");
  RetentionOptions options;
  options.days = 30;
  // Short enough for two passes to fail well within the 10 seconds that failures_of waits.
  options.interval = std::chrono::milliseconds(20);
  ReportRetention retention(services, options, &log);
  const auto failures = failures_of("retention", 2);
  ASSERT_EQ(failures.size(), 2u) << "the loop goes on after a failed pass";
  for (const auto& f : failures)
    EXPECT_NE(f["error"].get<std::string>().find("no such table: prompt_events"), std::string::npos)
        << f;
}

}  // namespace
}  // namespace orvane::server
