#pragma once
// What a command's handler works with: where it writes, the database the
// global options named (opened on first use) and the inputs it reads.
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "server/src/services/services.hpp"
#include "server/src/store/open_store.hpp"

namespace orvane::server::cli {

class Context {
 public:
  Context(std::ostream& out, std::string database, std::optional<std::string> password_file,
          std::string database_words = "")
      : out(out),
        database_words(std::move(database_words)),
        database_(std::move(database)),
        password_file_(std::move(password_file)) {}

  std::ostream& out;
  // The global option that names this database, with a trailing space, for a
  // command line printed as a hint; empty for the default database.
  const std::string database_words;

  // The --database value, parsed.
  const DatabaseSpec& database();
  const std::optional<std::string>& password_file() const { return password_file_; }
  Services& services();

 private:
  std::string database_;
  std::optional<std::string> password_file_;
  std::optional<DatabaseSpec> spec_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Services> services_;
};

// A document named on the command line ("-" for standard input), at most 1 MiB.
std::string read_input(const std::string& file);

}  // namespace orvane::server::cli
