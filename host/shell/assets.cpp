#include "host/shell/assets.hpp"

#include <brotli/decode.h>

namespace orvane::shell {

std::optional<ServedAsset> load_asset(const std::string& request_path) {
  const std::string path = request_path.empty() || request_path == "/" ? "/index.html" : request_path;
  for (const Asset& asset : embedded_assets()) {
    if (path != asset.path) continue;
    std::string body(asset.original_size, '\0');
    size_t size = body.size();
    if (BrotliDecoderDecompress(asset.size, asset.data, &size,
                                reinterpret_cast<uint8_t*>(body.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.original_size)
      return std::nullopt;
    return ServedAsset{asset.mime_type, std::move(body)};
  }
  return std::nullopt;
}

}  // namespace orvane::shell
