// The real web view under Xvfb, in process: host events emitted from several
// threads reach every listener of that name in the page, each once and in the
// order each thread emitted them (a flood of large texts too); page calls reach
// the handler and their replies (values and errors) reach the page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>

#include "host/shell/gtk_internal.hpp"
#include "host/shell/shell.hpp"

namespace orvane::shell {
namespace {

using nlohmann::json;

constexpr int kThreads = 4;
constexpr int kPerThread = 200;
// A flood's worth of large texts: several calls, more than one of them in the
// page at a time.
constexpr int kBulkTexts = 64;
constexpr std::size_t kBulkSize = 64 * 1024;

std::string bulk_text(int i) {
  std::string text = (i < 10 ? "#0" : "#") + std::to_string(i);
  text.resize(kBulkSize, 'z');
  return text;
}

// Installed in the page once it calls the host: two listeners for "ping", one
// for "other", one that is removed again; then each round trip is reported back.
const char* kPageProbe = R"JS(
(async () => {
  const host = window.__ORVANE__;
  const first = [], second = [], other = [], removed = [], mixed = [], bulk = [];
  await host.listen("ping", (p) => first.push(p));
  await host.listen("ping", (p) => second.push(p));
  await host.listen("other", (p) => other.push(p));
  await host.listen("mixed", (p) => mixed.push(p));
  await host.listen("bulk", (p) => bulk.push(`${p.slice(0, 3)}:${p.length}`));
  const unlisten = await host.listen("ping", (p) => removed.push(p));
  unlisten();
  await host.listen("done", async () => {
    let error = null;
    try { await host.invoke("fail", {}); } catch (e) { error = e; }
    await host.invoke("report", { first, second, other, removed, mixed, bulk, error, errorType: typeof error,
                                  echo: await host.invoke("echo", { x: [1, "é", null] }) });
  });
  await host.invoke("ready", {});
})()
)JS";

const json kMixed = {"plain text",
                     json{{"k", "v"}},
                     "",
                     std::string("nul\0inside", 11),
                     "\xE2\x94\x80\xE2\x94",
                     42,
                     std::string(300000, 'y'),
                     "\xF0\x9F\x99\x82 done"};

TEST(WindowEvents, ReachEveryListenerInOrderFromAnyThread) {
  int argc = 0;
  char** argv = nullptr;
  if (!init_toolkit(&argc, &argv)) GTEST_SKIP() << "no display";

  bool probed = false;
  json report;
  guint timeout = g_timeout_add_seconds(
      60,
      [](gpointer) -> gboolean {
        ADD_FAILURE() << "the page did not report within 60 s";
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);

  AppContext context = build_app_context();
  run(
      context,
      [&](const std::string& command, const json& args, std::shared_ptr<Reply> reply) {
        if (command == "ready") {
          reply->resolve(nullptr);
          std::vector<std::thread> threads;
          for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
              for (int i = 0; i < kPerThread; ++i) {
                page_events().emit("ping", json{{"t", t}, {"i", i}});
                if (i % 50 == 0) page_events().emit("other", "x\xE2\x80\xA8y");
              }
            });
          for (auto& thread : threads) thread.join();
          // Texts travel apart from the other payloads; those a string
          // argument cannot carry go with the rest, in order all the same.
          for (const json& payload : kMixed) page_events().emit("mixed", payload);
          for (int i = 0; i < kBulkTexts; ++i) page_events().emit("bulk", bulk_text(i));
          page_events().emit("done", nullptr);
        } else if (command == "fail") {
          reply->reject("Permission denied (os error 13)");
        } else if (command == "echo") {
          reply->resolve(args);
        } else if (command == "report") {
          report = args;
          reply->resolve(nullptr);
          gtk_main_quit();
        } else {
          // The real page's own boot calls (app_version, ...): answer, then probe once.
          reply->reject("not in this test");
          if (!probed) {
            probed = true;
            run_on_main([] { detail::evaluate_script(kPageProbe); });
          }
        }
      },
      RunOptions{});
  g_source_remove(timeout);

  ASSERT_TRUE(report.is_object());
  for (const char* list : {"first", "second"}) {
    const json& got = report[list];
    ASSERT_EQ(got.size(), size_t{kThreads * kPerThread}) << list;
    std::vector<int> next(kThreads, 0);
    for (const json& p : got) {
      const int t = p["t"];
      EXPECT_EQ(p["i"], next[t]) << list << ": thread " << t << " out of order";
      next[t] = p["i"].get<int>() + 1;
    }
  }
  EXPECT_EQ(report["other"].size(), size_t{kThreads * (kPerThread / 50)});
  EXPECT_EQ(report["other"][0], "x\xE2\x80\xA8y");
  EXPECT_TRUE(report["removed"].empty());
  json expected = kMixed;
  expected[4] = "\xE2\x94\x80\xEF\xBF\xBD";  // the cut character replaced
  EXPECT_EQ(report["mixed"], expected);
  json bulk = json::array();
  for (int i = 0; i < kBulkTexts; ++i)
    bulk.push_back(bulk_text(i).substr(0, 3) + ":" + std::to_string(kBulkSize));
  EXPECT_EQ(report["bulk"], bulk);
  EXPECT_EQ(report["error"], "Permission denied (os error 13)");
  EXPECT_EQ(report["errorType"], "string");
  EXPECT_EQ(report["echo"], (json{{"x", {1, "\xC3\xA9", nullptr}}}));
}

}  // namespace
}  // namespace orvane::shell
