/*
 * Turns the argument words of one orvane-server invocation into one command and an exit status.
 * run_cli builds a Cli and maps what it throws to messages and statuses. Inside, the leading
 * database options are cut off, the next words choose the command, and its method consumes the
 * rest through a shared cursor, so arguments are read strictly left to right. Serving, backup and
 * migration open their databases themselves; the other commands work on a store opened before they
 * are dispatched, and open the admin store on top of it when they first need it. Results go to the
 * output stream and problems leave as exceptions.
 */
#include "server/src/cli.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include <unistd.h>

#include "server/src/admin/credentials.hpp"
#include "server/src/admin/policy_diff.hpp"
#include "server/src/documents.hpp"
#include "server/src/json_input.hpp"
#include "server/src/listing.hpp"
#include "server/src/release_manifest.hpp"
#include "server/src/serve.hpp"
#include "server/src/store/copy_database.hpp"
#include "server/src/store/open_store.hpp"
#include "server/src/store/sqlite/sqlite_admin_store.hpp"
#include "server/src/store/sqlite/sqlite_store.hpp"
#include "server/src/timestamp.hpp"
#include "server/src/tokens.hpp"

namespace orvane::server {
namespace {

using nlohmann::json;

// Plain text that no parser reads: an option or command added to run(), serve() or another method
// has to be added here by hand. It is printed for help and also after every UsageError.
constexpr const char* kUsage =
    R"(usage: orvane-server [--database sqlite:FILE | --database postgresql://...]
                     [--database-password-file FILE] COMMAND ...

