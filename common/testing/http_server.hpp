#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: fixed answers by target, one
// answer (or silence) for every other target, and a record of the requests.
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::testing {

struct HttpAnswer {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers = {};  // e.g. {"Location", url}
};

struct SeenRequest {
  std::string target;  // path and query
  std::string head;    // request line and header lines, CRLF-separated
  std::string accept;
  std::string user_agent;
};

class HttpServer {
 public:
  HttpServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer() {
    stopping_ = true;
    // Wake the blocking accept with one last connection.
    boost::system::error_code ignored;
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }

  std::string url(const std::string& target = "") const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + target;
  }
  // The answer to requests for exactly `target`.
  void set(const std::string& target, HttpAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[target] = std::move(answer);
  }
  // The answer to every target without its own (404 until set).
  void answer_others(HttpAnswer answer) {
    std::lock_guard lock(mutex_);
    others_ = std::move(answer);
  }
  // Requests for every target without its own answer are read and never answered.
  void hold_others() {
    std::lock_guard lock(mutex_);
    others_.reset();
  }
  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  size_t hits(const std::string& target) const {
    size_t n = 0;
    for (const auto& request : seen())
      if (request.target == target) ++n;
    return n;
  }

  // A loopback address where nothing listens.
  static std::string closed_url() { return HttpServer().url(); }

 private:
  void serve() {
    namespace http = boost::beast::http;
    std::vector<boost::asio::ip::tcp::socket> held;
    while (!stopping_) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (error || stopping_) continue;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request, error);
      if (error) continue;
      const std::string target(request.target());
      std::ostringstream head;
      head << request.base();
      std::optional<HttpAnswer> answer;
      {
        std::lock_guard lock(mutex_);
        std::string text = head.str();
        text.resize(text.size() - 4);  // the blank line that ends the head
        seen_.push_back({target, std::move(text), std::string(request[http::field::accept]),
                         std::string(request[http::field::user_agent])});
        auto it = answers_.find(target);
        answer = it != answers_.end() ? std::optional(it->second) : others_;
      }
      if (!answer) {
        held.push_back(std::move(socket));
        continue;
      }
      http::response<http::string_body> response{static_cast<http::status>(answer->status), 11};
      response.set(http::field::content_type, answer->content_type);
      for (const auto& [name, value] : answer->headers) response.set(name, value);
      if (answer->status != 204 && answer->status != 304) response.body() = answer->body;
      response.prepare_payload();
      response.keep_alive(false);
      http::write(socket, response, error);
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, HttpAnswer> answers_;
  std::optional<HttpAnswer> others_ = HttpAnswer{404, "not found", "text/plain"};
  std::vector<SeenRequest> seen_;
};

}  // namespace orvane::testing
