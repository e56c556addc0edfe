// Tenants, their install tokens, policies and provisioned settings.
#include <limits>
#include <nlohmann/json.hpp>

#include "server/src/admin/policy_diff.hpp"
#include "server/src/cli/handlers.hpp"
#include "server/src/documents.hpp"
#include "server/src/json_input.hpp"
#include "server/src/listing.hpp"
#include "server/src/timestamp.hpp"
#include "server/src/tokens.hpp"

namespace orvane::server::cli {
namespace {

using nlohmann::json;

std::string pretty(const std::string& text) {
  return parse_json(text).value_or(json()).dump(2, ' ', false, json::error_handler_t::replace);
}

// The policy the demo tenant starts with: the guard's defaults made explicit,
// with secrets and destructive commands blocked and the extended detection
// pack in force.
json demo_policy() {
  return {{"policyName", "Demo"},
          {"posture", "warn + override"},
          {"pollSeconds", 60},
          {"allowedTools", {"claude", "codex", "copilot"}},
          {"detectionPacks", {"extended"}},
          {"threatPolicy", {{"1", "block"}, {"43", "block"}}},
          {"contentPolicy", json::object()}};
}

json unenrolled_policy() {
  return {{"policyName", "Not enrolled"}, {"posture", "warn + override"}, {"pollSeconds", 60}};
}

// A tenant's policy is saved as a new version, as the portal saves it.
void save_policy_version(Context& context, TenantId tenant, const json& policy) {
  auto& admin = context.admin_store();
  const auto current = admin.current_policy(tenant);
  const auto before = current.policy ? parse_json(*current.policy) : std::nullopt;
  const auto changes = policy_changes(before.value_or(json()), policy).size();
  admin.save_policy(tenant, compact_json(policy), std::nullopt, "command line", utc_now(),
                    static_cast<std::int64_t>(changes));
}

// The tenant argument of policy commands, or nullopt for --default.
std::optional<TenantId> policy_target(Context& context, Arguments& args) {
  const auto name = args.take();
  if (name == "--default") return std::nullopt;
  return tenant_named(context, name);
}

}  // namespace

int demo(Context& context, Arguments& args) {
  args.done();
  auto& store = context.store();
  const std::string name = "demo";
  if (store.find_tenant(name)) {
    context.out << "The demo tenant exists already; create another install token with: "
                   "orvane-server token create "
                << name << "\n";
    return 0;
  }
  const auto id = store.add_tenant(name, utc_now());
  save_policy_version(context, id, demo_policy());
  if (!store.policy(std::nullopt))
    store.set_policy(std::nullopt, compact_json(unenrolled_policy()));
  const auto token = generate_token();
  store.add_token(id, hash_token(token), utc_now());
  context.out << "Demo tenant \"" << name << "\" created.\n"
              << "install token: " << token << "\n"
              << "Paste it into the window's enrollment panel (the gear), or keep it: it is shown "
                 "only once.\n";
  return 0;
}

int tenant_add(Context& context, Arguments& args) {
  const auto name = args.take_last();
  validate_tenant_name(name);
  context.store().add_tenant(name, utc_now());
  context.out << "tenant \"" << name << "\" added\n";
  return 0;
}

int tenant_list(Context& context, Arguments& args) {
  args.done();
  context.out << "tenant\tcreated\tactive tokens\tpolicy\n";
  for (const auto& t : context.store().tenants())
    context.out << escape_for_terminal(t.name) << '\t' << escape_for_terminal(t.created_at) << '\t'
                << t.active_tokens << '\t' << (t.has_policy ? "set" : "none") << '\n';
  return 0;
}

int token_create(Context& context, Arguments& args) {
  const auto id = tenant_named(context, args.take_last());
  const auto token = generate_token();
  context.store().add_token(id, hash_token(token), utc_now());
  context.out << token << '\n';
  return 0;
}

int token_revoke(Context& context, Arguments& args) {
  const auto first = args.take();
  if (first == "--id") {
    const auto id = static_cast<std::int64_t>(
        number_argument(args.take_last(), 1, std::numeric_limits<std::int64_t>::max(), "--id"));
    if (!context.store().revoke_token_id(id, utc_now()))
      throw DocumentError("no active install token has id " + std::to_string(id));
  } else {
    args.done();
    if (!context.store().revoke_token(hash_token(first), utc_now()))
      throw DocumentError("no active install token matches");
  }
  context.out << "install token revoked\n";
  return 0;
}

int token_list(Context& context, Arguments& args) {
  const auto tenant = tenant_named(context, args.take_last());
  context.out << "id\tcreated\trevoked\n";
  for (const auto& t : context.store().tokens(tenant))
    context.out << t.id << '\t' << escape_for_terminal(t.created_at) << '\t'
                << escape_for_terminal(t.revoked_at.value_or("-")) << '\n';
  return 0;
}

int policy_set(Context& context, Arguments& args) {
  const auto target = policy_target(context, args);
  const auto doc = parse_document(read_input(args.take_last()), "the policy");
  validate_policy(doc);
  if (target)
    save_policy_version(context, *target, doc);
  else
    context.store().set_policy(target, compact_json(doc));
  context.out << "policy set\n";
  return 0;
}

int policy_show(Context& context, Arguments& args) {
  const auto target = policy_target(context, args);
  args.done();
  const auto text = context.store().policy(target);
  if (!text) throw DocumentError("no policy set");
  context.out << pretty(*text) << '\n';
  return 0;
}

int provision_set(Context& context, Arguments& args) {
  const auto id = tenant_named(context, args.take());
  const auto doc = parse_document(read_input(args.take_last()), "the provisioned settings");
  validate_provision(doc);
  context.store().set_provision(id, compact_json(doc));
  context.out << "provisioned settings set\n";
  return 0;
}

int provision_show(Context& context, Arguments& args) {
  const auto text = context.store().provision(tenant_named(context, args.take_last()));
  context.out << (text ? pretty(*text) : std::string("{}")) << '\n';
  return 0;
}

}  // namespace orvane::server::cli
