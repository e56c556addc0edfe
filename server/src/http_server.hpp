#pragma once
// The network side: an HTTP/1.1 listener on Boost.Beast/Asio with keep-alive,
// bounded requests and a hook for WebSocket upgrades.
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/src/access_log.hpp"
#include "server/src/api.hpp"

namespace orvane::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct ListenOptions {
  std::string address = "127.0.0.1";
  unsigned short port = 8787;  // 0 picks a free port
  unsigned threads = 0;        // 0: one per processor
  // Open connections served at once, overall and from one address; a
  // connection beyond either is answered 503 as soon as it is accepted, its
  // request unread, and closed.
  std::size_t max_connections = 4096;
  std::size_t max_connections_per_address = 256;
  // A request head (or, on a kept-alive connection, the next one) must arrive
  // within this time, so that a client trickling header lines cannot hold a
  // connection.
  std::chrono::milliseconds head_timeout{10000};
  // Where each answered request is logged; none when null.
  AccessLog* access_log = nullptr;
  // Sign-ins and password changes (each a memory-hard hash) run on this many
  // threads of their own, so that a flood of them cannot starve the portal's
  // other requests; beyond `max_password_jobs` waiting or running, they are
  // answered 429 at once.
  unsigned password_threads = 1;
  std::size_t max_password_jobs = 16;
};

// Counts open connections, overall and per remote address. Thread-safe.
class ConnectionLimits {
 public:
  ConnectionLimits(std::size_t overall, std::size_t per_address)
      : overall_(overall), per_address_(per_address) {}

  // A held place; gives it back when destroyed.
  class Slot {
   public:
    Slot(ConnectionLimits* limits, asio::ip::address address)
        : limits_(limits), address_(std::move(address)) {}
    Slot(Slot&& other) noexcept
        : limits_(std::exchange(other.limits_, nullptr)), address_(other.address_) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
      if (limits_) limits_->release(address_);
    }

   private:
    ConnectionLimits* limits_;
    asio::ip::address address_;
  };

  // A place for one more connection from `address`, or nullopt at a cap.
  std::optional<Slot> acquire(const asio::ip::address& address);
  std::size_t open() const;

 private:
  void release(const asio::ip::address& address);

  const std::size_t overall_, per_address_;
  mutable std::mutex mutex_;
  std::size_t total_ = 0;
  std::map<asio::ip::address, std::size_t> by_address_;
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
  // Failed accepts so far (out of descriptors and the like), for monitoring.
  std::uint64_t accept_errors() const { return accept_errors_; }
  // The context of the first worker (the listener's), for signals and timers.
  asio::io_context& context() { return *contexts_.front(); }

  // Serves on the worker threads until stop(); start() returns at once, run()
  // blocks the caller as one of the workers until the server stops.
  void start();
  void run();
  void stop();

 private:
  void accept();
  void accept_later();
  void refuse(tcp::socket socket);
  void flush_every_second();
  // Writes the buffered contacts; a failure is logged, never thrown.
  void flush_contacts() noexcept;

  Api& api_;
  ListenOptions options_;
  UpgradeHandler on_upgrade_;
  // Before the contexts: sessions still queued in them give their slots back
  // when the contexts are destroyed.
  ConnectionLimits limits_;
  // The answer to connections over a cap, and how many are being given it.
  std::shared_ptr<const std::string> busy_answer_;
  std::atomic<std::size_t> refusals_in_flight_{0};
  // One single-threaded context per worker: a connection lives on one thread,
  // so its handlers need no strand and the contexts share no locks.
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
  std::size_t next_context_ = 0;
  // The portal's requests, off the device-serving threads.
  asio::thread_pool admin_pool_{2};
  asio::thread_pool password_pool_;
  std::atomic<std::size_t> password_jobs_{0};
  tcp::acceptor acceptor_;
  asio::steady_timer accept_timer_;
  std::chrono::milliseconds accept_backoff_{0};
  std::atomic<std::uint64_t> accept_errors_{0};
  // Buffered contacts go to the database from a thread of their own, so that
  // a slow write never holds the requests of a worker's connections.
  std::mutex flush_mutex_;
  std::condition_variable flush_wake_;
  bool stopping_ = false;
  std::thread flusher_;
  unsigned short port_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace orvane::server
