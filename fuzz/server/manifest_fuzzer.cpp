// The update manifest the server builds: a manifest text registered as the
// command line registers it, then served by /api/update. Whatever the server
// serves must be a manifest the same checks accept, with the registered
// version; and version ordering must be consistent.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "server/src/api.hpp"
#include "server/src/documents.hpp"
#include "server/src/json_input.hpp"
#include "server/src/release_manifest.hpp"
#include "server/src/store/sqlite/sqlite_store.hpp"

namespace {

using namespace orvane::server;
using nlohmann::json;

void check_ordering(std::string_view text) {
  const auto split = text.find('\n');
  auto a = SemVer::parse(text.substr(0, split));
  if (!a) return;
  if (compare(*a, *a) != 0) std::abort();
  if (split == std::string_view::npos) return;
  auto b = SemVer::parse(text.substr(split + 1));
  if (b && ((compare(*a, *b) < 0) != (compare(*b, *a) > 0))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_ordering(text);

  json manifest;
  SemVer version;
  try {
    manifest = parse_document(text, "the manifest");
    version = validate_manifest(manifest);
  } catch (const DocumentError&) {
    return 0;
  }
  const auto& name = manifest.contains("version") ? manifest["version"] : manifest["name"];

  SqliteStore store(":memory:");
  store.add_release(name.get<std::string>(),
                    manifest.dump(-1, ' ', false, json::error_handler_t::replace), "t0");
  Api api(store, ApiOptions{});
  Request request{http::verb::get, "/api/update", 11};
  const auto response = api.handle(request);
  if (response.result() != http::status::ok) std::abort();

  auto served = parse_json(response.body());
  if (!served) std::abort();
  try {
    if (compare(validate_manifest(*served), version) != 0) std::abort();
  } catch (const DocumentError&) {
    std::abort();
  }
  return 0;
}
