#pragma once
// libpq underneath the PostgreSQL backend: a connection that prepares each
// statement once (parameters always bound, never spliced into the text), its
// results, a transaction guard, and a small pool of connections shared by the
// server's threads.
#include <libpq-fe.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "server/src/store/sql_params.hpp"
#include "server/src/store/store_basics.hpp"

namespace orvane::server::pg {

// Where the database is and how to log in. The password is never part of the
// URI: it comes from PGPASSWORD, a password file or libpq's own ~/.pgpass.
struct ConnectionSettings {
  std::string uri;
  std::optional<std::string> password;
};

// A bound parameter in text form; nullopt is SQL NULL.
using Param = std::optional<std::string>;
inline Param param(const std::string& text) {
  return text;
}
inline Param param(std::int64_t v) {
  return std::to_string(v);
}
inline Param param(const std::optional<std::int64_t>& v) {
  return v ? param(*v) : Param();
}
// bytea in PostgreSQL's hex input form.
Param param(const TokenHash& hash);
// $1, $2, ... of a statement written for both engines.
std::vector<Param> params_of(const std::vector<SqlValue>& values);

class Result {
 public:
  explicit Result(PGresult* r) : r_(r, &PQclear) {}
  ExecStatusType status() const { return PQresultStatus(r_.get()); }
  PGresult* raw() const { return r_.get(); }
  int rows() const { return PQntuples(r_.get()); }
  // Rows changed by INSERT, UPDATE or DELETE.
  std::int64_t affected() const;
  bool null(int row, int col) const { return PQgetisnull(r_.get(), row, col) != 0; }
  std::string text(int row, int col) const;
  std::optional<std::string> optional_text(int row, int col) const;
  std::int64_t integer(int row, int col) const;
  std::optional<std::int64_t> optional_integer(int row, int col) const;
  bool boolean(int row, int col) const { return text(row, col) == "t"; }
  TokenHash hash(int row, int col) const;

 private:
  std::unique_ptr<PGresult, void (*)(PGresult*)> r_;
};

class Connection {
 public:
  explicit Connection(const ConnectionSettings& settings);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a statement with parameters $1, $2, ...; prepared on first use.
  Result run(const char* sql, const std::vector<Param>& params = {});
  // Runs text without parameters (schema, BEGIN/COMMIT): never with outside input.
  void exec(const char* sql);
  bool healthy() const { return PQstatus(conn_) == CONNECTION_OK; }
  PGconn* raw() { return conn_; }

 private:
  [[noreturn]] void fail(const std::string& what);
  PGconn* conn_ = nullptr;
  std::unordered_set<std::string> prepared_;
};

// BEGIN now; ROLLBACK unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& c) : c_(c) { c_.exec("BEGIN"); }
  ~Transaction();
  void commit() {
    c_.exec("COMMIT");
    done_ = true;
  }

 private:
  Connection& c_;
  bool done_ = false;
};

// Connections made on demand up to `size`; a caller waits for a free one
// beyond that. A connection that broke is dropped rather than returned.
class Pool {
 public:
  Pool(ConnectionSettings settings, std::size_t size);

  class Lease {
   public:
    Lease(Pool& pool, std::unique_ptr<Connection> c) : pool_(pool), c_(std::move(c)) {}
    Lease(Lease&&) = default;
    ~Lease() { pool_.give_back(std::move(c_)); }
    Connection* operator->() { return c_.get(); }
    Connection& operator*() { return *c_; }

   private:
    Pool& pool_;
    std::unique_ptr<Connection> c_;
  };

  Lease take();
  const ConnectionSettings& settings() const { return settings_; }

 private:
  void give_back(std::unique_ptr<Connection> c);

  const ConnectionSettings settings_;
  const std::size_t size_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;
};

// The URI with any password replaced by "***", for messages and logs.
std::string mask_uri(const std::string& uri);

}  // namespace orvane::server::pg
