/*
 * Builds the server from its options and blocks until a signal stops it. The store, access log,
 * API, retention thread and HTTP server are locals of one function, each declared after what it
 * uses, so that their destruction in reverse order ends the users first. The public address is
 * worked out only once the HTTP server exists, because the default one contains the port that
 * server reports.
 */
#include "server/src/serve.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include <boost/asio/signal_set.hpp>

#include "server/src/admin/portal.hpp"
#include "server/src/relay.hpp"
#include "server/src/retention.hpp"
#include "server/src/store/cached_store.hpp"
#include "server/src/tokens.hpp"

namespace orvane::server {
namespace {

bool is_loopback(const std::string& address) {
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  return !ec && ip.is_loopback();
}

// Every connection costs a descriptor: use all the system allows this process.
void raise_descriptor_limit() {
  rlimit limit{};
  // Only the soft limit moves, up to the hard one, which needs no privilege. A failure is ignored
  // and the server runs on with the limit it had.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int run_server(const ServeOptions& options, std::ostream& out) {
  init_crypto();
  // Checked before the database or the log is opened, so a refused configuration touches neither.
  if (!options.relay_command.empty() && !is_loopback(options.listen.address))
    throw std::runtime_error(
        "the terminal relay runs agent commands for whoever connects; it serves only on a "
        "loopback address (use --listen 127.0.0.1:PORT)");

  // A connection for each worker thread, one for the contacts' flush and one
  // for retention.
  auto listen = options.listen;
  // hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1. Eight
  // workers make a pool of ten connections.
  const unsigned workers =
      listen.threads ? listen.threads : std::max(1u, std::thread::hardware_concurrency());
  auto database = open_store(options.database, workers + 2);
  // Token grants are served from memory; a token revoked from the command line
  // or another instance stops working within this time.
  CachedStore store(*database, std::chrono::milliseconds(250));

  // Owns only a log file opened below. For standard output it stays null, and a null unique_ptr
  // never calls fclose, so stdout is left open.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log_file(nullptr, &std::fclose);
  std::FILE* log_out = nullptr;
  if (options.access_log == "-") {
    log_out = stdout;
  } else if (options.access_log != "off" && !options.access_log.empty()) {
    // "a" appends to earlier logs; "e" closes the descriptor on exec, so programs this process
    // starts do not inherit it.
    log_file.reset(std::fopen(options.access_log.c_str(), "ae"));
    if (!log_file) throw std::runtime_error("cannot open the access log " + options.access_log);
    log_out = log_file.get();
  }
  std::string instance = options.instance;
  if (instance.empty()) {
    // The zeroed buffer and the byte held back keep the name terminated even when gethostname()
    // cuts it short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    instance = std::string(host) + ":" + std::to_string(::getpid());
  }
  AccessLog access_log(log_out, instance);
  listen.access_log = &access_log;
  ApiOptions api_options;
  api_options.allowed_origins.insert(api_options.allowed_origins.end(),
                                     options.extra_origins.begin(), options.extra_origins.end());
  if (!options.preview_origin.empty())
    api_options.allowed_origins.push_back(options.preview_origin);
  api_options.token_rate = options.token_rate;
  api_options.token_storage_per_day = options.token_storage_per_day;
  PortalOptions portal_options;
  portal_options.sign_in_rate = options.sign_in_rate;
  portal_options.session_idle_seconds = options.session_idle_seconds;
  portal_options.sign_in_throttle.first_delay = options.sign_in_delay_seconds;
  // Drops the cached entries at once, so a change made through this process need not wait out the
  // 250 ms.
  portal_options.on_change = [&store] { store.forget(); };
  Api api(store, api_options, portal_options);
  // Declared after the API and the log because its thread uses both; its destructor joins the
  // thread while they still exist.
  ReportRetention retention(api.services(), RetentionOptions{options.report_retention_days},
                            &access_log);
  raise_descriptor_limit();

  UpgradeHandler on_upgrade;
  std::string relay_secret;
  if (!options.relay_command.empty()) {
    // Made anew at each start, so a secret from an earlier run does not open this relay.
    relay_secret = generate_token();
    on_upgrade =
        make_relay_handler(RelayOptions{split_command(options.relay_command), relay_secret}, api);
  }

  HttpServer server(api, listen, on_upgrade);
  std::string public_url = options.public_url;
  if (public_url.empty())
    public_url = "http://" +
                 (is_loopback(listen.address) ? std::string("localhost") : listen.address) + ":" +
                 std::to_string(server.port());
  while (!public_url.empty() && public_url.back() == '/') public_url.pop_back();
  api.set_public_url(public_url);

  asio::signal_set signals(server.context(), SIGINT, SIGTERM);
  // Asio runs this as an ordinary handler on the server's context, not inside the signal itself,
  // so it may call stop() freely.
  signals.async_wait([&server](const boost::system::error_code&, int) { server.stop(); });

  out << "orvane-server listening on http://" << listen.address << ":" << server.port()
      << " (devices use " << public_url << ")"
      << (options.relay_command.empty() ? "" : "; terminal relay on") << std::endl;
  out << "portal: " << public_url << "/portal/" << std::endl;
  if (!relay_secret.empty()) {
    // The one who started the server opens the page; nobody else learns the secret.
    if (!options.preview_origin.empty())
      out << "preview page: " << options.preview_origin << "/?relay=" << relay_secret << std::endl;
    else
      out << "relay secret: " << relay_secret << std::endl;
  }
  server.run();
  return 0;
}

}  // namespace orvane::server
