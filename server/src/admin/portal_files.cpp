/*
 * Unpacks the embedded files into a table on the first lookup and serves the portal's pages from
 * it. portal_file hands out views into that table, which lives until the process ends, and
 * portal_page copies them into an answer. Data under an "@" name shares the table but has no URL,
 * because paths that reach portal_page begin with /portal/.
 */
#include "server/src/admin/portal_files.hpp"

#include <map>
#include <mutex>
#include <stdexcept>

namespace orvane::server {
namespace {

struct Decompressed {
  std::string mime_type, body;
};

const std::map<std::string, Decompressed, std::less<>>& files() {
  static const auto table = [] {
    std::map<std::string, Decompressed, std::less<>> out;
    for (const auto& asset : embedded_assets()) {
      auto body = decompress(asset);
      // One damaged file fails the whole table; the static stays unset, so the next lookup tries
      // again.
      if (!body) throw std::runtime_error(std::string("damaged embedded file ") + asset.path);
      out.emplace(asset.path, Decompressed{asset.mime_type, std::move(*body)});
    }
    return out;
  }();
  return table;
}

}  // namespace

std::optional<PortalFile> portal_file(std::string_view path) {
  const auto& table = files();
  auto it = table.find(path);
  if (it == table.end()) return std::nullopt;
  return PortalFile{it->second.mime_type, it->second.body};
}

}  // namespace orvane::server

// The routes that serve the files.
#include "server/src/admin/portal.hpp"
#include "server/src/admin/routes.hpp"

namespace orvane::server::admin {

Response portal_page(Api&, const Call& call) {
  auto path = std::string(path_of(call.request));
  if (path.ends_with('/')) path += "index.html";
  // Refuses dot segments and hidden names such as /portal/.x before the lookup.
  const auto file = path.find("/.") == std::string::npos ? portal_file(path) : std::nullopt;
  if (!file) throw NotFound("not found");
  auto res = make_response(call.request, http::status::ok);
  res.set(http::field::content_type, std::string(file->mime_type));
  res.set("Content-Security-Policy",
          "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
          "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'");
  res.body() = std::string(file->body);
  // Sets Content-Length from the body, so it comes last.
  res.prepare_payload();
  return res;
}

Response portal_redirect(Api&, const Call& call) {
  auto res = empty_response(call.request, http::status::moved_permanently);
  res.set(http::field::location, "/portal/");
  return res;
}

}  // namespace orvane::server::admin
