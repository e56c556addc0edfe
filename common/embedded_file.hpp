#pragma once
// A file embedded in a program at build time by tools/embed_assets: the host's
// page and the server's portal are stored this way, brotli-compressed.
#include <cstddef>
#include <optional>
#include <string>

namespace orvane {

struct EmbeddedFile {
  const char* path;  // URL path, e.g. "/index.html"
  const char* mime_type;
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

// The file's bytes; nothing when they do not decompress to their recorded size.
std::optional<std::string> decompress(const EmbeddedFile& file);

}  // namespace orvane
