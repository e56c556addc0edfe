#pragma once
#include <string>

namespace orvane::shell {

// The application data directory: $XDG_DATA_HOME/<identifier>, else
// $HOME/.local/share/<identifier> (on macOS ~/Library/Application Support/<identifier>).
// Throws std::runtime_error when neither variable is set.
std::string app_data_dir();

}  // namespace orvane::shell
