#include "server/src/serve.hpp"

#include <boost/asio/signal_set.hpp>

#include "server/src/cached_store.hpp"
#include "server/src/sqlite_store.hpp"
#include "server/src/tokens.hpp"
#ifdef ORVANE_SERVER_RELAY
#include "server/src/relay.hpp"
#endif

namespace orvane::server {
namespace {

bool is_loopback(const std::string& address) {
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  return !ec && ip.is_loopback();
}

}  // namespace

int run_server(const ServeOptions& options, std::ostream& out) {
  init_crypto();
  const auto& listen = options.listen;
  if (!options.relay_command.empty() && !is_loopback(listen.address))
    throw std::runtime_error(
        "the terminal relay runs agent commands for whoever connects; it serves only on a "
        "loopback address (use --listen 127.0.0.1:PORT)");

  SqliteStore database(options.db_path);
  // Token grants are served from memory; a token revoked from the command line
  // stops working within this time.
  CachedStore store(database, std::chrono::milliseconds(250));
  ApiOptions api_options;
  api_options.allowed_origins.insert(api_options.allowed_origins.end(),
                                     options.extra_origins.begin(), options.extra_origins.end());
  Api api(store, api_options);

  UpgradeHandler on_upgrade;
  if (!options.relay_command.empty()) {
#ifdef ORVANE_SERVER_RELAY
    on_upgrade = make_relay_handler(RelayOptions{split_command(options.relay_command)}, api);
#else
    throw std::runtime_error("this build has no terminal relay");
#endif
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
  signals.async_wait([&server](const boost::system::error_code&, int) { server.stop(); });

  out << "orvane-server listening on http://" << listen.address << ":" << server.port()
      << " (devices use " << public_url << ")"
      << (options.relay_command.empty() ? "" : "; terminal relay on") << std::endl;
  server.run();
  return 0;
}

}  // namespace orvane::server
