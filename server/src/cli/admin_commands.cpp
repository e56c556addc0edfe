// The portal's administrators.
#include <unistd.h>

#include <iostream>

#include "server/src/cli/handlers.hpp"
#include "server/src/listing.hpp"

namespace orvane::server::cli {
namespace {

// The password of `admin add` and `admin passwd`: standard input when asked
// for or when it is not a terminal and holds one; otherwise none, and the
// account gets a new one-time password.
std::optional<std::string> password_given(bool from_stdin) {
  // Without the flag, a terminal on standard input gives nullopt at once; reading here would leave
  // the command waiting for someone to type.
  if (!from_stdin && ::isatty(STDIN_FILENO)) return std::nullopt;
  std::string line;
  std::getline(std::cin, line);
  // getline removes the line feed alone, so input with CR LF line ends would otherwise leave a
  // carriage return at the end of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Without the flag, empty input such as /dev/null counts as no password given. With the flag,
  // the empty string is passed on to the account service as it is.
  if (line.empty() && !from_stdin) return std::nullopt;
  return line;
}

void print_one_time_password(Context& context, const std::optional<std::string>& password) {
  if (!password) return;
  context.out << "one-time password: " << *password << "\n"
              << "It signs in once, and the portal then asks for a new password.\n";
}

}  // namespace

int admin_add(Context& context, Arguments& args) {
  auto& services = context.services();
  const auto name = args.take();
  std::optional<TenantId> scope;
  bool from_stdin = false;
  // Options may come in any order, and a repeated --tenant keeps the last one. The account is
  // added after the loop, so an unknown option or a missing value leaves nothing added.
  while (args.more()) {
    const auto flag = args.take();
    if (flag == "--tenant")
      scope = services.tenants.named(args.take());
    else if (flag == "--password-stdin")
      from_stdin = true;
    else
      throw UsageError("unknown option: " + flag);
  }
  const auto one_time = services.accounts.add(name, scope, password_given(from_stdin));
  context.out << "administrator \"" << name << "\" added\n";
  print_one_time_password(context, one_time);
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
  // services() opens the database on its first call. Calling it after the loop means an unknown
  // option is reported without opening one.
  const auto one_time =
      context.services().accounts.reset_password(name, password_given(from_stdin));
  context.out << "password of \"" << name << "\" changed; its sessions are signed out\n";
  print_one_time_password(context, one_time);
  return 0;
}

int admin_list(Context& context, Arguments& args) {
  args.done();
  context.out << "administrator\ttenant\tcreated\n";
  for (const auto& a : context.services().accounts.list())
    context.out << escape_for_terminal(a.name) << '\t'
                << escape_for_terminal(a.tenant_name.value_or("(all tenants)")) << '\t'
                << escape_for_terminal(a.created_at) << '\n';
  return 0;
}

int admin_remove(Context& context, Arguments& args) {
  // take_last() throws when a word follows the name, so "admin remove ann bob" removes neither.
  const auto name = args.take_last();
  context.services().accounts.remove(name);
  context.out << "administrator \"" << name << "\" removed\n";
  return 0;
}

}  // namespace orvane::server::cli
