/*
 * Asks apt-get or dnf for pending updates and condenses the text they print into one JSON status.
 * The os-release record decides which tool is tried first; a ProcessError moves on to the other,
 * while a tool that ran and reported failure ends the search with an error status. Running the
 * tools is kept apart from reading their output, so the parsing functions can be fed captured
 * text. A dnf run that finds updates is followed by an rpm query for the installed versions.
 */
#include "host/device/linux/patch_status.hpp"

#include <vector>

#include "common/environment.hpp"
#include "common/utf8.hpp"
#include "host/device/linux/os_release.hpp"

namespace orvane::device::linux {
namespace {

using nlohmann::json;

// At most this many packages are looked up in rpm's database in one run.
constexpr size_t kMaxRpmQueries = 2000;

// `upToDate` is null rather than false, so a caller can tell an unanswered check from pending
// updates.
json unknown_status(std::string error) {
  return {{"upToDate", nullptr}, {"count", 0}, {"error", std::move(error)}};
}

json status_of(const json& titles) {
  return {{"upToDate", titles.empty()}, {"count", titles.size()}, {"titles", titles}};
}

// The returned views point into `text`, so its storage must outlive them. A final newline adds no
// empty entry: "a\nb\n" gives two lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const size_t end = line.find_first_of(" \t", start);
    // For the last word `end` may be npos; the huge length that results is cut to the line's end
    // by substr.
    words.push_back(line.substr(start, end - start));
    at = end == std::string_view::npos ? line.size() : end;
  }
  return words;
}

std::string failure_text(const char* tool, const CapturedOutput& run) {
  const std::string detail(trim_unicode(utf8_lossy(run.err)));
  const std::string status =
      run.exit_code ? tool + std::string(" exited with status ") + std::to_string(*run.exit_code)
                    : tool + std::string(" was ended by a signal");
  return detail.empty() ? status : status + ": " + detail;
}

// The package tools' output in English and unchanged by the user's settings.
ProcessOptions plain_locale() {
  ProcessOptions options;
  auto env = environment_without(current_environment(), "LANGUAGE");
  environment_set(env, "LC_ALL", "C");
  options.environment = std::move(env);
  return options;
}

json apt_status() {
  // --simulate changes nothing and needs no root; without the lock it does not
  // wait for (or block) a package manager that is running.
  return apt_status_from(
      run_captured("apt-get", {"--simulate", "-o", "Debug::NoLocking=true", "-q", "dist-upgrade"},
                   plain_locale()));
}

std::map<std::string, std::string> rpm_installed(
    const std::map<std::string, std::string>& updates) {
  // The doubled backslash hands `\n` to rpm as two characters, which its query format turns into a
  // line break. Each row starts with name.arch, the same key dnf_updates uses.
  std::vector<std::string> args = {"-q", "--qf", "%{NAME}.%{ARCH} %{VERSION}-%{RELEASE}\\n"};
  for (const auto& [package, version] : updates) {
    // The three fixed arguments count towards the limit, so at most 1997 packages are asked for.
    // The rest get titles with only the new version.
    if (args.size() >= kMaxRpmQueries) break;
    args.push_back(package);
  }
  std::map<std::string, std::string> installed;
  try {
    const std::string report = utf8_lossy(run_captured("rpm", args, plain_locale()).out);
    for (std::string_view line : lines_of(report)) {
      const auto words = words_of(line);
      // The word count drops messages such as "package foo is not installed". When several
      // versions of a package are installed, emplace keeps the first one reported.
      if (words.size() == 2) installed.emplace(words[0], words[1]);
    }
  } catch (const ProcessError&) {
    // The titles then show only the new versions.
  }
  return installed;
}

json dnf_status() {
  const auto run = run_captured("dnf", {"-q", "check-update"}, plain_locale());
  if (run.exit_code != 100) return dnf_status_from(run, {});
  return dnf_status_from(run, rpm_installed(dnf_updates(utf8_lossy(run.out))));
}

