/*
 * One background thread accepts connections one after another, reads a single request from each,
 * records it and sends the answer stored for its path, or a 404. Tests may set answers and read
 * the record while that thread runs, so both sides go through the same mutex.
 */
#pragma once
// A small HTTP server on 127.0.0.1 for the updater's tests: fixed answers by
// path, and a record of the requests it saw.
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::update::testing {

struct Answer {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
};

struct SeenRequest {
  std::string path;
  std::string accept;
  std::string user_agent;
};

class TestServer {
 public:
  TestServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    // Started in the body, not in the initializer list: thread_ is declared before the flag, the
    // mutex and the maps, and serve() must not touch them before they exist.
    thread_ = std::thread([this] { serve(); });
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer() {
    // Has to be set before the connection below. Otherwise serve() could take that connection for
    // a real one and wait for its request, while join() waits for serve().
    stopping_ = true;
    // Wake the blocking accept with one last connection.
    boost::system::error_code ignored;
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  void set(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
  }
  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  size_t hits(const std::string& path) const {
    size_t n = 0;
    // seen() locks and returns a copy, so this method must not hold the non-recursive mutex
    // itself.
    for (const auto& request : seen())
      if (request.path == path) ++n;
    return n;
  }

 private:
  void serve() {
    namespace http = boost::beast::http;
    while (!stopping_) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (error || stopping_) continue;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request, error);
      if (error) continue;
      const std::string path(request.target());
      Answer answer{404, "not found", "text/plain"};
      {
        // The request is recorded before the answer goes out, so a client that has its response
        // will find it in seen().
        std::lock_guard lock(mutex_);
        seen_.push_back({path, std::string(request[http::field::accept]),
                         std::string(request[http::field::user_agent])});
        if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
      }
      http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
      response.set(http::field::content_type, answer.content_type);
      // HTTP allows no body with 204 or 304.
      if (answer.status != 204 && answer.status != 304) response.body() = answer.body;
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
  std::map<std::string, Answer> answers_;
  std::vector<SeenRequest> seen_;
};

}  // namespace orvane::update::testing
