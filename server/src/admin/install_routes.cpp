#include <nlohmann/json.hpp>

#include "server/src/admin/cursor.hpp"
#include "server/src/admin/portal.hpp"
#include "server/src/admin/routes.hpp"
#include "server/src/timestamp.hpp"
#include "server/src/tokens.hpp"

namespace orvane::server::admin {
namespace {

using nlohmann::json;

// Inside the command's double quotes a shell still expands "$", "`", a
// backslash and '"' (and an interactive bash "!"); the same quoting as the
// host's settings panel.
std::string shell_quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '$' || c == '`' || c == '\\' || c == '"') out += '\\';
    if (c == '!') {
      out += "%21";
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

// Safe to paste: the folder is made when missing, an HTTP error fails loudly
// and leaves an existing configuration as it was (the answer goes to a side
// file first), and the folder and file are the user's alone.
std::string enroll_command(const std::string& base, const std::string& token) {
  return "(umask 077 && mkdir -p ~/.orvane && curl -fsS \"" + shell_quoted(base) + "/d/" + token +
         "\" -o ~/.orvane/config.json.part && mv -f ~/.orvane/config.json.part "
         "~/.orvane/config.json)";
}

Response list_installs(Api& api, const Call& call) {
  std::string error;
  const auto page = page_request(target_of(call.request), error);
  if (!page) return error_response(call.request, http::status::bad_request, error);
  std::optional<std::int64_t> before;
  if (page->after) before = page->after->id;
  const auto rows = api.portal()->store().installs(call.tenant, page->limit + 1, before);
  const auto page_json = page_of(
      rows, page->limit,
      [](const auto& r) {
        return Keyset{r.id, r.id};
      },
      [](const auto& r) {
        return json{{"id", r.id},
                    {"createdAt", r.created_at},
                    {"lastUsedAt", optional_text(r.last_used_at)},
                    {"revokedAt", optional_text(r.revoked_at)},
                    {"createdBy", optional_text(r.created_by)}};
      });
  return json_response(call.request, compact_json(page_json));
}

Response create_install(Api& api, const Call& call) {
  std::string error;
  if (!admin_body(call.request, error))
    return error_response(call.request, http::status::bad_request, error);
  const auto token = generate_token();
  const auto now = utc_now();
  const auto id =
      api.portal()->store().add_install(call.tenant, hash_token(token), now, call.admin->name);
  api.portal()->changed();
  json body = {{"id", id},
               {"token", token},
               {"createdAt", now},
               {"enrollCommand", enroll_command(api.public_url(), token)}};
  return json_response(call.request, compact_json(body), http::status::created);
}

Response revoke_install(Api& api, const Call& call) {
  const auto id = parse_id(call.params.at(1));
  if (!id) return error_response(call.request, http::status::not_found, "no such install");
  const auto revoked = api.portal()->store().revoke_install(call.tenant, *id, utc_now());
  if (!revoked) return error_response(call.request, http::status::not_found, "no such install");
  api.portal()->changed();
  return json_response(call.request, compact_json({{"id", *id}, {"revokedAt", *revoked}}));
}

}  // namespace orvane::server::admin
