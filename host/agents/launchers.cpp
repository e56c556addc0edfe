/*
 * Runs the agent for one prompt, quotes paths for the shell and hands web addresses to the
 * platform's opener. run_agent collects its child's output and turns it into an answer or an
 * exception, while open_url starts a detached program and returns.
 */
#include "host/agents/launchers.hpp"

#include <filesystem>
#include <stdexcept>

#include "common/process.hpp"
#include "common/utf8.hpp"
#include "host/agents/tools.hpp"

namespace orvane::agents {
namespace {

bool is_plain_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '.' || c == '-' || c == '_';
}

// A path from find_tool may be relative to our directory; a bare name would
// otherwise be looked up through PATH.
std::string runnable_path(const std::string& path) {
  if (path.find('/') != std::string::npos) return path;
  return "./" + path;
}

}  // namespace

std::string run_agent(const std::string& prompt) {
  const auto path = find_tool("claude");
  if (!path)
    throw std::runtime_error(
        "claude CLI not found \u2014 paste an OAuth token or API key in setup");
  const CapturedOutput output = run_captured(runnable_path(*path), {"-p", prompt});
  if (output.success()) return std::string(trim_unicode(utf8_lossy(output.out)));
  // Both streams are joined before trimming, so an agent that prints its error to standard output
  // still yields a message.
  throw std::runtime_error(
      std::string(trim_unicode(utf8_lossy(output.err) + utf8_lossy(output.out))));
}

std::string shell_quote(const std::string& path) {
  // An empty path is not plain, so it becomes '' and still counts as one word.
  bool plain = !path.empty();
  for (char c : path) plain = plain && is_plain_word_char(c);
  if (plain) return path;
  std::string out = "'";
  for (char c : path) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

void open_url(const std::string& url) {
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
    throw std::runtime_error("blocked non-http URL");
  spawn_detached(url_opener(), {url});
}

}  // namespace orvane::agents
