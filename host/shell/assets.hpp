#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace orvane::shell {

// One page file embedded in the binary, brotli-compressed.
struct Asset {
  const char* path;  // URL path, e.g. "/index.html"
  const char* mime_type;
  const unsigned char* data;
  size_t size;
  size_t original_size;
};

// The table written by tools/embed_assets at build time.
std::span<const Asset> embedded_assets();

struct ServedAsset {
  std::string mime_type;
  std::string body;
};

// The decompressed file for a URL path ("/" means "/index.html"), or nothing.
std::optional<ServedAsset> load_asset(const std::string& path);

}  // namespace orvane::shell