  serve [--listen HOST:PORT] [--public-url URL] [--allow-origin ORIGIN]...
        [--preview-origin ORIGIN] [--threads N] [--relay-command "PROGRAM ARGS..."]
        [--max-connections N] [--max-connections-per-address N]
        [--token-rate PER_SECOND] [--token-burst N] [--token-storage-per-day MIB]
        [--sign-in-burst N] [--sign-in-delay SECONDS] [--session-idle SECONDS]
        [--report-retention-days N] [--access-log FILE|-|off] [--instance NAME]
                                 serve devices (default 127.0.0.1:8787); the relay
                                 prints its secret (the preview page's address
                                 with --preview-origin)
  demo                           create the demo tenant and print its install token
                                 (first call only)
  tenant add NAME | tenant list
  token create TENANT            print a new install token for TENANT
  token revoke TOKEN | token revoke --id ID
  token list TENANT              ids, creation and revocation times
  policy set TENANT FILE | policy set --default FILE
  policy show TENANT | policy show --default
  provision set TENANT FILE      host settings handed to TENANT's devices on enrollment
  provision show TENANT
  admin add NAME [--tenant T] [--password-stdin]
                                 an administrator of the portal (of every tenant,
                                 or only of T); prints a one-time password, or
                                 reads the password from standard input
  admin passwd NAME [--password-stdin]   a new password (a one-time one unless read
                                 from standard input); ends the account's sessions
  admin list | admin remove NAME
  devices [TENANT]               devices with their last contact and report, OS,
                                 AI tools, browsers and patch state
  inventory TENANT [tools|browsers|extensions]
                                 every AI tool, browser and extension on the tenant's
                                 devices, with how many devices have each
  inventory TENANT tool|browser|extension NAME [ID]
                                 the devices that have that one
  reports [TENANT] [--limit N]   newest reports first (default 20)
  release add MANIFEST | release list
  backup FILE                    a consistent copy of the SQLite database, also while
                                 a server is using it
  migrate --from sqlite:FILE --to postgresql://...
                                 copy everything into an empty PostgreSQL database
                                 and compare the row counts

The database defaults to $ORVANE_SERVER_DATABASE, else $ORVANE_SERVER_DB, else
$XDG_DATA_HOME/orvane-server/orvane-server.db (~/.local/share/... without XDG_DATA_HOME);
--db FILE is short for --database sqlite:FILE. A PostgreSQL password comes from
PGPASSWORD, ~/.pgpass or --database-password-file, never from the URI.
FILE may be "-" for standard input.
)";

// A type of its own lets run_cli tell a mistyped command line, which gets the usage text and
// status 2, from a failure while carrying out a correct one.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A whole decimal number from `low` to `high`; a UsageError naming `what` otherwise.
std::uint64_t number_argument(const std::string& text, std::uint64_t low, std::uint64_t high,
                              const std::string& what) {
  // from_chars takes no leading space or plus sign, and no minus sign for an unsigned type, so "
  // 5", "+5" and "-1" all fail.
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Each test catches a different input: ec reports text without digits or a value beyond 64 bits,
  // and `end` short of the text's end reports trailing characters. "20x" parses as 20 but stops at
  // the x, so it is refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
      value > high)
    throw UsageError(what + " must be a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not \"" + text + "\"");
  return value;
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// The first variable that is set and not empty wins; an empty one counts as unset. Either ORVANE
// variable is returned as it stands, so it may hold a full database address, while the fallback is
// a bare file path without "sqlite:". parse_database therefore has to accept both forms.
std::string default_db_path() {
  if (const char* db = std::getenv("ORVANE_SERVER_DATABASE"); db && *db) return db;
  if (const char* db = std::getenv("ORVANE_SERVER_DB"); db && *db) return db;
  // With neither XDG_DATA_HOME nor HOME usable, the path is relative to the working directory.
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::filesystem::path(home) / ".local" / "share";
  else
    base = ".";
  return (base / "orvane-server" / "orvane-server.db").string();
}

// Policies, provisions and manifests are small; a larger input is a mistake.
constexpr std::size_t kMaxInputBytes = 1024 * 1024;

std::string read_limited(std::istream& in, const std::string& file) {
  // One byte more than the limit is requested, so that an input of exactly 1048576 bytes can be
  // told from a longer one without reading the rest of it.
  std::string text(kMaxInputBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short input sets the stream's fail state, which is expected here; gcount() still holds the
  // number of bytes that arrived, and the buffer is cut to it.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxInputBytes)
    throw DocumentError(file + " is larger than " + std::to_string(kMaxInputBytes) + " bytes");
  return text;
}

// "-" is taken before any file lookup, so a file really named "-" has to be given as "./-".
std::string read_input(const std::string& file) {
  if (file == "-") return read_limited(std::cin, "standard input");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw DocumentError("cannot read " + file);
  return read_limited(in, file);
}

std::string compact(const json& doc) {
  // With the replace handler, bytes that are not valid UTF-8 become U+FFFD instead of making
  // dump() throw. The indent of -1 keeps the result on one line, which the output of reports()
  // depends on.
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The policy the demo tenant starts with: the guard's defaults made explicit,
// with secrets and destructive commands blocked and the extended detection
// pack in force.
json demo_policy() {
  // In these nested braces a list becomes a JSON object only when each of its items is a pair
  // starting with a string. That makes "threatPolicy" an object with the keys "1" and "43", while
  // "allowedTools" stays an array.
  return {{"policyName", "Demo"},
          {"posture", "warn + override"},
          {"pollSeconds", 60},
          {"allowedTools", {"claude", "codex", "copilot"}},
          {"detectionPacks", {"extended"}},
          {"threatPolicy", {{"1", "block"}, {"43", "block"}}},
          {"contentPolicy", json::object()}};
}

// demo() stores this as the default policy, the one kept under no tenant, and only when there is
// none yet.
json unenrolled_policy() {
  return {{"policyName", "Not enrolled"}, {"posture", "warn + override"}, {"pollSeconds", 60}};
}

// Good for a single run(): the cursor only moves forward and the leading options are erased from
// the arguments. The output stream is held by reference and must outlive the object.
class Cli {
 public:
  Cli(std::vector<std::string> args, std::ostream& out) : args_(std::move(args)), out_(out) {}

  int run() {
    std::string db = default_db_path();
    std::optional<std::string> password_file;
    // Only options ahead of the command are seen here; the same words after it are left to the
    // command's own parser. --db and --database write the same variable, so the last one given
    // wins.
    while (!args_.empty() && (args_[0] == "--db" || args_[0] == "--database" ||
                              args_[0] == "--database-password-file")) {
      if (args_.size() < 2) throw UsageError(args_[0] + " needs a value");
      if (args_[0] == "--db")
        db = "sqlite:" + args_[1];
      else if (args_[0] == "--database")
        db = args_[1];
      else
        password_file = args_[1];
      // Erasing the pair leaves the next word at index 0, where the cursor starts. From "--db x.db
      // tenant list", db becomes "sqlite:x.db" and "tenant list" remains.
      args_.erase(args_.begin(), args_.begin() + 2);
    }
    // A call without a command prints the same text as help but returns 2, so a script notices
    // that nothing was done.
    if (args_.empty() || args_[0] == "help" || args_[0] == "--help" || args_[0] == "-h") {
      out_ << kUsage;
      return args_.empty() ? 2 : 0;
    }
    const std::string command = take();
    // Dispatched before parse_database because migrate names both of its databases itself; of the
    // leading options only the password file matters to it.
    if (command == "migrate") return migrate(password_file);
    const auto spec = parse_database(db, password_file);
    // serve and backup run while store_ is still null, so they must not call tenant() or
    // admin_store(), which dereference it.
    if (command == "serve") return serve(spec);
    if (command == "backup") return backup(spec, take_last());
    store_ = open_store(spec, 2, false);
    // Kept for admin_store(), which needs the same specification again if a command asks for the
    // admin store later.
    db_ = spec;
    if (command == "demo") return demo();
    static const std::set<std::string> kGroups = {"tenant",    "token",   "policy",
                                                  "provision", "release", "admin"};
    if (!kGroups.contains(command) && command != "devices" && command != "reports" &&
        command != "inventory")
      throw UsageError("unknown command: " + command);
    // Only the grouped commands have a second word. For the others `sub` stays empty, and the next
    // word remains for the command itself, such as the tenant of "devices".
    const std::string sub = kGroups.contains(command) ? take() : "";
    // take_last() runs before the method is entered, so a surplus word is refused before anything
    // is changed.
    if (command == "tenant" && sub == "add") return tenant_add(take_last());
    // The comma operator runs done() first for its check alone and discards its value; the status
    // returned is that of tenant_list().
    if (command == "tenant" && sub == "list") return done(0), tenant_list();
    if (command == "token" && sub == "create") return token_create(take_last());
    if (command == "token" && sub == "revoke") return token_revoke();
    if (command == "token" && sub == "list") return token_list(take_last());
    if (command == "policy" && sub == "set") return policy_set();
    if (command == "policy" && sub == "show") return policy_show();
    if (command == "provision" && sub == "set") return provision_set();
    if (command == "provision" && sub == "show") return provision_show(take_last());
    if (command == "devices") return devices();
    if (command == "inventory") return inventory();
    if (command == "admin" && sub == "add") return admin_add();
    if (command == "admin" && sub == "passwd") return admin_passwd();
    if (command == "admin" && sub == "list") return done(0), admin_list();
    if (command == "admin" && sub == "remove") return admin_remove(take_last());
    if (command == "reports") return reports();
    if (command == "release" && sub == "add") return release_add(take_last());
    if (command == "release" && sub == "list") return done(0), release_list();
    // Reached when a group is known but its second word is not, as in "tenant rename".
    throw UsageError("unknown command: " + command + (sub.empty() ? "" : " " + sub));
  }

 private:
  // Every argument is consumed through here, so a command that runs out of words ends in a
  // UsageError instead of reading past the vector.
  std::string take() {
    if (pos_ >= args_.size()) throw UsageError("missing argument");
    return args_[pos_++];
  }
  // For a command's final argument: takes it, then insists that nothing follows.
  std::string take_last() {
    auto value = take();
    done(0);
    return value;
  }
  // Hands the status back unchanged so that the check can be used inside an expression; leftover
  // words throw.
  int done(int status) {
    if (pos_ < args_.size()) throw UsageError("unexpected argument: " + args_[pos_]);
    return status;
  }

  // An unknown name throws, so callers always get a usable id. It needs store_ to be open.
  TenantId tenant(const std::string& name) {
    auto id = store_->find_tenant(name);
    if (!id) throw DocumentError("no tenant \"" + name + "\"");
    return *id;
  }

  // Options may come in any order. A repeated one replaces the earlier value, except
  // --allow-origin, which adds to a list.
  int serve(const DatabaseSpec& db) {
    ServeOptions options;
    options.database = db;
    while (pos_ < args_.size()) {
      const auto flag = take();
      if (flag == "--listen") {
        const auto value = take();
        // The last colon separates the port, so an IPv6 address keeps its own: "[::1]:8787" gives
        // the address "[::1]" and the port 8787.
        const auto colon = value.rfind(':');
        if (colon == std::string::npos) throw UsageError("--listen needs HOST:PORT");
        options.listen.address = value.substr(0, colon);
        // The range check up to 65535 is what makes the narrowing cast lossless.
        options.listen.port = static_cast<unsigned short>(
            number_argument(value.substr(colon + 1), 0, 65535, "the --listen port"));
      } else if (flag == "--public-url") {
        options.public_url = take();
      } else if (flag == "--allow-origin") {
        options.extra_origins.push_back(take());
      } else if (flag == "--preview-origin") {
        options.preview_origin = without_trailing_slashes(take());
      } else if (flag == "--threads") {
        options.listen.threads = static_cast<unsigned>(number_argument(take(), 0, 1024, flag));
      } else if (flag == "--max-connections") {
        options.listen.max_connections = number_argument(take(), 1, 1000000, flag);
      } else if (flag == "--max-connections-per-address") {
        options.listen.max_connections_per_address = number_argument(take(), 1, 1000000, flag);
      } else if (flag == "--token-rate") {
        options.token_rate.per_second =
            static_cast<double>(number_argument(take(), 0, 1000000, flag));
      } else if (flag == "--token-burst") {
        options.token_rate.burst = static_cast<double>(number_argument(take(), 1, 1000000, flag));
      } else if (flag == "--token-storage-per-day") {
        // Converts MiB to bytes: 1024 becomes 1073741824. The largest accepted value, 1048576 MiB,
        // is 2 to the power of 40 and fits easily in 64 bits; 0 stays 0.
        options.token_storage_per_day = number_argument(take(), 0, 1024 * 1024, flag) << 20;
      } else if (flag == "--sign-in-burst") {
        options.sign_in_rate.burst = static_cast<double>(number_argument(take(), 1, 1000000, flag));
      } else if (flag == "--sign-in-delay") {
        options.sign_in_delay_seconds =
            static_cast<std::int64_t>(number_argument(take(), 1, 3600, flag));
      } else if (flag == "--session-idle") {
        // From ten seconds to 30 days, which is 2592000 seconds.
        options.session_idle_seconds =
            static_cast<std::int64_t>(number_argument(take(), 10, 30 * 24 * 3600, flag));
      } else if (flag == "--report-retention-days") {
        options.report_retention_days = static_cast<int>(number_argument(take(), 0, 100000, flag));
      } else if (flag == "--access-log") {
        options.access_log = take();
      } else if (flag == "--instance") {
        options.instance = take();
      } else if (flag == "--relay-command") {
        options.relay_command = take();
      } else {
        throw UsageError("unknown option: " + flag);
      }
    }
    return run_server(options, out_);
  }

  int backup(const DatabaseSpec& db, const std::string& file) {
    // Checked before a store is constructed, because SqliteStore would otherwise be handed a
    // PostgreSQL location.
    if (db.engine != DatabaseSpec::Engine::sqlite)
      throw DocumentError(
          "backup copies the SQLite database; back PostgreSQL up with its own tools (pg_dump)");
    SqliteStore(db.location).backup_to(file);
    out_ << "database backed up to " << file << "\n";
    return 0;
  }

  // Exactly one direction is supported, SQLite to PostgreSQL. The password file given before the
  // command applies to the target only.
  int migrate(const std::optional<std::string>& password_file) {
    std::string from, to;
    while (pos_ < args_.size()) {
      const auto flag = take();
      if (flag == "--from")
        from = take();
      else if (flag == "--to")
        to = take();
      else
        throw UsageError("unknown option: " + flag);
    }
    // An option left out and one given an empty value look the same here, and both are refused.
    if (from.empty() || to.empty()) throw UsageError("migrate needs --from and --to");
    const auto source = parse_database(from);
    const auto target = parse_database(to, password_file);
    if (source.engine != DatabaseSpec::Engine::sqlite ||
        target.engine != DatabaseSpec::Engine::postgres)
      throw UsageError("migrate copies from sqlite:FILE to postgresql://...");
    // A mistyped source path stops here, before the copy begins.
    if (!std::filesystem::exists(source.location))
      throw DocumentError("no database at " + source.location);
    const auto copied =
        copy_sqlite_to_postgres(source.location, {target.location, target.password});
    // Nothing here compares the counts: the message below relies on copy_sqlite_to_postgres
    // returning only after a successful comparison.
    for (const auto& t : copied) out_ << t.table << '\t' << t.rows << " rows\n";
    out_ << "copied to " << target.display() << "; row counts match\n";
    return 0;
  }

  int demo() {
    done(0);
    const std::string name = "demo";
    // Repeating the command changes nothing and still returns 0, so setup scripts can call it each
    // time. No second token is made, and the first cannot be shown again.
    if (store_->find_tenant(name)) {
      out_ << "The demo tenant exists already; create another install token with: orvane-server "
              "token create "
           << name << "\n";
      return 0;
    }
    const auto id = store_->add_tenant(name, utc_now());
    save_policy_version(id, demo_policy());
    // The default policy is shared beyond the demo tenant, so one that is already set is left
    // alone.
    if (!store_->policy(std::nullopt))
      store_->set_policy(std::nullopt, compact(unenrolled_policy()));
    const auto token = generate_token();
    // The store receives only the hash. The clear token exists in this method alone, and the lines
    // printed below are the one chance to copy it.
    store_->add_token(id, hash_token(token), utc_now());
    out_ << "Demo tenant \"" << name << "\" created.\n"
         << "install token: " << token << "\n"
         << "Paste it into the window's enrollment panel (the gear), or keep it: it is shown "
            "only once.\n";
    return 0;
  }

  // The name is validated before it is stored, and therefore also before it is echoed below.
  int tenant_add(const std::string& name) {
    validate_tenant_name(name);
    store_->add_tenant(name, utc_now());
    out_ << "tenant \"" << name << "\" added\n";
    return 0;
  }

  // Tab-separated with a header line; the text columns pass through escape_for_terminal, while the
  // token count is a plain number.
  int tenant_list() {
    out_ << "tenant\tcreated\tactive tokens\tpolicy\n";
    for (const auto& t : store_->tenants())
      out_ << escape_for_terminal(t.name) << '\t' << escape_for_terminal(t.created_at) << '\t'
           << t.active_tokens << '\t' << (t.has_policy ? "set" : "none") << '\n';
    return 0;
  }

  // Prints the bare token and nothing else, so that a script can capture it. As in demo(), only
  // its hash is kept.
  int token_create(const std::string& name) {
    const auto id = tenant(name);
    const auto token = generate_token();
    store_->add_token(id, hash_token(token), utc_now());
    out_ << token << '\n';
    return 0;
  }

  // There are two ways to name a token: its clear text, or the id from `token list` for when the
  // text is gone.
  int token_revoke() {
    const auto first = take();
    if (first == "--id") {
      // The upper bound is the largest signed 64-bit value, so the cast from the unsigned result
      // cannot turn negative.
      const auto id = static_cast<std::int64_t>(
          number_argument(take_last(), 1, std::numeric_limits<std::int64_t>::max(), "--id"));
      if (!store_->revoke_token_id(id, utc_now()))
        throw DocumentError("no active install token has id " + std::to_string(id));
    } else {
      done(0);
      // The text is hashed with the same function as at creation, since the hash is all the store
      // can be asked for.
      if (!store_->revoke_token(hash_token(first), utc_now()))
        throw DocumentError("no active install token matches");
    }
    out_ << "install token revoked\n";
    return 0;
  }

  // A token that has not been revoked shows "-" in the last column.
  int token_list(const std::string& name) {
    out_ << "id\tcreated\trevoked\n";
    for (const auto& t : store_->tokens(tenant(name)))
      out_ << t.id << '\t' << escape_for_terminal(t.created_at) << '\t'
           << escape_for_terminal(t.revoked_at.value_or("-")) << '\n';
    return 0;
  }

  // The tenant argument of policy commands, or nullopt for --default.
  std::optional<TenantId> policy_target() {
    const auto name = take();
    if (name == "--default") return std::nullopt;
    return tenant(name);
  }

  int policy_set() {
    // The target is read in a statement of its own because the cursor must pass the tenant before
    // take_last() reaches the file.
    const auto target = policy_target();
    const auto doc = parse_document(read_input(take_last()), "the policy");
    // Validation comes before either write, so a refused document leaves the current policy in
    // place. A tenant's policy then becomes a new version, while the default is simply replaced.
    validate_policy(doc);
    if (target)
      save_policy_version(*target, doc);
    else
      store_->set_policy(target, compact(doc));
    out_ << "policy set\n";
    return 0;
  }

  int policy_show() {
    const auto target = policy_target();
    done(0);
    const auto text = store_->policy(target);
    if (!text) throw DocumentError("no policy set");
    // Stored text that does not parse is shown as null.
    out_ << parse_json(*text).value_or(json()).dump(2, ' ', false, json::error_handler_t::replace)
         << '\n';
    return 0;
  }

  // A tenant's policy is saved as a new version, as the portal saves it.
  void save_policy_version(TenantId tenant, const json& policy) {
    auto& admin = admin_store();
    // The current policy is read before saving because the number of changes recorded with the new
    // version is counted against it. With no current policy, or one that does not parse, the
    // comparison is with JSON null.
    const auto current = admin.current_policy(tenant);
    const auto before = current.policy ? parse_json(*current.policy) : std::nullopt;
    const auto changes = policy_changes(before.value_or(json()), policy).size();
    admin.save_policy(tenant, compact(policy), std::nullopt, "command line", utc_now(),
                      static_cast<std::int64_t>(changes));
  }

  // Opened on first use and then reused, so commands that never touch it do not pay for it. store_
  // must already be open, since it is passed in.
  AdminStore& admin_store() {
    if (!admin_) admin_ = open_admin_store(db_, *store_);
    return *admin_;
  }

  // The password of `admin add` and `admin passwd`: standard input when asked
  // for or when it is not a terminal and holds one; otherwise a new one-time
  // password, printed once.
  std::pair<std::string, bool> new_password(bool from_stdin) {
    // The second value of the pair tells whether the password was generated, and so whether the
    // caller must print it. At a terminal without the flag nothing is read. With input piped in
    // and no flag, an empty first line falls through to a generated password; with the flag, an
    // empty line goes to the length check instead.
    if (from_stdin || !::isatty(STDIN_FILENO)) {
      std::string line;
      std::getline(std::cin, line);
      // getline removes only the line feed, so a line ending in CR LF would otherwise leave a
      // carriage return as part of the password.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() || from_stdin) {
        // The limits count bytes, so a letter such as "é" in UTF-8 counts as two.
        if (line.size() < kMinPasswordBytes || line.size() > kMaxPasswordBytes)
          throw DocumentError("a password has " + std::to_string(kMinPasswordBytes) + " to " +
                              std::to_string(kMaxPasswordBytes) + " characters");
        return {line, false};
      }
    }
    return {generate_password(), true};
  }

  // Without --tenant the scope stays empty, which admin_list() shows as "(all tenants)".
  int admin_add() {
    const auto name = take();
    std::optional<TenantId> scope;
    bool from_stdin = false;
    while (pos_ < args_.size()) {
      const auto flag = take();
      if (flag == "--tenant")
        scope = tenant(take());
      else if (flag == "--password-stdin")
        from_stdin = true;
      else
        throw UsageError("unknown option: " + flag);
    }
    // Checked before new_password(), so a bad name is reported without consuming standard input.
    validate_admin_name(name);
    const auto [password, generated] = new_password(from_stdin);
    // The kind must match where the password came from: a generated one has been on screen and is
    // stored as one_time, while one that was read in is stored as chosen.
    admin_store().add_admin(name, scope, hash_password(password), utc_now(),
                            generated ? PasswordKind::one_time : PasswordKind::chosen);
    out_ << "administrator \"" << name << "\" added\n";
    if (generated)
      out_ << "one-time password: " << password << "\n"
           << "It signs in once, and the portal then asks for a new password.\n";
    return 0;
  }

  int admin_passwd() {
    const auto name = take();
    bool from_stdin = false;
    while (pos_ < args_.size()) {
      const auto flag = take();
      if (flag != "--password-stdin") throw UsageError("unknown option: " + flag);
      from_stdin = true;
    }
    const auto [password, generated] = new_password(from_stdin);
    // A false result means there is no such account. The generated password is printed only after
    // this succeeds, so nobody is given one that was never stored. Ending the sessions is left to
    // set_admin_password.
    if (!admin_store().set_admin_password(
            name, hash_password(password),
            generated ? PasswordKind::one_time : PasswordKind::chosen))
      throw DocumentError("no administrator \"" + name + "\"");
    out_ << "password of \"" << name << "\" changed; its sessions are signed out\n";
    if (generated)
      out_ << "one-time password: " << password << "\n"
           << "It signs in once, and the portal then asks for a new password.\n";
    return 0;
  }

  int admin_list() {
    out_ << "administrator\ttenant\tcreated\n";
    for (const auto& a : admin_store().admins())
      out_ << escape_for_terminal(a.name) << '\t'
           << escape_for_terminal(a.tenant_name.value_or("(all tenants)")) << '\t'
           << escape_for_terminal(a.created_at) << '\n';
    return 0;
  }

  int admin_remove(const std::string& name) {
    if (!admin_store().remove_admin(name)) throw DocumentError("no administrator \"" + name + "\"");
    out_ << "administrator \"" << name << "\" removed\n";
    return 0;
  }

  static void validate_admin_name(const std::string& name) {
    // Spelled-out ASCII ranges do not depend on the locale, as isalnum would. With spaces, tabs
    // and control characters excluded, the name can be printed unescaped in the messages.
    const bool ok =
        !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-' || c == '@';
        });
    if (!ok)
      throw DocumentError(
          "an administrator's name has 1 to 64 letters, digits, \".\", \"_\", \"-\" or \"@\"");
  }

