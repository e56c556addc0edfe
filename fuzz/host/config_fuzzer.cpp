// The host configuration file: any bytes are read as the file's content.
// Invariants: a reader never throws, and an object read survives a round trip
// through the file's written form unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/config/config_file.hpp"

using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const json config = orvane::config::parse_config_text(text);
  for (const char* member : {"serverUrl", "installToken", "agentToken", "authMethod"})
    (void)orvane::config::string_member(config, member);
  if (!config.is_object()) return 0;
  const std::string written = orvane::config::serialize_config(config);
  if (orvane::config::parse_config_text(written) != config) std::abort();
  return 0;
}
