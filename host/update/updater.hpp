#pragma once
// The self-update: ask the update server for a newer build, download it,
// check its signature and install it over the running program's bundle.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "host/update/install.hpp"
#include "host/update/install_target.hpp"
#include "host/update/manifest.hpp"
#include "host/update/minisign.hpp"

namespace orvane::update {

inline constexpr size_t kDefaultMaxManifestBytes = 1 << 20;     // 1 MiB
inline constexpr size_t kDefaultMaxDownloadBytes = 1ull << 30;  // 1 GiB

struct UpdaterSettings {
  std::string endpoint;              // the update check's full URL
  std::string public_key;            // base64 of the two-line minisign public key file
  std::string current_version;       // the running build's version
  std::filesystem::path executable;  // the running program, inside the installation to replace
  InstallTarget target = darwin_target();  // the built-in updater uses platform_target()
  size_t max_manifest_bytes = kDefaultMaxManifestBytes;
  size_t max_download_bytes = kDefaultMaxDownloadBytes;
  InstallOptions install;
};

// The endpoint for a management-server base URL: the base followed by "/api/update".
std::string update_endpoint(std::string_view server_url);

class Updater {
 public:
  // Never throws: a public key that does not decode is kept as an error that
  // every check reports, so updates are disabled rather than unchecked.
  explicit Updater(UpdaterSettings settings);

  // Checks, and when a newer build is offered downloads, verifies and installs
  // it. True when installed; false when there is no newer build. Throws
  // UpdateError with the text the page sees. Calls run one at a time.
  bool check_and_install() const;

  // The manifest of a strictly newer build, or nothing (204, equal or lower).
  std::optional<Manifest> check() const;
  // The archive's bytes.
  std::string download(const Manifest& manifest) const;

  const std::string& user_agent() const { return user_agent_; }
  const UpdaterSettings& settings() const { return settings_; }

 private:
  const PublicKey& key() const;

  UpdaterSettings settings_;
  std::string user_agent_;
  std::optional<PublicKey> key_;
  std::string key_error_;
  mutable std::mutex installing_;
};

}  // namespace orvane::update
