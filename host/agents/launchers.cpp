#include "host/agents/launchers.hpp"

#include <filesystem>

#include "common/process.hpp"
#include "common/utf8.hpp"
#include "host/agents/agent_error.hpp"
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
    throw AgentError("claude CLI not found \u2014 paste an OAuth token or API key in setup");
  CapturedOutput output;
  try {
    output = run_captured(runnable_path(*path), {"-p", prompt});
  } catch (const ProcessError& e) {
    throw AgentError(e.what());
  }
  if (output.success()) return std::string(trim_unicode(utf8_lossy(output.out)));
  throw AgentError(std::string(trim_unicode(utf8_lossy(output.err) + utf8_lossy(output.out))));
}

std::string shell_quote(const std::string& path) {
  bool plain = !path.empty();
  for (char c : path) plain = plain && is_plain_word_char(c);
  if (plain) return path;
  std::string out = "'";
  for (char c : path) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

void open_url(const std::string& url) {
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
    throw AgentError("blocked non-http URL");
  try {
    spawn_detached(url_opener(), {url});
  } catch (const ProcessError& e) {
    throw AgentError(e.what());
  }
}

}  // namespace orvane::agents
