/*
 * Opens one blocking TCP connection to the loopback address in the constructor and sends each
 * request over it. A call builds an HTTP/1.1 request, writes it and waits for the whole response
 * before it returns. Since the calls share one stream, they must not overlap.
 */
#pragma once
// A small synchronous HTTP client for the server's tests, over a real socket.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <string>

namespace orvane::server::testing {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

class HttpClient {
 public:
  explicit HttpClient(unsigned short port) : stream_(ioc_) {
    stream_.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  }

  http::response<http::string_body> send(http::verb method, const std::string& target,
                                         const std::map<std::string, std::string>& headers = {},
                                         const std::string& body = "") {
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers) req.set(name, value);
    // An empty POST still goes through prepare_payload, which gives it Content-Length: 0.
    if (!body.empty() || method == http::verb::post) {
      req.body() = body;
      req.prepare_payload();
    }
    http::write(stream_, req);
    http::response_parser<http::string_body> parser;
    // Raises Beast's default cap on a response body, past which the read ends in an error.
    parser.body_limit(64 * 1024 * 1024);
    beast::flat_buffer buffer;
    http::read(stream_, buffer, parser);
    return parser.release();
  }

  http::response<http::string_body> get(const std::string& target,
                                        const std::map<std::string, std::string>& headers = {}) {
    return send(http::verb::get, target, headers);
  }

 private:
  // Must stay above the stream, which is built on it and has to be destroyed first.
  boost::asio::io_context ioc_;
  beast::tcp_stream stream_;
};

}  // namespace orvane::server::testing
