#pragma once
// How an agent is started in a pseudo-terminal, by the host's agent session and
// by the server's terminal relay alike: its arguments, environment and working
// directory.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// Anthropic marks its OAuth tokens with this prefix.
inline constexpr std::string_view kOAuthTokenPrefix = "sk-ant-oat";

// `--continue` for claude when the configuration's hadSession is true.
std::vector<std::string> agent_arguments(const std::string& tool, const nlohmann::json& config);

// `host_env` with TERM, the PATH prefix and the tool's credential variables.
std::vector<std::string> agent_environment(const std::string& tool, const nlohmann::json& config,
                                           std::vector<std::string> host_env);

// HOME, else our own directory.
std::string agent_working_directory();

}  // namespace orvane
