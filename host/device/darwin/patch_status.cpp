/*
 * Runs the update tool and turns its text into one JSON record. The phrase for no updates settles
 * the result at once; otherwise titles and labels are collected line by line. Only a failed run
 * with neither takes the unknown shape, which a tool that cannot be started takes too.
 */
#include "host/device/darwin/patch_status.hpp"

#include <string_view>

#include "common/utf8.hpp"

namespace orvane::device::darwin {
namespace {

using nlohmann::json;

json unknown_status(std::string error) {
  return {{"upToDate", nullptr}, {"count", 0}, {"error", std::move(error)}};
}

// The exit code is absent when a signal ended the run, so it is tested before it is read.
std::string failure_text(const CapturedOutput& run) {
  if (run.exit_code) return "softwareupdate exited with status " + std::to_string(*run.exit_code);
  return "softwareupdate was ended by a signal";
}

}  // namespace

std::string update_title(std::string_view line) {
  // "Title: Safari, Version: 18.0," becomes "Safari, Version: 18.0": commas inside the line stay.
  std::string_view title = trim_unicode(line);
  while (title.starts_with("Title:")) title.remove_prefix(6);
  title = trim_unicode(title);
  while (title.ends_with(',')) title.remove_suffix(1);
  return std::string(title);
}

json patch_status_from(const CapturedOutput& run) {
  // Joining both streams finds the phrase and the update lines on either one.
  const std::string report = utf8_lossy(run.out) + utf8_lossy(run.err);
  if (report.find("No new software available") != std::string::npos)
    return {{"upToDate", true}, {"count", 0}, {"titles", json::array()}};

  auto titles = json::array();
  size_t labels = 0;
  std::string_view rest = report;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = trim_unicode(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("Title:"))
      titles.push_back(update_title(line));
    else if (line.starts_with("* Label:"))
      ++labels;
  }

  // A failed run that names no update is not "up to date": the state is unknown.
  if (!run.success() && titles.empty() && labels == 0) {
    const std::string_view text = trim_unicode(report);
    return unknown_status(text.empty() ? failure_text(run) : std::string(text));
  }
  // Labels count only when there are no titles, so an update with both lines is not counted twice:
  // two labels with two titles give 2, and two labels alone also give 2.
  const size_t count = titles.empty() ? labels : titles.size();
  return {{"upToDate", count == 0}, {"count", count}, {"titles", titles}};
}

json os_patch_status() {
  try {
    return patch_status_from(run_captured("softwareupdate", {"-l"}));
  } catch (const ProcessError& e) {
    return unknown_status(e.what());
  }
}

}  // namespace orvane::device::darwin