  int provision_set() {
    const auto id = tenant(take());
    // As in policy_set(), the tenant is consumed first and the document is validated before it
    // replaces the stored settings.
    const auto doc = parse_document(read_input(take_last()), "the provisioned settings");
    validate_provision(doc);
    store_->set_provision(id, compact(doc));
    out_ << "provisioned settings set\n";
    return 0;
  }

  int provision_show(const std::string& name) {
    // Having no settings is not an error: it prints "{}", whereas stored text that does not parse
    // prints null.
    const auto text = store_->provision(tenant(name));
    out_ << (text ? parse_json(*text).value_or(json()).dump(2, ' ', false,
                                                            json::error_handler_t::replace)
                  : std::string("{}"))
         << '\n';
    return 0;
  }

  // A word starting with "--" is left for the caller's own parsing. In "reports --limit 5" the
  // result is empty, meaning no restriction to one tenant, and --limit is still the next word.
  std::optional<TenantId> optional_tenant_argument() {
    if (pos_ < args_.size() && !args_[pos_].starts_with("--")) return tenant(take());
    return std::nullopt;
  }

  int devices() {
    const auto target = optional_tenant_argument();
    done(0);
    out_ << "tenant\tuser\tdevice\tlast contact\tlast report\tapp version\tOS\tAI tools\t"
            "browsers\tpatches\n";
    // Everything but the times comes from devices: escaped, one cell each.
    for (const auto& d : store_->devices(target)) {
      const auto last_report =
          d.last_report_at ? *d.last_report_at + " (" + d.last_report_kind.value_or("") + ")"
                           : std::string("-");
      // Every entry has to be a std::string, because the loop deduces a single element type from
      // the braces; hence the string forms of the optional fields.
      for (const auto& cell : {d.tenant, d.user, d.device, d.last_contact.value_or("-"),
                               last_report, d.app_version.value_or("-"), os_cell(d)})
        out_ << escape_for_terminal(cell) << '\t';
      // Parsed once for the two cells that use it. A missing or unreadable posture leaves it
      // empty, and both cells then show "-".
      const auto posture = d.posture ? parse_json(*d.posture) : std::nullopt;
      out_ << escape_for_terminal(tools_cell(posture)) << '\t'
           << escape_for_terminal(browsers_cell(posture)) << '\t'
           << escape_for_terminal(patches_cell(d.patches)) << '\n';
    }
    return 0;
  }

