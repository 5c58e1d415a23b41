// SQLite's side of the store's SQL.
#include "sweep/store/sqlite_connection.h"

#include "sweep/store/store.h"

namespace filterbench {
namespace sweep {

// Runs the store's SQL on SQLite behind the SqlConnection and SqlQuery interfaces. A connection
// prepares a query on its own handle; the query then takes its values from left to right, is
// stepped to each row, and has its columns read before the next step. Queries only borrow the
// handle, so they must be gone before the connection closes it. SQLite's errors from preparing,
// stepping and plain SQL end in one function, which throws a StoreError whose status follows from
// the wording of the message.
bool sqliteSaysNotAStore(const std::string& message) {
  return message.find("not a database") != std::string::npos || message.find("malformed") != std::string::npos ||
         message.find("no such table") != std::string::npos || message.find("no such column") != std::string::npos;
}

// Must run before another call on the same handle, since sqlite3_errmsg tells of the latest one. A
// null handle has no message to ask for, and is reported as a lack of memory.
void fail(sqlite3* db, const std::string& doing) {
  const std::string message = doing + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
  throw StoreError(message, sqliteSaysNotAStore(message) ? status_usage : status_failed);
}

void execute(sqlite3* db, const char* sql, const std::string& doing) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, doing);
}

namespace {

// A database in memory has no file name, so it is "the store" alone; one in /tmp/a.db is "the
// store /tmp/a.db".
std::string storeNamed(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  return "the store" + (file != nullptr && *file != '\0' ? " " + std::string(file) : std::string());
}

class SqliteQuery : public SqlQuery {
 public:
  SqliteQuery(sqlite3* db, const std::string& sql) : db_(db) {
    // When this throws, the destructor does not run, but nothing leaks: SQLite leaves the
    // statement null on failure.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
      fail(db, storeNamed(db) + " cannot be read");
  }
  ~SqliteQuery() override { sqlite3_finalize(statement_); }
  SqliteQuery(const SqliteQuery&) = delete;
  SqliteQuery& operator=(const SqliteQuery&) = delete;

  void bindText(const std::string& text) override {
    // SQLite counts placeholders from 1, hence the increment before use. SQLITE_TRANSIENT has it
    // copy the text, so the caller's string may go at once.
    sqlite3_bind_text(statement_, ++bound_, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bindInteger(std::int64_t value) override { sqlite3_bind_int64(statement_, ++bound_, value); }
  void bindReal(double value) override { sqlite3_bind_double(statement_, ++bound_, value); }
  void bindNull() override { sqlite3_bind_null(statement_, ++bound_); }
  bool step() override {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result != SQLITE_DONE) fail(db_, storeNamed(db_) + " cannot be used");
    return false;
  }
  std::string text(int column) const override {
    const unsigned char* value = sqlite3_column_text(statement_, column);
    return value != nullptr ? reinterpret_cast<const char*>(value) : "";
  }
  std::string_view view(int column) const override {
    const unsigned char* value = sqlite3_column_text(statement_, column);
    if (value == nullptr) return {};
    // The length is asked after the text, because reading the text may convert the value and the
    // length must be that of the converted form.
    return {reinterpret_cast<const char*>(value), static_cast<size_t>(sqlite3_column_bytes(statement_, column))};
  }
  std::int64_t integer(int column) const override { return sqlite3_column_int64(statement_, column); }
  double real(int column) const override { return sqlite3_column_double(statement_, column); }
  bool null(int column) const override { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  int bound_ = 0;
};

}  // namespace

std::unique_ptr<SqlQuery> SqliteConnection::prepare(const std::string& sql, RowFormat) {
  return std::make_unique<SqliteQuery>(db_, sql);
}

void SqliteConnection::execute(const std::string& sql, const std::string& doing) {
  // The qualified name reaches the free function; a plain execute would find this member instead.
  sweep::execute(db_, sql.c_str(), doing);
}

}  // namespace sweep
}  // namespace filterbench
