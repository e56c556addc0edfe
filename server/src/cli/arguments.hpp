#pragma once
// The words of one command line, read left to right by the command's handler.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::server::cli {

// A command line that does not fit its command: exit status 2, with the usage.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Arguments {
 public:
  explicit Arguments(std::vector<std::string> words) : words_(std::move(words)) {}

  bool more() const { return pos_ < words_.size(); }
  // The next word, not taken; only when more().
  const std::string& peek() const { return words_.at(pos_); }
  // The next word; a UsageError when there is none.
  std::string take();
  // The next word, which must be the last.
  std::string take_last();
  // A UsageError when words are left.
  void done() const;

 private:
  std::vector<std::string> words_;
  std::size_t pos_ = 0;
};

// A whole decimal number from `low` to `high`; a UsageError naming `what` otherwise.
std::uint64_t number_argument(const std::string& text, std::uint64_t low, std::uint64_t high,
                              const std::string& what);

}  // namespace orvane::server::cli
