#pragma once
// The device-facing HTTP API: policy, provision documents, reports, the update
// endpoint, and CORS for the page's origins. A request in, a response out; the
// network side lives in http_server.
#include <boost/beast/http.hpp>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "server/src/store.hpp"

namespace orvane::server {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Largest request body accepted (report bodies, with browser inventories, are
// the largest documents a device sends).
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

struct ApiOptions {
  // Base URL devices use to reach this server, handed out as `serverUrl`.
  std::string public_url;
  // Origins whose pages may call the API from a browser context.
  std::vector<std::string> allowed_origins = {"orvane://localhost", "http://localhost:8000"};
};

class Api {
 public:
  Api(Store& store, ApiOptions options);

  Response handle(const Request& request);

  // Writes the buffered policy-fetch contacts to the store. The server calls it
  // every second and at shutdown.
  void flush_contacts();

  bool origin_allowed(std::string_view origin) const;

  // Set once before serving, when the bound port is known.
  void set_public_url(std::string url) { options_.public_url = std::move(url); }

 private:
  Response route(const Request& request);
  Response policy(const Request& request, std::string_view query_target);
  Response provision(const Request& request, std::string_view encoded_token);
  Response report(const Request& request, std::string kind);
  Response update();
  Response preflight(const Request& request, std::string_view methods);
  void note_contact(Contact contact);

  Store& store_;
  ApiOptions options_;
  std::mutex contacts_mutex_;
  std::map<std::tuple<TenantId, std::string, std::string>, Contact> contacts_;
};

}  // namespace orvane::server
