/*
 * Exercises the validators for policies, provisioned settings and tenant names, and the parser
 * that turns text into JSON. A refusal is a thrown DocumentError whose message names the fault,
 * and acceptance is a normal return, so the tests check either that nothing is thrown or what the
 * message says. The tests share no state and need neither server nor database.
 */
#include "server/src/documents.hpp"

#include <gtest/gtest.h>

namespace orvane::server {
namespace {

using nlohmann::json;

TEST(PolicyDocument, AcceptsEveryMemberInItsForm) {
  EXPECT_NO_THROW(validate_policy(json::parse(R"({
    "threatPolicy": {"1": "block", "44": "alert", "2": "disabled", "17": "notify"},
    "contentPolicy": {"profanity": "notify", "grooming": "block"},
    "allowedTools": ["codex", "claude"], "detectionPacks": ["extended"], "pollSeconds": 30,
    "posture": "strict", "policyName": "Engineering"})")));
  // No member is required, and an empty list is a valid value of its own, distinct from leaving
  // the member out.
  EXPECT_NO_THROW(validate_policy(json::object()));
  EXPECT_NO_THROW(validate_policy(json::parse(R"({"allowedTools": []})")));
  EXPECT_NO_THROW(validate_policy(json::parse(R"({"detectionPacks": []})")));
}

// The rows mark the edges of what is accepted: threat ids 1 and 44 pass above while 0 and 45 fail
// here, and "01" fails although its number is 1, so ids are matched as written. Actions and member
// names are case-sensitive, as "BLOCK" and "policyname" show.
TEST(PolicyDocument, RefusesWithAMessageNamingTheFault) {
  const struct {
    const char* doc;
    const char* message_part;
  } cases[] = {
      {R"([])", "JSON object"},
      {R"({"threatPolicy": {"1": "warn"}})", "unknown action \"warn\""},
      {R"({"threatPolicy": {"45": "block"}})", "unknown threat id \"45\""},
      {R"({"threatPolicy": {"0": "block"}})", "unknown threat id \"0\""},
      {R"({"threatPolicy": {"01": "block"}})", "unknown threat id \"01\""},
      {R"({"threatPolicy": {"x": "block"}})", "unknown threat id"},
      {R"({"threatPolicy": {"3": 1}})", "threatPolicy.3: unknown action 1"},
      {R"({"contentPolicy": {"gambling": "block"}})", "unknown content rule \"gambling\""},
      {R"({"contentPolicy": {"hate": "BLOCK"}})", "contentPolicy.hate: unknown action"},
      {R"({"allowedTools": ["claude", "cursor"]})", "unknown tool id \"cursor\""},
      {R"({"allowedTools": ["claude", "claude"]})", "listed twice"},
      {R"({"allowedTools": "claude"})", "must be an array"},
      {R"({"detectionPacks": ["extended", "extended"]})",
       "detectionPacks: \"extended\" is listed twice"},
      {R"({"detectionPacks": ["ml"]})", "detectionPacks: unknown pack name \"ml\""},
      {R"({"detectionPacks": [1]})", "detectionPacks: unknown pack name 1"},
      {R"({"detectionPacks": "extended"})", "detectionPacks: must be an array"},
      {R"({"pollSeconds": "60"})", "pollSeconds"},
      {R"({"pollSeconds": -1})", "pollSeconds"},
      {R"({"posture": 3})", "posture: must be a string"},
      {R"({"policyname": "x"})", "unknown policy member \"policyname\""},
  };
  for (const auto& c : cases) {
    try {
      validate_policy(json::parse(c.doc));
      // Reached only when nothing was thrown. An exception of another type isn't caught here and
      // fails the test too.
      ADD_FAILURE() << "accepted " << c.doc;
    } catch (const DocumentError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
          << c.doc << " gave: " << e.what();
    }
  }
}

// Unlike a policy, provisioned settings may hold members the validator doesn't know, such as "x".
// The three members that the server fills in itself are refused, and a known member such as
// allowedTools is still checked.
TEST(ProvisionDocument, KeepsServerMembersForTheServer) {
  EXPECT_NO_THROW(validate_provision(json::parse(R"({"allowedTools": ["claude"], "x": 1})")));
  for (const char* doc : {R"({"tenant": "a"})", R"({"serverUrl": "http://x"})",
                          R"({"installToken": "t"})", R"({"allowedTools": ["vim"]})", "[1]"})
    EXPECT_THROW(validate_provision(json::parse(doc)), DocumentError) << doc;
}

TEST(ProvisionDocument, RefusesDeepOrLargeSettingsNamingTheLimit) {
  json deep = 1;
  // Wraps a number in 16 arrays. Inside the object {"x": ...} that makes 17 levels, one more than
  // allowed.
  for (std::size_t i = 0; i < kMaxProvisionDepth; ++i) deep = json::array({deep});
  // In the last row the string alone has as many bytes as the limit allows, so the quotes, the
  // braces and the member's name take the document over it.
  const struct {
    const char* name;
    json doc;
    const char* message_part;
  } cases[] = {
      {"nested 3000 deep",
       [] {
         json d = 1;
         for (int i = 0; i < 3000; ++i) d = json::array({d});
         return json{{"x", d}};
       }(),
       "nested deeper than 16 levels"},
      {"one level too deep", json{{"x", deep}}, "nested deeper than 16 levels"},
      {"too large", json{{"x", std::string(kMaxProvisionBytes, 'a')}}, "larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    try {
      validate_provision(c.doc);
      ADD_FAILURE() << "accepted " << c.name;
    } catch (const DocumentError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
          << c.name << " gave: " << e.what();
      EXPECT_NE(std::string(e.what()).find("provisioned settings"), std::string::npos);
    }
  }
  // Taking off the outermost array leaves 15, which with the object makes exactly 16 levels: the
  // limit itself is allowed.
  EXPECT_NO_THROW(validate_provision(json{{"x", deep[0]}}));
}

// A space is accepted inside a name but not at either end, and "unprovisioned" is refused although
// its characters are all plain.
TEST(TenantName, AcceptsPlainNamesOnly) {
  for (const char* ok : {"acme", "Acme Corp", "team-1.eu_west"})
    EXPECT_NO_THROW(validate_tenant_name(ok)) << ok;
  for (const char* bad : {"", " acme", "acme ", "a/b", "<b>", "unprovisioned", "x'; DROP"})
    EXPECT_THROW(validate_tenant_name(bad), DocumentError) << bad;
  EXPECT_THROW(validate_tenant_name(std::string(65, 'a')), DocumentError);
}

TEST(ParseDocument, NamesWhatWasNotJson) {
  try {
    parse_document("{oops", "the policy");
    ADD_FAILURE();
  } catch (const DocumentError& e) {
    EXPECT_STREQ(e.what(), "the policy is not valid JSON");
  }
  const struct {
    const char* name;
    std::string text, message;
  } refused[] = {
      {"a byte-order mark", "\xEF\xBB\xBF{}", "the policy is not valid JSON"},
      {"nested too deep", std::string(100000, '['), "the policy is nested deeper than 64 levels"},
  };
  // Messages are compared whole here, with the caller's "the policy" as their subject. The 100000
  // brackets are never closed, so that text is invalid JSON as well; the depth message shows that
  // the nesting is judged before the end of the text is reached.
  for (const auto& r : refused) {
    try {
      parse_document(r.text, "the policy");
      ADD_FAILURE() << r.name;
    } catch (const DocumentError& e) {
      EXPECT_EQ(e.what(), r.message) << r.name;
    }
  }
}

}  // namespace
}  // namespace orvane::server
