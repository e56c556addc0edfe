#pragma once
// The update server's answer: which build it offers and where to get it.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "host/update/version.hpp"

namespace orvane::update {

// Platform keys looked up in `platforms`, in order: macOS's (the default), and
// Linux's for the machine's architecture ("linux-x86_64", "linux-aarch64").
inline constexpr std::string_view kPlatformKeys[] = {"darwin-aarch64-app", "darwin-aarch64"};
using PlatformKeys = std::vector<std::string>;
PlatformKeys darwin_platform_keys();
PlatformKeys linux_platform_keys(std::string_view arch);

struct Manifest {
  Version version;
  std::string url;        // absolute http(s) URL of the archive
  std::string signature;  // base64 of a minisign signature file
};

// Reads a manifest body; throws UpdateError when it is not a valid manifest or
// holds no entry for this platform.
Manifest parse_manifest(std::string_view body, const PlatformKeys& keys = darwin_platform_keys());
Manifest manifest_from_json(const nlohmann::json& document,
                            const PlatformKeys& keys = darwin_platform_keys());

// True for a date-time in RFC 3339 form (e.g. "2024-05-01T12:00:00.5+02:00").
bool is_rfc3339(std::string_view text);

}  // namespace orvane::update
