// PostgreSQL's side of the store's SQL, through libpq.
#include "sweep/store/postgresql_connection.h"

#include <endian.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sweep/results/visible.h"
#include "sweep/store/store.h"

namespace filterbench {
namespace sweep {
namespace {

// The types of values sent as numbers (PostgreSQL's catalog: int8, float8); text goes untyped,
// so that the server takes it as its column's type.
constexpr Oid int8_type = 20, float8_type = 701;
constexpr Oid int2_type = 21, int4_type = 23, float4_type = 700;

const char* const schemes[] = {"postgresql://", "postgres://"};

// libpq's message on one line, and never with the password in it: a malformed URI is echoed.
std::string oneLine(std::string message, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    for (size_t at = secret.empty() ? std::string::npos : message.find(secret); at != std::string::npos;
         at = message.find(secret, at))
      message.replace(at, secret.size(), "***");
  }
  std::string line;
  for (char c : message) {
    if (c == '\n' || c == '\t' || c == '\r') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// A %XX-encoded part of a URI as libpq reads it.
std::string decoded(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      plain += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

class PostgresqlConnection : public SqlConnection {
 public:
  PostgresqlConnection(PGconn* connection, std::string shown, std::vector<std::string> secrets)
      : connection_(connection), shown_(std::move(shown)), secrets_(std::move(secrets)) {}
  ~PostgresqlConnection() override { PQfinish(connection_); }
  PostgresqlConnection(const PostgresqlConnection&) = delete;
  PostgresqlConnection& operator=(const PostgresqlConnection&) = delete;

  Dialect dialect() const override { return Dialect::postgresql; }
  std::unique_ptr<SqlQuery> prepare(const std::string& sql, RowFormat format) override;
  void execute(const std::string& sql, const std::string& doing) override {
    PGresult* result = PQexec(connection_, sql.c_str());
    check(result, doing);
    PQclear(result);
  }
  void beginWriting(const std::string& doing) override { execute("BEGIN", doing); }
  void rollback() noexcept override { PQclear(PQexec(connection_, "ROLLBACK")); }

  // Throws StoreError (and frees `result`) unless it holds what was asked: status 2 where the
  // server says a table or column of the store is missing, 1 otherwise.
  void check(PGresult* result, const std::string& doing) {
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string code = state != nullptr ? state : "";
    const char* primary = result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const std::string message = oneLine(primary != nullptr ? primary : PQerrorMessage(connection_), secrets_);
    PQclear(result);
    const bool not_ours = code == "42P01" || code == "42703";
    throw StoreError(doing + ": " + (message.empty() ? "the server gave no answer" : message) +
                         (not_ours ? " (is it a filterbench store?)" : ""),
                     not_ours ? status_usage : status_failed);
  }
  PGconn* handle() const { return connection_; }
  const std::string& shown() const { return shown_; }

 private:
  PGconn* connection_;
  std::string shown_;
  std::vector<std::string> secrets_;
};

// A statement sent with its values apart from its text, the server's way of binding them; its
// rows are read whole when it runs.
class PostgresqlQuery : public SqlQuery {
 public:
  PostgresqlQuery(PostgresqlConnection& connection, const std::string& sql, RowFormat format)
      : connection_(connection), binary_(format == RowFormat::binary) {
    int number = 0;
    bool quoted = false;
    for (char c : sql) {
      if (c == '\'') quoted = !quoted;
      if (c == '?' && !quoted)
        sql_ += "$" + std::to_string(++number);
      else
        sql_ += c;
    }
  }
  ~PostgresqlQuery() override { PQclear(result_); }
  PostgresqlQuery(const PostgresqlQuery&) = delete;
  PostgresqlQuery& operator=(const PostgresqlQuery&) = delete;

  // The server keeps UTF-8 and refuses any other byte; a host or driver name of another
  // encoding is stored with U+FFFD in its place, as the sweep's own file writes it.
  void bindText(const std::string& text) override { add(validUtf8(text), 0, true); }
  void bindInteger(std::int64_t value) override { add(std::to_string(value), int8_type, true); }
  void bindReal(double value) override {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    add(text, float8_type, true);
  }
  void bindNull() override { add("", 0, false); }
  bool step() override {
    if (result_ == nullptr) run();
    return ++row_ < PQntuples(result_);
  }
  std::string text(int column) const override {
    return null(column) ? "" : std::string(PQgetvalue(result_, row_, column), PQgetlength(result_, row_, column));
  }
  std::string_view view(int column) const override {
    if (null(column)) return {};
    return {PQgetvalue(result_, row_, column), static_cast<size_t>(PQgetlength(result_, row_, column))};
  }
  // libpq ends every value with a zero byte, a null one too ("").
  std::int64_t integer(int column) const override {
    if (!binary_) return std::strtoll(PQgetvalue(result_, row_, column), nullptr, 10);
    switch (PQftype(result_, column)) {
      case float8_type:
      case float4_type:
        return static_cast<std::int64_t>(real(column));
      default:
        return binaryInteger(column);
    }
  }
  double real(int column) const override {
    if (!binary_) return std::strtod(PQgetvalue(result_, row_, column), nullptr);
    switch (PQftype(result_, column)) {
      case float8_type: {
        const std::uint64_t bits = be64toh(bytes<std::uint64_t>(column));
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
      }
      case float4_type: {
        const std::uint32_t bits = be32toh(bytes<std::uint32_t>(column));
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
      }
      default:
        return static_cast<double>(binaryInteger(column));
    }
  }
  bool null(int column) const override { return PQgetisnull(result_, row_, column) != 0; }

 private:
  // A binary value of `column` that is exactly the size of T, else a damaged store (a null is 0).
  template <typename T>
  T bytes(int column) const {
    T value = 0;
    if (null(column)) return value;
    if (PQgetlength(result_, row_, column) != static_cast<int>(sizeof value))
      throw StoreError("the store " + connection_.shown() + " holds a value of another size than its type's",
                       status_usage);
    std::memcpy(&value, PQgetvalue(result_, row_, column), sizeof value);
    return value;
  }
  std::int64_t binaryInteger(int column) const {
    switch (PQftype(result_, column)) {
      case int8_type:
        return static_cast<std::int64_t>(be64toh(bytes<std::uint64_t>(column)));
      case int4_type:
        return static_cast<std::int32_t>(be32toh(bytes<std::uint32_t>(column)));
      case int2_type:
        return static_cast<std::int16_t>(be16toh(bytes<std::uint16_t>(column)));
      default:
        throw StoreError("the store " + connection_.shown() + " holds a column of another type than filterbench's",
                         status_usage);
    }
  }
  void add(std::string value, Oid type, bool present) {
    values_.push_back(std::move(value));
    types_.push_back(type);
    present_.push_back(present);
  }
  void run() {
    std::vector<const char*> values;
    for (size_t i = 0; i < values_.size(); ++i) values.push_back(present_[i] ? values_[i].c_str() : nullptr);
    result_ = PQexecParams(connection_.handle(), sql_.c_str(), static_cast<int>(values.size()), types_.data(),
                           values.data(), nullptr, nullptr, binary_ ? 1 : 0);
    PGresult* checked = result_;
    if (PQresultStatus(checked) != PGRES_COMMAND_OK && PQresultStatus(checked) != PGRES_TUPLES_OK) {
      result_ = nullptr;
      connection_.check(checked, "the store " + connection_.shown() + " cannot be used");
    }
  }

  PostgresqlConnection& connection_;
  bool binary_;
  std::string sql_;
  std::vector<std::string> values_;
  std::vector<Oid> types_;
  std::vector<bool> present_;
  PGresult* result_ = nullptr;
  int row_ = -1;
};

std::unique_ptr<SqlQuery> PostgresqlConnection::prepare(const std::string& sql, RowFormat format) {
  return std::make_unique<PostgresqlQuery>(*this, sql, format);
}

// Where a URI starting at `from` in `text` ends: at the next blank, or the end.
size_t endOfUri(const std::string& text, size_t from) {
  const size_t blank = text.find_first_of(" \t\n", from);
  return blank == std::string::npos ? text.size() : blank;
}

}  // namespace

bool isServerStore(const std::string& location) {
  for (const char* scheme : schemes) {
    if (location.rfind(scheme, 0) == 0) return true;
  }
  return false;
}

std::vector<std::pair<size_t, size_t>> passwordsIn(const std::string& text) {
  std::vector<std::pair<size_t, size_t>> found;
  for (const char* scheme : schemes) {
    for (size_t start = text.find(scheme); start != std::string::npos; start = text.find(scheme, start + 1)) {
      const size_t begin = start + std::string(scheme).size(), end = endOfUri(text, begin);
      // As libpq reads it: the user part ends at the first "@" before any "/".
      const size_t at = text.find_first_of("@/", begin);
      size_t host = begin;
      if (at != std::string::npos && at < end && text[at] == '@') {
        const size_t colon = text.find(':', begin);
        if (colon < at) found.emplace_back(colon + 1, at - colon - 1);
        host = at + 1;
      }
      const size_t query = text.find('?', host);
      for (size_t parameter = query; parameter != std::string::npos && parameter < end;
           parameter = text.find('&', parameter + 1)) {
        const size_t key = parameter + 1;
        if (text.compare(key, 9, "password=") != 0) continue;
        const size_t value = key + 9, stop = std::min(text.find('&', value), end);
        found.emplace_back(value, stop - value);
      }
    }
  }
  return found;
}

std::string withoutPassword(const std::string& uri) {
  std::string shown = uri;
  const std::vector<std::pair<size_t, size_t>> passwords = passwordsIn(uri);
  // From the last, so that the offsets before stay right: the user part's ":" goes with its
  // password, a parameter with its name and the "&" or "?" before it (a "?" kept for the next).
  for (auto it = passwords.rbegin(); it != passwords.rend(); ++it) {
    const size_t at = it->first, length = it->second;
    if (shown[at - 1] == ':') {
      shown.erase(at - 1, length + 1);
    } else {
      const size_t name = at - 9;
      const bool first = shown[name - 1] == '?';
      const bool more = at + length < shown.size() && shown[at + length] == '&';
      shown.erase(first ? name : name - 1, length + 9 + (first && more ? 1 : 0) + (first ? 0 : 1));
      if (first && !more && !shown.empty() && shown.back() == '?') shown.pop_back();
    }
  }
  return shown;
}

std::unique_ptr<SqlConnection> connectToServer(const std::string& uri, const std::string& shown, bool read_only) {
  std::vector<std::string> secrets;
  for (const auto& password : passwordsIn(uri)) {
    secrets.push_back(uri.substr(password.first, password.second));
    secrets.push_back(decoded(secrets.back()));
  }
  // Ours first: what the URI sets of the same comes later and wins.
  std::vector<const char*> keywords, values;
  if (std::getenv("PGCONNECT_TIMEOUT") == nullptr) {
    keywords.push_back("connect_timeout");
    values.push_back("10");
  }
  for (const auto& setting :
       {std::make_pair("fallback_application_name", "filterbench-sweep"), std::make_pair("keepalives_idle", "30"),
        std::make_pair("keepalives_interval", "10"), std::make_pair("keepalives_count", "3")}) {
    keywords.push_back(setting.first);
    values.push_back(setting.second);
  }
  keywords.push_back("dbname");
  values.push_back(uri.c_str());
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* connection = PQconnectdbParams(keywords.data(), values.data(), 1);
  if (connection == nullptr)
    throw StoreError("cannot connect to the store " + shown + ": out of memory", status_failed);
  if (PQstatus(connection) != CONNECTION_OK) {
    const std::string why = oneLine(PQerrorMessage(connection), secrets);
    PQfinish(connection);
    throw StoreError("cannot connect to the store " + shown + ": " + why, status_failed);
  }
  PQsetNoticeProcessor(
      connection, [](void*, const char*) {}, nullptr);
  auto opened = std::make_unique<PostgresqlConnection>(connection, shown, secrets);
  // A lock is waited for as long as SQLite waits for another writer; a reader never writes. A
  // statement has 5 minutes, far beyond the longest the store sends (one read of every cell of a
  // large store takes a tenth of a second), so that a server that hangs ends the command. The
  // server's compiler of queries is left off: it took 12 ms of a history's 76, and no query of
  // the store runs long enough to win it back.
  opened->execute(std::string("SET lock_timeout = '30s'; SET statement_timeout = '5min'; SET jit = off") +
                      (read_only ? "; SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY" : ""),
                  "cannot use the store " + shown);
  return opened;
}

}  // namespace sweep
}  // namespace filterbench
