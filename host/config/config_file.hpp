#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json_input.hpp"

namespace orvane::config {

// A write of the configuration file failed; what() is the text the page sees.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The device's configuration file: $HOME/.orvane/config.json. One JSON object
// holding the enrollment, agent credentials and a few host flags; members this
// program does not know are kept as they are.

// Reads the file. Never fails: a missing HOME, a missing, unreadable or damaged
// file reads as an empty object. A valid JSON value that is not an object is
// returned as it is.
nlohmann::json read_config();

// The value of the file's text as read_config reads it: an empty object for
// text that is not valid UTF-8 or not strict JSON.
nlohmann::json parse_config_text(std::string_view text);

// Merges the top-level members of `config` (when it is an object) into the file;
// values are replaced whole. The file is rewritten even when nothing merges.
void save_provision(const nlohmann::json& config);

// Stores the agent sign-in method and token as `authMethod` and `agentToken`.
void set_agent_auth(const std::string& method, const std::string& token);

// Stores another agent's credential under `member` ("openaiToken" for codex,
// "githubToken" for copilot); an empty token removes it.
void set_agent_token(const std::string& member, const std::string& token);

// Sets `hadSession` to true. Never fails; failures are ignored.
void mark_session();

// The file's text for an object: two-space indentation, members in ascending byte
// order, UTF-8 as it is, no trailing line feed.
std::string serialize_config(const nlohmann::json& object);

// A string member; anything of another JSON type reads as absent.
using orvane::string_member;

}  // namespace orvane::config
