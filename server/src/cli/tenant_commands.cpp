// Tenants, their install tokens, policies and provisioned settings.
#include <limits>
#include <nlohmann/json.hpp>

#include "server/src/cli/handlers.hpp"
#include "server/src/documents.hpp"
#include "server/src/json_input.hpp"
#include "server/src/listing.hpp"

namespace orvane::server::cli {
namespace {

using nlohmann::json;

// Indents stored JSON by two spaces. Text that does not parse prints as "null", and the replace
// handler puts a substitute character in place of invalid UTF-8, where dump() would otherwise
// throw.
std::string pretty(const std::string& text) {
  return parse_json(text).value_or(json()).dump(2, ' ', false, json::error_handler_t::replace);
}

// The policy the demo tenant starts with: the guard's defaults made explicit,
// with secrets and destructive commands blocked and the extended detection
// pack in force.
json demo_policy() {
  // The members keep to what validate_policy accepts: threat ids are decimal strings within 1 to
  // 44, and contentPolicy is an empty object, since null would be refused.
  return {{"policyName", "Demo"},
          {"posture", "warn + override"},
          {"pollSeconds", 60},
          {"allowedTools", {"claude", "codex", "copilot"}},
          {"detectionPacks", {"extended"}},
          {"threatPolicy", {{"1", "block"}, {"43", "block"}}},
          {"contentPolicy", json::object()}};
}

// Who saved a policy version from here, as the portal's history shows it.
constexpr const char* kSavedBy = "command line";

// The default policy that demo() stores when the database has none; it names no tools, packs or
// rules.
json unenrolled_policy() {
  return {{"policyName", "Not enrolled"}, {"posture", "warn + override"}, {"pollSeconds", 60}};
}

// The tenant argument of policy commands, or nullopt for --default.
std::optional<TenantId> policy_target(Context& context, Arguments& args) {
  // Takes one argument in either case, so the caller finds the next one, such as the policy file,
  // in the same place. The nullopt for --default is also what policies.document() takes to mean
  // the default policy.
  const auto name = args.take();
  if (name == "--default") return std::nullopt;
  return context.services().tenants.named(name);
}

}  // namespace

// Sets up a tenant with a policy and an install token. A second run changes nothing: it prints how
// to create another token and still exits with 0.
int demo(Context& context, Arguments& args) {
  args.done();
  auto& services = context.services();
  const std::string name = "demo";
  if (services.tenants.find(name)) {
    // database_words repeats the global option in the hint, so the printed command works on the
    // same database as this run.
    context.out << "The demo tenant exists already; create another install token with: "
                   "orvane-server "
                << context.database_words << "token create " << name << "\n";
    return 0;
  }
  const auto id = services.tenants.add(name);
  services.policies.save(id, demo_policy(), std::nullopt, kSavedBy);
  // The default policy is not tied to the demo tenant, so one that is already set is left as it
  // is.
  if (!services.policies.document(std::nullopt)) services.policies.set_default(unenrolled_policy());
  // The token's text is taken from the result of create() and printed below; the listing in
  // token_list shows only ids and times.
  const auto token = services.installs.create(id, std::nullopt).token;
  context.out << "Demo tenant \"" << name << "\" created.\n"
              << "install token: " << token << "\n"
              << "Paste it into the window's enrollment panel (the gear), or keep it: it is shown "
                 "only once.\n";
  return 0;
}

int tenant_add(Context& context, Arguments& args) {
  const auto name = args.take_last();
  context.services().tenants.add(name);
  context.out << "tenant \"" << name << "\" added\n";
  return 0;
}

int tenant_list(Context& context, Arguments& args) {
  args.done();
  context.out << "tenant\tcreated\tactive tokens\tpolicy\n";
  for (const auto& t : context.services().tenants.list())
    context.out << escape_for_terminal(t.name) << '\t' << escape_for_terminal(t.created_at) << '\t'
                << t.active_tokens << '\t' << (t.has_policy ? "set" : "none") << '\n';
  return 0;
}

// Prints the token alone on its line, without a label, so a script can capture the output as it
// is.
int token_create(Context& context, Arguments& args) {
  auto& services = context.services();
  const auto id = services.tenants.named(args.take_last());
  context.out << services.installs.create(id, std::nullopt).token << '\n';
  return 0;
}

// Accepts either the token's own text or "--id" with the number from token_list's first column.
int token_revoke(Context& context, Arguments& args) {
  const auto first = args.take();
  if (first == "--id") {
    // The upper bound is the largest int64, so the cast cannot turn the number negative.
    const auto id = static_cast<std::int64_t>(
        number_argument(args.take_last(), 1, std::numeric_limits<std::int64_t>::max(), "--id"));
    context.services().installs.revoke_id(id);
  } else {
    args.done();
    context.services().installs.revoke_token(first);
  }
  context.out << "install token revoked\n";
  return 0;
}

int token_list(Context& context, Arguments& args) {
  auto& services = context.services();
  const auto tenant = services.tenants.named(args.take_last());
  context.out << "id\tcreated\trevoked\n";
  for (const auto& t : services.installs.all(tenant))
    context.out << t.id << '\t' << escape_for_terminal(t.created_at) << '\t'
                << escape_for_terminal(t.revoked_at.value_or("-")) << '\n';
  return 0;
}

// The target is resolved first, then the file is read and parsed, and only then is anything
// stored: malformed JSON leaves the present policy in place. Only a tenant's policy is saved with
// kSavedBy; set_default takes the document alone.
int policy_set(Context& context, Arguments& args) {
  const auto target = policy_target(context, args);
  const auto doc = parse_document(read_input(args.take_last()), "the policy");
  if (target)
    context.services().policies.save(*target, doc, std::nullopt, kSavedBy);
  else
    context.services().policies.set_default(doc);
  context.out << "policy set\n";
  return 0;
}

int policy_show(Context& context, Arguments& args) {
  const auto target = policy_target(context, args);
  args.done();
  const auto text = context.services().policies.document(target);
  // A policy that was never set is a failure here, while provision_show prints "{}" for settings
  // that were never set.
  if (!text) throw NotFound("no policy set");
  context.out << pretty(*text) << '\n';
  return 0;
}

int provision_set(Context& context, Arguments& args) {
  auto& tenants = context.services().tenants;
  const auto id = tenants.named(args.take());
  // The tenant is looked up before the document is read, so a failed lookup ends the command
  // without touching the input.
  tenants.set_provision(id,
                        parse_document(read_input(args.take_last()), "the provisioned settings"));
  context.out << "provisioned settings set\n";
  return 0;
}

int provision_show(Context& context, Arguments& args) {
  auto& tenants = context.services().tenants;
  const auto text = tenants.provision(tenants.named(args.take_last()));
  context.out << (text ? pretty(*text) : std::string("{}")) << '\n';
  return 0;
}

}  // namespace orvane::server::cli
