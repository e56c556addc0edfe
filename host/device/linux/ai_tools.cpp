/*
 * Finds AI applications and command-line tools by looking for their files, and reports them with
 * the system's name and version. scan_ai_tools is the entry point: it lists the places to look
 * once, then tests each row of two fixed tables against them. Desktop entries and AppImages reveal
 * applications; paths under HOME and the program folders reveal command-line tools. Lookups go
 * through under_root, so a test can supply a whole file tree of its own.
 */
#include "host/device/linux/ai_tools.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string_view>

#include "common/environment.hpp"
#include "common/utf8.hpp"
#include "host/device/linux/os_release.hpp"
#include "host/device/probe.hpp"

namespace orvane::device::linux {
namespace {

namespace fs = std::filesystem;

// An application and the names its desktop entry or AppImage goes by, in lower
// case: the desktop file's name, the last part of a Flatpak id, or the snap's name.
struct AppRow {
  std::string_view name;
  // These must be lower case, since file names are lowered before they are compared.
  std::vector<std::string_view> ids;
};

// The row order is the order in which applications are reported.
const std::vector<AppRow>& app_rows() {
  static const std::vector<AppRow> rows = {
      {"ChatGPT", {"chatgpt", "chat-gpt"}},
      {"Claude", {"claude", "claude-desktop"}},
      {"Copilot", {"copilot"}},
      {"ChatGPT Atlas", {"chatgpt-atlas"}},
      {"Cursor", {"cursor"}},
      {"Perplexity", {"perplexity"}},
      {"Ollama", {"ollama"}},
      {"LM Studio", {"lm-studio", "lmstudio"}},
      {"Msty", {"msty"}},
      {"Jan", {"jan"}},
      {"Raycast", {"raycast"}},
      {"Windsurf", {"windsurf"}},
  };
  return rows;
}

// A command-line tool: paths under HOME probed first ("~" is HOME), then the
// program's name in each program folder.
struct CliRow {
  std::string_view name;
  // Each must start with "~", because the scan drops the first character and puts HOME in its
  // place.
  std::vector<std::string_view> home_paths;
  std::string_view program;  // empty: no program of its own
};

// One existing home path is enough, so "~/.ollama" alone reports the ollama CLI. "aider" has no
// home path and depends on the program folders; "gh copilot" is an extension without a program and
// depends on its home path.
const std::vector<CliRow>& cli_rows() {
  static const std::vector<CliRow> rows = {
      {"claude CLI", {"~/.claude/local/claude"}, "claude"},
      {"ollama CLI", {"~/.ollama"}, "ollama"},
      {"aider", {}, "aider"},
      {"gh copilot", {"~/.local/share/gh/extensions/gh-copilot"}, ""},
  };
  return rows;
}

// Upper limit on what is read from ~/.npmrc; a prefix line beyond it is not seen.
constexpr size_t kMaxNpmrcBytes = 64 * 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  // The characters pass as unsigned char because std::tolower is undefined for negative values
  // other than EOF, which bytes of UTF-8 text can be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The names a desktop entry's file name stands for: "cursor.desktop" ->
// "cursor"; Flatpak's "ai.jan.Jan.desktop" -> also "jan"; Snap's
// "cursor_cursor.desktop" -> also "cursor".
std::vector<std::string> desktop_names(std::string_view file_name) {
  if (!file_name.ends_with(".desktop")) return {};
  // 8 is the length of ".desktop". The suffix is compared before lowering, so it must itself be in
  // lower case.
  const std::string id = lower(file_name.substr(0, file_name.size() - 8));
  std::vector<std::string> names = {id};
  // The last dot counts: "ai.jan.jan" adds "jan". An id without a dot adds nothing.
  if (const size_t dot = id.rfind('.'); dot != std::string::npos)
    names.push_back(id.substr(dot + 1));
  // Here the first underscore counts, as the snap's name stands before it.
  if (const size_t underscore = id.find('_'); underscore != std::string::npos)
    names.push_back(id.substr(0, underscore));
  return names;
}

// True when an AppImage's file name ("LM-Studio-0.3.5-x64.AppImage") starts with
// one of the ids followed by a separator or the extension.
bool appimage_matches(std::string_view file_name, const AppRow& row) {
  const std::string name = lower(file_name);
  if (!name.ends_with(".appimage")) return false;
  for (std::string_view id : row.ids) {
    if (!name.starts_with(id)) continue;
    // The index is in range: the name starts with the id and also ends in ".appimage", which no id
    // contains, so it is longer. The check of the next character keeps short ids from matching
    // longer words: "jan-0.5.appimage" matches "jan", but "january.appimage" does not.
    const char next = name[id.size()];
    if (next == '-' || next == '_' || next == '.') return true;
  }
  return false;
}

// True at the first hit, with desktop entries tried before AppImages. The names are compared
// first, so the disk is asked only about entries that match.
bool app_installed(const fs::path& root, const std::vector<std::string>& entry_dirs,
                   const std::vector<fs::path>& appimages, const AppRow& row) {
  for (const auto& dir : entry_dirs) {
    for (const auto& entry : list_directory(under_root(root, dir))) {
      for (const auto& name : desktop_names(utf8_lossy(entry.filename().native())))
        if (std::find(row.ids.begin(), row.ids.end(), name) != row.ids.end() && path_exists(entry))
          return true;
    }
  }
  for (const auto& image : appimages)
    if (appimage_matches(utf8_lossy(image.filename().native()), row) && path_exists(image))
      return true;
  return false;
}

// npm's global prefix from the environment or ~/.npmrc ("prefix=..."), if set.
std::optional<std::string> npm_prefix(const fs::path& root, const std::string& home) {
  // The environment wins over the file. An empty or non-UTF-8 value is passed over, and the next
  // source is tried.
  for (const char* name : {"NPM_CONFIG_PREFIX", "npm_config_prefix"})
    if (auto value = env_var(name); value && !value->empty() && is_valid_utf8(*value)) return value;
  std::ifstream in(under_root(root, home + "/.npmrc"), std::ios::binary);
  std::string text(kMaxNpmrcBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Cuts the buffer to the bytes really read. For a missing file that is 0, so the loop below does
  // not run.
  text.resize(static_cast<size_t>(in.gcount()));
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    // When no newline is left, end is npos and substr takes the rest, so a last line without a
    // newline still counts.
    const std::string_view line = trim_ascii(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with("prefix")) continue;
    std::string_view value = trim_ascii(line.substr(6));
    // Skips longer keys that merely begin with "prefix": "prefixes=/x" leaves "es=/x", which does
    // not start with "=".
    if (!value.starts_with('=')) continue;
    value = trim_ascii(value.substr(1));
    // With HOME at /home/a, "prefix = ~/.npm" gives /home/a/.npm. Values that are neither under
    // "~/" nor absolute are ignored and the search goes on, so the first usable line wins.
    if (value.starts_with("~/")) return home + std::string(value.substr(1));
    if (value.starts_with('/')) return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> desktop_entry_dirs(const std::string& home) {
  return {
      home + "/.local/share/applications",
      "/usr/local/share/applications",
      "/usr/share/applications",
      home + "/.local/share/flatpak/exports/share/applications",
      "/var/lib/flatpak/exports/share/applications",
      "/var/lib/snapd/desktop/applications",
  };
}

std::vector<std::string> program_dirs(const fs::path& root, const std::string& home) {
  std::vector<std::string> dirs = {home + "/.local/bin", "/usr/local/bin", "/usr/bin"};
  // Without a configured prefix this folder is simply left out. A prefix that equals a folder
  // already listed only causes a repeated lookup, since the search stops at the first hit.
  if (auto prefix = npm_prefix(root, home)) dirs.push_back(*prefix + "/bin");
  for (const char* dir : {"/.npm-global/bin", "/.volta/bin"}) dirs.push_back(home + dir);
  dirs.push_back("/snap/bin");
  return dirs;
}

nlohmann::json scan_ai_tools(const fs::path& root) {
  const std::string home = home_or_empty();
  auto tools = nlohmann::json::array();

  const auto entry_dirs = desktop_entry_dirs(home);
  // Listed once here and shared by all rows, so the folder is not read again for each application.
  const auto appimages = list_directory(under_root(root, home + "/Applications"));
  for (const auto& row : app_rows())
    if (app_installed(root, entry_dirs, appimages, row)) tools.push_back(row.name);

  const auto bin_dirs = program_dirs(root, home);
  for (const auto& row : cli_rows()) {
    bool found = false;
    for (std::string_view path : row.home_paths)
      found = found || path_exists(under_root(root, home + std::string(path.substr(1))));
    // Runs only if no home path was found. The check for an empty program matters: without it the
    // path would be the program folder itself, and the tool would be reported wherever that folder
    // exists.
    for (size_t i = 0; !found && !row.program.empty() && i < bin_dirs.size(); ++i)
      found = path_exists(under_root(root, bin_dirs[i] + "/" + std::string(row.program)));
    if (found) tools.push_back(row.name);
  }

  // Read below the same root, so the system's name and version belong to the tree that was
  // scanned.
  const OsRelease release = read_os_release(root);
  return {{"os", "linux"},
          {"osName", release.pretty_name},
          {"osVersion", release.version_id},
          {"tools", tools}};
}

}  // namespace orvane::device::linux
