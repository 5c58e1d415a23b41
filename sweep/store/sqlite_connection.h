// SQLite's side of the store's SQL: a connection to one file and its failures as StoreError.
#pragma once

#include <sqlite3.h>

#include <string>

#include "sweep/store/sql.h"

namespace filterbench {
namespace sweep {

// Whether SQLite's message says the file is no database, or not one of ours, or is damaged.
bool sqliteSaysNotAStore(const std::string& message);

// Throws StoreError: "doing: SQLite's message", status 2 where SQLite says the file is no
// database or is damaged.
[[noreturn]] void fail(sqlite3* db, const std::string& doing);

void execute(sqlite3* db, const char* sql, const std::string& doing);

// An open SQLite database, closed with it.
class SqliteConnection : public SqlConnection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override { sqlite3_close(db_); }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  Dialect dialect() const override { return Dialect::sqlite; }
  std::unique_ptr<SqlQuery> prepare(const std::string& sql, RowFormat format) override;
  void execute(const std::string& sql, const std::string& doing) override;
  void beginWriting(const std::string& doing) override { execute("BEGIN IMMEDIATE", doing); }
  void rollback() noexcept override { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }
  bool sharesItsRows() const override {
    const char* file = sqlite3_db_filename(db_, "main");
    return file != nullptr && *file != '\0';
  }
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_;
};

}  // namespace sweep
}  // namespace filterbench
