#include "server/src/relay.hpp"

#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "common/agent_launch.hpp"
#include "common/environment.hpp"
#include "common/pty/pty.hpp"
#include "server/src/tokens.hpp"
#include "server/src/url.hpp"

namespace orvane::server {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

constexpr std::string_view kResizePrefix{"\0resize:", 8};
// Text written only once the agent has read everything sent before it (the
// Enter after a pasted prompt, which must be a key press of its own).
constexpr std::string_view kAfterReadPrefix{"\0after-read:", 12};
constexpr auto kReadWaitLimit = std::chrono::milliseconds(2000);
constexpr auto kHangUpGrace = std::chrono::milliseconds(2000);

// The program's path: as given when it holds a slash, else the first
// executable of that name on PATH.
std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::stringstream path(env_var("PATH").value_or("/usr/bin:/bin"));
  for (std::string dir; std::getline(path, dir, ':');) {
    const auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
      return candidate.string();
  }
  throw pty::PtyError(name + ": command not found");
}

// "<cols>:<rows>" as two counts of 1 to 65535.
std::optional<pty::WindowSize> parse_size(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view s) -> std::optional<std::uint16_t> {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v == 0 || v > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(v);
  };
  auto cols = number(text.substr(0, colon)), rows = number(text.substr(colon + 1));
  if (!cols || !rows) return std::nullopt;
  return pty::WindowSize{*rows, *cols};
}

class RelaySession : public std::enable_shared_from_this<RelaySession> {
 public:
  RelaySession(beast::tcp_stream&& stream, std::vector<std::string> argv, std::string token)
      : ws_(std::move(stream)),
        output_(ws_.get_executor()),
        argv_(std::move(argv)),
        token_(std::move(token)) {}

  ~RelaySession() { hang_up(); }

  void start(Request request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxBodyBytes);
    ws_.async_accept(request,
                     beast::bind_front_handler(&RelaySession::on_accept, shared_from_this()));
  }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) return;
    try {
      launch();
    } catch (const std::exception& e) {
      // The page shows what it receives: say why there is no agent, then close.
      auto text =
          std::make_shared<std::string>("\r\n[Orvane] relay: " + std::string(e.what()) + "\r\n");
      ws_.text(true);
      ws_.async_write(asio::buffer(*text), [self = shared_from_this(), text](beast::error_code,
                                                                             std::size_t) {
        self->ws_.async_close(websocket::close_code::internal_error, [self](beast::error_code) {});
      });
      return;
    }
    read_output();
    read_input();
  }

  void launch() {
    auto pair = pty::open_pair(pty::WindowSize{});
    pty::SpawnOptions spawn;
    spawn.path = find_program(argv_.at(0));
    spawn.args.assign(argv_.begin() + 1, argv_.end());
    // The agent gets its credential exactly as the host hands it over.
    spawn.environment =
        agent_environment("claude", nlohmann::json{{"agentToken", token_}}, current_environment());
    spawn.working_directory = agent_working_directory();
    child_ = std::make_shared<pty::Child>(pty::spawn(pair, spawn));
    pair.device.reset();
    master_ = std::make_unique<pty::Master>(std::move(pair.master));
    // One descriptor for Asio's reads and writes; the Master keeps its own for resizing.
    output_.assign(::dup(master_->fd()));
    std::thread([child = child_] { child->wait(); }).detach();
  }

  void read_output() {
    output_.async_read_some(asio::buffer(out_buffer_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->on_output(ec, n);
                            });
  }

  void on_output(beast::error_code ec, std::size_t n) {
    if (ec || n == 0) {
      // The agent's terminal closed: end the relay with a normal close.
      if (!closing_) {
        closing_ = true;
        ws_.async_close(websocket::close_code::normal,
                        [self = shared_from_this()](beast::error_code) {});
      }
      return;
    }
    ws_.binary(true);
    ws_.async_write(asio::buffer(out_buffer_, n),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return self->hang_up();
                      self->read_output();
                    });
  }

  void read_input() {
    in_buffer_.clear();
    ws_.async_read(in_buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_input(ec);
    });
  }

  void on_input(beast::error_code ec) {
    if (ec) return hang_up();  // the socket closed: the agent goes with it
    input_ = beast::buffers_to_string(in_buffer_.data());
    if (ws_.got_text() && std::string_view(input_).starts_with(kResizePrefix)) {
      if (auto size = parse_size(std::string_view(input_).substr(kResizePrefix.size()))) {
        try {
          master_->resize(*size);
        } catch (const pty::PtyError&) {
          // a terminal that is gone cannot be resized; its close ends the relay
        }
      }
      return read_input();
    }
    if (ws_.got_text() && std::string_view(input_).starts_with(kAfterReadPrefix)) {
      input_.erase(0, kAfterReadPrefix.size());
      // The wait blocks (briefly, bounded): off the I/O thread, and no input is
      // read meanwhile, so what follows keeps its place.
      std::thread([self = shared_from_this()] {
        try {
          self->master_->wait_until_read(kReadWaitLimit);
        } catch (const pty::PtyError&) {
          // a terminal that is gone: the write below fails and ends the relay
        }
        asio::post(self->ws_.get_executor(), [self] { self->write_input(); });
      }).detach();
      return;
    }
    write_input();
  }

  void write_input() {
    asio::async_write(output_, asio::buffer(input_),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->hang_up();
                        self->read_input();
                      });
  }

  void hang_up() {
    beast::error_code ignored;
    if (output_.is_open()) output_.close(ignored);
    if (child_ && !hung_up_) {
      hung_up_ = true;
      std::thread([child = child_] { child->hang_up(kHangUpGrace); }).detach();
    }
  }

  websocket::stream<beast::tcp_stream> ws_;
  asio::posix::stream_descriptor output_;
  std::vector<std::string> argv_;
  std::string token_;
  std::shared_ptr<pty::Child> child_;
  std::unique_ptr<pty::Master> master_;
  std::array<char, 8192> out_buffer_{};
  beast::flat_buffer in_buffer_;
  std::string input_;
  bool closing_ = false;
  bool hung_up_ = false;
};

std::string header(const Request& request, http::field field) {
  auto it = request.find(field);
  return it == request.end() ? std::string() : std::string(it->value());
}

}  // namespace

std::vector<std::string> split_command(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  if (out.empty()) throw std::runtime_error("the relay command is empty");
  return out;
}

UpgradeHandler make_relay_handler(RelayOptions options, const Api& api) {
  return [options = std::move(options), &api](beast::tcp_stream& stream, Request& request) {
    const auto target = parse_target(request.target());
    if (target.path != "/ws") return false;
    // Browsers send their origin with every WebSocket; a page from elsewhere
    // must not start agents on this machine, and neither must a program that
    // sends none. The secret keeps out other users of this machine.
    const auto origin = header(request, http::field::origin);
    if (origin.empty() || !api.origin_allowed(origin)) return false;
    if (!secrets_equal(target.param("relay"), options.secret)) return false;
    std::make_shared<RelaySession>(std::move(stream), options.command, target.param("token"))
        ->start(std::move(request));
    return true;
  };
}

}  // namespace orvane::server
