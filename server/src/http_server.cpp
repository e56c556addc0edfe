#include "server/src/http_server.hpp"

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <optional>
#include <sstream>

#include "server/src/http_util.hpp"

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace orvane::server {
namespace {

namespace beast = boost::beast;

// After the head (ListenOptions::head_timeout), the body gets this long.
constexpr auto kBodyTimeout = std::chrono::seconds(60);
// Accept errors such as running out of descriptors repeat at once: wait,
// doubling up to this, before accepting again.
constexpr auto kMaxAcceptBackoff = std::chrono::milliseconds(1000);
// A connection over a cap gets a fixed 503 within this time, all told: the
// write, then a short wait for the peer to close while its unread request is
// discarded, so that the answer is not lost to a reset.
constexpr auto kRefusalTimeout = std::chrono::seconds(1);
constexpr std::size_t kMaxRefusalDiscardBytes = 16 * 1024;
// Past this many refusals in flight, a connection over a cap is closed without
// a word: a flood over the caps holds no more than these.
constexpr std::size_t kMaxRefusalsInFlight = 64;

// The answer to a connection over a cap, serialized once.
std::shared_ptr<const std::string> make_busy_answer() {
  const Request request{http::verb::get, "/", 11};
  auto response =
      error_response(request, http::status::service_unavailable, "too many connections");
  response.set(http::field::retry_after, "1");
  response.keep_alive(false);
  std::ostringstream out;
  out << response;
  return std::make_shared<const std::string>(std::move(out).str());
}

// Writes the busy answer to a connection over a cap without reading its
// request, then closes it. Holds one place among the refusals in flight.
class Refusal : public std::enable_shared_from_this<Refusal> {
 public:
  Refusal(tcp::socket socket, std::shared_ptr<const std::string> answer,
          std::atomic<std::size_t>& in_flight)
      : stream_(std::move(socket)), answer_(std::move(answer)), in_flight_(in_flight) {}
  ~Refusal() { --in_flight_; }

  void start() {
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&Refusal::write, shared_from_this()));
  }

 private:
  void write() {
    stream_.expires_after(kRefusalTimeout);
    asio::async_write(stream_, asio::buffer(*answer_),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return;  // the stream is closed with the last reference
                        beast::error_code ignored;
                        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                        self->discard();
                      });
  }

  // Reads and drops what the peer sent until it closes, the budget is spent
  // or the time is up.
  void discard() {
    stream_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->discarded_ += n;
                              if (!ec && self->discarded_ < kMaxRefusalDiscardBytes)
                                self->discard();
                            });
  }

  beast::tcp_stream stream_;
  std::shared_ptr<const std::string> answer_;
  std::atomic<std::size_t>& in_flight_;
  std::array<char, 1024> scratch_;
  std::size_t discarded_ = 0;
};

// Password hashing is memory-hard and long: its threads run at a lower
// priority, so that on a busy machine the portal's other requests and the
// devices' come first and only sign-ins wait.
void yield_to_other_requests() {
#ifdef __linux__
  thread_local bool lowered = false;
  if (!lowered) {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
    lowered = true;
  }
#endif
}

