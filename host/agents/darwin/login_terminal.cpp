/*
 * Builds an AppleScript that has Terminal run the resolved agent path and hands it to osascript;
 * the path is quoted for the shell first, then escaped for AppleScript.
 */
#include "host/agents/darwin/login_terminal.hpp"

#include "common/process.hpp"
#include "host/agents/launchers.hpp"
#include "host/agents/tools.hpp"

namespace orvane::agents::darwin {
namespace {

std::string applescript_string_body(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The path /x/"q" arrives here as '/x/"q"' and leaves as '/x/\"q\"'.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string login_script(const std::string& path) {
  return "tell application \"Terminal\"\nactivate\ndo script \"" +
         applescript_string_body(shell_quote(path)) + "\"\nend tell";
}

void open_login_terminal() {
  const std::string path = find_tool("claude").value_or("claude");
  spawn_detached("osascript", {"-e", login_script(path)});
}

}  // namespace orvane::agents::darwin
