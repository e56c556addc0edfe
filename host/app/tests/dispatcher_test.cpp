#include <gtest/gtest.h>

#include "host/app/command_table.hpp"
#include "host/terminal/term.hpp"

namespace orvane::app {
namespace {

using nlohmann::json;

class NullSink : public EventSink {
 public:
  void emit(const std::string&, json) override {}
};

// A table with one command of each argument kind whose handler records that it ran.
struct Fixture {
  CommandTable table;
  NullSink sink;
  terminal::Term term;
  CommandContext context{sink, term, false, {}};
  int runs = 0;
  Fixture() {
    table.add({"probe",
               {{"cols", ArgKind::U16},
                {"name", ArgKind::String},
                {"tool", ArgKind::OptionalString},
                {"entry", ArgKind::AnyJson}},
               [this](CommandContext&, const json& args) {
                 ++runs;
                 return args;
               }});
    table.add({"fails", {}, [](CommandContext&, const json&) -> json {
                 throw std::runtime_error("Permission denied (os error 13)");
               }});
  }
};

const json kGood = {{"cols", 80}, {"name", "x"}, {"tool", "codex"}, {"entry", {{"a", 1}}}};

TEST(Dispatcher, ValidArgumentsReachTheHandler) {
  Fixture f;
  EXPECT_EQ(f.table.dispatch(f.context, "probe", kGood), kGood);
  json optional_absent = kGood;
  optional_absent.erase("tool");
  EXPECT_NO_THROW(f.table.dispatch(f.context, "probe", optional_absent));
  json optional_null = kGood;
  optional_null["tool"] = nullptr;
  EXPECT_NO_THROW(f.table.dispatch(f.context, "probe", optional_null));
  for (json edge : {json(0), json(65535), json(80.0)}) {
    json args = kGood;
    args["cols"] = edge;
    EXPECT_NO_THROW(f.table.dispatch(f.context, "probe", args)) << edge;
  }
  json null_entry = kGood;
  null_entry["entry"] = nullptr;  // any JSON value includes null
  EXPECT_NO_THROW(f.table.dispatch(f.context, "probe", null_entry));
  EXPECT_EQ(f.runs, 7);
}

TEST(Dispatcher, BadArgumentsAreRefusedBeforeTheHandlerRuns) {
  struct Case {
    const char* member;
    json value;  // discarded json: remove the member
  };
  const Case cases[] = {
      {"cols", json(70000)},
      {"cols", json(-1)},
      {"cols", json(80.5)},
      {"cols", json("80")},
      {"cols", json(nullptr)},
      {"cols", json::value_t::discarded},
      {"name", json(5)},
      {"name", json(nullptr)},
      {"name", json::value_t::discarded},
      {"tool", json(1)},
      {"entry", json::value_t::discarded},
  };
  Fixture f;
  for (const auto& c : cases) {
    json args = kGood;
    if (c.value.is_discarded())
      args.erase(c.member);
    else
      args[c.member] = c.value;
    try {
      f.table.dispatch(f.context, "probe", args);
      ADD_FAILURE() << "accepted " << args.dump();
    } catch (const CommandError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("probe"), std::string::npos) << text;
      EXPECT_NE(text.find(c.member), std::string::npos) << text;
    }
  }
  EXPECT_EQ(f.runs, 0);
}

TEST(Dispatcher, UnknownAndWrongCaseNamesAreRefused) {
  Fixture f;
  for (const char* name : {"nope", "Probe", "probe ", ""}) {
    EXPECT_THROW(f.table.dispatch(f.context, name, kGood), CommandError) << name;
  }
  EXPECT_EQ(f.runs, 0);
}

TEST(Dispatcher, HandlerFailureBecomesItsTextUnchanged) {
  Fixture f;
  try {
    f.table.dispatch(f.context, "fails", json::object());
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Permission denied (os error 13)");
  }
}

TEST(CommandTable, HasEveryHostCommandWithItsSchema) {
  const CommandTable table = build_command_table();
  const std::vector<std::string> expected = {
      "about_info",      "app_version",         "check_and_install_update",
      "device_ai_tools", "device_browsers",     "identity",
      "native_log",      "open_login_terminal", "open_url",
      "os_patch_status", "restart_app",         "run_agent",
      "save_provision",  "set_agent_auth",      "term_ack",
      "term_input",      "term_open",           "term_resize"};
  EXPECT_EQ(table.names(), expected);
  EXPECT_TRUE(table.find("check_and_install_update")->background);
  EXPECT_FALSE(table.find("term_open")->background);
  // term_open: tool may be absent or null; cols/rows are u16.
  EXPECT_NO_THROW(table.validate("term_open", {{"cols", 80}, {"rows", 24}}));
  EXPECT_NO_THROW(table.validate("term_open", {{"cols", 80}, {"rows", 24}, {"tool", nullptr}}));
  EXPECT_THROW(table.validate("term_resize", {{"cols", 70000}, {"rows", 24}}), CommandError);
  EXPECT_NO_THROW(table.validate("term_ack", {{"events", 8}}));
  EXPECT_THROW(table.validate("term_ack", {{"events", -1}}), CommandError);
  EXPECT_THROW(table.validate("set_agent_auth", {{"method", "oauth"}}), CommandError);
}

TEST(CommandTable, AppVersion) {
  const CommandTable table = build_command_table();
  NullSink sink;
  terminal::Term term;
  CommandContext context{sink, term, false, {}};
  EXPECT_EQ(table.dispatch(context, "app_version", json::object()), "0.11.6");
}

}  // namespace
}  // namespace orvane::app