// Where sign-ins and password changes run, and how many may wait there.
struct PasswordWork {
  asio::thread_pool& pool;
  std::atomic<std::size_t>& jobs;
  std::size_t max_jobs;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, Api& api, const UpgradeHandler& on_upgrade,
              ConnectionLimits::Slot slot, std::chrono::milliseconds head_timeout,
              asio::thread_pool& admin_pool, PasswordWork password_work, AccessLog* access_log)
      : stream_(std::move(socket)),
        api_(api),
        admin_pool_(admin_pool),
        password_work_(password_work),
        on_upgrade_(on_upgrade),
        slot_(std::move(slot)),
        head_timeout_(head_timeout),
        access_log_(access_log) {
    beast::error_code ec;
    const auto remote = stream_.socket().remote_endpoint(ec);
    if (!ec) peer_ = remote.address().to_string();
  }

  void start() {
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&HttpSession::read, shared_from_this()));
  }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(kMaxBodyBytes);
    stream_.expires_after(head_timeout_);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&HttpSession::on_header, shared_from_this()));
  }

  void on_header(beast::error_code ec, std::size_t n) {
    if (ec || parser_->is_done()) return on_read(ec, n);
    stream_.expires_after(kBodyTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit) return refuse(http::status::payload_too_large);
    if (ec == http::error::header_limit)
      return refuse(http::status::request_header_fields_too_large);
    if (ec) {
      // A malformed request gets a 400; a closed or timed-out connection just ends.
      if (ec.category() == beast::http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message)
        return refuse(http::status::bad_request);
      return close();
    }
    auto request = parser_->release();
    if (beast::websocket::is_upgrade(request)) {
      stream_.expires_never();
      if (on_upgrade_ && on_upgrade_(stream_, request)) return;
      return refuse(http::status::not_found);
    }
    OnSent logged;
    // Why the request failed, when it did: filled in by the handler, logged with it.
    std::shared_ptr<std::string> failure;
    if (access_log_) {
      failure = std::make_shared<std::string>();
      logged = [log = access_log_, started = std::chrono::steady_clock::now(),
                method = std::string(request.method_string()),
                target = std::string(request.target()),
                failure](const Response& sent, std::size_t bytes) {
        log->record(method, target, sent.result_int(), std::chrono::steady_clock::now() - started,
                    bytes, *failure);
      };
    }
    // The portal's requests (database queries, password hashing) run on a
    // pool of their own, so that they never hold up the devices served by
    // this connection's thread.
    const auto target = std::string_view(request.target().data(), request.target().size());
    if (Api::checks_password(request))
      return check_password(std::move(request), std::move(logged), failure);
    if (target.starts_with("/admin/")) {
      asio::post(admin_pool_, [self = shared_from_this(), request = std::move(request),
                               logged = std::move(logged), failure]() mutable {
        auto response =
            std::make_shared<Response>(self->api_.handle(request, self->peer_, failure.get()));
        asio::post(self->stream_.get_executor(),
                   [self, response, logged = std::move(logged)]() mutable {
                     self->send(std::move(response), std::move(logged));
                   });
      });
      return;
    }
    send(std::make_shared<Response>(api_.handle(request, peer_, failure.get())), std::move(logged));
  }

  using OnSent = std::function<void(const Response&, std::size_t)>;

  void check_password(Request request, OnSent logged, std::shared_ptr<std::string> failure) {
    auto& work = password_work_;
    if (work.jobs.fetch_add(1) >= work.max_jobs) {
      --work.jobs;
      return send(std::make_shared<Response>(Api::password_checks_busy(request)),
                  std::move(logged));
    }
    asio::post(work.pool, [self = shared_from_this(), request = std::move(request),
                           logged = std::move(logged), failure]() mutable {
      yield_to_other_requests();
      // Api::handle answers every failure itself.
      auto response =
          std::make_shared<Response>(self->api_.handle(request, self->peer_, failure.get()));
      --self->password_work_.jobs;
      asio::post(self->stream_.get_executor(),
                 [self, response, logged = std::move(logged)]() mutable {
                   self->send(std::move(response), std::move(logged));
                 });
    });
  }

  void send(std::shared_ptr<Response> response, OnSent on_sent = {}) {
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response, on_sent = std::move(on_sent)](
                          beast::error_code ec, std::size_t bytes) {
                        if (on_sent) on_sent(*response, bytes);
                        if (ec || !response->keep_alive()) return self->close();
                        self->read();
                      });
  }

  // Answers a request that cannot be served and ends the connection.
  void refuse(http::status status) {
    auto response = std::make_shared<Response>(status, 11);
    response->set(http::field::server, "orvane-server");
    response->keep_alive(false);
    response->prepare_payload();
    stream_.expires_after(std::chrono::seconds(5));
    send(std::move(response));
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Api& api_;
  asio::thread_pool& admin_pool_;
  PasswordWork password_work_;
  const UpgradeHandler& on_upgrade_;
  ConnectionLimits::Slot slot_;
  std::chrono::milliseconds head_timeout_;
  AccessLog* access_log_;
  std::string peer_;
};

}  // namespace

std::optional<ConnectionLimits::Slot> ConnectionLimits::acquire(const asio::ip::address& address) {
  std::lock_guard lock(mutex_);
  auto& from_address = by_address_[address];
  if (total_ >= overall_ || from_address >= per_address_) {
    if (from_address == 0) by_address_.erase(address);
    return std::nullopt;
  }
  ++total_;
  ++from_address;
  return Slot(this, address);
}

