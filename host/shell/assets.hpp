#pragma once
#include <optional>
#include <span>
#include <string>

#include "common/embedded_file.hpp"

namespace orvane::shell {

// One page file embedded in the binary.
using Asset = EmbeddedFile;

// The table written by tools/embed_assets at build time.
std::span<const Asset> embedded_assets();

struct ServedAsset {
  std::string mime_type;
  std::string body;
};

// The decompressed file for a URL path ("/" means "/index.html"), or nothing.
std::optional<ServedAsset> load_asset(const std::string& path);

}  // namespace orvane::shell
