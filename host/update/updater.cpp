/*
 * Runs a self-update from the server query to the installed bundle. check_and_install takes the
 * steps in a fixed order: key, check, locate, download, verify, install; a throw at any step stops
 * the later ones. Nothing is kept between calls except the settings, the decoded key or its error,
 * and the mutex that serialises installs.
 */
#include "host/update/updater.hpp"

#include "common/cancellation.hpp"
#include "host/update/http_client.hpp"
#include "host/update/update_error.hpp"

namespace orvane::update {

// Trailing slashes are removed first, so "host//" and "host" both give "host/api/update".
std::string update_endpoint(std::string_view server_url) {
  while (!server_url.empty() && server_url.back() == '/') server_url.remove_suffix(1);
  return std::string(server_url) + "/api/update";
}

Updater::Updater(UpdaterSettings settings)
    : settings_(std::move(settings)), user_agent_("orvane-updater/" + settings_.current_version) {
  try {
    // Exactly one outcome is kept: key_ on success, or key_error_ for key() to throw later.
    key_ = parse_public_key(settings_.public_key);
  } catch (const UpdateError& e) {
    key_error_ = e.what();
  }
}

const PublicKey& Updater::key() const {
  if (!key_) throw UpdateError(key_error_);
  return *key_;
}

std::optional<Manifest> Updater::check() const {
  const auto running = parse_version(settings_.current_version);
  if (!running)
    throw UpdateError("the running version " + settings_.current_version +
                      " is not a semantic version");
  HttpResponse response;
  try {
    response = http_get(
        {settings_.endpoint, "application/json", user_agent_, settings_.max_manifest_bytes});
  } catch (const UpdateError& e) {
    throw UpdateError(std::string("could not check for an update: ") + e.what());
  }
  // Must precede the range test below, since 204 is itself a success status but carries no
  // manifest.
  if (response.status == 204) return std::nullopt;
  if (response.status < 200 || response.status > 299)
    throw UpdateError("could not check for an update: the update server answered " +
                      status_text(response.status));
  Manifest manifest = parse_manifest(response.body, settings_.target.platform_keys);
  // An equal or lower version counts as no update, so the server cannot cause a downgrade through
  // this path.
  if (!is_newer(manifest.version, *running)) return std::nullopt;
  return manifest;
}

std::string Updater::download(const Manifest& manifest) const {
  HttpResponse response = http_get(
      {manifest.url, "application/octet-stream", user_agent_, settings_.max_download_bytes});
  if (response.status < 200 || response.status > 299)
    throw UpdateError("Download request failed with status: " + status_text(response.status));
  // The explicit move is needed because a member of a local is not moved implicitly on return, and
  // the body can be very large.
  return std::move(response.body);
}

bool Updater::check_and_install() const {
  // Two checks at once would race to replace the same bundle.
  std::lock_guard lock(installing_);
  // An undecodable key throws here, before any request is sent.
  const PublicKey& public_key = key();
  const auto manifest = check();
  if (!manifest) return false;
  // Where the update goes is settled before anything is fetched.
  const auto installation = settings_.target.locate(settings_.executable);
  const std::string archive = download(*manifest);
  // The signature covers the whole archive and is checked before install sees a byte of it.
  verify_signature(archive, manifest->signature, public_key);
  // Once replacing the installation has begun it runs to the end, whoever stops waiting.
  CancellationScope not_cancellable(nullptr);
  // Dereferencing the parsed running version relies on check() having thrown if it did not parse.
  settings_.target.install(archive, installation, manifest->version,
                           *parse_version(settings_.current_version), settings_.install);
  return true;
}

}  // namespace orvane::update
