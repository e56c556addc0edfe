#pragma once
// How an agent is started in a pseudo-terminal, by the host's agent session and
// by the server's terminal relay alike: its arguments, environment and working
// directory.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Anthropic marks its OAuth tokens with this prefix.
inline constexpr std::string_view kOAuthTokenPrefix = "sk-ant-oat";

// `--continue` for claude when the configuration's hadSession is true and
// there is a conversation to continue (claude refuses to start otherwise).
std::vector<std::string> agent_arguments(const std::string& tool, const nlohmann::json& config,
                                         bool conversation_to_continue);

// Whether claude has a saved conversation for `working_directory`: a
// transcript in the folder it keeps for that directory under its
// configuration folder (CLAUDE_CONFIG_DIR, else ~/.claude), as `env` names them.
bool claude_has_conversation(const std::vector<std::string>& env,
                             const std::string& working_directory);

// The folders put before the inherited PATH, where this platform keeps the
// agents' installs (no other platform's folders).
std::string_view agent_path_prefix();

// `host_env` with TERM, COLORTERM, the PATH prefix and the tool's credential variables.
std::vector<std::string> agent_environment(const std::string& tool, const nlohmann::json& config,
                                           std::vector<std::string> host_env);

// HOME, else our own directory.
std::string agent_working_directory();

}  // namespace orvane