  // The inventory's kinds as the command line names them, one or many.
  static std::optional<std::string> inventory_kind(const std::string& word) {
    // Singular and plural both map to the singular, the form the admin store is queried with. An
    // unknown word gives nullopt, so the caller words the error.
    static const std::map<std::string, std::string> kKinds = {
        {"tool", "tool"},        {"tools", "tool"},          {"browser", "browser"},
        {"browsers", "browser"}, {"extension", "extension"}, {"extensions", "extension"}};
    auto it = kKinds.find(word);
    if (it == kKinds.end()) return std::nullopt;
    return it->second;
  }

  int inventory() {
    const auto scope = tenant(take());
    // With no kind given, all three are listed in this order.
    std::vector<std::string> kinds = {"tool", "browser", "extension"};
    if (pos_ < args_.size()) {
      const auto kind = inventory_kind(take());
      if (!kind) throw UsageError("inventory lists tools, browsers or extensions");
      // A further word switches from counting items to listing the devices that have one, so
      // "inventory acme tools claude" works like "tool claude".
      if (pos_ < args_.size()) return inventory_devices(scope, *kind);
      kinds = {*kind};
    }
    // Each kind is queried separately with a limit of 100000 rows. The last column has a number
    // only for extensions and "-" for the others.
    out_ << "kind\tname\tid\tdevices\tbroad access on\n";
    for (const auto& kind : kinds)
      for (const auto& e : admin_store().inventory(scope, kind, 100000))
        out_ << e.kind << '\t' << escape_for_terminal(e.name) << '\t'
             << escape_for_terminal(e.item.empty() ? "-" : e.item) << '\t' << e.devices << '\t'
             << (e.kind == "extension" ? std::to_string(e.broad_devices) : "-") << '\n';
    return 0;
  }

