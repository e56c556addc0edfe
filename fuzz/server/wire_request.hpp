#pragma once
// What the server's fuzz targets share: a request read as the network side
// reads it, its response written as the network side writes it, and a world of
// test data that starts over now and then.
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>

#include "server/src/api.hpp"

namespace orvane::server::fuzzing {

// The bytes as one whole request, read with the server's own limits; nullopt
// when they are not one.
inline std::optional<Request> read_request(const std::uint8_t* data, std::size_t size) {
  http::request_parser<http::string_body> parser;
  parser.eager(true);
  parser.header_limit(kMaxHeaderBytes);
  parser.body_limit(kMaxBodyBytes);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_done()) return std::nullopt;
  return parser.release();
}

// The response written out as the server sends it. A server error (500) is a
// finding: a healthy database never causes one, so some input reached an
// unexpected failure.
inline void check_response(const Response& response) {
  std::ostringstream out;
  out << response;
  if (response.result() == http::status::internal_server_error) std::abort();
}

// The same World for `runs` inputs in a row, then a fresh one: what the
// inputs store piles up, and memory with it.
template <class World>
World& world_renewed_every(int runs) {
  static std::unique_ptr<World> world;
  static int count = 0;
  if (!world || ++count % runs == 0) {
    world.reset();
    world = std::make_unique<World>();
  }
  return *world;
}

}  // namespace orvane::server::fuzzing
