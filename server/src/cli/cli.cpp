/*
 * Turns one command line into an exit status. run() strips the options that precede the command,
 * finds the command's row in the table, and calls its handler with a Context for the chosen
 * database and the words that remain. Errors travel as exceptions up to run_cli(), which turns
 * them into a message and a status of 1 or 2.
 */
#include "server/src/cli/cli.hpp"

#include <cstdlib>
#include <filesystem>

#include "server/src/cli/command_table.hpp"

namespace orvane::server {
namespace {

using cli::UsageError;

std::string default_database() {
  // A variable that is set but empty counts as unset, and the search goes on.
  if (const char* db = std::getenv("ORVANE_SERVER_DATABASE"); db && *db) return db;
  if (const char* db = std::getenv("ORVANE_SERVER_DB"); db && *db) return db;
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::filesystem::path(home) / ".local" / "share";
  else
    base = ".";
  // orvane.db, where `make run` and the documentation keep it; a database
  // made under the name earlier versions chose is still found.
  const auto folder = base / "orvane-server";
  // Given an error code, exists() returns false when the check itself fails, instead of throwing.
  std::error_code error;
  if (!std::filesystem::exists(folder / "orvane.db", error) &&
      std::filesystem::exists(folder / "orvane-server.db", error))
    return (folder / "orvane-server.db").string();
  return (folder / "orvane.db").string();
}

// The command the words name; a UsageError when none does.
const cli::Command& command_for(const std::vector<std::string>& words) {
  if (const auto* command = cli::find_command(words)) return *command;
  // The trailing space lets "token" match "token create" while "tok" matches nothing. A lone
  // "token" is then a missing argument, and "token x" an unknown command.
  const auto group = words[0] + " ";
  for (const auto& command : cli::command_table()) {
    if (!command.name.starts_with(group)) continue;
    if (words.size() < 2) throw UsageError("missing argument");
    throw UsageError("unknown command: " + words[0] + " " + words[1]);
  }
  throw UsageError("unknown command: " + words[0]);
}

int run(std::vector<std::string> words, std::ostream& out) {
  const std::string fallback = default_database();
  std::string database = fallback;
  std::optional<std::string> password_file;
  // These options count only before the command; later words belong to its handler. --db and
  // --database set the same value, so the last one given wins.
  while (!words.empty() && (words[0] == "--db" || words[0] == "--database" ||
                            words[0] == "--database-password-file")) {
    if (words.size() < 2) throw UsageError(words[0] + " needs a value");
    if (words[0] == "--db")
      database = "sqlite:" + words[1];
    else if (words[0] == "--database")
      database = words[1];
    else
      password_file = words[1];
    words.erase(words.begin(), words.begin() + 2);
  }
  if (words.empty() || words[0] == "help" || words[0] == "--help" || words[0] == "-h") {
    out << cli::usage_text();
    // Usage shown for want of a command is an error; usage asked for is not.
    return words.empty() ? 2 : 0;
  }
  const auto& command = command_for(words);
  // For "token create acme" two words are dropped and the handler sees "acme"; for "devices acme"
  // one is.
  const auto name_words = command.name.find(' ') == std::string::npos ? 1 : 2;
  cli::Arguments args(std::vector<std::string>(words.begin() + name_words, words.end()));
  // The words a printed hint needs to reach the same database again.
  const std::string database_words = database == fallback ? "" : "--database " + database + " ";
  cli::Context context(out, database, password_file, database_words);
  return command.handler(context, args);
}

}  // namespace

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    return run(args, out);
  } catch (const UsageError& e) {
    err << "orvane-server: " << e.what() << "\n" << cli::usage_text();
    return 2;
  } catch (const std::invalid_argument&) {
    err << "orvane-server: a number was expected\n";
    return 2;
  } catch (const std::out_of_range&) {
    err << "orvane-server: a number is out of range\n";
    return 2;
  } catch (const std::exception& e) {
    // UsageError is itself a std::exception, so its handler has to stand before this one, or usage
    // errors would end with status 1.
    err << "orvane-server: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace orvane::server
