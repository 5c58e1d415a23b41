// A store in a PostgreSQL database.
#include "sweep/store/server_store.h"

#include <set>

#include "sweep/store/postgresql_connection.h"
#include "sweep/store/store.h"
#include "sweep/store/store_schema.h"

namespace filterbench {
namespace sweep {
namespace {

// The server's advisory lock that makes or migrates the tables: one writer at a time, the others
// then finding them made.
constexpr const char* schema_lock = "SELECT pg_advisory_xact_lock(4710521130)";

// Lists the connection's current schema alone, so tables of the same names in another schema
// neither count as a store nor stand in the way of one.
std::set<std::string> tablesOf(SqlConnection& db) {
  Statement rows(db, "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema()");
  std::set<std::string> tables;
  while (rows.step()) tables.insert(rows.text(0));
  return tables;
}

// A database whose tables share a name with ours but hold no store is somebody else's.
bool holdsOtherTablesOfOurNames(const std::set<std::string>& tables) {
  for (const char* name : {"sweeps", "cells", "machines", "answers"}) {
    if (tables.count(name) > 0) return true;
  }
  return false;
}

// Looks, makes and migrates inside one transaction, so a failure at any step leaves the database
// as it was found.
void makeOrMigrate(SqlConnection& db, const std::string& shown) {
  const std::string doing = "cannot open the store " + shown;
  db.beginWriting(doing);
  try {
    // Comes before the tables are listed: the call waits until the holder's transaction ends. Were
    // the list read first, two writers could both find no "store" table and both try to make it.
    // No unlock is needed, as commit or rollback releases it.
    db.execute(schema_lock, doing);
    const std::set<std::string> tables = tablesOf(db);
    if (tables.count("store") == 0) {
      if (holdsOtherTablesOfOurNames(tables)) {
        throw StoreError(shown + " is not a filterbench store: its database has tables named as a store's are",
                         status_usage);
      }
      makeSchema(db, doing);
    } else {
      const int found = storedSchemaVersion(db, shown);
      // A writer that waited for the lock usually finds the version already equal here, and has
      // nothing left to do but commit.
      if (found < schema_version) migrate(db, found);
    }
    db.commit(doing);
  } catch (...) {
    // Cannot throw, so the error that led here is the one the caller gets.
    db.rollback();
    throw;
  }
}

// Takes no lock and changes nothing: the session is read-only, so an older schema is refused here
// where a writer would migrate it.
void checkForReading(SqlConnection& db, const std::string& shown) {
  const std::set<std::string> tables = tablesOf(db);
  if (tables.count("store") == 0) {
    if (holdsOtherTablesOfOurNames(tables)) throw StoreError(shown + " is not a filterbench store", status_usage);
    throw StoreError(
        "no store at " + shown + ": nothing has been stored there yet (a sweep with --store, or import, makes one)",
        status_failed);
  }
  const int found = storedSchemaVersion(db, shown);
  if (found < schema_version) {
    throw StoreError(shown + " holds store schema " + std::to_string(found) + ", older than this filterbench's " +
                         std::to_string(schema_version) +
                         ": store a sweep into it (or import one) and it is brought up to date",
                     status_usage);
  }
}

}  // namespace

std::unique_ptr<SqlConnection> openServerStore(const std::string& uri, const std::string& shown, bool write) {
  std::unique_ptr<SqlConnection> db = connectToServer(uri, shown, !write);
  if (write)
    makeOrMigrate(*db, shown);
  else
    checkForReading(*db, shown);
  return db;
}

}  // namespace sweep
}  // namespace filterbench
