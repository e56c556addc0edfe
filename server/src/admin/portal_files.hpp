#pragma once
// The portal's files, embedded in the binary at build time (tools/embed_assets)
// and decompressed once, on first use.
#include <optional>
#include <span>
#include <string_view>

#include "common/embedded_file.hpp"

namespace orvane::server {

// One embedded file: "/portal/index.html"; "@name" for data the server reads itself.
using Asset = EmbeddedFile;

// The table written by tools/embed_assets.
std::span<const Asset> embedded_assets();

struct PortalFile {
  std::string_view mime_type;
  std::string_view body;
};

// The file for a path, or nothing.
std::optional<PortalFile> portal_file(std::string_view path);

}  // namespace orvane::server
