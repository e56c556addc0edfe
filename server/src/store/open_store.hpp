#pragma once
// Which database the server and its command line use, from the --database
// value: "sqlite:<path>" (or a plain path) or a "postgresql://" URI.
#include <memory>
#include <optional>
#include <string>

#include "server/src/store/store.hpp"

namespace orvane::server {

struct DatabaseSpec {
  enum class Engine { sqlite, postgres };
  Engine engine = Engine::sqlite;
  std::string location;                 // the SQLite path or the PostgreSQL URI
  std::optional<std::string> password;  // PostgreSQL: from --database-password-file

  // For messages: the URI with any password masked.
  std::string display() const;
};

// Parses a --database value. A PostgreSQL URI that carries a password is
// refused: a password on the command line is visible to every local user.
// `password_file`, when given, is read (first line, at most 1 KiB).
DatabaseSpec parse_database(const std::string& value,
                            const std::optional<std::string>& password_file = std::nullopt);

// Opens the database, creating or migrating its schema. PostgreSQL stores get
// a pool of `pool_size` connections and, when `listen_for_changes`, a change
// counter fed by notifications.
std::unique_ptr<Store> open_store(const DatabaseSpec& spec, std::size_t pool_size = 8,
                                  bool listen_for_changes = true);

}  // namespace orvane::server