bool fedora_family(const OsRelease& release) {
  // The spaces around the names and families make this a whole-word match: "rhel centos fedora"
  // contains " rhel ", but an id of "fedoraish" does not match " fedora ".
  const std::string names = " " + release.id + " " + release.id_like + " ";
  for (const char* family : {" fedora ", " rhel ", " centos "})
    if (names.find(family) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string update_title(std::string_view package, std::string_view installed,
                         std::string_view candidate) {
  if (installed.empty()) return std::string(package) + " (" + std::string(candidate) + ")";
  return std::string(package) + " (" + std::string(installed) + " \u2192 " +
         std::string(candidate) + ")";
}

json apt_status_from(const CapturedOutput& run) {
  if (!run.success()) return unknown_status(failure_text("apt-get", run));
  auto titles = json::array();
  const std::string report = utf8_lossy(run.out);
  // Inst <package> [<installed>] (<candidate> <release> [<arch>]) ...
  for (std::string_view line : lines_of(report)) {
    const auto words = words_of(line);
    if (words.size() < 4 || words[0] != "Inst") continue;
    const std::string_view installed = words[2];
    const std::string_view candidate = words[3];
    if (!installed.starts_with('[') || !installed.ends_with(']') || !candidate.starts_with('('))
      continue;  // a package newly installed as a dependency, not an update
    // The brackets are cut off here: "Inst libc6 [2.36-9] (2.36-10 ..." becomes "libc6 (2.36-9 →
    // 2.36-10)".
    titles.push_back(
        update_title(words[1], installed.substr(1, installed.size() - 2), candidate.substr(1)));
  }
  return status_of(titles);
}

std::map<std::string, std::string> dnf_updates(std::string_view report) {
  std::map<std::string, std::string> updates;
  for (std::string_view line : lines_of(report)) {
    // "Obsoleting packages" and later sections are not updates of their own.
    if (line.starts_with("Obsoleting") || line.starts_with("Security:")) break;
    const auto words = words_of(line);
    // The word count is tested first, so front() is not reached on an empty line. "bash.x86_64
    // 5.2.26-3 updates" is kept as bash.x86_64 -> 5.2.26-3.
    if (words.size() != 3 || line.front() == ' ' || words[0].find('.') == std::string_view::npos)
      continue;
    updates.emplace(words[0], words[1]);
  }
  return updates;
}

json dnf_status_from(const CapturedOutput& run,
                     const std::map<std::string, std::string>& installed) {
  if (run.exit_code == 0) return status_of(json::array());
  // A run ended by a signal has no exit code, which compares unequal to both 0 and 100 and so
  // counts as a failure.
  if (run.exit_code != 100) return unknown_status(failure_text("dnf", run));
  auto titles = json::array();
  for (const auto& [package, candidate] : dnf_updates(utf8_lossy(run.out))) {
    // Cutting at the last dot keeps dots within the name: "python3.11.x86_64" gives "python3.11".
    // The lookup still uses the full key, so architectures are not mixed up.
    const std::string name = package.substr(0, package.rfind('.'));
    const auto old = installed.find(package);
    titles.push_back(update_title(name, old == installed.end() ? "" : old->second, candidate));
  }
  return status_of(titles);
}

json os_patch_status(const std::filesystem::path& root) {
  using Probe = json (*)();
  const bool dnf_first = fedora_family(read_os_release(root));
  const Probe order[] = {dnf_first ? dnf_status : apt_status, dnf_first ? apt_status : dnf_status};
  std::string last_error;
  for (Probe probe : order) {
    try {
      return probe();
    } catch (const ProcessError& e) {
      last_error = e.what();
    }
  }
  // Reached only when both probes threw; the message ends with the second one's error.
  return unknown_status("neither apt-get nor dnf can be run: " + last_error);
}

}  // namespace orvane::device::linux
