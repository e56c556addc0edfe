#pragma once
// The sign-in terminal on macOS: Terminal runs the agent through AppleScript.
#include <string>

namespace orvane::agents::darwin {

// The four-line AppleScript that makes Terminal run `path` in a new window.
std::string login_script(const std::string& path);

// Starts `osascript` with the login script for the resolved `claude` (the bare
// name when it is not found). Does not wait. Throws when osascript
// cannot be started.
void open_login_terminal();

}  // namespace orvane::agents::darwin
