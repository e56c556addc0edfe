#include "server/src/http_server.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <optional>

namespace orvane::server {
namespace {

namespace beast = boost::beast;

constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr std::uint32_t kMaxHeaderBytes = 16 * 1024;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, Api& api, const UpgradeHandler& on_upgrade)
      : stream_(std::move(socket)), api_(api), on_upgrade_(on_upgrade) {}

  void start() {
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&HttpSession::read, shared_from_this()));
  }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(kMaxBodyBytes);
    stream_.expires_after(kIdleTimeout);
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
    send(std::make_shared<Response>(api_.handle(request)));
  }

  void send(std::shared_ptr<Response> response) {
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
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
  const UpgradeHandler& on_upgrade_;
};

}  // namespace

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
      contexts_(make_contexts(options_.threads)),
      acceptor_(*contexts_.front()),
      flush_timer_(*contexts_.front()) {
  for (auto& context : contexts_) keep_running_.push_back(asio::make_work_guard(*context));
  const tcp::endpoint endpoint(asio::ip::make_address(options_.address), options_.port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
  port_ = acceptor_.local_endpoint().port();
  accept();
  schedule_flush();
}

HttpServer::~HttpServer() {
  stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  api_.flush_contacts();
}

void HttpServer::accept() {
  auto& target = *contexts_[next_context_++ % contexts_.size()];
  acceptor_.async_accept(target, [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<HttpSession>(std::move(socket), api_, on_upgrade_)->start();
    }
    accept();
  });
}

void HttpServer::schedule_flush() {
  flush_timer_.expires_after(std::chrono::seconds(1));
  flush_timer_.async_wait([this](beast::error_code ec) {
    if (ec) return;
    try {
      api_.flush_contacts();
    } catch (const std::exception&) {
      // A busy database: the contacts are lost, the next fetch records them again.
    }
    schedule_flush();
  });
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
}

}  // namespace orvane::server
