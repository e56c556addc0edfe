#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "server/src/http_server.hpp"

namespace orvane::server {

struct ServeOptions {
  std::string db_path;
  ListenOptions listen;
  // Base URL handed to devices; empty: http://localhost:<port> on a loopback
  // address, else http://<address>:<port>.
  std::string public_url;
  std::vector<std::string> extra_origins;
  // The agent command the terminal relay runs; empty leaves the relay off.
  std::string relay_command;
};

// Serves until SIGINT or SIGTERM. Prints one line "listening on <url>" once the
// port is bound. Returns the exit status.
int run_server(const ServeOptions& options, std::ostream& out);

}  // namespace orvane::server
