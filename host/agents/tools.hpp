#pragma once
// The agent command-line tools the host runs, and where it finds them.
#include <optional>
#include <string>
#include <string_view>

namespace orvane::agents {

// The tool id a request names: "codex" and "copilot" (exact bytes) are
// themselves; anything else is "claude".
std::string_view tool_id(std::string_view requested);

// The executable of a tool: the override variable (Orvane_CLAUDE, Orvane_CODEX,
// Orvane_COPILOT) when it names something that exists, else the first existing
// of four fixed places. PATH is never searched. "Exists" follows symbolic
// links and accepts any kind of object.
std::optional<std::string> find_tool(std::string_view requested);

}  // namespace orvane::agents
