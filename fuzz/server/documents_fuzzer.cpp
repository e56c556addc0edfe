// The documents the server reads: any text is parsed as the command line and
// the API parse it, then checked as a policy, provisioned settings and an
// update manifest. Invariants: the depth pre-check agrees with the parser, a
// document that passes a check survives a round trip through its stored form,
// and listings never pass a control character through.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/src/documents.hpp"
#include "server/src/json_input.hpp"
#include "server/src/listing.hpp"
#include "server/src/release_manifest.hpp"

namespace {

using namespace orvane::server;
using nlohmann::json;

std::string stored_form(const json& doc) {
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

void check_round_trip(const json& doc) {
  auto again = parse_json(stored_form(doc));
  if (!again || *again != doc) std::abort();
}

template <typename Check>
void try_check(const json& doc, Check check) {
  try {
    check(doc);
  } catch (const DocumentError&) {
    return;
  }
  check_round_trip(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (const unsigned char c : escape_for_terminal(text))
    if (c < 0x20 || c == 0x7F) std::abort();

  auto doc = parse_json(text);
  if (doc && json_depth(*doc) > kMaxJsonDepth) std::abort();
  if (!json_depth_within(text) && doc) std::abort();

  json parsed;
  try {
    parsed = parse_document(text, "the input");
  } catch (const DocumentError&) {
    return 0;
  }
  try_check(parsed, validate_policy);
  try_check(parsed, [](const json& d) {
    validate_provision(d);
    if (json_depth(d) > kMaxProvisionDepth) std::abort();
  });
  try_check(parsed, validate_manifest);
  if (parsed.is_string()) {
    try {
      validate_tenant_name(parsed.get<std::string>());
    } catch (const DocumentError&) {
    }
  }
  return 0;
}
