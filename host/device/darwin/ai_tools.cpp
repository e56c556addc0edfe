/*
 * Reports which known AI tools are present on a Mac, together with the system version. Detection
 * only tests whether fixed paths exist below a given root; no tool is started, and sw_vers is the
 * one command run. Applications are checked first and command-line tools second, so the result
 * follows table order.
 */
#include "host/device/darwin/ai_tools.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "common/environment.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"
#include "host/device/probe.hpp"

namespace orvane::device::darwin {
namespace {

struct AppRow {
  std::string_view name;
  std::string_view path;
};

constexpr std::array<AppRow, 12> kApplications = {{
    {"ChatGPT", "/Applications/ChatGPT.app"},
    {"Claude", "/Applications/Claude.app"},
    {"Copilot", "/Applications/Copilot.app"},
    {"ChatGPT Atlas", "/Applications/ChatGPT Atlas.app"},
    {"Cursor", "/Applications/Cursor.app"},
    {"Perplexity", "/Applications/Perplexity.app"},
    {"Ollama", "/Applications/Ollama.app"},
    {"LM Studio", "/Applications/LM Studio.app"},
    {"Msty", "/Applications/Msty.app"},
    {"Jan", "/Applications/Jan.app"},
    {"Raycast", "/Applications/Raycast.app"},
    {"Windsurf", "/Applications/Windsurf.app"},
}};

// A path beginning with "~" is relative to HOME.
struct CliRow {
  std::string_view name;
  std::vector<std::string_view> paths;
};

// Built on the first call and kept for the life of the program, since rows holding vectors cannot
// form a constexpr table like the one above.
const std::vector<CliRow>& cli_rows() {
  static const std::vector<CliRow> rows = {
      {"claude CLI",
       {"~/.local/bin/claude", "~/.claude/local/claude", "/opt/homebrew/bin/claude",
        "/usr/local/bin/claude"}},
      {"ollama CLI", {"~/.ollama", "/opt/homebrew/bin/ollama", "/usr/local/bin/ollama"}},
      {"aider", {"~/.local/bin/aider", "/opt/homebrew/bin/aider", "/usr/local/bin/aider"}},
      {"gh copilot", {"~/.local/share/gh/extensions/gh-copilot"}},
  };
  return rows;
}

}  // namespace

std::string os_product_version() {
  // With SYSTEM_VERSION_COMPAT set, macOS 11 and later report themselves as 10.16.
  ProcessOptions options;
  options.environment = environment_without(current_environment(), "SYSTEM_VERSION_COMPAT");
  try {
    const auto output = run_captured("sw_vers", {"-productVersion"}, options);
    // Trimming removes the line feed that ends the command's output.
    return std::string(trim_unicode(utf8_lossy(output.out)));
  } catch (const ProcessError&) {
    // A ProcessError costs only the version: the scan still returns its tools, with osVersion
    // empty.
    return "";
  }
}

nlohmann::json scan_ai_tools(const std::filesystem::path& root) {
  auto tools = nlohmann::json::array();
  for (const auto& app : kApplications)
    if (path_exists(under_root(root, app.path))) tools.push_back(app.name);

  const std::string home = home_or_empty();
  for (const auto& row : cli_rows()) {
    for (std::string_view path : row.paths) {
      // Only the tilde is cut, so the slash after it joins the two parts: with home "/Users/x",
      // "~/.ollama" becomes "/Users/x/.ollama". The root is applied afterwards, to home paths and
      // absolute paths alike.
      const std::string full =
          path.front() == '~' ? home + std::string(path.substr(1)) : std::string(path);
      if (path_exists(under_root(root, full))) {
        tools.push_back(row.name);
        // One hit is enough; without the break, a tool found at two of its paths would be listed
        // twice.
        break;
      }
    }
  }
  return {{"os", "macos"}, {"osVersion", os_product_version()}, {"tools", tools}};
}

}  // namespace orvane::device::darwin
