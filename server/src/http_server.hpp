#pragma once
// The network side: an HTTP/1.1 listener on Boost.Beast/Asio with keep-alive,
// bounded requests and a hook for WebSocket upgrades.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/src/api.hpp"

namespace orvane::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct ListenOptions {
  std::string address = "127.0.0.1";
  unsigned short port = 8787;  // 0 picks a free port
  unsigned threads = 0;        // 0: one per processor
};

// Takes over a connection whose request asks for a WebSocket upgrade. Returns
// false to refuse it (the server then answers 404 or 403 itself).
using UpgradeHandler = std::function<bool(boost::beast::tcp_stream& stream, Request& request)>;

class HttpServer {
 public:
  // Binds at once (so port() is known) and throws std::system_error when the
  // address cannot be bound.
  HttpServer(Api& api, ListenOptions options, UpgradeHandler on_upgrade = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  unsigned short port() const { return port_; }
  // The context of the first worker (the listener's), for signals and timers.
  asio::io_context& context() { return *contexts_.front(); }

  // Serves on the worker threads until stop(); start() returns at once, run()
  // blocks the caller as one of the workers until the server stops.
  void start();
  void run();
  void stop();

 private:
  void accept();
  void schedule_flush();

  Api& api_;
  ListenOptions options_;
  UpgradeHandler on_upgrade_;
  // One single-threaded context per worker: a connection lives on one thread,
  // so its handlers need no strand and the contexts share no locks.
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
  std::size_t next_context_ = 0;
  tcp::acceptor acceptor_;
  asio::steady_timer flush_timer_;
  unsigned short port_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace orvane::server
