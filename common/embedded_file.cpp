#include "common/embedded_file.hpp"

#include <brotli/decode.h>

namespace orvane {

std::optional<std::string> decompress(const EmbeddedFile& file) {
  std::string body(file.original_size, '\0');
  std::size_t size = body.size();
  if (BrotliDecoderDecompress(file.size, file.data, &size,
                              reinterpret_cast<uint8_t*>(body.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != file.original_size)
    return std::nullopt;
  return body;
}

}  // namespace orvane
