#pragma once
// The handlers of the command table's rows, by group: each reads its own
// arguments and returns the exit status.
#include "server/src/cli/arguments.hpp"
#include "server/src/cli/context.hpp"

namespace orvane::server::cli {

// The database itself (database_commands.cpp).
int serve(Context& context, Arguments& args);
int backup(Context& context, Arguments& args);
int migrate(Context& context, Arguments& args);

// Tenants, their tokens, policies and provisioned settings (tenant_commands.cpp).
int demo(Context& context, Arguments& args);
int tenant_add(Context& context, Arguments& args);
int tenant_list(Context& context, Arguments& args);
int token_create(Context& context, Arguments& args);
int token_revoke(Context& context, Arguments& args);
int token_list(Context& context, Arguments& args);
int policy_set(Context& context, Arguments& args);
int policy_show(Context& context, Arguments& args);
int provision_set(Context& context, Arguments& args);
int provision_show(Context& context, Arguments& args);

// The portal's administrators (admin_commands.cpp).
int admin_add(Context& context, Arguments& args);
int admin_passwd(Context& context, Arguments& args);
int admin_list(Context& context, Arguments& args);
int admin_remove(Context& context, Arguments& args);

// What devices sent, and releases (fleet_commands.cpp).
int devices(Context& context, Arguments& args);
int inventory(Context& context, Arguments& args);
int reports(Context& context, Arguments& args);
int release_add(Context& context, Arguments& args);
int release_list(Context& context, Arguments& args);

}  // namespace orvane::server::cli
