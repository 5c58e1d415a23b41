// The store's tables as both databases hold them: the schema, the migrations from older ones,
// and the rows a sweep becomes.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sweep/results/results.h"
#include "sweep/store/sql.h"

namespace filterbench {
namespace sweep {

// Raised by each schema change; a store of a later one is refused, an earlier one migrated.
constexpr int schema_version = 7;

// A sweep's columns as a list of sweeps reads them: those before the sweep's file, which SQLite
// would read through to reach a column after it (the fingerprint is read from its index).
constexpr const char* sweep_columns = "id, date, label, host, devices, opencv, complete, setting";

// The tables and their version, made in an empty database; inside the caller's transaction.
void makeSchema(SqlConnection& db, const std::string& doing);

// The schema version a store holds. Throws StoreError for one without a version or one that a
// newer filterbench wrote, naming the store as `shown`.
int storedSchemaVersion(SqlConnection& db, const std::string& shown);

// Brings a store of an older schema to this one; inside the caller's transaction.
void migrate(SqlConnection& db, int from);

// What makes two sweeps comparable, as raw values: every field that changes the figures but
// the host, which `history` shows apart, so that two alike machines make one line.
nlohmann::json settingFields(const SweepResult& result);

// Tells one stored sweep from another by its content, its label aside.
std::string digestOf(const SweepResult& result);

// The machine's fingerprint and its fields, once a fingerprint.
void addMachine(SqlConnection& db, const Context& context);

// A cell's row, for quick histories.
void addCell(SqlConnection& db, std::int64_t sweep, const SweepResult& result, const Cell& cell);

}  // namespace sweep
}  // namespace filterbench
