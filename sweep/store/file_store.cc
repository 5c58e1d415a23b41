// A store in one SQLite file.
#include "sweep/store/file_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sweep/results/visible.h"
#include "sweep/store/sqlite_connection.h"
#include "sweep/store/store.h"
#include "sweep/store/store_schema.h"

namespace filterbench {
namespace sweep {
namespace {

constexpr int busy_wait_ms = 30'000;  // another sweep storing at the same moment

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file checked by SQLite before anything is written into it (`whole`): a write into damaged
// pages spreads the damage. A reader checks the small table of the store's settings only: the
// whole file of ten thousand sweeps takes a second, its cells a tenth, and SQLite finds damage in
// the pages that a command reads as it reads them ("malformed"), refused as damage.
void checkPages(SqlConnection& db, const std::string& path, bool whole) {
  Statement check(db, whole ? "PRAGMA quick_check(1)" : "PRAGMA quick_check('store')");
  const std::string verdict = check.step() ? check.text(0) : "no answer";
  if (verdict != "ok") {
    throw StoreError("the store " + path + " is damaged (SQLite's check: " + visible(verdict, 120) +
                         "); it was left as it was. Export what can be read, or name another store",
                     status_usage);
  }
}

// The schema version of an open store, or 0 for a database with nothing in it. Throws StoreError
// for one that is not a store or that a newer filterbench wrote.
int schemaVersionOf(SqlConnection& db, const std::string& path) {
  Statement ours(db, "SELECT count(*) FROM sqlite_master WHERE name = 'store'");
  Statement any(db, "SELECT count(*) FROM sqlite_master");
  ours.step();
  any.step();
  if (ours.integer(0) == 0) {
    if (any.integer(0) == 0) return 0;
    throw StoreError(path + " is not a filterbench store", status_usage);
  }
  return storedSchemaVersion(db, path);
}

// SQLite counts every allocation under one lock by default: threads that each read the store on
// a connection of their own (a fleet) would wait for one another there.
void withoutAllocationCounts() {
  static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)configured;
}

// The sweeps' listed columns, in an index of their own. SQLite keeps each sweep's file in its
// row, so that a row takes a page or more, and listing every sweep (a fleet) read a page a sweep;
// the index holds some ten sweeps a page. A server keeps such files apart from their rows, and
// needs none. An index changes nothing a reader sees, so any writer makes it where it is missing,
// without a schema version of its own.
void addReadingIndex(SqliteConnection& db) {
  db.execute(std::string("CREATE INDEX IF NOT EXISTS sweeps_listed ON sweeps (") + sweep_columns + ")",
             "cannot add an index to the store");
}

std::unique_ptr<SqliteConnection> open(const std::string& path, int flags) {
  withoutAllocationCounts();
  sqlite3* db = nullptr;
  // A connection is used by one thread at a time (a reader of its own each): no lock a call.
  if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    const std::string why = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw StoreError("cannot open the store " + path + ": " + why, status_failed);
  }
  sqlite3_busy_timeout(db, busy_wait_ms);
  return std::make_unique<SqliteConnection>(db);
}

// Runs `steps` on an open database, rolling back what they began when they throw; SQLite's own
// words for a file that is not a database become a refusal of it.
template <typename Steps>
std::unique_ptr<SqlConnection> guarded(SqliteConnection& db, const std::string& path, Steps steps) {
  try {
    return steps();
  } catch (const StoreError& error) {
    db.rollback();
    if (sqliteSaysNotAStore(error.what()) && std::string(error.what()).find(path) == std::string::npos) {
      throw StoreError(path + " is not a filterbench store, or it is damaged: " + error.what(), status_usage);
    }
    throw;
  }
}

// A store that does not exist yet is made whole beside its place and linked into it, so that
// nobody, not even a second sweep making it at the same moment, meets an empty file by its name.
void makeStore(const std::string& path) {
  std::vector<char> name(path.begin(), path.end());
  const std::string suffix = ".new-XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    throw StoreError("cannot make the store " + path + " in " + folderOf(path) + ": " + std::strerror(errno),
                     status_failed);
  }
  close(fd);
  const std::string made = name.data();
  try {
    std::unique_ptr<SqliteConnection> db = open(made, SQLITE_OPEN_READWRITE);
    db->execute("PRAGMA journal_mode=WAL", "cannot make the store " + path);
    db->execute("BEGIN", "cannot make the store " + path);
    makeSchema(*db, "cannot make the store " + path);
    addReadingIndex(*db);
    db->commit("cannot make the store " + path);
  } catch (...) {
    unlink(made.c_str());
    throw;
  }
  bool linked = link(made.c_str(), path.c_str()) == 0;
  int link_error = errno;
  if (!linked && link_error != EEXIST && access(path.c_str(), F_OK) != 0) {
    // A file system without hard links: renamed into place instead.
    linked = rename(made.c_str(), path.c_str()) == 0;
    link_error = errno;
  }
  unlink(made.c_str());
  if (!linked && link_error != EEXIST) {
    throw StoreError("cannot make the store " + path + ": " + std::strerror(link_error), status_failed);
  }
}

}  // namespace

