// The portal's administrators.
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "server/src/admin/credentials.hpp"
#include "server/src/cli/handlers.hpp"
#include "server/src/documents.hpp"
#include "server/src/listing.hpp"
#include "server/src/timestamp.hpp"

namespace orvane::server::cli {
namespace {

// The password of `admin add` and `admin passwd`: standard input when asked
// for or when it is not a terminal and holds one; otherwise a new one-time
// password, printed once.
std::pair<std::string, bool> new_password(bool from_stdin) {
  if (from_stdin || !::isatty(STDIN_FILENO)) {
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() || from_stdin) {
      if (line.size() < kMinPasswordBytes || line.size() > kMaxPasswordBytes)
        throw DocumentError("a password has " + std::to_string(kMinPasswordBytes) + " to " +
                            std::to_string(kMaxPasswordBytes) + " characters");
      return {line, false};
    }
  }
  return {generate_password(), true};
}

void print_one_time_password(Context& context, const std::string& password) {
  context.out << "one-time password: " << password << "\n"
              << "It signs in once, and the portal then asks for a new password.\n";
}

void validate_admin_name(const std::string& name) {
  const bool ok =
      !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-' || c == '@';
      });
  if (!ok)
    throw DocumentError(
        "an administrator's name has 1 to 64 letters, digits, \".\", \"_\", \"-\" or \"@\"");
}

}  // namespace

int admin_add(Context& context, Arguments& args) {
  const auto name = args.take();
  std::optional<TenantId> scope;
  bool from_stdin = false;
  while (args.more()) {
    const auto flag = args.take();
    if (flag == "--tenant")
      scope = tenant_named(context, args.take());
    else if (flag == "--password-stdin")
      from_stdin = true;
    else
      throw UsageError("unknown option: " + flag);
  }
  validate_admin_name(name);
  const auto [password, generated] = new_password(from_stdin);
  context.admin_store().add_admin(name, scope, hash_password(password), utc_now(),
                                  generated ? PasswordKind::one_time : PasswordKind::chosen);
  context.out << "administrator \"" << name << "\" added\n";
  if (generated) print_one_time_password(context, password);
  return 0;
}

int admin_passwd(Context& context, Arguments& args) {
  const auto name = args.take();
  bool from_stdin = false;
  while (args.more()) {
    const auto flag = args.take();
    if (flag != "--password-stdin") throw UsageError("unknown option: " + flag);
    from_stdin = true;
  }
  const auto [password, generated] = new_password(from_stdin);
  if (!context.admin_store().set_admin_password(
          name, hash_password(password), generated ? PasswordKind::one_time : PasswordKind::chosen))
    throw DocumentError("no administrator \"" + name + "\"");
  context.out << "password of \"" << name << "\" changed; its sessions are signed out\n";
  if (generated) print_one_time_password(context, password);
  return 0;
}

int admin_list(Context& context, Arguments& args) {
  args.done();
  context.out << "administrator\ttenant\tcreated\n";
  for (const auto& a : context.admin_store().admins())
    context.out << escape_for_terminal(a.name) << '\t'
                << escape_for_terminal(a.tenant_name.value_or("(all tenants)")) << '\t'
                << escape_for_terminal(a.created_at) << '\n';
  return 0;
}

int admin_remove(Context& context, Arguments& args) {
  const auto name = args.take_last();
  if (!context.admin_store().remove_admin(name))
    throw DocumentError("no administrator \"" + name + "\"");
  context.out << "administrator \"" << name << "\" removed\n";
  return 0;
}

}  // namespace orvane::server::cli
