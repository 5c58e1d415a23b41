// A store of sweeps in one SQLite file.
#include "sweep/store/store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "process/executable.h"
#include "sweep/output/report_json.h"
#include "sweep/results/comparison.h"
#include "sweep/results/statistics.h"
#include "sweep/results/steps.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {
namespace {

// Raised by each schema change; a store of a later one is refused, an earlier one migrated.
constexpr int schema_version = 2;
constexpr int busy_wait_ms = 30'000;  // another sweep storing at the same moment

const char* const schema = R"(
CREATE TABLE store (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE sweeps (
  id INTEGER PRIMARY KEY,
  date TEXT NOT NULL,
  label TEXT NOT NULL,
  host TEXT NOT NULL,
  devices TEXT NOT NULL,
  opencv TEXT NOT NULL,
  complete INTEGER NOT NULL,
  setting TEXT NOT NULL,
  outputs TEXT NOT NULL,
  document TEXT NOT NULL);
CREATE TABLE cells (
  sweep INTEGER NOT NULL REFERENCES sweeps(id) ON DELETE CASCADE,
  picture TEXT NOT NULL,
  size TEXT NOT NULL,
  unit TEXT NOT NULL,
  operation TEXT NOT NULL,
  median_ns REAL NOT NULL,
  low_ns REAL,
  high_ns REAL,
  level_ns REAL);
CREATE INDEX cells_by_cell ON cells (size, unit, operation, sweep);
)";

[[noreturn]] void fail(sqlite3* db, const std::string& doing, int status = 1) {
  throw StoreError(doing + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"), status);
}

// A prepared statement, its values bound in order.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) fail(db, "the store cannot be read");
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(const std::string& text) {
    sqlite3_bind_text(statement_, ++bound_, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(std::int64_t value) {
    sqlite3_bind_int64(statement_, ++bound_, value);
    return *this;
  }
  Statement& bind(double value, bool present = true) {
    if (present) sqlite3_bind_double(statement_, ++bound_, value);
    else sqlite3_bind_null(statement_, ++bound_);
    return *this;
  }
  // True while there is a row.
  bool step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result != SQLITE_DONE) fail(db_, "the store cannot be used");
    return false;
  }
  std::string text(int column) const {
    const unsigned char* value = sqlite3_column_text(statement_, column);
    return value != nullptr ? reinterpret_cast<const char*>(value) : "";
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  double real(int column) const { return sqlite3_column_double(statement_, column); }
  bool null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  int bound_ = 0;
};

void execute(sqlite3* db, const char* sql, const std::string& doing) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, doing);
}

bool isEmptyFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) != 0 || (S_ISREG(status.st_mode) && status.st_size == 0);
}

std::string devicesOf(const Context& context) {
  std::string devices;
  for (const Device& device : context.devices) {
    devices += (devices.empty() ? "" : ", ") + device.label + " " + device.name + " (driver " + device.driver + ")";
  }
  return devices;
}

// What makes two sweeps comparable: every field that changes the figures but the host, which
// `history` shows apart, so that two alike machines make one line.
nlohmann::json settingFields(const SweepResult& result) {
  nlohmann::json fields = nlohmann::json::object();
  for (const auto& field : comparableFields(result)) {
    if (field.first != "host") fields[field.first] = field.second;
  }
  return fields;
}

StoredSweep storedSweepFrom(const Statement& row) {
  StoredSweep sweep;
  sweep.id = row.integer(0);
  sweep.date = row.text(1);
  sweep.label = row.text(2);
  sweep.host = row.text(3);
  sweep.devices = row.text(4);
  sweep.opencv = row.text(5);
  sweep.complete = row.integer(6) != 0;
  sweep.setting = row.text(7);
  return sweep;
}

const char* const sweep_columns = "id, date, label, host, devices, opencv, complete, setting";

// A cell's level in a sweep (see levelOfRounds); a cell without rounds has its median.
double levelOf(const Cell& cell) {
  const std::vector<double> medians = roundMedians(cell.roundSamples());
  return medians.empty() ? cell.summary.median : levelOfRounds(medians);
}

// Marks, per setting, the sweeps where the cell's level stepped beyond the noise between sweeps.
void markSteps(std::vector<HistoryPoint>& points, double least_change) {
  std::map<std::string, std::vector<size_t>> lines;
  for (size_t i = 0; i < points.size(); ++i) lines[points[i].sweep.setting].push_back(i);
  for (const auto& line : lines) {
    std::vector<double> levels;
    for (size_t at : line.second) levels.push_back(points[at].level_ns);
    for (size_t step : findSteps(levels, least_change)) points[line.second[step]].step = true;
  }
}

