// Host half of the terminal benchmark: a fake agent writes 64 MiB of mixed
// ASCII and multi-byte text; the agent session's rate until the last
// `term-data` event has been handed to the event sink is compared with a plain
// read loop over the same kind of pseudo-terminal (the physical limit),
// measured in the same run.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/environment.hpp"
#include "common/pty/pty.hpp"
#include "host/terminal/term.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kTextBytes = 64u << 20;

std::string make_text() {
  // Lines of ASCII with two-, three- and four-byte characters mixed in.
  const std::string line =
      "build 42: compiled src/main.rs in 0.8s \xE2\x9C\x93 caf\xC3\xA9 \xE6\xBC\xA2\xE5\xAD\x97 "
      "\xF0\x9F\x9A\x80 | diff +12 -3 \xE2\x80\x94 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9\n";
  std::string text;
  text.reserve(kTextBytes + line.size());
  while (text.size() + line.size() <= kTextBytes) text += line;
  text.append(kTextBytes - text.size(), '.');
  return text;
}

struct Result {
  double seconds;
  std::size_t bytes;  // bytes read from the terminal (after output processing)
};

Result plain_read_loop(const std::string& agent) {
  auto pair = orvane::pty::open_pair({24, 80});
  const auto start = Clock::now();
  orvane::pty::Child child(
      orvane::pty::spawn(pair, {agent, {}, orvane::current_environment(), {}}));
  pair.device.reset();
  std::vector<char> buffer(8192);
  std::size_t bytes = 0;
  for (;;) {
    const auto n = pair.master.read(buffer.data(), buffer.size());
    if (!n || *n == 0) break;
    bytes += *n;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  child.wait();
  return {seconds, bytes};
}

// Counts what the session hands over and notes when it ends.
class CountingSink : public orvane::EventSink {
 public:
  void emit(const std::string& name, nlohmann::json payload) override {
    if (name == "term-data") {
      std::lock_guard lock(mutex_);
      chars_ += payload.get_ref<const std::string&>().size();
      ++events_;
      return;
    }
    if (name == "term-exit") {
      std::lock_guard lock(mutex_);
      ended_ = Clock::now();
      done_ = true;
      changed_.notify_all();
    }
  }
  Clock::time_point wait_end() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
    return ended_;
  }
  std::size_t bytes() {
    std::lock_guard lock(mutex_);
    return chars_;
  }
  std::size_t events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t chars_ = 0;
  std::size_t events_ = 0;
  bool done_ = false;
  Clock::time_point ended_;
};

Result session(std::size_t* events) {
  CountingSink sink;
  orvane::terminal::Term term;
  const auto start = Clock::now();
  term.open(sink, 80, 24, std::nullopt);
  const auto end = sink.wait_end();
  *events = sink.events();
  return {std::chrono::duration<double>(end - start).count(), sink.bytes()};
}

double mib_per_s(const Result& r) {
  return r.bytes / r.seconds / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const auto dir =
      std::filesystem::temp_directory_path() / ("orvane-bench-term-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "home");
  const auto text_file = dir / "text.txt";
  std::ofstream(text_file, std::ios::binary) << make_text();
  const std::string agent = (std::filesystem::path(BENCH_DIR) / "blaster").string();
  ::setenv("BENCH_TEXT_FILE", text_file.c_str(), 1);
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("Orvane_CLAUDE", agent.c_str(), 1);

  // Alternate the two, keep each one's best round.
  Result best_plain{1e9, 0}, best_session{1e9, 0};
  std::size_t events = 0;
  for (int i = 0; i < rounds; ++i) {
    const Result plain = plain_read_loop(agent);
    const Result hosted = session(&events);
    if (plain.seconds < best_plain.seconds) best_plain = plain;
    if (hosted.seconds < best_session.seconds) best_session = hosted;
  }
  std::filesystem::remove_all(dir);

  const double ratio = mib_per_s(best_session) / mib_per_s(best_plain);
  std::printf("text: %zu MiB mixed ASCII and multi-byte, %d rounds (best of each)\n",
              kTextBytes >> 20, rounds);
  std::printf("plain read loop : %8.1f MiB/s (%zu bytes read)\n", mib_per_s(best_plain),
              best_plain.bytes);
  std::printf("agent session   : %8.1f MiB/s (%zu bytes in %zu term-data events)\n",
              mib_per_s(best_session), best_session.bytes, events);
  std::printf("ratio session/plain: %.2f (goal >= 0.80) %s\n", ratio,
              ratio >= 0.8 ? "OK" : "BELOW GOAL");
  return 0;
}