  int inventory_devices(TenantId scope, const std::string& kind) {
    DeviceQuery query;
    query.sort = DeviceSort::user;
    query.descending = false;
    query.limit = 200;
    query.has = InventoryKey{kind, take(), ""};
    // Only an extension may be narrowed by an id; after a tool or browser the extra word stays
    // unread and done() refuses it.
    if (kind == "extension" && pos_ < args_.size()) query.has->item = take();
    done(0);
    out_ << "user\tdevice\tOS\tlast seen\n";
    // Fetches 200 devices at a time, so 450 matches arrive as pages of 200, 200 and 50. Sort order
    // and filter must stay the same between pages, because each one continues from the last row of
    // the one before.
    for (;;) {
      const auto page = admin_store().devices(scope, query);
      for (const auto& d : page.items)
        out_ << escape_for_terminal(d.user) << '\t' << escape_for_terminal(d.device) << '\t'
             << escape_for_terminal(d.os ? *d.os + (d.os_version && !d.os_version->empty()
                                                        ? " " + *d.os_version
                                                        : "")
                                         : "-")
             << '\t' << escape_for_terminal(d.last_seen) << '\n';
      // The test for an empty page protects back() below, which needs a row, and also ends the
      // loop if a page claims more but brings nothing.
      if (!page.more || page.items.empty()) return 0;
      // The id is passed along with the sort value because one user may have several devices; the
      // user alone would not mark a single position.
      query.after = Keyset{page.items.back().sort_value, page.items.back().id};
    }
  }