// Schema 1 to 2: each cell's level, from the sweep's own file. A file that cannot be read (it
// was stored by this program, but the store is a file like any other) keeps the median.
void addLevels(sqlite3* db) {
  execute(db, "ALTER TABLE cells ADD COLUMN level_ns REAL", "cannot migrate the store");
  Statement sweeps(db, "SELECT id, document FROM sweeps");
  while (sweeps.step()) {
    SweepResult result;
    try {
      result = fromJson(nlohmann::json::parse(sweeps.text(1)));
    } catch (const std::exception&) {
      continue;
    }
    for (const Cell& cell : result.cells) {
      Statement level(db, "UPDATE cells SET level_ns = ? WHERE sweep = ? AND picture = ? AND size = ? AND unit = ? "
                          "AND operation = ?");
      level.bind(levelOf(cell)).bind(sweeps.integer(0)).bind(cell.picture).bind(cell.size).bind(cell.unitLabel())
          .bind(cell.operation).step();
    }
  }
  execute(db, "UPDATE cells SET level_ns = median_ns WHERE level_ns IS NULL", "cannot migrate the store");
}

// Brings a store of an older schema to this one; inside the caller's transaction.
void migrate(sqlite3* db, int from) {
  if (from < 2) addLevels(db);
  Statement version(db, "UPDATE store SET value = ? WHERE key = 'schema_version'");
  version.bind(static_cast<std::int64_t>(schema_version)).step();
}

}  // namespace

struct Store::Database {
  sqlite3* db = nullptr;
};

std::string Store::defaultPath() {
  const std::string data = userFolder("XDG_DATA_HOME", ".local/share");
  if (!data.empty()) return data + "/filterbench/sweeps.db";
  throw StoreError("no folder for the store: neither XDG_DATA_HOME nor HOME is set; name one with --store FILE", 1);
}

Store::Store(const std::string& path) : database_(new Database), path_(path) {
  if (isEmptyFile(path) && path.find('/') != std::string::npos) {
    // The default store's folders, made as XDG asks (private).
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      mkdir(path.substr(0, slash).c_str(), 0700);
    }
  }
  sqlite3*& db = database_->db;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    const std::string why = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    delete database_;
    throw StoreError("cannot open the store " + path + ": " + why, 1);
  }
  sqlite3_busy_timeout(db, busy_wait_ms);
  try {
    // Decided under the write lock, so that two sweeps making or migrating one store at once do
    // it once. A file that is not a database fails here, before anything is written to it.
    execute(db, "BEGIN IMMEDIATE", "cannot open the store " + path);
    Statement ours(db, "SELECT count(*) FROM sqlite_master WHERE name = 'store'");
    Statement any(db, "SELECT count(*) FROM sqlite_master");
    ours.step();
    any.step();
    const bool is_ours = ours.integer(0) != 0, empty = any.integer(0) == 0;
    if (!is_ours && !empty) throw StoreError(path + " is not a filterbench store", 2);
    if (!is_ours) {
      execute(db, schema, "cannot make the store " + path);
      Statement version(db, "INSERT INTO store (key, value) VALUES ('schema_version', ?)");
      version.bind(static_cast<std::int64_t>(schema_version)).step();
    }
    Statement version(db, "SELECT value FROM store WHERE key = 'schema_version'");
    if (!version.step()) throw StoreError(path + " is not a filterbench store (it has no schema version)", 2);
    const int found = std::atoi(version.text(0).c_str());
    if (found > schema_version) {
      throw StoreError(path + " was written by a newer filterbench (store schema " + std::to_string(found) +
                           ", this one reads up to " + std::to_string(schema_version) + "); use that version",
                       2);
    }
    if (found < 1) throw StoreError(path + " is not a filterbench store (schema version " + visible(version.text(0), 20) + ")", 2);
    if (found < schema_version) migrate(db, found);
    execute(db, "COMMIT", "cannot open the store " + path);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    execute(db, "PRAGMA foreign_keys=ON", "cannot open the store " + path);
  } catch (const StoreError& error) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    delete database_;
    const std::string what = error.what();
    const bool not_a_store = what.find("not a database") != std::string::npos ||
                             what.find("malformed") != std::string::npos || what.find("no such table") != std::string::npos;
    if (not_a_store) throw StoreError(path + " is not a filterbench store, or it is damaged: " + what, 2);
    throw;
  }
}

Store::~Store() {
  sqlite3_close(database_->db);
  delete database_;
}

