#include "server/src/store/postgres/pg_connection.hpp"

#include <charconv>
#include <cstring>
#include <functional>
#include <regex>

namespace orvane::server::pg {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Statement names are derived from the text, so every connection prepares a
// statement under the same name.
std::string statement_name(const char* sql) {
  const auto h = std::hash<std::string_view>{}(sql);
  return "s" + std::to_string(h);
}

std::string error_text(PGconn* conn, PGresult* r) {
  std::string message = r ? PQresultErrorMessage(r) : "";
  if (message.empty() && conn) message = PQerrorMessage(conn);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

}  // namespace

Param param(const TokenHash& hash) {
  std::string out = "\\x";
  for (const auto byte : hash) {
    out += kHex[static_cast<unsigned char>(byte) >> 4];
    out += kHex[static_cast<unsigned char>(byte) & 15];
  }
  return out;
}

std::vector<Param> params_of(const std::vector<SqlValue>& values) {
  std::vector<Param> out;
  out.reserve(values.size());
  for (const auto& v : values) {
    if (const auto* n = std::get_if<std::int64_t>(&v))
      out.push_back(param(*n));
    else if (const auto* text = std::get_if<std::string>(&v))
      out.push_back(*text);
    else if (const auto* hash = std::get_if<TokenHash>(&v))
      out.push_back(param(*hash));
    else
      out.push_back(std::nullopt);
  }
  return out;
}

std::int64_t Result::affected() const {
  const char* n = PQcmdTuples(r_.get());
  std::int64_t v = 0;
  std::from_chars(n, n + std::strlen(n), v);
  return v;
}

std::string Result::text(int row, int col) const {
  return std::string(PQgetvalue(r_.get(), row, col),
                     static_cast<std::size_t>(PQgetlength(r_.get(), row, col)));
}

std::optional<std::string> Result::optional_text(int row, int col) const {
  if (null(row, col)) return std::nullopt;
  return text(row, col);
}

std::int64_t Result::integer(int row, int col) const {
  const char* p = PQgetvalue(r_.get(), row, col);
  std::int64_t v = 0;
  std::from_chars(p, p + PQgetlength(r_.get(), row, col), v);
  return v;
}

std::optional<std::int64_t> Result::optional_integer(int row, int col) const {
  if (null(row, col)) return std::nullopt;
  return integer(row, col);
}

TokenHash Result::hash(int row, int col) const {
  TokenHash out{};
  const auto hex = text(row, col);  // "\x" then two digits a byte
  if (hex.size() != 2 + 2 * out.size() || !hex.starts_with("\\x")) return out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned v = 0;
    std::from_chars(hex.data() + 2 + 2 * i, hex.data() + 4 + 2 * i, v, 16);
    out[i] = static_cast<decltype(out)::value_type>(v);
  }
  return out;
}

Connection::Connection(const ConnectionSettings& settings) {
  std::vector<const char*> keys = {"dbname", "application_name"};
  std::vector<const char*> values = {settings.uri.c_str(), "orvane-server"};
  if (settings.password) {
    keys.push_back("password");
    values.push_back(settings.password->c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = PQconnectdbParams(keys.data(), values.data(), /*expand_dbname=*/1);
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    const auto message = error_text(conn_, nullptr);
    PQfinish(conn_);
    conn_ = nullptr;
    throw StoreError("cannot connect to " + mask_uri(settings.uri) + ": " + message);
  }
  // Notices (e.g. "relation exists, skipping") are not errors; keep them quiet.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
}

Connection::~Connection() {
  PQfinish(conn_);
}

void Connection::fail(const std::string& what) {
  throw StoreError("database: " + what);
}

Result Connection::run(const char* sql, const std::vector<Param>& params) {
  const auto name = statement_name(sql);
  if (!prepared_.contains(name)) {
    Result prepared(PQprepare(conn_, name.c_str(), sql, 0, nullptr));
    if (prepared.status() != PGRES_COMMAND_OK) fail(error_text(conn_, prepared.raw()));
    prepared_.insert(name);
  }
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  Result r(PQexecPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(),
                          nullptr, nullptr, 0));
  if (r.status() != PGRES_COMMAND_OK && r.status() != PGRES_TUPLES_OK)
    fail(error_text(conn_, r.raw()));
  return r;
}

void Connection::exec(const char* sql) {
  Result r(PQexec(conn_, sql));
  if (r.status() != PGRES_COMMAND_OK && r.status() != PGRES_TUPLES_OK)
    fail(error_text(conn_, r.raw()));
}

Transaction::~Transaction() {
  if (done_) return;
  Result r(PQexec(c_.raw(), "ROLLBACK"));
}

Pool::Pool(ConnectionSettings settings, std::size_t size)
    : settings_(std::move(settings)), size_(size == 0 ? 1 : size) {}

Pool::Lease Pool::take() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return !idle_.empty() || open_ < size_; });
  if (!idle_.empty()) {
    auto c = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(c));
  }
  ++open_;
  lock.unlock();
  try {
    return Lease(*this, std::make_unique<Connection>(settings_));
  } catch (...) {
    std::lock_guard relock(mutex_);
    --open_;
    freed_.notify_one();
    throw;
  }
}

void Pool::give_back(std::unique_ptr<Connection> c) {
  if (!c) return;
  std::lock_guard lock(mutex_);
  // A connection left inside a failed transaction or cut off is not reused.
  if (c->healthy() && PQtransactionStatus(c->raw()) == PQTRANS_IDLE)
    idle_.push_back(std::move(c));
  else
    --open_;
  freed_.notify_one();
}

std::string mask_uri(const std::string& uri) {
  // scheme://user:password@host... and ...?password=... or &password=...
  static const std::regex userinfo(R"(^([a-z]+://[^:/@?#]*):[^@/?#]*@)");
  static const std::regex query(R"(([?&]password=)[^&#]*)");
  return std::regex_replace(std::regex_replace(uri, userinfo, "$1:***@"), query, "$1***");
}

}  // namespace orvane::server::pg
