// SQLite's calls as the store makes them.
#include "sweep/store/sqlite_statement.h"

#include "sweep/store/store.h"

namespace filterbench {
namespace sweep {

// Wraps a prepared SQLite statement in a class that owns it, from preparing in the constructor to
// finalizing in the destructor. Values are bound in the order of the placeholders, through calls
// that can be chained, and then each step moves to a row whose columns can be read. Errors from
// preparing, stepping and plain SQL become StoreErrors, their status chosen by the message's
// wording.
bool sqliteSaysNotAStore(const std::string& message) {
  return message.find("not a database") != std::string::npos || message.find("malformed") != std::string::npos ||
         message.find("no such table") != std::string::npos || message.find("no such column") != std::string::npos;
}

void fail(sqlite3* db, const std::string& doing) {
  const std::string message = doing + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
  throw StoreError(message, sqliteSaysNotAStore(message) ? status_usage : status_failed);
}

void execute(sqlite3* db, const char* sql, const std::string& doing) {
  // sqlite3_exec runs the statements of the text in turn and stops at the first error; those
  // before it keep their effect unless a transaction around them is rolled back.
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, doing);
}

namespace {

std::string storeNamed(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  return "the store" + (file != nullptr && *file != '\0' ? " " + std::string(file) : std::string());
}

}  // namespace

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) fail(db, storeNamed(db) + " cannot be read");
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::bind(const std::string& text) {
  sqlite3_bind_text(statement_, ++bound_, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind(std::int64_t value) {
  sqlite3_bind_int64(statement_, ++bound_, value);
  return *this;
}

// An absent value still uses up its placeholder, so the later ones stay in place: of three values
// with the second absent, placeholders 1 and 3 get theirs and 2 gets null.
Statement& Statement::bind(std::int64_t value, bool present) {
  if (present)
    sqlite3_bind_int64(statement_, ++bound_, value);
  else
    sqlite3_bind_null(statement_, ++bound_);
  return *this;
}

Statement& Statement::bind(double value, bool present) {
  if (present)
    sqlite3_bind_double(statement_, ++bound_, value);
  else
    sqlite3_bind_null(statement_, ++bound_);
  return *this;
}

bool Statement::step() {
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  // Anything but a row or the end is a failure, a lock held by another connection included, so
  // false means that the rows ran out.
  if (result != SQLITE_DONE) fail(db_, storeNamed(db_) + " cannot be used");
  return false;
}

// A null reads as an empty string, so only null() tells the two apart.
std::string Statement::text(int column) const {
  const unsigned char* value = sqlite3_column_text(statement_, column);
  return value != nullptr ? reinterpret_cast<const char*>(value) : "";
}

// SQLite turns a null into 0 here and in real(), so a column that may be null needs null() asked
// first.
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }
double Statement::real(int column) const { return sqlite3_column_double(statement_, column); }
bool Statement::null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

}  // namespace sweep
}  // namespace filterbench
