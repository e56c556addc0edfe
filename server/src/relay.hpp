#pragma once
// The terminal relay for the page's preview mode: a WebSocket at /ws whose
// connection runs one agent session in a pseudo-terminal on this machine.
// Server → page: binary frames of the agent's output as it arrives. Page →
// server: text frames of input, and "\0resize:<cols>:<rows>" to resize. The
// agent is hung up when the socket closes.
#include <string>
#include <vector>

#include "server/src/api.hpp"
#include "server/src/http_server.hpp"

namespace orvane::server {

struct RelayOptions {
  std::vector<std::string> command;  // program and arguments; the program found through PATH
  // Required as the query member `relay` of every upgrade, so that another
  // local user (or any local program) cannot start a session.
  std::string secret;
};

// Splits a command line at white space (no quoting: the command is the
// administrator's own setting, never a shell).
std::vector<std::string> split_command(const std::string& line);

// The upgrade handler: takes /ws from an allowed origin with the relay secret,
// refuses everything else (an upgrade without an Origin header included).
UpgradeHandler make_relay_handler(RelayOptions options, const Api& api);

}  // namespace orvane::server
