#include "common/agent_launch.hpp"

#include <cctype>
#include <filesystem>

#include "common/environment.hpp"
#include "common/json_input.hpp"
#include "common/process.hpp"

namespace orvane {
namespace {

std::optional<std::string> value_of(const std::vector<std::string>& env, const std::string& name) {
  const std::string prefix = name + "=";
  for (const auto& entry : env)
    if (entry.rfind(prefix, 0) == 0) return entry.substr(prefix.size());
  return std::nullopt;
}

// A non-empty string member; anything else sets nothing.
std::optional<std::string> token(const nlohmann::json& config, const char* name) {
  auto value = string_member(config, name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string> agent_arguments(const std::string& tool, const nlohmann::json& config,
                                         bool conversation_to_continue) {
  if (tool != "claude" || !config.is_object() || !conversation_to_continue) return {};
  auto it = config.find("hadSession");
  if (it != config.end() && it->is_boolean() && it->get<bool>()) return {"--continue"};
  return {};
}

bool claude_has_conversation(const std::vector<std::string>& env,
                             const std::string& working_directory) {
  namespace fs = std::filesystem;
  std::error_code error;
  // The directory as the agent will see it from inside (links resolved).
  const fs::path directory = fs::weakly_canonical(fs::absolute(working_directory), error);
  if (error) return false;
  // claude names a directory's folder after its absolute path, every character
  // other than a letter or a digit turned into '-'.
  std::string folder = directory.string();
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  for (char& c : folder)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  const auto config_dir = value_of(env, "CLAUDE_CONFIG_DIR");
  const auto home = value_of(env, "HOME");
  fs::path base;
  if (config_dir && !config_dir->empty())
    base = *config_dir;
  else if (home && !home->empty())
    base = fs::path(*home) / ".claude";
  else
    return false;
  for (fs::directory_iterator it(base / "projects" / folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() == ".jsonl" && it->is_regular_file(error)) return true;
  }
  return false;
}

std::vector<std::string> agent_environment(const std::string& tool, const nlohmann::json& config,
                                           std::vector<std::string> env) {
  environment_set(env, "TERM", "xterm-256color");
  // The terminal view draws 24-bit colour; the agents use it only when told.
  environment_set(env, "COLORTERM", "truecolor");
  environment_set(env, "PATH",
                  std::string(agent_path_prefix()) + value_of(env, "PATH").value_or(""));
  if (tool == "claude") {
    if (auto agent_token = token(config, "agentToken")) {
      const bool oauth = agent_token->size() >= kOAuthTokenPrefix.size() &&
                         agent_token->compare(0, kOAuthTokenPrefix.size(), kOAuthTokenPrefix) == 0;
      environment_set(env, oauth ? "CLAUDE_CODE_OAUTH_TOKEN" : "ANTHROPIC_API_KEY", *agent_token);
    }
  } else if (tool == "codex") {
    if (auto openai = token(config, "openaiToken")) environment_set(env, "OPENAI_API_KEY", *openai);
  } else if (tool == "copilot") {
    if (auto github = token(config, "githubToken")) {
      environment_set(env, "GH_TOKEN", *github);
      environment_set(env, "GITHUB_TOKEN", *github);
    }
  }
  return env;
}

std::string agent_working_directory() {
  return env_var("HOME").value_or(".");
}

}  // namespace orvane
