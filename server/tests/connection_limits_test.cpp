// The network side under pressure, over real sockets on 127.0.0.1: connection
// caps, the request-head time-out and accepting after running out of
// descriptors. In each case other clients keep being served.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/testing/temp_dir.hpp"
#include "server/src/http_server.hpp"
#include "server/src/store/sqlite/sqlite_store.hpp"
#include "server/tests/http_client.hpp"

namespace orvane::server {
namespace {

using namespace std::chrono_literals;
using testing::HttpClient;

// A raw connection; `closed_by_server` waits for the server to end it.
class RawConnection {
 public:
  explicit RawConnection(unsigned short port) : socket_(ioc_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  void send(std::string_view text) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(text.data(), text.size()), ec);
  }
  bool closed_by_server() {
    char byte;
    boost::system::error_code ec;
    socket_.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }
  // Everything the server sends until it closes the connection.
  std::string read_until_closed() {
    std::string received;
    boost::system::error_code ec;
    asio::read(socket_, asio::dynamic_buffer(received), ec);
    return received;
  }
  void close() { socket_.close(); }

 private:
  asio::io_context ioc_;
  tcp::socket socket_;
};

bool answers(unsigned short port) {
  try {
    HttpClient client(port);
    return client.get("/api/policy").result_int() == 200;
  } catch (const std::exception&) {
    return false;
  }
}

// The server's whole answer to a connection, as Beast parses it.
http::response<http::string_body> parse_response(const std::string& text) {
  http::response_parser<http::string_body> parser;
  parser.eager(true);
  boost::system::error_code ec;
  parser.put(asio::buffer(text), ec);
  if (ec || !parser.is_done()) throw std::runtime_error("not a whole HTTP response: " + text);
  return parser.release();
}

// Waits (bounded) for something the server does asynchronously.
template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class ConnectionLimitsTest : public ::testing::Test {
 protected:
  std::unique_ptr<HttpServer> serve(ListenOptions options) {
    auto server = std::make_unique<HttpServer>(api, options);
    server->start();
    return server;
  }
  orvane::testing::TempDir dir;
  SqliteStore store{(dir / "server.db").string()};
  Api api{store, ApiOptions{}};
};

TEST_F(ConnectionLimitsTest, ConnectionsBeyondTheCapsAreAnswered503AndClosed) {
  const struct {
    const char* name;
    std::size_t overall, per_address;
  } cases[] = {{"per address", 100, 2}, {"overall", 2, 100}};
  for (const auto& c : cases) {
    ListenOptions options{"127.0.0.1", 0, 1};
    options.max_connections = c.overall;
    options.max_connections_per_address = c.per_address;
    auto server = serve(options);
    RawConnection first(server->port()), second(server->port());
    RawConnection third(server->port());
    third.send("GET /api/policy HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto answer = parse_response(third.read_until_closed());
    EXPECT_EQ(answer.result(), http::status::service_unavailable) << c.name;
    EXPECT_EQ(answer[http::field::retry_after], "1") << c.name;
    EXPECT_FALSE(answer.keep_alive()) << c.name;
    EXPECT_EQ(answer[http::field::content_type], "application/json") << c.name;
    EXPECT_TRUE(nlohmann::json::parse(answer.body()).at("error").is_string()) << c.name;
    first.close();
    EXPECT_TRUE(eventually([&] { return answers(server->port()); })) << c.name;
  }
}

TEST_F(ConnectionLimitsTest, AFloodOverTheCapIsClosedEvenIfItNeverReadsNorCloses) {
  ListenOptions options{"127.0.0.1", 0, 1};
  options.max_connections = 1;
  auto server = serve(options);
  RawConnection held(server->port());
  // More connections than refusals may be in flight; none reads until all
  // are open, none closes its end.
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (int i = 0; i < 100; ++i) {
    flood.push_back(std::make_unique<RawConnection>(server->port()));
    flood.back()->send("GET /api/policy HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  int answered = 0;
  for (auto& connection : flood) {
    // Each is closed by the server: with the 503, or without a word once
    // too many refusals are under way.
    const auto received = connection->read_until_closed();
    if (received.empty()) continue;
    EXPECT_EQ(parse_response(received).result(), http::status::service_unavailable);
    ++answered;
  }
  EXPECT_GT(answered, 0);
  held.close();
  EXPECT_TRUE(eventually([&] { return answers(server->port()); }));
}

TEST_F(ConnectionLimitsTest, AClientTricklingItsHeadIsCutOff) {
  ListenOptions options{"127.0.0.1", 0, 1};
  options.head_timeout = 300ms;
  auto server = serve(options);
  RawConnection slow(server->port());
  std::atomic<bool> stop{false}, trickle_finished{false};
  std::thread trickle([&] {
    slow.send("GET /api/policy HTTP/1.1\r\nHost: x\r\n");
    for (int i = 0; i < 100 && !stop; ++i) {
      slow.send("X-Slow: yes\r\n");
      std::this_thread::sleep_for(100ms);
    }
    trickle_finished = true;
  });
  EXPECT_TRUE(answers(server->port()));  // served meanwhile
  EXPECT_TRUE(slow.closed_by_server());
  EXPECT_FALSE(trickle_finished) << "the head was never cut off";
  stop = true;
  trickle.join();
}

int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

TEST_F(ConnectionLimitsTest, RunningOutOfDescriptorsBacksOffAndRecovers) {
  auto server = serve(ListenOptions{"127.0.0.1", 0, 1});
  const auto port = server->port();
  // A child process floods the server with connections that it holds open.
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(release[1]);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 64; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    char byte;
    (void)::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(release[0]);
  // This process may open only a few more descriptors: the server runs out.
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(open_descriptors() + 8);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  EXPECT_TRUE(eventually([&] { return server->accept_errors() > 0; }));
  const auto errors_then = server->accept_errors();
  std::this_thread::sleep_for(2s);
  // Backing off, a second holds a handful of attempts; spinning, many thousands.
  EXPECT_LT(server->accept_errors() - errors_then, 100u);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ::close(release[1]);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(eventually([&] { return answers(port); }));
}

}  // namespace
}  // namespace orvane::server