std::unique_ptr<SqlConnection> openFileForWriting(const std::string& path) {
  if (access(path.c_str(), F_OK) != 0) makeStore(path);
  std::unique_ptr<SqliteConnection> db = open(path, SQLITE_OPEN_READWRITE);
  SqliteConnection& opened = *db;
  return guarded(opened, path, [&]() -> std::unique_ptr<SqlConnection> {
    if (sqlite3_db_readonly(opened.handle(), "main") == 1) {
      throw StoreError("cannot write the store " + path + ": the file is read-only", status_failed);
    }
    const std::string folder = folderOf(path);
    if (access(folder.c_str(), W_OK) != 0) {
      throw StoreError("cannot write the store " + path + ": its folder " + folder +
                           " cannot be written, and SQLite keeps the store's journal there",
                       status_failed);
    }
    checkPages(opened, path, true);
    // Decided under the write lock, so that two sweeps making or migrating one store at once do
    // it once. A file that is not a database fails here, before anything is written to it.
    opened.beginWriting("cannot open the store " + path);
    const int found = schemaVersionOf(opened, path);
    if (found == 0) throw StoreError(path + " is not a filterbench store (it holds nothing)", status_usage);
    if (found < schema_version) migrate(opened, found);
    addReadingIndex(opened);
    opened.commit("cannot open the store " + path);
    // Readers then never wait for a sweep that is storing, nor it for them.
    Statement journal(opened, "PRAGMA journal_mode=WAL");
    if (!journal.step() || journal.text(0) != "wal") fail(opened.handle(), "cannot set the store's journal");
    opened.execute("PRAGMA foreign_keys=ON", "cannot open the store " + path);
    return std::unique_ptr<SqlConnection>(std::move(db));
  });
}

std::unique_ptr<SqlConnection> openFileForReading(const std::string& path) {
  std::unique_ptr<SqliteConnection> db = open(path, SQLITE_OPEN_READONLY);
  SqliteConnection& opened = *db;
  return guarded(opened, path, [&]() -> std::unique_ptr<SqlConnection> {
    const int found = schemaVersionOf(opened, path);
    checkPages(opened, path, false);
    if (found == 0) throw StoreError(path + " is not a filterbench store (it holds nothing)", status_usage);
    if (found == schema_version) return std::unique_ptr<SqlConnection>(std::move(db));
    // An older store is read as a newer one would hold it, without touching the file.
    std::unique_ptr<SqliteConnection> copy = open(":memory:", SQLITE_OPEN_READWRITE);
    sqlite3_backup* backup = sqlite3_backup_init(copy->handle(), "main", opened.handle(), "main");
    const bool copied = backup != nullptr && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
    sqlite3_backup_finish(backup);
    if (!copied) fail(copy->handle(), "cannot read the store " + path);
    copy->execute("BEGIN", "cannot read the store " + path);
    migrate(*copy, found);
    copy->commit("cannot read the store " + path);
    return std::unique_ptr<SqlConnection>(std::move(copy));
  });
}

}  // namespace sweep
}  // namespace filterbench
