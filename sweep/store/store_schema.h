// The store's file as SQLite holds it: its schema and the migrations from older ones, opening it
// to read or to write, prepared statements, and the rows a sweep becomes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// Raised by each schema change; a store of a later one is refused, an earlier one migrated.
constexpr int schema_version = 4;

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

// Opens a store to write: made when missing (schema and WAL journal), checked whole, an older
// one migrated in one transaction; refused when it cannot be written. Throws StoreError.
sqlite3* openForWriting(const std::string& path);

// Opens a store to read, read-only and without a write lock, checked whole; an older one is read
// through a migrated copy in memory, the file left as it is. Throws StoreError.
sqlite3* openForReading(const std::string& path);

// What makes two sweeps comparable, as raw values: every field that changes the figures but
// the host, which `history` shows apart, so that two alike machines make one line.
nlohmann::json settingFields(const SweepResult& result);

// Tells one stored sweep from another by its content, its label aside.
std::string digestOf(const SweepResult& result);

// A cell's row, for quick histories.
void addCell(sqlite3* db, std::int64_t sweep, const SweepResult& result, const Cell& cell);

}  // namespace sweep
}  // namespace filterbench