  // "Linux" with version "6.1" gives "Linux 6.1"; without a version only the name is shown.
  static std::string os_cell(const DeviceRow& d) {
    if (!d.os) return "-";
    auto text = *d.os;
    if (d.os_version && !d.os_version->empty()) text += " " + *d.os_version;
    return text.empty() ? "-" : text;
  }

  // "-" means that no list of tools was reported, "none" that the list held no names. Entries that
  // are not strings are skipped: ["claude", 7, "codex"] gives "claude, codex".
  static std::string tools_cell(const std::optional<json>& posture) {
    if (!posture || !posture->is_object()) return "-";
    auto tools = posture->find("tools");
    if (tools == posture->end() || !tools->is_array()) return "-";
    std::string text;
    for (const auto& tool : *tools)
      if (tool.is_string()) text += (text.empty() ? "" : ", ") + tool.get<std::string>();
    return text.empty() ? "none" : text;
  }

  // "2 (1 broad extension)": browsers found and their extensions with broad access.
  static std::string browsers_cell(const std::optional<json>& posture) {
    if (!posture || !posture->is_object()) return "-";
    auto browsers = posture->find("browsers");
    if (browsers == posture->end() || !browsers->is_array()) return "-";
    int broad = 0;
    for (const auto& browser : *browsers) {
      // A browser without a proper extension list adds nothing to the broad count, but it still
      // counts as a browser, since the total is the size of the whole array.
      if (!browser.is_object() || !browser.contains("extensions") ||
          !browser["extensions"].is_array())
        continue;
      // The field is compared as a JSON value, with null standing in when it is missing. Asking
      // value() for a bool would throw if a device sent another type; here anything but true just
      // does not count.
      for (const auto& extension : browser["extensions"])
        if (extension.is_object() && extension.value("broad", json()) == json(true)) ++broad;
    }
    return std::to_string(browsers->size()) + " (" + std::to_string(broad) + " broad extension" +
           (broad == 1 ? "" : "s") + ")";
  }

