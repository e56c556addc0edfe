/*
 * Tests the command table in process, without a window or the real binary. The dispatcher tests
 * build a Fixture, whose probe command counts its runs and returns its arguments, and send
 * variations of kGood through dispatch; the count then shows whether a refusal came before the
 * handler. The table tests build the host's full table and compare its names, schemas and threads
 * with lists kept here, so a new command has to be entered in both lists.
 */
#include <gtest/gtest.h>

#include "host/app/command_table.hpp"
#include "host/terminal/term.hpp"

namespace orvane::app {
namespace {

using nlohmann::json;

// Discards events: the context needs a sink by reference, and these tests look only at results and
// errors.
class NullSink : public EventSink {
 public:
  void emit(const std::string&, json) override {}
};

// A table with one command of each argument kind whose handler records that it ran.
struct Fixture {
  CommandTable table;
  NullSink sink;
  terminal::Term term;
  // Holds references to sink and term, so it is declared after them and destroyed first.
  CommandContext context{sink, term, false, {}};
  int runs = 0;
  Fixture() {
    table.add({"probe",
               {{"cols", ArgKind::U16},
                {"name", ArgKind::String},
                {"tool", ArgKind::OptionalString},
                {"entry", ArgKind::AnyJson}},
               [this](CommandContext&, const json& args) {
                 // The lambda counts through this, so a Fixture must stay where it was built and
                 // not be copied.
                 ++runs;
                 return args;
               }});
    table.add({"fails", {}, [](CommandContext&, const json&) -> json {
                 // A plain runtime_error, not a CommandError, so that run has to convert it.
                 throw std::runtime_error("Permission denied (os error 13)");
               }});
  }
};

// Satisfies each argument of probe. Tests copy it and change one member, so a refusal can only
// come from that member.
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
  // Both ends of the range, and a whole number held as a float.
  for (json edge : {json(0), json(65535), json(80.0)}) {
    json args = kGood;
    args["cols"] = edge;
    EXPECT_NO_THROW(f.table.dispatch(f.context, "probe", args)) << edge;
  }
  json null_entry = kGood;
  null_entry["entry"] = nullptr;  // any JSON value includes null
  EXPECT_NO_THROW(f.table.dispatch(f.context, "probe", null_entry));
  // One plain call, one without tool, one with a null tool, three edges and one null entry: 1 + 1
  // + 1 + 3 + 1 = 7.
  EXPECT_EQ(f.runs, 7);
}

TEST(Dispatcher, BadArgumentsAreRefusedBeforeTheHandlerRuns) {
  struct Case {
    const char* member;
    json value;  // discarded json: remove the member
  };
  // tool has no discarded row because it may be absent; entry has only that row, because any value
  // that is present passes the kind check.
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
      // Records the failure and goes on, so the remaining rows are still tried.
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
  // Lookup is by exact name: neither a different case nor a trailing space is forgiven.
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
  // In alphabetical order, because names walks a std::map; a new command belongs at its sorted
  // place.
  const std::vector<std::string> expected = {
      "about_info",      "app_version",         "check_and_install_update",
      "device_ai_tools", "device_browsers",     "identity",
      "native_log",      "open_login_terminal", "open_url",
      "os_patch_status", "restart_app",         "run_agent",
      "save_provision",  "set_agent_auth",      "set_agent_token",
      "term_ack",        "term_input",          "term_open",
      "term_resize"};
  EXPECT_EQ(table.names(), expected);
  // term_open: tool may be absent or null; cols/rows are u16.
  EXPECT_NO_THROW(table.validate("term_open", {{"cols", 80}, {"rows", 24}}));
  EXPECT_NO_THROW(table.validate("term_open", {{"cols", 80}, {"rows", 24}, {"tool", nullptr}}));
  EXPECT_THROW(table.validate("term_resize", {{"cols", 70000}, {"rows", 24}}), CommandError);
  EXPECT_NO_THROW(table.validate("term_ack", {{"events", 8}}));
  EXPECT_THROW(table.validate("term_ack", {{"events", -1}}), CommandError);
  // Refused for the missing token, which is required.
  EXPECT_THROW(table.validate("set_agent_auth", {{"method", "oauth"}}), CommandError);
}

// `depth` levels of arrays around 0, parsed (without recursion) from text.
json nested(size_t depth) {
  // nested(3) is [[0]]. depth must be at least 1, since depth - 1 is unsigned.
  return json::parse(std::string(depth - 1, '[') + "0" + std::string(depth - 1, ']'));
}

json nested_objects(size_t depth) {
  std::string text;
  // Starts at 1 because the innermost 0 is a level itself: nested_objects(3) is {"a":{"a":0}}.
  for (size_t i = 1; i < depth; ++i) text += R"({"a":)";
  return json::parse(text + "0" + std::string(depth - 1, '}'));
}

TEST(Dispatcher, DeepOrLargeArgumentsAreRefusedNamingCommandAndArgument) {
  struct Case {
    const char* name;
    const char* member;
    json value;
    std::string error;  // empty: accepted
  };
  const std::string deep = "nested deeper than 32 levels";
  const std::string large = "larger than 262144 bytes";
  // The size counts the two quotes: 262142 letters make exactly 262144 bytes and pass, one more
  // makes 262145 and fails. The row for cols gets the depth error and not the integer one, because
  // limits are checked before kinds.
  const Case cases[] = {
      {"any JSON at the depth limit", "entry", nested(32), ""},
      {"any JSON one level deeper", "entry", nested(33), deep},
      {"any JSON nested 2000 deep", "entry", nested(2000), deep},
      {"deep objects count too", "entry", nested_objects(33), deep},
      {"any JSON at the size limit", "entry", json(std::string(262144 - 2, 'x')), ""},
      {"any JSON over the size limit", "entry", json(std::string(262144 - 1, 'x')), large},
      {"a deep value for a number argument", "cols", nested(2000), deep},
      {"a deep member the schema does not name", "extra", nested(2000), deep},
      {"a long string argument is not any JSON", "name", json(std::string(300000, 'x')), ""},
  };
  for (const auto& c : cases) {
    // New for each row, so runs counts that row alone.
    Fixture f;
    json args = kGood;
    args[c.member] = c.value;
    try {
      f.table.dispatch(f.context, "probe", args);
      EXPECT_TRUE(c.error.empty()) << c.name << ": accepted";
    } catch (const CommandError& e) {
      // A row with an empty error that throws also fails here, as its text cannot match.
      EXPECT_EQ(e.what(),
                "invalid args `" + std::string(c.member) + "` for command `probe`: " + c.error)
          << c.name;
      EXPECT_EQ(f.runs, 0) << c.name;
    }
  }
}

// Commands that wait on the outside world run on a worker; the terminal, the
// configuration file and the audit sink keep the page's order on the
// dispatching thread.
TEST(CommandTable, EachRowSaysWhereItsCommandRuns) {
  const CommandTable table = build_command_table();
  const std::pair<const char*, RunsOn> cases[] = {
      {"about_info", RunsOn::Worker},
      {"app_version", RunsOn::DispatchingThread},
      {"check_and_install_update", RunsOn::Worker},
      {"device_ai_tools", RunsOn::Worker},
      {"device_browsers", RunsOn::Worker},
      {"identity", RunsOn::Worker},
      {"native_log", RunsOn::DispatchingThread},
      {"open_login_terminal", RunsOn::DispatchingThread},
      {"open_url", RunsOn::DispatchingThread},
      {"os_patch_status", RunsOn::Worker},
      {"restart_app", RunsOn::DispatchingThread},
      {"run_agent", RunsOn::Worker},
      {"save_provision", RunsOn::DispatchingThread},
      {"set_agent_auth", RunsOn::DispatchingThread},
      {"set_agent_token", RunsOn::DispatchingThread},
      {"term_ack", RunsOn::DispatchingThread},
      {"term_input", RunsOn::DispatchingThread},
      {"term_open", RunsOn::DispatchingThread},
      {"term_resize", RunsOn::DispatchingThread},
  };
  // With the lookups below, this makes the test fail for a command that has no row here.
  EXPECT_EQ(std::size(cases), table.names().size());
  for (const auto& [name, where] : cases) {
    // ASSERT leaves the test before the next line would follow a null pointer.
    ASSERT_NE(table.find(name), nullptr) << name;
    EXPECT_EQ(table.find(name)->runs_on, where) << name;
  }
}

TEST(CommandTable, AppVersion) {
  const CommandTable table = build_command_table();
  NullSink sink;
  terminal::Term term;
  CommandContext context{sink, term, false, {}};
  // call_mode_test.cpp expects the same version text, so both change together.
  EXPECT_EQ(table.dispatch(context, "app_version", json::object()), "0.11.6");
}

}  // namespace
}  // namespace orvane::app
