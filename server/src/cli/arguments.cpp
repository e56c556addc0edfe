/*
 * Hands out the words of a command line through one position that moves forward, and throws a
 * UsageError when a word is missing, left over or not a number in range.
 */
#include "server/src/cli/arguments.hpp"

#include <charconv>

namespace orvane::server::cli {

std::string Arguments::take() {
  if (!more()) throw UsageError("missing argument");
  return words_[pos_++];
}

std::string Arguments::take_last() {
  auto value = take();
  done();
  return value;
}

void Arguments::done() const {
  if (more()) throw UsageError("unexpected argument: " + words_[pos_]);
}

std::uint64_t number_argument(const std::string& text, std::uint64_t low, std::uint64_t high,
                              const std::string& what) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is not a digit: "12x" yields 12 and fails the
  // check on `end`. A sign or an overflow sets `ec`.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
      value > high)
    throw UsageError(what + " must be a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not \"" + text + "\"");
  return value;
}

}  // namespace orvane::server::cli
