#include <nlohmann/json.hpp>

#include "server/src/admin/cursor.hpp"
#include "server/src/admin/portal.hpp"
#include "server/src/admin/routes.hpp"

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
  const auto page = page_request(target_of(call.request));
  std::optional<std::int64_t> before;
  if (page.after) before = page.after->id;
  const auto rows = api.services().installs.list(call.tenant, page.limit + 1, before);
  const auto page_json = page_of(
      rows, page.limit,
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
  admin_body(call.request);
  const auto created = api.services().installs.create(call.tenant, call.admin->name);
  json body = {{"id", created.id},
               {"token", created.token},
               {"createdAt", created.created_at},
               {"enrollCommand", enroll_command(api.public_url(), created.token)}};
  return json_response(call.request, compact_json(body), http::status::created);
}

Response revoke_install(Api& api, const Call& call) {
  const auto id = parse_id(call.params.at(1));
  if (!id) throw NotFound("no such install");
  const auto revoked = api.services().installs.revoke(call.tenant, *id);
  return json_response(call.request, compact_json({{"id", *id}, {"revokedAt", revoked}}));
}

}  // namespace orvane::server::admin
