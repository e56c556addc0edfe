/*
 * Holds the rows that tie each command's name to its handler and help, and derives both the lookup
 * and the usage text from them. build_usage() walks the rows in order and keeps the current
 * synopsis in a pending line, which a later form may extend; add_help() writes that line out with
 * its help. The order of rows and forms therefore shapes the printed text, while find_command()
 * does not depend on it.
 */
#include "server/src/cli/command_table.hpp"

#include "server/src/cli/handlers.hpp"

namespace orvane::server::cli {
namespace {

constexpr const char* kUsageHead =
    "usage: orvane-server [--database sqlite:FILE | --database postgresql://...]\n"
    "                     [--database-password-file FILE] COMMAND ...\n\n";

// The raw string opens with a line break, which puts a blank line between the last command and the
// notes.
constexpr const char* kUsageNotes =
    R"(
The database defaults to $ORVANE_SERVER_DATABASE, else $ORVANE_SERVER_DB, else
$XDG_DATA_HOME/orvane-server/orvane.db (~/.local/share/... without XDG_DATA_HOME);
--db FILE is short for --database sqlite:FILE. A PostgreSQL password comes from
PGPASSWORD, ~/.pgpass or --database-password-file, never from the URI.
FILE may be "-" for standard input.
)";

// Where help starts on a synopsis's line. A longer synopsis keeps its help's
// first line beside it (after three spaces) when both fit in kHelpBesideWidth
// columns; otherwise the help starts on the next line.
constexpr std::size_t kHelpColumn = 33;
constexpr std::size_t kHelpBesideWidth = 83;
// Built during static initialization, so usage_text() must not be called from another file's
// static initializer, which may run earlier.
const std::string kHelpIndent(kHelpColumn, ' ');

// A form shown on a line of its own, with its help beside or below it.
Form shown(std::string arguments, std::vector<std::string> help = {},
           std::vector<std::string> more_lines = {}) {
  // The values follow the order of Form's fields, where more_lines stands before help, the reverse
  // of the parameters here. Both have the same type, so the compiler would not notice a swap.
  return {std::move(arguments), std::move(more_lines), std::move(help), false};
}

// A form without help, on the line of the form before it.
Form joined(std::string arguments) {
  return {std::move(arguments), {}, {}, true};
}

// A row whose first form is joined() prints on the line of the row above: "tenant add NAME |
// tenant list". The form above must have neither help nor further lines, since those end its line
// and the joined form would then start a line with " | ". Keep such pairs together when adding or
// moving rows.
std::vector<Command> build_table() {
  return {
      {"serve",
       {shown("[--listen HOST:PORT] [--public-url URL] [--allow-origin ORIGIN]...",
              {"serve devices (default 127.0.0.1:8787); the relay",
               "prints its secret (the preview page's address", "with --preview-origin)"},
              {"[--preview-origin ORIGIN] [--threads N] [--relay-command \"PROGRAM ARGS...\"]",
               "[--max-connections N] [--max-connections-per-address N]",
               "[--token-rate PER_SECOND] [--token-burst N] [--token-storage-per-day MIB]",
               "[--sign-in-burst N] [--sign-in-delay SECONDS] [--session-idle SECONDS]",
               "[--report-retention-days N] [--access-log FILE|-|off] [--instance NAME]"})},
       &serve},
      {"demo",
       {shown("", {"create the demo tenant and print its install token", "(first call only)"})},
       &demo},
      {"tenant add", {shown("NAME")}, &tenant_add},
      {"tenant list", {joined("")}, &tenant_list},
      {"token create", {shown("TENANT", {"print a new install token for TENANT"})}, &token_create},
      {"token revoke", {shown("TOKEN"), joined("--id ID")}, &token_revoke},
      {"token list", {shown("TENANT", {"ids, creation and revocation times"})}, &token_list},
      {"policy set", {shown("TENANT FILE"), joined("--default FILE")}, &policy_set},
      {"policy show", {shown("TENANT"), joined("--default")}, &policy_show},
      {"provision set",
       {shown("TENANT FILE", {"host settings handed to TENANT's devices on enrollment"})},
       &provision_set},
      {"provision show", {shown("TENANT")}, &provision_show},
      {"admin add",
       {shown("NAME [--tenant T] [--password-stdin]",
              {"an administrator of the portal (of every tenant,",
               "or only of T); prints a one-time password, or",
               "reads the password from standard input"})},
       &admin_add},
      {"admin passwd",
       {shown("NAME [--password-stdin]", {"a new password (a one-time one unless read",
                                          "from standard input); ends the account's sessions"})},
       &admin_passwd},
      {"admin list", {shown("")}, &admin_list},
      {"admin remove", {joined("NAME")}, &admin_remove},
      {"devices",
       {shown("[TENANT]", {"devices with their last contact and report, OS,",
                           "AI tools, browsers and patch state"})},
       &devices},
      {"inventory",
       {shown("TENANT [tools|browsers|extensions]",
              {"every AI tool, browser and extension on the tenant's",
               "devices, with how many devices have each"}),
        shown("TENANT tool|browser|extension NAME [ID]", {"the devices that have that one"})},
       &inventory},
      {"reports", {shown("[TENANT] [--limit N]", {"newest reports first (default 20)"})}, &reports},
      {"release add", {shown("MANIFEST")}, &release_add},
      {"release list", {joined("")}, &release_list},
      {"backup",
       {shown("FILE",
              {"a consistent copy of the SQLite database, also while", "a server is using it"})},
       &backup},
      {"migrate",
       {shown("--from sqlite:FILE --to postgresql://...",
              {"copy everything into an empty PostgreSQL database", "and compare the row counts"})},
       &migrate},
  };
}

// A synopsis line and its help, laid out as described above.
void add_help(std::string& text, const std::string& line, const std::vector<std::string>& help) {
  // Index of the first help line not yet placed; the loop at the end puts the rest in the help
  // column.
  std::size_t next = 0;
  if (help.empty()) {
    text += line + "\n";
  } else if (line.size() < kHelpColumn) {
    // "  token create TENANT" is 21 columns wide, so 12 spaces bring its help to column 33.
    text += line + std::string(kHelpColumn - line.size(), ' ') + help[next++] + "\n";
  } else if (line.size() + 3 + help[0].size() <= kHelpBesideWidth) {
    text += line + "   " + help[next++] + "\n";
  } else {
    text += line + "\n";
  }
  for (; next < help.size(); ++next) text += kHelpIndent + help[next] + "\n";
}

std::string build_usage(const std::vector<Command>& table) {
  std::string text = kUsageHead;
  std::string line;
  auto flush = [&] {
    if (!line.empty()) text += line + "\n";
    line.clear();
  };
  for (const auto& command : table) {
    // Two leading spaces, the name and one space: further argument lines of "serve" start after 8
    // columns, right under its first argument.
    const std::string indent(2 + command.name.size() + 1, ' ');
    for (const auto& form : command.forms) {
      auto synopsis = command.name + (form.arguments.empty() ? "" : " " + form.arguments);
      // Extends the pending line, which still holds the previous form, even when that form belongs
      // to another command.
      if (form.same_line)
        line += " | " + synopsis;
      else {
        flush();
        line = "  " + synopsis;
      }
      // Without help the line stays pending, so that a joined form can still be added to it; the
      // next shown form or the final flush writes it.
      if (form.help.empty() && form.more_lines.empty()) continue;
      // Each pass writes the line before and leaves the newest one pending, so the help is laid
      // out against the last line of the synopsis, not the first.
      for (const auto& more : form.more_lines) {
        text += line + "\n";
        line = indent + more;
      }
      add_help(text, line, form.help);
      line.clear();
    }
  }
  // A last row without help would still be pending here and be lost from the text.
  flush();
  return text + kUsageNotes;
}

}  // namespace

const std::vector<Command>& command_table() {
  // Built on the first call and kept until the program ends, so the references and the pointers
  // from find_command() stay valid.
  static const std::vector<Command> table = build_table();
  return table;
}

const Command* find_command(const std::vector<std::string>& words) {
  if (words.empty()) return nullptr;
  const Command* one_word = nullptr;
  for (const auto& command : command_table()) {
    // A two-word match wins at once, while a one-word match is only remembered until every row has
    // been tried. For "devices acme" no row has both words, so the "devices" row is returned and
    // "acme" is left as its argument.
    if (words.size() > 1 && command.name == words[0] + " " + words[1]) return &command;
    if (command.name == words[0]) one_word = &command;
  }
  return one_word;
}

const std::string& usage_text() {
  static const std::string text = build_usage(command_table());
  return text;
}

}  // namespace orvane::server::cli
