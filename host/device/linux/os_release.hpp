#pragma once
// The distribution's description of itself, /etc/os-release.
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::device::linux {

struct OsRelease {
  std::string id;           // ID, e.g. "debian"
  std::string id_like;      // ID_LIKE, e.g. "rhel centos fedora"
  std::string version_id;   // VERSION_ID, e.g. "12"; empty on rolling releases
  std::string pretty_name;  // PRETTY_NAME, e.g. "Debian GNU/Linux 12 (bookworm)"
};

// Reads os-release text: KEY=VALUE lines, values bare or in double or single
// quotes, backslash escapes inside double quotes; comments and unknown keys are
// skipped.
OsRelease parse_os_release(std::string_view text);

// <root>/etc/os-release, else <root>/usr/lib/os-release; empty members when
// neither can be read. Files larger than 64 KiB are not read.
OsRelease read_os_release(const std::filesystem::path& root = "/");

}  // namespace orvane::device::linux
