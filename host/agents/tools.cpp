/*
 * Turns a requested tool name into a row of a constant table and searches that row for something
 * that exists. The override variable is tried first, then the four places in the order written,
 * and the first hit is returned. Nothing is cached, so each call reads the environment and the
 * file system again.
 */
#include "host/agents/tools.hpp"

#include <sys/stat.h>

#include <array>

#include "common/environment.hpp"
#include "common/utf8.hpp"

namespace orvane::agents {
namespace {

struct ToolRow {
  std::string_view id;
  const char* override_variable;
  // Places after the override; a leading "~" stands for the home directory.
  std::array<std::string_view, 4> candidates;
};

constexpr ToolRow kClaude{"claude",
                          "Orvane_CLAUDE",
                          {"~/.local/bin/claude", "~/.claude/local/claude",
                           "/opt/homebrew/bin/claude", "/usr/local/bin/claude"}};
constexpr ToolRow kCodex{"codex",
                         "Orvane_CODEX",
                         {"~/.local/bin/codex", "~/.codex/bin/codex", "/opt/homebrew/bin/codex",
                          "/usr/local/bin/codex"}};
constexpr ToolRow kCopilot{"copilot",
                           "Orvane_COPILOT",
                           {"~/.local/bin/copilot", "~/.npm-global/bin/copilot",
                            "/opt/homebrew/bin/copilot", "/usr/local/bin/copilot"}};

const ToolRow& row_for(std::string_view requested) {
  // Names match exactly; every other request, including an empty one, gets the claude row, so
  // there is always a row to search.
  if (requested == kCodex.id) return kCodex;
  if (requested == kCopilot.id) return kCopilot;
  return kClaude;
}

bool exists(const std::string& path) {
  struct stat info;
  // stat follows links, so a dangling link fails here. Neither the file type nor the execute
  // permission is looked at, so a hit may still fail to start.
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

std::optional<std::string> unicode_env(const char* name) {
  auto value = env_var(name);
  // A value that is not valid UTF-8 counts as unset, for the overrides and for HOME alike.
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::string_view tool_id(std::string_view requested) {
  // The view points at a string literal in a constant row, so it stays valid after the call.
  return row_for(requested).id;
}

std::optional<std::string> find_tool(std::string_view requested) {
  const ToolRow& row = row_for(requested);
  if (auto override_path = unicode_env(row.override_variable);
      override_path && exists(*override_path))
    return override_path;
  // Without HOME the home places sit directly under the root directory.
  const std::string home = unicode_env("HOME").value_or("");
  for (std::string_view candidate : row.candidates) {
    // Only the "~" is replaced: with HOME=/home/a, "~/.codex/bin/codex" becomes
    // "/home/a/.codex/bin/codex".
    std::string path =
        candidate.front() == '~' ? home + std::string(candidate.substr(1)) : std::string(candidate);
    if (exists(path)) return path;
  }
  return std::nullopt;
}

}  // namespace orvane::agents
