/*
 * Collects Safari's extension records by running pluginkit once for each extension point and
 * parsing what it prints. One record array and one set of seen identifiers run through all the
 * parses, so the limit and the duplicate check hold for the whole list, not for a single report.
 * Reports are made valid UTF-8 first, which the splitter relies on when it steps from character to
 * character.
 */
#include "host/device/darwin/safari.hpp"

#include <array>
#include <vector>

#include "common/process.hpp"
#include "common/utf8.hpp"
#include "host/device/chromium.hpp"

namespace orvane::device::darwin {
namespace {

constexpr std::array<std::string_view, 3> kExtensionPoints = {"com.apple.Safari.web-extension",
                                                              "com.apple.Safari.extension",
                                                              "com.apple.Safari.content-blocker"};

// Length of the UTF-8 sequence that starts with `lead` (the text is already valid).
size_t sequence_length(unsigned char lead) {
  // Continuation bytes, 0x80 to 0xBF, never start a sequence in valid text, so what falls through
  // to the end is a two-byte lead.
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

// Splits valid UTF-8 text into tokens at runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view line) {
  std::vector<std::string_view> tokens;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < line.size();) {
    const size_t length = std::min(sequence_length(line[i]), line.size() - i);
    // A character that trims away to nothing is white space; this also catches multi-byte blanks,
    // which a test of single bytes would miss.
    const bool space = trim_unicode(line.substr(i, length)).empty();
    if (space && start != std::string_view::npos) {
      tokens.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  if (start != std::string_view::npos) tokens.push_back(line.substr(start));
  return tokens;
}

}  // namespace

void add_pluginkit_records(std::string_view report, std::set<std::string>& seen,
                           nlohmann::json& records) {
  while (!report.empty()) {
    if (records.size() >= kExtensionLimit) return;
    const size_t end = report.find('\n');
    std::string_view line = report.substr(0, end);
    report = end == std::string_view::npos ? std::string_view() : report.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    std::string_view token;
    for (std::string_view candidate : split_white_space(line)) {
      // The identifier is the first token with a dot: in "+    com.example.Reader(1.0)" the "+" is
      // passed over.
      if (candidate.find('.') != std::string_view::npos) {
        token = candidate;
        break;
      }
    }
    if (token.empty()) continue;
    // "com.example.ext(1.2)": the bundle identifier without its version.
    const std::string identifier(token.substr(0, token.find('(')));
    // A token that starts with "(" leaves an empty identifier and is dropped here.
    if (identifier.empty() || identifier.starts_with("com.apple.")) continue;
    if (!seen.insert(identifier).second) continue;
    // The dot that selected the token may lie in the version: "reader(1.0)" gives the identifier
    // "reader", which serves as its own name, while "com.example.Reader" gives "Reader".
    const size_t dot = identifier.rfind('.');
    const std::string name = dot == std::string::npos ? identifier : identifier.substr(dot + 1);
    records.push_back({{"name", name}, {"id", identifier}, {"broad", false}});
  }
}

nlohmann::json safari_extensions() {
  auto records = nlohmann::json::array();
  std::set<std::string> seen;
  for (std::string_view point : kExtensionPoints) {
    std::string report;
    try {
      report =
          utf8_lossy(run_captured("pluginkit", {"-m", "-A", "-v", "-p", std::string(point)}).out);
    } catch (const ProcessError&) {
      // Only this extension point is lost; records from the others are kept.
      continue;
    }
    add_pluginkit_records(report, seen, records);
  }
  return records;
}

}  // namespace orvane::device::darwin
