#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: answers every request with
// one fixed response, or accepts and never answers. Records each request head.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

class HttpTestServer {
 public:
  struct Response {
    int status = 200;
    std::string body;
  };

  // nullopt: accept connections and read requests but never answer.
  explicit HttpTestServer(std::optional<Response> response) : response_(std::move(response)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0)
      throw std::runtime_error("test server cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::pipe(stop_) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { serve(); });
  }
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;
  ~HttpTestServer() {
    ssize_t ignored = ::write(stop_[1], "x", 1);
    (void)ignored;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Every request head received so far (request line and headers).
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // A loopback address where nothing listens.
  static std::string closed_url() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }

 private:
  static const char* reason(int status) {
    switch (status) {
      case 200:
        return "OK";
      case 401:
        return "Unauthorized";
      case 403:
        return "Forbidden";
      case 500:
        return "Internal Server Error";
      default:
        return "Status";
    }
  }

  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd c[2] = {{client, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(c, 2, 5000) <= 0 || c[1].revents != 0) break;
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
      }
      if (!response_) {
        held_.push_back(client);
        continue;
      }
      const std::string reply = "HTTP/1.1 " + std::to_string(response_->status) + " " +
                                reason(response_->status) +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(response_->body.size()) +
                                "\r\nConnection: close\r\n\r\n" + response_->body;
      ssize_t ignored = ::write(client, reply.data(), reply.size());
      (void)ignored;
      ::close(client);
    }
  }

  std::optional<Response> response_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
};

}  // namespace orvane::testing