std::int64_t Store::add(const SweepResult& result, const std::string& label, const std::vector<std::string>& outputs) {
  sqlite3* db = database_->db;
  const nlohmann::json fields = settingFields(result);
  execute(db, "BEGIN IMMEDIATE", "cannot store the sweep in " + path_);
  try {
    Statement sweep(db,
                    "INSERT INTO sweeps (date, label, host, devices, opencv, complete, setting, outputs, document) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sweep.bind(result.context.date).bind(label).bind(result.context.host).bind(devicesOf(result.context))
        .bind(result.context.opencv_version).bind(static_cast<std::int64_t>(result.complete ? 1 : 0))
        .bind(fields.dump()).bind(nlohmann::json(outputs).dump()).bind(toJson(result).dump());
    sweep.step();
    const std::int64_t id = sqlite3_last_insert_rowid(db);
    for (const Cell& cell : result.cells) {
      const Summary& s = cell.summary;
      const Interval interval = s.has_rerun ? s.rerun : s.median_ci;
      const bool has_interval = s.has_rerun || s.median_ci_exact;
      Statement row(db, "INSERT INTO cells (sweep, picture, size, unit, operation, median_ns, low_ns, high_ns, level_ns) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
      row.bind(id).bind(cell.picture).bind(cell.size).bind(cell.unitLabel()).bind(cell.operation).bind(s.median)
          .bind(interval.low, has_interval).bind(interval.high, has_interval).bind(levelOf(cell));
      row.step();
    }
    execute(db, "COMMIT", "cannot store the sweep in " + path_);
    return id;
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::vector<StoredSweep> Store::sweeps() const {
  Statement rows(database_->db, (std::string("SELECT ") + sweep_columns + " FROM sweeps ORDER BY id DESC").c_str());
  std::vector<StoredSweep> found;
  while (rows.step()) found.push_back(storedSweepFrom(rows));
  return found;
}

SweepResult Store::load(std::int64_t id) const {
  Statement row(database_->db, "SELECT document FROM sweeps WHERE id = ?");
  row.bind(id);
  if (!row.step()) throw StoreError("the store " + path_ + " holds no sweep @" + std::to_string(id), 2);
  try {
    return fromJson(nlohmann::json::parse(row.text(0)));
  } catch (const std::exception& error) {
    throw StoreError("sweep @" + std::to_string(id) + " of the store " + path_ + " cannot be read: " + error.what(), 2);
  }
}

std::int64_t Store::resolve(const std::string& reference) const {
  const std::string name = reference.substr(1);
  auto newest = [&](const char* sql, const std::string& value, bool bind) -> std::int64_t {
    Statement row(database_->db, sql);
    if (bind) row.bind(value);
    return row.step() ? row.integer(0) : 0;
  };
  std::int64_t id = 0;
  if (name == "latest") {
    id = newest("SELECT id FROM sweeps ORDER BY id DESC LIMIT 1", "", false);
  } else if (name == "previous") {
    id = newest("SELECT id FROM sweeps ORDER BY id DESC LIMIT 1 OFFSET 1", "", false);
  } else if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos && name.size() < 19) {
    Statement row(database_->db, "SELECT id FROM sweeps WHERE id = ?");
    row.bind(static_cast<std::int64_t>(std::stoll(name)));
    id = row.step() ? row.integer(0) : 0;
  } else {
    id = newest("SELECT id FROM sweeps WHERE label = ? ORDER BY id DESC LIMIT 1", name, true);
  }
  if (id == 0) throw StoreError("the store " + path_ + " holds no sweep " + reference, 2);
  return id;
}

std::int64_t Store::newestWithLabel(const std::string& label, const std::string& setting) const {
  Statement row(database_->db, "SELECT id FROM sweeps WHERE label = ? AND setting = ? ORDER BY id DESC LIMIT 1");
  row.bind(label).bind(setting);
  if (!row.step()) {
    throw StoreError("the store " + path_ + " holds no sweep labelled \"" + label + "\" on this sweep's setting "
                     "(processor, devices, OpenCV, threads, allocator and settings alike)", 2);
  }
  return row.integer(0);
}

std::string settingOf(const SweepResult& result) { return settingFields(result).dump(); }

std::vector<HistoryPoint> Store::history(const std::string& size, const std::string& unit,
                                         const std::string& operation, double least_change) const {
  Statement rows(database_->db,
                 "SELECT s.id, s.date, s.label, s.host, s.devices, s.opencv, s.complete, s.setting, c.median_ns, "
                 "c.low_ns, c.high_ns, c.level_ns FROM cells c JOIN sweeps s ON s.id = c.sweep "
                 "WHERE c.size = ? AND c.unit = ? AND c.operation = ? ORDER BY s.id");
  rows.bind(size).bind(unit).bind(operation);
  std::vector<HistoryPoint> points;
  std::map<std::string, size_t> last_of_setting;  // the latest point of each setting so far
  std::string previous_fields;
  while (rows.step()) {
    HistoryPoint point;
    point.sweep = storedSweepFrom(rows);
    point.median_ns = rows.real(8);
    point.has_interval = !rows.null(9) && !rows.null(10);
    if (point.has_interval) point.rerun = {rows.real(9), rows.real(10)};
    point.level_ns = rows.null(11) ? point.median_ns : rows.real(11);
    const auto known = last_of_setting.find(point.sweep.setting);
    if (known == last_of_setting.end() && !previous_fields.empty()) {
      const nlohmann::json before = nlohmann::json::parse(previous_fields), now = nlohmann::json::parse(point.sweep.setting);
      for (const auto& field : now.items()) {
        if (!before.contains(field.key()) || before[field.key()] != field.value()) {
          point.setting_change += (point.setting_change.empty() ? "" : ", ") + field.key();
        }
      }
    }
    previous_fields = point.sweep.setting;
    last_of_setting[point.sweep.setting] = points.size();
    points.push_back(point);
  }
  markSteps(points, least_change);
  return points;
}

}  // namespace sweep
}  // namespace filterbench
