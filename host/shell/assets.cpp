/*
 * Finds an embedded file by exact, case-sensitive path and decompresses it on each call. A file
 * that fails to decompress looks like an unknown path.
 */
#include "host/shell/assets.hpp"

namespace orvane::shell {

std::optional<ServedAsset> load_asset(const std::string& request_path) {
  const std::string path =
      request_path.empty() || request_path == "/" ? "/index.html" : request_path;
  for (const Asset& asset : embedded_assets()) {
    if (path != asset.path) continue;
    auto body = decompress(asset);
    if (!body) return std::nullopt;
    return ServedAsset{asset.mime_type, std::move(*body)};
  }
  return std::nullopt;
}

}  // namespace orvane::shell
