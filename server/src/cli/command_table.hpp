#pragma once
// The command line as a table: one row per command (its words, its argument
// forms with their help, its handler). Dispatch and the usage text both come
// from the table.
#include <ostream>
#include <string>
#include <vector>

#include "server/src/cli/arguments.hpp"
#include "server/src/cli/context.hpp"

namespace orvane::server::cli {

// One way to call a command, as the usage shows it.
struct Form {
  std::string arguments;                // after the command's words; may be empty
  std::vector<std::string> more_lines;  // further argument lines of a long synopsis
  std::vector<std::string> help;        // lines shown in the help column
  // Shown on the line of the form before it, after " | ".
  bool same_line = false;
};

// Runs the command on the words after its name; returns the exit status.
using Handler = int (*)(Context&, Arguments&);

struct Command {
  std::string name;  // one or two words: "devices", "token create"
  std::vector<Form> forms;
  Handler handler;
};

// Every command, in the order the usage lists them.
const std::vector<Command>& command_table();

// The row whose name is the first word, or the first two; nullptr when none is.
const Command* find_command(const std::vector<std::string>& words);

// The whole usage text: the global options, each form with its help, the notes.
const std::string& usage_text();

}  // namespace orvane::server::cli
