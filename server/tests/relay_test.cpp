// The terminal relay over a real WebSocket, with a fake agent in a real
// pseudo-terminal.
#include "server/src/relay.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <thread>

#include "common/testing/temp_dir.hpp"
#include "server/src/store/sqlite/sqlite_store.hpp"

namespace orvane::server {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

// Prints its pid, credentials and terminal type, then answers line by line.
constexpr const char* kFakeAgent = R"sh(#!/bin/sh
echo "pid:$$ args:$*"
echo "oauth:${CLAUDE_CODE_OAUTH_TOKEN:-none} apikey:${ANTHROPIC_API_KEY:-none} term:$TERM"
while IFS= read -r line; do
  case "$line" in
    size) echo "size:$(stty size)";;
    bye) exit 0;;
    *) echo "got:$line";;
  esac
done
)sh";

class RelayClient {
 public:
  RelayClient(unsigned short port, const std::string& target, const std::string& origin)
      : ws_(ioc_) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    ws_.handshake("127.0.0.1", target);
  }

  void send(const std::string& text) {
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }

  // Reads frames until the output holds `needle`; false after the time limit
  // or when the server closes first.
  bool read_until(const std::string& needle, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (output.find(needle) == std::string::npos) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      bool done = false;
      ws_.async_read(buffer, [&](beast::error_code e, std::size_t) {
        ec = e;
        done = true;
      });
      ioc_.restart();
      ioc_.run_until(end);
      if (!done) {
        beast::get_lowest_layer(ws_).close();
        return false;
      }
      if (ec) {
        closed = ec;
        return false;
      }
      EXPECT_TRUE(ws_.got_binary());
      output += beast::buffers_to_string(buffer.data());
    }
    return true;
  }

  void close() { ws_.close(websocket::close_code::normal); }

  std::string output;
  beast::error_code closed;

 private:
  asio::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
};

constexpr const char* kSecret = "relay-secret-0123";

class RelayTest : public ::testing::Test {
 protected:
  RelayTest() {
    dir.write("bin/fake-agent", kFakeAgent, 0755);
    server.start();
  }

  pid_t agent_pid(const std::string& output) {
    const auto at = output.find("pid:");
    return at == std::string::npos ? 0 : std::stoi(output.substr(at + 4));
  }

  static bool gone(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (::kill(pid, 0) != 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  orvane::testing::TempDir dir;
  SqliteStore store{(dir / "server.db").string()};
  // The preview page's origin, as `serve --preview-origin` adds it.
  Api api{store, ApiOptions{"", {"orvane://localhost", "http://localhost:8000"}, {}}};
  HttpServer server{
      api, ListenOptions{"127.0.0.1", 0, 2},
      make_relay_handler(RelayOptions{{(dir / "bin/fake-agent").string(), "--x"}, kSecret}, api)};
};

TEST_F(RelayTest, RelaysOutputInputAndResizeThenHangsUpOnClose) {
  RelayClient client(server.port(), "/ws?token=sk-ant-oat01-secret&relay=relay-secret-0123",
                     "http://localhost:8000");
  ASSERT_TRUE(client.read_until("term:")) << client.output;
  EXPECT_NE(client.output.find("args:--x"), std::string::npos);
  EXPECT_NE(client.output.find("oauth:sk-ant-oat01-secret apikey:none term:xterm-256color"),
            std::string::npos)
      << client.output;
  const pid_t pid = agent_pid(client.output);
  ASSERT_GT(pid, 0);

  client.send(std::string("\0resize:132:43", 14));
  client.send("size\r");
  EXPECT_TRUE(client.read_until("size:43 132")) << client.output;
  client.send("héllo wörld\r");
  EXPECT_TRUE(client.read_until("got:héllo wörld")) << client.output;
  // Malformed resize messages are ignored, not passed to the agent.
  client.send(std::string("\0resize:0:10", 12));
  client.send(std::string("\0resize:x", 9));
  client.send("size\r");
  EXPECT_TRUE(client.read_until("size:43 132\r\n", 5s)) << client.output;
  EXPECT_EQ(client.output.find("resize"), std::string::npos) << client.output;

  client.close();
  EXPECT_TRUE(gone(pid, 5s)) << "the agent outlived its socket";
}

TEST_F(RelayTest, APlainTokenIsTheApiKeyAndAnAgentThatEndsClosesTheSocket) {
  RelayClient client(server.port(), "/ws?token=sk-ant-api03-x%2By&relay=relay-secret-0123",
                     "orvane://localhost");
  ASSERT_TRUE(client.read_until("term:")) << client.output;
  EXPECT_NE(client.output.find("oauth:none apikey:sk-ant-api03-x+y"), std::string::npos)
      << client.output;
  client.send("bye\r");
  EXPECT_FALSE(client.read_until("never printed", 5s));
  EXPECT_EQ(client.closed, websocket::error::closed) << client.closed.message();
}

TEST_F(RelayTest, RefusesWithoutAnAllowedOriginAndTheSecret) {
  const struct {
    const char* name;
    std::string target, origin;
  } refused[] = {
      {"another origin", "/ws?token=&relay=relay-secret-0123", "https://evil.example"},
      {"no origin (a local program)", "/ws?token=&relay=relay-secret-0123", ""},
      {"no secret", "/ws?token=", "http://localhost:8000"},
      {"a wrong secret", "/ws?token=&relay=relay-secret-0124", "http://localhost:8000"},
      {"an empty secret", "/ws?token=&relay=", "orvane://localhost"},
      {"another path", "/other?relay=relay-secret-0123", "orvane://localhost"},
  };
  for (const auto& r : refused)
    EXPECT_THROW(RelayClient(server.port(), r.target, r.origin), boost::system::system_error)
        << r.name;
}

TEST(RelayOrigins, ThePreviewOriginIsNotAllowedByDefault) {
  orvane::testing::TempDir dir;
  SqliteStore store{(dir / "server.db").string()};
  Api api{store, ApiOptions{}};
  EXPECT_TRUE(api.origin_allowed("orvane://localhost"));
  EXPECT_FALSE(api.origin_allowed("http://localhost:8000"));
}

TEST(RelayCommand, SplitsAtWhiteSpace) {
  EXPECT_EQ(split_command("  claude  --verbose\t-x "),
            (std::vector<std::string>{"claude", "--verbose", "-x"}));
  EXPECT_THROW(split_command("   "), std::runtime_error);
}

}  // namespace
}  // namespace orvane::server
