// serve, backup and migrate: the commands that run or copy the database.
#include <filesystem>
#include <functional>
#include <map>

#include "server/src/cli/handlers.hpp"
#include "server/src/documents.hpp"
#include "server/src/serve.hpp"
#include "server/src/store/copy_database.hpp"
#include "server/src/store/sqlite/sqlite_store.hpp"

namespace orvane::server::cli {
namespace {

// Removes each slash at the end, so "x//" becomes "x" and text made only of slashes becomes empty.
// The empty() test must come first, because back() on an empty string is undefined.
std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// serve's options: each reads its value into the options.
using ServeOption = std::function<void(ServeOptions&, const std::string& flag, Arguments&)>;

// Makes the handler for an option whose value is one bounded integer kept directly in
// ServeOptions. A pointer to member cannot reach into nested structs such as listen or token_rate,
// so those options have their own lambdas below. The cast to T is unchecked: `high` must fit T.
template <typename T>
ServeOption number_option(std::uint64_t low, std::uint64_t high, T ServeOptions::*field) {
  // Captures by copy, because the handler is stored in a static table and runs long after
  // number_option has returned.
  return [=](ServeOptions& o, const std::string& flag, Arguments& args) {
    o.*field = static_cast<T>(number_argument(args.take(), low, high, flag));
  };
}

// The table is built on the first call and kept for the life of the process. A handler must take
// its own value from the arguments, since serve() reads the next word as a flag once the handler
// returns.
const std::map<std::string, ServeOption>& serve_options() {
  static const std::map<std::string, ServeOption> options = {
      {"--listen",
       [](ServeOptions& o, const std::string&, Arguments& args) {
         const auto value = args.take();
         // The last colon splits host from port, so a host that itself contains colons stays
         // whole: "[::1]:8080" gives the address "[::1]", brackets included, and port 8080.
         const auto colon = value.rfind(':');
         if (colon == std::string::npos) throw UsageError("--listen needs HOST:PORT");
         o.listen.address = value.substr(0, colon);
         o.listen.port = static_cast<unsigned short>(
             number_argument(value.substr(colon + 1), 0, 65535, "the --listen port"));
       }},
      {"--public-url",
       [](ServeOptions& o, const std::string&, Arguments& args) { o.public_url = args.take(); }},
      {"--allow-origin", [](ServeOptions& o, const std::string&,
                            Arguments& args) { o.extra_origins.push_back(args.take()); }},
      {"--preview-origin",
       [](ServeOptions& o, const std::string&, Arguments& args) {
         // An origin is a scheme, host and port without a path, so a slash typed at the end is not
         // part of it.
         o.preview_origin = without_trailing_slashes(args.take());
       }},
      {"--threads",
       [](ServeOptions& o, const std::string& flag, Arguments& args) {
         o.listen.threads = static_cast<unsigned>(number_argument(args.take(), 0, 1024, flag));
       }},
      {"--max-connections",
       [](ServeOptions& o, const std::string& flag, Arguments& args) {
         o.listen.max_connections = number_argument(args.take(), 1, 1000000, flag);
       }},
      {"--max-connections-per-address",
       [](ServeOptions& o, const std::string& flag, Arguments& args) {
         o.listen.max_connections_per_address = number_argument(args.take(), 1, 1000000, flag);
       }},
      {"--token-rate",
       [](ServeOptions& o, const std::string& flag, Arguments& args) {
         o.token_rate.per_second =
             static_cast<double>(number_argument(args.take(), 0, 1000000, flag));
       }},
      {"--token-burst",
       [](ServeOptions& o, const std::string& flag, Arguments& args) {
         o.token_rate.burst = static_cast<double>(number_argument(args.take(), 1, 1000000, flag));
       }},
      {"--token-storage-per-day",
       [](ServeOptions& o, const std::string& flag, Arguments& args) {
         // The value is given in MiB and stored in bytes: 5 becomes 5 << 20 = 5242880. The upper
         // limit of 2^20 MiB comes to 2^40 bytes, which needs a 64-bit type.
         o.token_storage_per_day = number_argument(args.take(), 0, 1024 * 1024, flag) << 20;
       }},
      {"--sign-in-burst",
       [](ServeOptions& o, const std::string& flag, Arguments& args) {
         o.sign_in_rate.burst = static_cast<double>(number_argument(args.take(), 1, 1000000, flag));
       }},
      {"--sign-in-delay",
       number_option<std::int64_t>(1, 3600, &ServeOptions::sign_in_delay_seconds)},
      {"--session-idle",
       number_option<std::int64_t>(10, 30 * 24 * 3600, &ServeOptions::session_idle_seconds)},
      {"--report-retention-days",
       number_option<int>(0, 100000, &ServeOptions::report_retention_days)},
      {"--access-log",
       [](ServeOptions& o, const std::string&, Arguments& args) { o.access_log = args.take(); }},
      {"--instance",
       [](ServeOptions& o, const std::string&, Arguments& args) { o.instance = args.take(); }},
      {"--relay-command",
       [](ServeOptions& o, const std::string&, Arguments& args) { o.relay_command = args.take(); }},
  };
  return options;
}

}  // namespace

// Starts from the defaults of ServeOptions and the global database, then lets each flag overwrite
// its field. When a flag is repeated the last value wins, except that --allow-origin adds to a
// list. The result of run_server becomes the exit status.
int serve(Context& context, Arguments& args) {
  ServeOptions options;
  options.database = context.database();
  while (args.more()) {
    const auto flag = args.take();
    const auto option = serve_options().find(flag);
    if (option == serve_options().end()) throw UsageError("unknown option: " + flag);
    option->second(options, flag, args);
  }
  return run_server(options, context.out);
}

int backup(Context& context, Arguments& args) {
  const auto& db = context.database();
  const auto file = args.take_last();
  // The engine is checked before anything is opened, because the next step treats the location as
  // an SQLite file.
  if (db.engine != DatabaseSpec::Engine::sqlite)
    throw DocumentError(
        "backup copies the SQLite database; back PostgreSQL up with its own tools (pg_dump)");
  // Opens the file directly instead of through context.services(); the temporary store is closed
  // at the end of this statement.
  SqliteStore(db.location).backup_to(file);
  context.out << "database backed up to " << file << "\n";
  return 0;
}

// Both databases come from the command's own flags, in either order, and not from the global
// database option; only the global password file is used, for the target.
int migrate(Context& context, Arguments& args) {
  std::string from, to;
  while (args.more()) {
    const auto flag = args.take();
    if (flag == "--from")
      from = args.take();
    else if (flag == "--to")
      to = args.take();
    else
      throw UsageError("unknown option: " + flag);
  }
  if (from.empty() || to.empty()) throw UsageError("migrate needs --from and --to");
  const auto source = parse_database(from);
  const auto target = parse_database(to, context.password_file());
  if (source.engine != DatabaseSpec::Engine::sqlite ||
      target.engine != DatabaseSpec::Engine::postgres)
    throw UsageError("migrate copies from sqlite:FILE to postgresql://...");
  // SQLite's usual way of opening a database creates a missing file, so a mistyped path has to be
  // caught before the copy starts.
  if (!std::filesystem::exists(source.location))
    throw DocumentError("no database at " + source.location);
  const auto copied = copy_sqlite_to_postgres(source.location, {target.location, target.password});
  for (const auto& t : copied) context.out << t.table << '\t' << t.rows << " rows\n";
  context.out << "copied to " << target.display() << "; row counts match\n";
  return 0;
}

}  // namespace orvane::server::cli
