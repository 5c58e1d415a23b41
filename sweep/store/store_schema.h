// The store's file as SQLite holds it: its schema and the migrations from older ones, opening it
// to read or to write, and the rows a sweep becomes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sweep/results/results.h"
#include "sweep/store/sqlite_statement.h"

namespace filterbench {
namespace sweep {

// Raised by each schema change; a store of a later one is refused, an earlier one migrated.
constexpr int schema_version = 6;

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

// The machine's fingerprint and its fields, once a fingerprint.
void addMachine(sqlite3* db, const Context& context);

// A cell's row, for quick histories.
void addCell(sqlite3* db, std::int64_t sweep, const SweepResult& result, const Cell& cell);

}  // namespace sweep
}  // namespace filterbench