  static std::string patches_cell(const std::optional<std::string>& text) {
    const auto record = text ? parse_json(*text) : std::nullopt;
    if (!record || !record->is_object()) return "-";
    // Only real JSON booleans decide the outcome; a missing field or one of another type, such as
    // "yes", ends as "unknown".
    const auto up = record->value("upToDate", json());
    if (up == json(true)) return "up to date";
    if (up == json(false)) {
      // {"upToDate": false, "count": 3} gives "3 pending"; without a whole number it gives "some
      // pending".
      const auto count = record->value("count", json());
      return (count.is_number_integer() ? std::to_string(count.get<std::int64_t>()) : "some") +
             " pending";
    }
    return "unknown";
  }

  int reports() {
    const auto target = optional_tenant_argument();
    int limit = 20;
    while (pos_ < args_.size()) {
      const auto flag = take();
      if (flag != "--limit") throw UsageError("unknown option: " + flag);
      // The bound of 1000000 keeps the cast to int lossless, and at least one report must be asked
      // for.
      limit = static_cast<int>(number_argument(take(), 1, 1000000, "--limit"));
    }
    // JSON lines: device-supplied text is escaped by the serialiser.
    for (const auto& r : store_->reports(target, limit)) {
      // A body that does not parse becomes null, so the line itself remains valid JSON.
      json line = {{"id", r.id},
                   {"tenant", r.tenant},
                   {"kind", r.kind},
                   {"clientId", r.client_id},
                   {"receivedAt", r.received_at},
                   {"body", parse_json(r.body).value_or(json())}};
      // The key is left out entirely when the report has no token id, so readers must not expect
      // it on each line.
      if (r.token_id) line["tokenId"] = *r.token_id;
      out_ << compact(line) << '\n';
    }
    return 0;
  }

