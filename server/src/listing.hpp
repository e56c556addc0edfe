#pragma once
// Text from devices shown in the administrator's terminal. User and device
// names come from the network: a raw escape sequence could rewrite the screen,
// and a tab or newline could forge columns and rows.
#include <string>
#include <string_view>

namespace orvane::server {

// The text with every control character (C0, DEL, C1), every byte that is not
// part of well-formed UTF-8, and the backslash itself written as \xNN
// (C1 characters as \u00NN), so each field stays one visible, unambiguous cell.
std::string escape_for_terminal(std::string_view text);

}  // namespace orvane::server
