/*
 * Works out whether the program is signed and hands the answer to the shared record builder. The
 * executable path is climbed to its bundle, codesign is run on that bundle, and the report is
 * searched line by line. An unknown path, a path too short to have a bundle, or a codesign that
 * cannot run counts as unsigned, so the about record is still produced.
 */
#include "host/device/darwin/identity.hpp"

#include "common/executable_path.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"
#include "host/device/identity.hpp"

namespace orvane::device::darwin {
namespace {

namespace fs = std::filesystem;

bool developer_id_signed(const std::optional<fs::path>& executable) {
  if (!executable) return false;
  const auto bundle = bundle_of(*executable);
  if (!bundle) return false;
  try {
    return has_developer_id_authority(utf8_lossy(run_captured("codesign", {"-dvv", *bundle}).err));
  } catch (const ProcessError&) {
    return false;
  }
}

}  // namespace

nlohmann::json identity() {
  return identity_record("macos");
}

nlohmann::json about_record(const std::optional<fs::path>& executable) {
  // The qualifier is needed: the one-parameter about_record of this namespace hides the shared
  // one.
  return device::about_record("macos", "aarch64", developer_id_signed(executable));
}

nlohmann::json about_info() {
  return about_record(executable_path());
}

std::optional<fs::path> bundle_of(const fs::path& executable) {
  fs::path path = executable;
  // The root is its own parent, so without the check a short path such as "/bin/orvane" would stay
  // at "/" and return it as a bundle.
  for (int level = 0; level < 3; ++level) {
    // The root (or an empty path) has no parent.
    if (path.relative_path().empty()) return std::nullopt;
    path = path.parent_path();
  }
  return path;
}

bool has_developer_id_authority(std::string_view report) {
  constexpr std::string_view kAuthority = "Authority=";
  while (!report.empty()) {
    const size_t end = report.find('\n');
    const std::string_view line = report.substr(0, end);
    // On a last line without a line feed, end + 1 would wrap to 0 and the same text would be read
    // forever.
    report = end == std::string_view::npos ? std::string_view() : report.substr(end + 1);
    if (line.starts_with(kAuthority) &&
        line.substr(kAuthority.size()).find("Developer ID") != std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace orvane::device::darwin
