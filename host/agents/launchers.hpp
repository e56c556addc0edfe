#pragma once
// Small commands that start a child process: the one-shot agent run, the
// sign-in terminal and the URL opener.
#include <string>

namespace orvane::agents {

// Runs `claude -p <prompt>` with the host's own environment and directory and
// empty input, and returns its trimmed output. Throws with the fixed
// not-found text, the operating system's error text, or (when it ends
// unsuccessfully) its standard error followed by its standard output.
std::string run_agent(const std::string& prompt);

// Opens a terminal window running the `claude` agent (the bare name when it is
// not found), so that the user can sign in there: the platform's own launcher
// (darwin/ or linux/login_terminal). Does not wait. Throws when the
// terminal cannot be started.
void open_login_terminal();

// Opens an http(s) address in the default browser. Does not wait. Fails with
// "blocked non-http URL" or the operating system's error text.
void open_url(const std::string& url);

// `path` as one word for the POSIX shell: unchanged when it holds only letters,
// digits, "/", ".", "-" and "_", else in single quotes.
std::string shell_quote(const std::string& path);

// The program that opens addresses: `open` on macOS, `xdg-open` on Linux.
const char* url_opener();

}  // namespace orvane::agents
