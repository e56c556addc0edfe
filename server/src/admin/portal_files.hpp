#pragma once
// The portal's files, embedded in the binary at build time (tools/embed_assets)
// and decompressed once, on first use.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::server {

// One embedded file, brotli-compressed.
struct Asset {
  const char* path;  // "/portal/index.html"; "@name" for data the server reads itself
  const char* mime_type;
  const unsigned char* data;
  size_t size;
  size_t original_size;
};

// The table written by tools/embed_assets.
std::span<const Asset> embedded_assets();

struct PortalFile {
  std::string_view mime_type;
  std::string_view body;
};

// The file for a path, or nothing.
std::optional<PortalFile> portal_file(std::string_view path);

}  // namespace orvane::server
