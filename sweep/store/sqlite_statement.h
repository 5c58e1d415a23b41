// SQLite's calls as the store makes them: a prepared statement with its values bound in order,
// plain SQL, and SQLite's failures as StoreError.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace filterbench {
namespace sweep {

// Whether SQLite's message says the file is no database, or not one of ours, or is damaged.
bool sqliteSaysNotAStore(const std::string& message);

// Throws StoreError: "doing: SQLite's message", status 2 where SQLite says the file is no
// database or is damaged.
[[noreturn]] void fail(sqlite3* db, const std::string& doing);

void execute(sqlite3* db, const char* sql, const std::string& doing);

// A prepared statement, its values bound in order.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(const std::string& text);
  Statement& bind(std::int64_t value);
  Statement& bind(std::int64_t value, bool present);  // null when not present
  Statement& bind(double value, bool present = true);
  // True while there is a row.
  bool step();
  std::string text(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;
  bool null(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  int bound_ = 0;
};

}  // namespace sweep
}  // namespace filterbench