  int release_add(const std::string& file) {
    const auto doc = parse_document(read_input(file), "the manifest");
    validate_manifest(doc);
    // The name serves as the version when the manifest has no "version". validate_manifest must
    // have made sure that the chosen field exists and is a string: on a const document, [] with a
    // missing key is undefined behaviour, and get<std::string>() throws for other types.
    const auto& version = doc.contains("version") ? doc["version"] : doc["name"];
    store_->add_release(version.get<std::string>(), compact(doc), utc_now());
    out_ << "release " << version.get<std::string>() << " added\n";
    return 0;
  }

  int release_list() {
    out_ << "version\tadded\n";
    for (const auto& r : store_->releases())
      out_ << escape_for_terminal(r.version) << '\t' << escape_for_terminal(r.added_at) << '\n';
    return 0;
  }

  std::vector<std::string> args_;
  // Index of the next word to take, counted after run() has erased the leading database options.
  std::size_t pos_ = 0;
  std::ostream& out_;
  // Null until run() opens it, and it stays null for serve, backup and migrate.
  std::unique_ptr<Store> store_;
  DatabaseSpec db_;
  // Declared after store_ on purpose of order: members are destroyed in reverse, so the admin
  // store goes before the store it was opened with.
  std::unique_ptr<AdminStore> admin_;
};

}  // namespace

// `args` must not include the program's name, because the first word is taken as an option or
// command. Returns 0 on success, 2 for a faulty command line and 1 for other failures. The
// specific handlers have to stay ahead of std::exception, their common base, which would otherwise
// catch everything.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    return Cli(args, out).run();
  } catch (const UsageError& e) {
    err << "orvane-server: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::invalid_argument&) {
    err << "orvane-server: a number was expected\n";
    return 2;
  } catch (const std::out_of_range&) {
    err << "orvane-server: a number is out of range\n";
    return 2;
  } catch (const std::exception& e) {
    err << "orvane-server: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace orvane::server
