// A store of sweeps in a SQLite file or a PostgreSQL database.
#include "sweep/store/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "process/executable.h"
#include "sweep/output/report_json.h"
#include "sweep/output/sweep_answer.h"
#include "sweep/parallel.h"
#include "sweep/results/record_json.h"
#include "sweep/results/statistics.h"
#include "sweep/results/steps.h"
#include "sweep/results/verdict.h"
#include "sweep/results/visible.h"
#include "sweep/store/file_store.h"
#include "sweep/store/postgresql_connection.h"
#include "sweep/store/server_store.h"
#include "sweep/store/store_schema.h"

namespace filterbench {
namespace sweep {
namespace {

// Puts measured sweeps into the database and reads them back as lists, whole sweeps, ids, earlier
// figures and histories. The constructor checks the path, then opens the one connection that the
// other methods share until the destructor closes it. `add` writes a sweep both as one JSON
// document, from which `load` rebuilds it, and as cell rows, which `earlierFigures` and `history`
// query without parsing the document. The text made by `settingOf` decides which sweeps may be
// compared, so it is matched as a string in the queries and in the history's lines. An id of 0
// stands for "not found" inside the lookups.
std::string devicesOf(const Context& context) {
  std::string devices;
  for (const Device& device : context.devices) {
    devices += (devices.empty() ? "" : ", ") + device.label + " " + device.name + " (driver " + device.driver + ")";
  }
  return devices;
}

// A sweep's row as read: a row that no sweep could have made is damage, refused.
StoredSweep storedSweepFrom(const Statement& row, const std::string& path) {
  const bool whole = row.integer(0) > 0 && !row.null(1) && !row.null(7) &&
                     (row.integer(6) == 0 || row.integer(6) == 1) && !row.text(1).empty();
  if (!whole)
    throw StoreError("the store " + path + " is damaged: it holds a row that is no stored sweep", status_usage);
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

// Each sweep's fingerprint by its id, from the fingerprints' index alone.
std::map<std::int64_t, std::string> fingerprintsOf(SqlConnection& db) {
  Statement rows(db, "SELECT id, fingerprint FROM sweeps");
  std::map<std::int64_t, std::string> found;
  while (rows.step()) found[rows.integer(0)] = rows.text(1);
  return found;
}

std::string fingerprintOf(const std::map<std::int64_t, std::string>& fingerprints, std::int64_t id) {
  const auto found = fingerprints.find(id);
  return found == fingerprints.end() ? std::string() : found->second;
}

// A time the store keeps (a figure, a level, an interval's end): a positive number of
// nanoseconds, at most a day a block; anything else is damage, refused. A null is `absent`.
double storedTime(const Statement& row, int column, const std::string& path, double absent = -1) {
  if (row.null(column) && absent >= 0) return absent;
  const double value = row.null(column) ? NAN : row.real(column);
  if (!(value > 0 && value <= 86'400e9)) {
    throw StoreError("the store " + path + " is damaged: it holds a time that is no measured time (" +
                         (row.null(column) ? std::string("none") : std::to_string(value)) + " ns)",
                     status_usage);
  }
  return value;
}

// The lowest and highest of `column`'s values in `table`, or false for a table without rows.
// Each end is a query of its own: SQLite finds one minimum or maximum in an index, but reads
// every row for two in one.
bool rangeOf(SqlConnection& db, const std::string& column, const std::string& table, std::int64_t& lowest,
             std::int64_t& highest) {
  Statement bounds(
      db, "SELECT (SELECT min(" + column + ") FROM " + table + "), (SELECT max(" + column + ") FROM " + table + ")");
  if (!bounds.step() || bounds.null(0)) return false;
  lowest = bounds.integer(0);
  highest = bounds.integer(1);
  return true;
}

// What the store keeps of a sweep's setting, parsed; a damaged store's text is refused.
nlohmann::json parsedSetting(const std::string& text, const std::string& path) {
  const nlohmann::json setting = nlohmann::json::parse(text, nullptr, false);
  if (setting.is_discarded() || !setting.is_object()) {
    throw StoreError("the store " + path + " is damaged: a sweep's setting is not what filterbench writes",
                     status_usage);
  }
  return setting;
}

// The fields of `now` that differ from `before`, named.
std::string changedFields(const nlohmann::json& before, const nlohmann::json& now) {
  // Walks the keys of `now` only, so a field that just `before` has is not named. Keys come in
  // sorted order: threads going from 4 to 8 and rounds from 1 to 3 gives "rounds, threads". The
  // `contains` test must come first, since `[]` on a const object needs the key to exist.
  std::string changed;
  for (const auto& field : now.items()) {
    if (!before.contains(field.key()) || before[field.key()] != field.value()) {
      changed += (changed.empty() ? "" : ", ") + field.key();
    }
  }
  return changed;
}

// A step of a line, and which way it went: a step up in one view and down in another is no
// step of the cell's.
struct LineStep {
  size_t at;
  bool up;
  bool operator<(const LineStep& other) const { return std::tie(at, up) < std::tie(other.at, other.up); }
};

// Which way each step went: the mean level between it and the next step over the mean between
// the step before and it, so that one noisy sweep beside a step does not turn it.
std::vector<LineStep> stepsOf(const std::vector<double>& levels, double least_change) {
  const std::vector<size_t> found = findSteps(levels, least_change);
  auto meanOf = [&levels](size_t begin, size_t end) {
    double sum = 0;
    for (size_t i = begin; i < end; ++i) sum += std::log(levels[i]);
    return sum / static_cast<double>(end - begin);
  };
  std::vector<LineStep> steps;
  for (size_t k = 0; k < found.size(); ++k) {
    const size_t before = k > 0 ? found[k - 1] : 0, after = k + 1 < found.size() ? found[k + 1] : levels.size();
    steps.push_back({found[k], meanOf(found[k], after) > meanOf(before, found[k])});
  }
  return steps;
}

// The steps of a line's levels over one control's raised to `power` (how far the cell is taken
// to move with it), false where a sweep of the line lacks it.
template <typename Point>
bool stepsOverControl(const std::vector<Point>& points, const std::vector<size_t>& line, double Point::*control,
                      double power, double least_change, std::vector<LineStep>& steps) {
  std::vector<double> relative;
  for (size_t at : line) {
    if (points[at].*control <= 0) return false;
    // The first power is the control itself, which pow() gives back exactly, only slower.
    relative.push_back(points[at].level_ns / (power == 1 ? points[at].*control : std::pow(points[at].*control, power)));
  }
  steps = stepsOf(relative, least_change);
  return true;
}

// Marks the sweeps of one line (a setting and a picture) where the cell's level stepped beyond
// the noise between sweeps.
// Where every sweep of the line measured one of the unit's controls, the levels are judged
// against it too, the cell taken to move as far as it and as most_elastic_move times as far: a
// step that control took as well is the machine's, not the cell's.
// A Point has the level and both controls' levels (0 where a sweep had none) in the fields that
// HistoryPoint names so, and its step and machine_step.
template <typename Point>
void markLine(std::vector<Point>& points, const std::vector<size_t>& line, double least_change) {
  std::vector<double> levels;
  for (size_t at : line) levels.push_back(points[at].level_ns);
  const std::vector<LineStep> raw = stepsOf(levels, least_change);
  std::vector<LineStep> own = raw;
  bool controlled = false;
  for (double Point::*control : {&Point::control_level_ns, &Point::copy_control_level_ns}) {
    for (double power : {1.0, most_elastic_move}) {
      std::vector<LineStep> against;
      if (!stepsOverControl(points, line, control, power, least_change, against)) continue;
      if (controlled) {
        std::vector<LineStep> both;
        std::set_intersection(own.begin(), own.end(), against.begin(), against.end(), std::back_inserter(both));
        own = both;
      } else {
        own = against;
      }
      controlled = true;
    }
  }
  auto isOwn = [&own](size_t at) {
    return std::any_of(own.begin(), own.end(), [at](const LineStep& step) { return step.at == at; });
  };
  for (const LineStep& step : own) points[line[step.at]].step = true;
  for (const LineStep& step : raw) {
    if (!isOwn(step.at)) points[line[step.at]].machine_step = true;
  }
}

// Each line's points, in order, by the line's number.
std::vector<std::vector<size_t>> linesOf(const std::vector<size_t>& line_of) {
  std::vector<std::vector<size_t>> lines;
  for (size_t at = 0; at < line_of.size(); ++at) {
    if (line_of[at] >= lines.size()) lines.resize(line_of[at] + 1);
    lines[line_of[at]].push_back(at);
  }
  return lines;
}

bool isRegularAndEmpty(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
}

// A store's first checks, before anything is read or written: one that is named but missing
// is not made by reading, and an empty file is not taken for one.
void checkTheFile(const std::string& path, Store::Access access) {
  if (path.empty()) throw StoreError("no store named: give --store FILE", status_usage);
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    if (access == Store::Access::write) return;
    throw StoreError("no store at " + path +
                         ": nothing has been stored there yet (a sweep with --store, or import, "
                         "makes one)",
                     status_failed);
  }
  if (S_ISDIR(status.st_mode)) throw StoreError(path + " is a folder, not a filterbench store", status_usage);
  if (isRegularAndEmpty(path)) {
    throw StoreError(path + " is an empty file, not a filterbench store; remove it, or name another store",
                     status_usage);
  }
}

// Makes the store's folders as XDG asks (private), for a store that does not exist yet.
void makeFolders(const std::string& path) {
  // Starting at 1 skips the root slash. "/a/b/c.db" makes "/a" and "/a/b"; the file's own name is
  // left out, as no slash follows it. Results are ignored because the folders often exist already;
  // if one really could not be made, `makeStore` fails when it creates its temporary file there.
  // The mode applies only to folders made here.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

}  // namespace

struct Store::Database {
  std::unique_ptr<SqlConnection> connection;
  std::string location;  // as given: a server's URI with its password
};

std::string Store::defaultPath() {
  const std::string data = userFolder("XDG_DATA_HOME", ".local/share");
  if (!data.empty()) return data + "/filterbench/sweeps.db";
  throw StoreError("no folder for the store: neither XDG_DATA_HOME nor HOME is set; name one with --store FILE", 1);
}

Store::Store(const std::string& location, Access access)
    : database_(new Database), path_(isServerStore(location) ? withoutPassword(location) : location) {
  database_->location = location;
  try {
    if (isServerStore(location)) {
      database_->connection = openServerStore(location, path_, access == Access::write);
    } else {
      checkTheFile(location, access);
      if (access == Access::write) makeFolders(location);
      database_->connection = access == Access::write ? openFileForWriting(location) : openFileForReading(location);
    }
  } catch (...) {
    delete database_;
    throw;
  }
}

Store::~Store() { delete database_; }

bool Store::onServer() const { return isServerStore(database_->location); }

bool Store::passwordLeftOut() const { return path_ != database_->location; }

std::unique_ptr<Store> Store::openAgain() const { return std::make_unique<Store>(database_->location, Access::read); }

std::int64_t Store::add(const SweepResult& result, const std::vector<std::string>& outputs) {
  SqlConnection& db = *database_->connection;
  const std::string document = dumped(toJson(result));
  db.beginWriting("cannot store the sweep in " + path_);
  try {
    Statement sweep(
        db,
        "INSERT INTO sweeps (date, label, host, devices, opencv, complete, setting, outputs, document, digest, "
        "fingerprint) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
    sweep.bind(result.context.date)
        .bind(result.label)
        .bind(result.context.host)
        .bind(devicesOf(result.context))
        .bind(result.context.opencv_version)
        .bind(static_cast<std::int64_t>(result.complete ? 1 : 0))
        .bind(settingOf(result))
        .bind(dumped(nlohmann::json(outputs)))
        .bind(document)
        .bind(digestOf(result))
        .bind(fingerprintId(result.context));
    if (!sweep.step()) throw StoreError("cannot store the sweep in " + path_ + ": no id came back", status_failed);
    const std::int64_t id = sweep.integer(0);
    sweep.step();  // done: SQLite commits no transaction with a statement still running
    addMachine(db, result.context);
    for (const Cell& cell : result.cells) addCell(db, id, result, cell);
    // The controls too, so that a history can tell the machine's moves from a cell's own.
    for (const Cell& control : result.controls) addCell(db, id, result, control);
    Statement answer(db, "INSERT INTO answers (sweep, answer) VALUES (?, ?)");
    answer.bind(id).bind(answerText(answerOf(result))).step();
    db.commit("cannot store the sweep in " + path_);
    return id;
  } catch (...) {
    db.rollback();
    throw;
  }
}

std::int64_t Store::idOfSame(const SweepResult& result) const {
  Statement row(*database_->connection, "SELECT id FROM sweeps WHERE digest = ? ORDER BY id LIMIT 1");
  row.bind(digestOf(result));
  return row.step() ? row.integer(0) : 0;
}

std::vector<StoredSweep> Store::sweeps() const {
  Statement rows(*database_->connection,
                 (std::string("SELECT ") + sweep_columns + " FROM sweeps ORDER BY id DESC").c_str());
  std::vector<StoredSweep> found;
  std::set<std::string> settings_checked;
  const std::map<std::int64_t, std::string> fingerprints = fingerprintsOf(*database_->connection);
  while (rows.step()) {
    found.push_back(storedSweepFrom(rows, path_));
    found.back().fingerprint = fingerprintOf(fingerprints, found.back().id);
    if (settings_checked.insert(found.back().setting).second) parsedSetting(found.back().setting, path_);
  }
  return found;
}

// Answered from the fingerprints' index alone (SQLite takes it: it holds every column it
// reads), where a read of the rows would go through each sweep's whole file, stored before
// the fingerprint; a store whose index is gone is read all the same, only slower.
std::vector<StoredMachine> Store::machines(const SweepsById& sweeps) const {
  Statement rows(*database_->connection,
                 "SELECT fingerprint, count(*), max(id) FROM sweeps GROUP BY "
                 "fingerprint ORDER BY max(id) DESC");
  std::vector<StoredMachine> found;
  while (rows.step()) {
    StoredMachine machine;
    machine.fingerprint = rows.null(0) ? "" : rows.text(0);
    machine.sweeps = static_cast<int>(rows.integer(1));
    machine.newest = rows.integer(2);
    found.push_back(machine);
  }
  std::map<std::string, std::set<std::string>> hosts;
  for (const auto& sweep : sweeps) hosts[sweep.second->fingerprint].insert(sweep.second->host);
  for (StoredMachine& machine : found) {
    const std::set<std::string>& of_machine = hosts[machine.fingerprint];
    machine.hosts.assign(of_machine.begin(), of_machine.end());
  }
  return found;
}

StoredDocument Store::document(std::int64_t id) const {
  Statement row(*database_->connection, "SELECT document, label FROM sweeps WHERE id = ?");
  row.bind(id);
  if (!row.step()) throw StoreError("the store " + path_ + " holds no sweep @" + std::to_string(id), 2);
  return {id, row.text(0), row.text(1)};
}

SweepResult Store::read(const StoredDocument& document) const {
  try {
    SweepResult result = fromJson(nlohmann::json::parse(document.text));
    result.label = document.label;
    return result;
  } catch (const std::exception& error) {
    throw StoreError(
        "sweep @" + std::to_string(document.id) + " of the store " + path_ + " cannot be read: " + error.what(), 2);
  }
}

SweepResult Store::load(std::int64_t id) const { return read(document(id)); }

bool Store::answer(std::int64_t id, SweepAnswer& answer) const {
  Statement row(*database_->connection, "SELECT answer FROM answers WHERE sweep = ?");
  row.bind(id);
  return row.step() && answerFromText(row.text(0), answer);
}

std::int64_t Store::resolve(const std::string& reference) const {
  const std::string name = reference.substr(1);
  if (name.empty()) {
    throw StoreError("@ alone names no sweep: give @ID, @LABEL, @latest or @previous", status_usage);
  }
  auto newest = [&](const char* sql, const std::string& value, bool bind) -> std::int64_t {
    Statement row(*database_->connection, sql);
    if (bind) row.bind(value);
    return row.step() ? row.integer(0) : 0;
  };
  std::int64_t id = 0;
  if (name == "latest") {
    id = newest("SELECT id FROM sweeps ORDER BY id DESC LIMIT 1", "", false);
  } else if (name == "previous") {
    id = newest("SELECT id FROM sweeps ORDER BY id DESC LIMIT 1 OFFSET 1", "", false);
  } else if (name.find_first_not_of("0123456789") == std::string::npos && name.size() < 19) {
    Statement row(*database_->connection, "SELECT id FROM sweeps WHERE id = ?");
    row.bind(static_cast<std::int64_t>(std::stoll(name)));
    id = row.step() ? row.integer(0) : 0;
  } else {
    id = newest("SELECT id FROM sweeps WHERE label = ? ORDER BY id DESC LIMIT 1", name, true);
  }
  if (id == 0) throw StoreError("the store " + path_ + " holds no sweep " + visible(reference, 80), 2);
  return id;
}

std::int64_t Store::newestWithLabel(const std::string& label, const std::string& setting) const {
  Statement row(*database_->connection,
                "SELECT id FROM sweeps WHERE label = ? AND setting = ? ORDER BY id DESC LIMIT 1");
  row.bind(label).bind(setting);
  if (!row.step()) {
    throw StoreError(
        "the store " + path_ + " holds no sweep labelled \"" + visible(label, 80) +
            "\" on this sweep's setting (processor, devices, OpenCV, threads, allocator and settings alike)",
        2);
  }
  return row.integer(0);
}

std::vector<double> Store::earlierFigures(const SweepResult& result, const Cell& cell, int most) const {
  std::string checksum;
  for (const Picture& picture : result.pictures) {
    if (picture.name == cell.picture) checksum = picture.checksum;
  }
  Statement rows(*database_->connection,
                 "SELECT c.median_ns FROM cells c JOIN sweeps s ON s.id = c.sweep WHERE c.size = ? AND c.unit = ? AND "
                 "c.operation = ? AND (c.checksum = ? OR (c.checksum IS NULL AND c.picture = ?)) AND s.setting = ? AND "
                 "s.host = ? AND s.complete = 1 ORDER BY s.id DESC LIMIT ?");
  rows.bind(cell.size)
      .bind(cell.unitLabel())
      .bind(cell.operationLabel())
      .bind(checksum)
      .bind(cell.picture)
      .bind(settingOf(result))
      .bind(result.context.host)
      .bind(static_cast<std::int64_t>(most));
  std::vector<double> figures;
  while (rows.step()) figures.push_back(storedTime(rows, 0, path_));
  return figures;
}

std::vector<HistoryKey> Store::cellsOf(std::int64_t id) const {
  Statement rows(
      *database_->connection,
      "SELECT DISTINCT size, unit, operation FROM cells WHERE sweep = ? AND operation <> ? AND operation <> ? "
      "ORDER BY size, unit, operation");
  rows.bind(id).bind(compute_control).bind(copy_control);
  std::vector<HistoryKey> keys;
  while (rows.step()) keys.emplace_back(rows.text(0), rows.text(1), rows.text(2));
  return keys;
}

size_t Store::readInRanges(std::int64_t lowest, std::int64_t highest, int threads,
                           const std::function<void(SqlConnection&, size_t, std::int64_t, std::int64_t)>& read) const {
  const std::int64_t span = highest - lowest + 1;
  if (span <= 0) return 0;
  // A store read through a copy in memory has no other connection to the same rows: opening
  // one would copy the whole store again.
  if (!database_->connection->sharesItsRows()) threads = 1;
  const size_t parts = static_cast<size_t>(std::min<std::int64_t>(std::max(threads, 1), span));
  auto first = [&](size_t part) {
    return lowest + span * static_cast<std::int64_t>(part) / static_cast<std::int64_t>(parts);
  };
  // A part whose connection the store refuses (a server that grants fewer) is read afterwards on
  // the calling thread's own.
  std::vector<char> left(parts, 0);  // a byte a part: written by threads at once
  onThreads(static_cast<int>(parts), parts, [&](size_t part) {
    if (part == 0) {
      read(*database_->connection, part, first(part), first(part + 1) - 1);
      return;
    }
    std::unique_ptr<Store> own;
    try {
      own = openAgain();
    } catch (const StoreError&) {
      left[part] = 1;
      return;
    }
    read(*own->database_->connection, part, first(part), first(part + 1) - 1);
  });
  for (size_t part = 1; part < parts; ++part) {
    if (left[part] != 0) read(*database_->connection, part, first(part), first(part + 1) - 1);
  }
  return parts;
}

SweepsById Store::sweepsById(int threads) const {
  SqlConnection& db = *database_->connection;
  std::int64_t lowest = 0, highest = -1;
  if (!rangeOf(db, "id", "sweeps", lowest, highest)) return {};
  const std::map<std::int64_t, std::string> fingerprints = fingerprintsOf(db);
  // A range of ids a thread: in SQLite each row is a read of a page of its own.
  std::vector<std::vector<StoredSweep>> read(static_cast<size_t>(std::max(threads, 1)));
  const size_t parts = readInRanges(
      lowest, highest, threads, [&](SqlConnection& reader, size_t part, std::int64_t first, std::int64_t last) {
        Statement rows(reader, std::string("SELECT ") + sweep_columns + " FROM sweeps WHERE id >= ? AND id <= ?",
                       RowFormat::binary);
        rows.bind(first).bind(last);
        while (rows.step()) read[part].push_back(storedSweepFrom(rows, path_));
      });
  read.resize(parts);
  SweepsById found;
  std::unordered_set<std::string> settings_checked;
  for (std::vector<StoredSweep>& sweeps : read) {
    for (StoredSweep& sweep : sweeps) {
      if (settings_checked.insert(sweep.setting).second) parsedSetting(sweep.setting, path_);
      sweep.fingerprint = fingerprintOf(fingerprints, sweep.id);
      const std::int64_t id = sweep.id;
      found.emplace(id, std::make_shared<const StoredSweep>(std::move(sweep)));
    }
  }
  return found;
}

namespace {

// A cell's figures from its row, the first of them at `at`: median, interval, level, picture and
// checksum; each checked as it is read.
HistoryPoint pointFrom(const Statement& row, int at, const std::string& path) {
  HistoryPoint point;
  point.median_ns = storedTime(row, at, path);
  point.has_interval = !row.null(at + 1) && !row.null(at + 2);
  if (point.has_interval) point.rerun = {storedTime(row, at + 1, path), storedTime(row, at + 2, path)};
  if (point.has_interval && !(point.rerun.low <= point.rerun.high)) {
    throw StoreError("the store " + path + " is damaged: an interval whose low end lies above its high end",
                     status_usage);
  }
  point.level_ns = storedTime(row, at + 3, path, point.median_ns);
  point.picture = row.text(at + 4);
  point.checksum = row.null(at + 5) ? point.picture : row.text(at + 5);
  return point;
}

const char* const figure_columns = "c.median_ns, c.low_ns, c.high_ns, c.level_ns, c.picture, c.checksum";

SharedSweep knownSweep(const SweepsById& known, std::int64_t id, const std::string& path) {
  const auto found = known.find(id);
  if (found == known.end())
    throw StoreError("the store " + path + " is damaged: it holds a cell of no stored sweep", status_usage);
  return found->second;
}

// Each fingerprint's fields, as the store keeps them; fields that are not what it writes are left out.
std::map<std::string, nlohmann::json> machineFields(SqlConnection& db) {
  std::map<std::string, nlohmann::json> fields;
  Statement rows(db, "SELECT fingerprint, fields FROM machines");
  while (rows.step()) {
    nlohmann::json parsed = nlohmann::json::parse(rows.text(1), nullptr, false);
    if (parsed.is_object()) fields[rows.text(0)] = parsed;
  }
  return fields;
}

// Where a line's sweep ran on another fingerprint than the one before it on the line: the
// fields that differ ("kernel, governor").
void nameMachineChanges(std::vector<HistoryPoint>& points, const std::vector<size_t>& line_of,
                        const std::map<std::string, nlohmann::json>& fields) {
  constexpr size_t none = static_cast<size_t>(-1);
  std::vector<size_t> last_on_line;  // the point before on each line, by its number
  for (size_t at = 0; at < points.size(); ++at) {
    HistoryPoint& point = points[at];
    if (line_of[at] >= last_on_line.size()) last_on_line.resize(line_of[at] + 1, none);
    if (last_on_line[line_of[at]] != none) {
      const std::string& was = points[last_on_line[line_of[at]]].sweep->fingerprint;
      const std::string& now = point.sweep->fingerprint;
      const auto old_fields = fields.find(was), new_fields = fields.find(now);
      if (was != now && old_fields != fields.end() && new_fields != fields.end()) {
        for (const auto& field : new_fields->second.items()) {
          if (old_fields->second.value(field.key(), nlohmann::json()) != field.value())
            point.machine_change += (point.machine_change.empty() ? "" : ", ") + field.key();
        }
      }
    }
    last_on_line[line_of[at]] = at;
  }
}

// Each sweep's setting by a number, each setting checked once, so that a history's point costs
// no comparison of the settings' text.
class SettingNumbers {
 public:
  explicit SettingNumbers(const std::string& path) : path_(path) {}
  size_t of(const StoredSweep& sweep) {
    const auto known = of_sweep_.find(&sweep);
    if (known != of_sweep_.end()) return known->second;
    auto numbered = numbers_.find(sweep.setting);
    if (numbered == numbers_.end()) {
      parsed_.push_back(parsedSetting(sweep.setting, path_));
      numbered = numbers_.emplace(sweep.setting, numbers_.size()).first;
    }
    return of_sweep_.emplace(&sweep, numbered->second).first->second;
  }
  // Once every sweep has been numbered: read by many threads at once.
  size_t numbered(const StoredSweep& sweep) const { return of_sweep_.at(&sweep); }
  const nlohmann::json& parsed(size_t number) const { return parsed_[number]; }

 private:
  const std::string& path_;
  std::vector<nlohmann::json> parsed_;  // by number
  std::unordered_map<std::string, size_t> numbers_;
  std::unordered_map<const StoredSweep*, size_t> of_sweep_;
};

// Each of a cell's points' line, by number in the order the lines begin: a line is one setting
// (`settingOf` a point, by its number) and one picture (`checksumOf` it, its pixels' checksum as
// text or by a number of its own).
template <typename Point, typename SettingOf, typename ChecksumOf>
std::vector<size_t> lineNumbers(const std::vector<Point>& points, SettingOf settingOf, ChecksumOf checksumOf) {
  using Line = std::pair<size_t, decltype(checksumOf(points.front()))>;
  std::map<Line, size_t> numbers;
  std::vector<size_t> line_of;
  line_of.reserve(points.size());
  for (const Point& point : points)
    line_of.push_back(numbers.emplace(Line(settingOf(point), checksumOf(point)), numbers.size()).first->second);
  return line_of;
}

// A cell's points, oldest first: their lines, by number, and what changed where a line begins.
std::vector<size_t> numberLines(std::vector<HistoryPoint>& points, const std::string& path) {
  SettingNumbers settings(path);
  for (const HistoryPoint& point : points) settings.of(*point.sweep);
  const std::vector<size_t> line_of = lineNumbers(
      points, [&settings](const HistoryPoint& point) { return settings.numbered(*point.sweep); },
      [](const HistoryPoint& point) { return std::string_view(point.checksum); });
  size_t lines = 0;
  for (size_t at = 0; at < points.size(); ++at) {
    if (line_of[at] < lines) continue;
    ++lines;
    if (at == 0) continue;
    HistoryPoint& point = points[at];
    const HistoryPoint& before = points[at - 1];
    const size_t was = settings.numbered(*before.sweep), now = settings.numbered(*point.sweep);
    if (was != now) point.setting_change = changedFields(settings.parsed(was), settings.parsed(now));
    if (before.checksum != point.checksum)
      point.setting_change += (point.setting_change.empty() ? "" : ", ") + std::string("picture");
  }
  return line_of;
}

}  // namespace

std::vector<HistoryPoint> Store::history(const std::string& size, const std::string& unit, const std::string& operation,
                                         double least_change) const {
  SqlConnection& db = *database_->connection;
  const std::string sql =
      std::string("SELECT ") + sweep_columns + ", " + figure_columns +
      ", (SELECT k.level_ns FROM cells k WHERE k.sweep = c.sweep AND k.operation = ? AND k.unit = c.unit LIMIT 1), "
      "(SELECT k.level_ns FROM cells k WHERE k.sweep = c.sweep AND k.operation = ? AND k.unit = c.unit LIMIT 1) "
      "FROM cells c JOIN sweeps s ON s.id = c.sweep WHERE c.size = ? AND c.unit = ? AND c.operation = ? "
      "ORDER BY s.id, c.picture";
  Statement rows(db, sql);
  rows.bind(compute_control).bind(copy_control).bind(size).bind(unit).bind(operation);
  constexpr int at = 8;  // the first of the figures' columns
  std::vector<HistoryPoint> points;
  std::map<std::int64_t, std::string> fingerprints;  // read with the first row
  while (rows.step()) {
    if (fingerprints.empty()) fingerprints = fingerprintsOf(db);
    HistoryPoint point = pointFrom(rows, at, path_);
    StoredSweep sweep = storedSweepFrom(rows, path_);
    sweep.fingerprint = fingerprintOf(fingerprints, sweep.id);
    point.sweep = std::make_shared<const StoredSweep>(std::move(sweep));
    point.control_level_ns = storedTime(rows, at + 6, path_, 0);
    point.copy_control_level_ns = storedTime(rows, at + 7, path_, 0);
    points.push_back(std::move(point));
  }
  const std::vector<size_t> line_of = numberLines(points, path_);
  for (const std::vector<size_t>& line : linesOf(line_of)) markLine(points, line, least_change);
  nameMachineChanges(points, line_of, machineFields(db));
  return points;
}

namespace {

// A sweep's control of a unit, by the sweep's id and the unit's label.
struct ControlOf {
  std::int64_t sweep;
  std::string unit;
  bool operator==(const ControlOf& other) const { return sweep == other.sweep && unit == other.unit; }
};
struct HashOfControl {
  size_t operator()(const ControlOf& control) const {
    return std::hash<std::int64_t>()(control.sweep) ^ (std::hash<std::string>()(control.unit) << 1);
  }
};
// A compute control's level and a copy control's; 0 where there was none.
using ControlLevels = std::unordered_map<ControlOf, std::pair<double, double>, HashOfControl>;

// Texts by number, each kept once: the many cells of a store name few pictures.
class Texts {
 public:
  std::uint32_t numberOf(std::string_view text) {
    const auto known = numbers_.find(std::string(text));
    if (known != numbers_.end()) return known->second;
    texts_.emplace_back(text);
    return numbers_.emplace(texts_.back(), static_cast<std::uint32_t>(texts_.size() - 1)).first->second;
  }
  const std::string& text(std::uint32_t number) const { return texts_[number]; }
  size_t size() const { return texts_.size(); }

 private:
  std::deque<std::string> texts_;
  std::unordered_map<std::string, std::uint32_t> numbers_;
};

// A cell's figure in one sweep, as the step search needs it and no more.
struct LevelPoint {
  const StoredSweep* sweep = nullptr;
  std::uint32_t picture = 0;   // its name, by its number in the read's pictures
  std::uint32_t checksum = 0;  // of its pixels (or its name where it has none), by number
  double level_ns = 0;
  double control_level_ns = 0;
  double copy_control_level_ns = 0;
  bool step = false;
  bool machine_step = false;
};

// The cells of a range of sweeps, read for many histories at once: each wanted cell's points,
// and each sweep's controls by their unit (a compute control's level, a copy control's).
struct CellsRead {
  std::vector<std::vector<LevelPoint>> found;
  ControlLevels controls;
  Texts pictures, checksums;  // the numbers the points hold
};

// A history's cell as one text in `key` (whose room is kept for the next), which a hash finds at
// once among the wanted ones.
const std::string& keyText(std::string& key, std::string_view size, std::string_view unit, std::string_view operation) {
  return key.assign(size).append(1, '\x1f').append(unit).append(1, '\x1f').append(operation);
}

// What the cells are read in ranges of: SQLite's own row numbers, in which a range is read
// straight from the table (by sweep, each row would be looked up again through the index), and
// the sweeps' ids on a server.
const char* rangeColumn(SqlConnection& db) { return db.dialect() == Dialect::sqlite ? "c.rowid" : "c.sweep"; }

CellsRead readCells(SqlConnection& db, std::int64_t first, std::int64_t last,
                    const std::unordered_map<std::string, size_t>& wanted, const SweepsById& known,
                    const std::string& path) {
  CellsRead read;
  // Room for as many points as each history may take from the range, so that none is moved as
  // its history grows (what is not filled is never touched, and costs no memory): SQLite's range
  // is of rows, a server's of sweeps, with a cell of each history in most.
  const size_t span = static_cast<size_t>(last - first + 1);
  const size_t room =
      std::min<size_t>(db.dialect() == Dialect::sqlite ? span / std::max<size_t>(wanted.size(), 1) + 1 : span, 1 << 16);
  read.found.resize(wanted.size());
  for (std::vector<LevelPoint>& points : read.found) points.reserve(room);
  Statement rows(db,
                 std::string("SELECT c.sweep, c.size, c.unit, c.operation, c.median_ns, c.level_ns, c.picture, "
                             "c.checksum FROM cells c WHERE ") +
                     rangeColumn(db) + " >= ? AND " + rangeColumn(db) + " <= ?",
                 RowFormat::binary);
  rows.bind(first).bind(last);
  std::string key;
  while (rows.step()) {
    const std::string_view operation = rows.view(3), unit = rows.view(2);
    const bool compute = operation == compute_control, copy = operation == copy_control;
    if (compute || copy) {
      std::pair<double, double>& levels = read.controls[ControlOf{rows.integer(0), std::string(unit)}];
      (compute ? levels.first : levels.second) = storedTime(rows, 5, path, 0);
      continue;
    }
    const auto history = wanted.find(keyText(key, rows.view(1), unit, operation));
    if (history == wanted.end()) continue;
    LevelPoint point;
    point.sweep = knownSweep(known, rows.integer(0), path).get();
    point.level_ns = storedTime(rows, 5, path, storedTime(rows, 4, path));
    point.picture = read.pictures.numberOf(rows.view(6));
    point.checksum = read.checksums.numberOf(rows.null(7) ? rows.view(6) : rows.view(7));
    read.found[history->second].push_back(point);
  }
  return read;
}

// The reads' pictures and checksums numbered as one, and each read's numbers in those.
struct MergedTexts {
  Texts pictures, checksums;
  std::vector<std::vector<std::uint32_t>> picture_of, checksum_of;  // by read, by its own number
};

MergedTexts mergedTexts(const std::vector<CellsRead>& reads) {
  MergedTexts merged;
  for (const CellsRead& read : reads) {
    merged.picture_of.emplace_back();
    for (std::uint32_t n = 0; n < read.pictures.size(); ++n)
      merged.picture_of.back().push_back(merged.pictures.numberOf(read.pictures.text(n)));
    merged.checksum_of.emplace_back();
    for (std::uint32_t n = 0; n < read.checksums.size(); ++n)
      merged.checksum_of.back().push_back(merged.checksums.numberOf(read.checksums.text(n)));
  }
  return merged;
}

// The steps of a cell's own on its line's points (a step its controls took too is the
// machine's): each against the point before it on the line of the same machine.
std::vector<CellStep> ownSteps(const std::vector<LevelPoint>& points, const std::vector<size_t>& line,
                               const SweepsById& known, const std::string& path) {
  std::vector<CellStep> steps;
  for (size_t at = 0; at < line.size(); ++at) {
    const LevelPoint& point = points[line[at]];
    if (!point.step) continue;
    for (size_t before = at; before-- > 0;) {
      const LevelPoint& earlier = points[line[before]];
      if (earlier.sweep->fingerprint != point.sweep->fingerprint) continue;
      steps.push_back({knownSweep(known, point.sweep->id, path), line[at], point.level_ns / earlier.level_ns});
      break;
    }
  }
  return steps;
}

}  // namespace

std::vector<std::vector<CellStep>> Store::stepsOfHistories(const std::vector<HistoryKey>& keys, double least_change,
                                                           const SweepsById& known, int threads) const {
  std::unordered_map<std::string, size_t> wanted;
  std::string key;
  for (size_t k = 0; k < keys.size(); ++k)
    wanted.emplace(keyText(key, std::get<0>(keys[k]), std::get<1>(keys[k]), std::get<2>(keys[k])), k);
  SqlConnection& db = *database_->connection;
  // Every cell of the store read once, in no order (sorting them all would take longer than
  // sorting each history's), a range of sweeps a thread, each on a connection of its own.
  std::int64_t lowest = 0, highest = -1;
  rangeOf(db, rangeColumn(db), "cells c", lowest, highest);
  std::vector<CellsRead> reads(static_cast<size_t>(std::max(threads, 1)));
  reads.resize(readInRanges(lowest, highest, threads,
                            [&](SqlConnection& reader, size_t part, std::int64_t first, std::int64_t last) {
                              reads[part] = readCells(reader, first, last, wanted, known, path_);
                            }));
  ControlLevels controls;
  for (CellsRead& read : reads) {
    for (auto& control : read.controls) {
      std::pair<double, double>& levels = controls[control.first];
      if (control.second.first > 0) levels.first = control.second.first;
      if (control.second.second > 0) levels.second = control.second.second;
    }
  }
  const MergedTexts texts = mergedTexts(reads);
  SettingNumbers settings(path_);
  for (const CellsRead& read : reads) {
    for (const std::vector<LevelPoint>& points : read.found) {
      for (const LevelPoint& point : points) settings.of(*point.sweep);
    }
  }
  // Each history's points gathered from the reads, in order, with its controls; its lines
  // numbered; then every line of every history searched for steps, the longest first, so that
  // no thread is left with a long one at the end.
  std::vector<std::vector<LevelPoint>> found(keys.size());
  std::vector<std::vector<std::vector<size_t>>> lines_of(keys.size());
  onThreads(threads, keys.size(), [&](size_t k) {
    std::vector<LevelPoint>& points = found[k];
    size_t total = 0;
    for (const CellsRead& read : reads) total += read.found[k].size();
    points.reserve(total);
    for (size_t r = 0; r < reads.size(); ++r) {
      for (LevelPoint point : reads[r].found[k]) {
        point.picture = texts.picture_of[r][point.picture];
        point.checksum = texts.checksum_of[r][point.checksum];
        const auto levels = controls.find(ControlOf{point.sweep->id, std::get<1>(keys[k])});
        if (levels != controls.end()) {
          point.control_level_ns = levels->second.first;
          point.copy_control_level_ns = levels->second.second;
        }
        points.push_back(point);
      }
    }
    auto earlier = [&texts](const LevelPoint& a, const LevelPoint& b) {
      return a.sweep->id != b.sweep->id ? a.sweep->id < b.sweep->id
                                        : texts.pictures.text(a.picture) < texts.pictures.text(b.picture);
    };
    // SQLite's ranges come in the order the sweeps were stored, most often this one already.
    if (!std::is_sorted(points.begin(), points.end(), earlier)) std::sort(points.begin(), points.end(), earlier);
    lines_of[k] = linesOf(lineNumbers(
        points, [&settings](const LevelPoint& point) { return settings.numbered(*point.sweep); },
        [](const LevelPoint& point) { return point.checksum; }));
  });
  std::vector<std::pair<size_t, size_t>> lines;  // a history's number and a line's
  for (size_t k = 0; k < keys.size(); ++k) {
    for (size_t l = 0; l < lines_of[k].size(); ++l) lines.emplace_back(k, l);
  }
  std::sort(lines.begin(), lines.end(), [&lines_of](const auto& a, const auto& b) {
    return lines_of[a.first][a.second].size() > lines_of[b.first][b.second].size();
  });
  onThreads(threads, lines.size(), [&](size_t l) {
    markLine(found[lines[l].first], lines_of[lines[l].first][lines[l].second], least_change);
  });
  std::vector<std::vector<CellStep>> steps(keys.size());
  onThreads(threads, keys.size(), [&](size_t k) {
    for (const std::vector<size_t>& line : lines_of[k]) {
      for (CellStep& step : ownSteps(found[k], line, known, path_)) steps[k].push_back(std::move(step));
    }
    std::sort(steps[k].begin(), steps[k].end(), [](const CellStep& a, const CellStep& b) { return a.order < b.order; });
  });
  return steps;
}

std::string settingOf(const SweepResult& result) { return dumped(settingFields(result)); }

std::string whyNotALabel(const std::string& label) {
  if (label.empty()) return "is empty: a label names a stored sweep";
  if (label.size() > 200) return "is longer than 200 characters";
  if (label.find_first_not_of("0123456789") == std::string::npos) {
    return "is a number, which @" + label + " would take for a sweep's id: add a word (\"build " + label + "\")";
  }
  if (label == "latest" || label == "previous") return "is taken: @" + label + " names the " + label + " stored sweep";
  for (unsigned char c : label) {
    if (c < 0x20 || c == 0x7f) return "holds a control character";
  }
  if (!isValidUtf8(label)) return "is not UTF-8 (a byte of another encoding): write it in UTF-8";
  return "";
}

}  // namespace sweep
}  // namespace filterbench