void ConnectionLimits::release(const asio::ip::address& address) {
  std::lock_guard lock(mutex_);
  --total_;
  if (auto it = by_address_.find(address); it != by_address_.end() && --it->second == 0)
    by_address_.erase(it);
}

std::size_t ConnectionLimits::open() const {
  std::lock_guard lock(mutex_);
  return total_;
}

namespace {

std::vector<std::unique_ptr<asio::io_context>> make_contexts(unsigned threads) {
  const unsigned n = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<asio::io_context>> out;
  for (unsigned i = 0; i < n; ++i) out.push_back(std::make_unique<asio::io_context>(1));
  return out;
}

}  // namespace

HttpServer::HttpServer(Api& api, ListenOptions options, UpgradeHandler on_upgrade)
    : api_(api),
      options_(std::move(options)),
      on_upgrade_(std::move(on_upgrade)),
      limits_(options_.max_connections, options_.max_connections_per_address),
      busy_answer_(make_busy_answer()),
      contexts_(make_contexts(options_.threads)),
      password_pool_(std::max(1u, options_.password_threads)),
      acceptor_(*contexts_.front()),
      accept_timer_(*contexts_.front()),
      flusher_() {
  for (auto& context : contexts_) keep_running_.push_back(asio::make_work_guard(*context));
  const tcp::endpoint endpoint(asio::ip::make_address(options_.address), options_.port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
  port_ = acceptor_.local_endpoint().port();
  accept();
  flusher_ = std::thread([this] { flush_every_second(); });
}

HttpServer::~HttpServer() {
  stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  {
    std::lock_guard lock(flush_mutex_);
    stopping_ = true;
  }
  flush_wake_.notify_all();
  flusher_.join();
  flush_contacts();
}

void HttpServer::accept() {
  auto& target = *contexts_[next_context_++ % contexts_.size()];
  acceptor_.async_accept(target, [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
      ++accept_errors_;
      // Out of descriptors or memory: the same error would come back at once.
      // Connections already open keep being served meanwhile.
      if (ec != asio::error::connection_aborted) return accept_later();
      return accept();
    }
    accept_backoff_ = std::chrono::milliseconds(0);
    const auto remote = socket.remote_endpoint(ec);
    auto slot = ec ? std::nullopt : limits_.acquire(remote.address());
    if (!slot) {
      refuse(std::move(socket));
    } else {
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<HttpSession>(
          std::move(socket), api_, on_upgrade_, std::move(*slot), options_.head_timeout,
          admin_pool_, PasswordWork{password_pool_, password_jobs_, options_.max_password_jobs},
          options_.access_log)
          ->start();
    }
    accept();
  });
}

void HttpServer::refuse(tcp::socket socket) {
  if (refusals_in_flight_.fetch_add(1) >= kMaxRefusalsInFlight) {
    --refusals_in_flight_;
    beast::error_code ignored;
    socket.close(ignored);
    return;
  }
  std::make_shared<Refusal>(std::move(socket), busy_answer_, refusals_in_flight_)->start();
}

void HttpServer::accept_later() {
  accept_backoff_ =
      std::min(kMaxAcceptBackoff, std::max(std::chrono::milliseconds(10), accept_backoff_ * 2));
  accept_timer_.expires_after(accept_backoff_);
  accept_timer_.async_wait([this](beast::error_code ec) {
    if (!ec) accept();
  });
}

void HttpServer::flush_every_second() {
  std::unique_lock lock(flush_mutex_);
  while (!flush_wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
    lock.unlock();
    flush_contacts();
    lock.lock();
  }
}

void HttpServer::flush_contacts() noexcept {
  try {
    api_.flush_contacts();
  } catch (const std::exception& e) {
    // A busy or unreachable database: these contacts are lost, the next
    // fetches record them again; the operator reads why.
    if (options_.access_log) options_.access_log->record_failure("contacts", e.what());
  }
}

void HttpServer::start() {
  for (auto& context : contexts_) threads_.emplace_back([&context] { context->run(); });
}

void HttpServer::run() {
  for (std::size_t i = 1; i < contexts_.size(); ++i)
    threads_.emplace_back([this, i] { contexts_[i]->run(); });
  contexts_.front()->run();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void HttpServer::stop() {
  for (auto& context : contexts_) context->stop();
  admin_pool_.stop();
  password_pool_.stop();
}

}  // namespace orvane::server
