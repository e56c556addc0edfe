#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "server/src/admin/sign_in_throttle.hpp"
#include "server/src/http_server.hpp"
#include "server/src/store/open_store.hpp"

namespace orvane::server {

struct ServeOptions {
  DatabaseSpec database;
  // Reports older than this many days are deleted in the background; 0 keeps them.
  int report_retention_days = 400;
  // Access log: "-" for standard output, "off", or a file appended to.
  std::string access_log = "-";
  // Named in each access log line; empty: host name and process id.
  std::string instance;
  ListenOptions listen;
  // Base URL handed to devices; empty: http://localhost:<port> on a loopback
  // address, else http://<address>:<port>.
  std::string public_url;
  std::vector<std::string> extra_origins;
  // The origin of the preview page (the development server, e.g.
  // http://localhost:8000): allowed like extra_origins, and where the relay's
  // address is printed for. Empty: no preview page.
  std::string preview_origin;
  // The agent command the terminal relay runs; empty leaves the relay off.
  std::string relay_command;
  RateLimit token_rate;
  // Bytes of reports each install token may have stored per UTC day (0: no limit).
  std::uint64_t token_storage_per_day = ApiOptions{}.token_storage_per_day;
  // Sign-in attempts per client address, and how long an unused admin session lasts.
  RateLimit sign_in_rate{0.2, 20};
  std::int64_t session_idle_seconds = 30 * 60;
  // Seconds an (address, name) pair waits after its first failures; doubles after each further one.
  std::int64_t sign_in_delay_seconds = SignInThrottleOptions{}.first_delay;
};

// Serves until SIGINT or SIGTERM. Prints one line "listening on <url>" once the
// port is bound and, with the relay on, one line with the relay's secret (as
// the preview page's address "<preview origin>/?relay=<secret>" when there is
// a preview origin). Returns the exit status.
int run_server(const ServeOptions& options, std::ostream& out);

}  // namespace orvane::server
