// The command line's table: every row is reached by its own words and shown
// in the usage generated from it, which reads as it always did.
#include "server/src/cli/command_table.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace orvane::server::cli {
namespace {

// Splits at white space as a shell would split plain words: "token create" gives {"token",
// "create"}.
std::vector<std::string> words_of(const std::string& name) {
  std::istringstream in(name);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Ties the three uses of the table together: the lookup by words, the generated usage and the rows
// themselves. A new row is covered without a change here.
TEST(CommandTable, EveryRowIsFoundByItsWordsAndShownInTheUsage) {
  const auto& usage = usage_text();
  for (const auto& command : command_table()) {
    auto words = words_of(command.name);
    // Compares addresses, not contents: the lookup has to return this very row. If two rows had
    // the same words, or a row's words were taken by another, the lookup would give one row for
    // both and the check would fail for the other.
    EXPECT_EQ(find_command(words), &command) << command.name;
    // The lookup matches the leading words and leaves the rest to the command, so {"token",
    // "create", "an-argument"} must still find the row for "token create".
    words.push_back("an-argument");
    EXPECT_EQ(find_command(words), &command) << command.name << " with an argument";
    // The leading space makes the match start at the beginning of a word, so a name that merely
    // ends some longer word doesn't count as shown.
    EXPECT_NE(usage.find(" " + command.name), std::string::npos) << command.name;
    EXPECT_FALSE(command.forms.empty()) << command.name;
  }
  // The reverse of the case above: extra words after a full name are fine, but a part of a name
  // finds nothing, and the result is null rather than the first row of the group.
  EXPECT_EQ(find_command({"token"}), nullptr) << "a group's word alone is no command";
  EXPECT_EQ(find_command({"frobnicate"}), nullptr);
}

// What `orvane-server help` prints, word for word and column for column: the
// usage is generated now, and administrators' scripts and habits read it.
TEST(CommandTable, TheUsageIsTheOneAdministratorsKnow) {
  // The raw string ends only at its own delimiter, so quotes, parentheses and backslashes stand in
  // it as printed. It begins right after the opening parenthesis and ends with a newline, and both
  // count in the comparison, as does every space that aligns a column.
  constexpr const char* kExpected =
      R"usage(usage: orvane-server [--database sqlite:FILE | --database postgresql://...]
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
$XDG_DATA_HOME/orvane-server/orvane.db (~/.local/share/... without XDG_DATA_HOME);
--db FILE is short for --database sqlite:FILE. A PostgreSQL password comes from
PGPASSWORD, ~/.pgpass or --database-password-file, never from the URI.
FILE may be "-" for standard input.
)usage";
  // Compares the whole text, so a change to a row's forms or description in the table has to be
  // made in the expected text as well.
  EXPECT_EQ(usage_text(), kExpected);
}

}  // namespace
}  // namespace orvane::server::cli
