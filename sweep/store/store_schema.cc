// The store's tables, their migrations, and the rows a sweep becomes.
#include "sweep/store/store_schema.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sweep/output/report_json.h"
#include "sweep/results/axes.h"
#include "sweep/results/record_json.h"
#include "sweep/results/statistics.h"
#include "sweep/results/steps.h"
#include "sweep/results/visible.h"
#include "sweep/store/store.h"

namespace filterbench {
namespace sweep {
namespace {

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
  document TEXT NOT NULL,
  digest TEXT,
  fingerprint TEXT);
CREATE TABLE cells (
  sweep INTEGER NOT NULL REFERENCES sweeps(id) ON DELETE CASCADE,
  picture TEXT NOT NULL,
  size TEXT NOT NULL,
  unit TEXT NOT NULL,
  operation TEXT NOT NULL,
  median_ns REAL NOT NULL,
  low_ns REAL,
  high_ns REAL,
  level_ns REAL,
  checksum TEXT,
  kernel_size INTEGER,
  canny_aperture INTEGER,
  canny_l2 INTEGER,
  axes TEXT);
CREATE INDEX cells_by_cell ON cells (size, unit, operation, sweep);
CREATE INDEX sweeps_by_digest ON sweeps (digest);
CREATE INDEX sweeps_by_fingerprint ON sweeps (fingerprint);
CREATE INDEX cells_by_sweep ON cells (sweep, unit, operation);
CREATE TABLE machines (fingerprint TEXT PRIMARY KEY, fields TEXT NOT NULL);
CREATE TABLE answers (sweep INTEGER NOT NULL PRIMARY KEY REFERENCES sweeps(id) ON DELETE CASCADE, answer TEXT NOT NULL);
)";

// A cell's level in a sweep (see levelOfRounds); a cell without rounds has its median.
double levelOf(const Cell& cell) {
  const std::vector<double> medians = roundMedians(cell.roundSamples());
  return medians.empty() ? cell.summary.median : levelOfRounds(medians);
}

std::string checksumOf(const SweepResult& result, const std::string& picture) {
  for (const Picture& described : result.pictures) {
    if (described.name == picture && !described.checksum.empty()) return described.checksum;
  }
  return "";
}

// The operation's axes and their values as JSON, the defaults too, each value as a cell's file
// writes it: {"kernel_size":5,"content":"natural","pixel_type":"8UC1"}.
std::string axesText(const std::string& operation, const OperationParameters& parameters) {
  nlohmann::ordered_json axes = nlohmann::ordered_json::object();
  for (const ParameterAxis* axis : axesOf(operation)) {
    const int value = axis->valueOf(parameters);
    if (axis->is_switch)
      axes[axis->name] = value != 0;
    else if (!axis->value_names.empty())
      axes[axis->name] = axis->text(value);
    else
      axes[axis->name] = value;
  }
  return axes.dump();
}

// A step of a migration, in the store's own dialect.
void changeSchema(SqlConnection& db, const std::string& sql) {
  db.execute(inDialect(sql, db.dialect()), "cannot migrate the store");
}

// Each stored sweep's own file, read back; those that cannot be read are skipped.
template <typename Use>
void forEachStoredSweep(SqlConnection& db, Use use) {
  Statement sweeps(db, "SELECT id, document FROM sweeps");
  while (sweeps.step()) {
    SweepResult result;
    try {
      result = storedFactsFromJson(nlohmann::json::parse(sweeps.text(1)));
    } catch (const std::exception&) {
      continue;
    }
    use(sweeps.integer(0), result);
  }
}

// Schema 1 to 2: each cell's level, from the sweep's own file. A file that cannot be read (it
// was stored by this program, but the store is a file like any other) keeps the median.
void addLevels(SqlConnection& db) {
  changeSchema(db, "ALTER TABLE cells ADD COLUMN level_ns REAL");
  forEachStoredSweep(db, [&db](std::int64_t id, const SweepResult& result) {
    for (const Cell& cell : result.cells) {
      Statement level(db,
                      "UPDATE cells SET level_ns = ? WHERE sweep = ? AND picture = ? AND size = ? AND unit = ? "
                      "AND operation = ?");
      level.bind(levelOf(cell))
          .bind(id)
          .bind(cell.picture)
          .bind(cell.size)
          .bind(cell.unitLabel())
          .bind(cell.operationLabel())
          .step();
    }
  });
  changeSchema(db, "UPDATE cells SET level_ns = median_ns WHERE level_ns IS NULL");
}

// Schema 2 to 3: a cell's picture by its pixels, a setting by raw values instead of the words
// shown for it, and a digest of each sweep to find one stored twice.
void addChecksumsAndRawSettings(SqlConnection& db) {
  changeSchema(db, "ALTER TABLE cells ADD COLUMN checksum TEXT");
  changeSchema(db, "ALTER TABLE sweeps ADD COLUMN digest TEXT");
  changeSchema(db, "CREATE INDEX sweeps_by_digest ON sweeps (digest)");
  forEachStoredSweep(db, [&db](std::int64_t id, const SweepResult& result) {
    Statement sweep(db, "UPDATE sweeps SET setting = ?, digest = ? WHERE id = ?");
    sweep.bind(dumped(settingFields(result))).bind(digestOf(result)).bind(id).step();
    for (const Picture& picture : result.pictures) {
      Statement cells(db, "UPDATE cells SET checksum = ? WHERE sweep = ? AND picture = ?");
      cells.bind(picture.checksum).bind(id).bind(picture.name).step();
    }
  });
}

// Schema 3 to 4: an operation's parameters beside its label (the operation column names a cell
// as the tables do, "filter2d-k15"); every cell stored before was measured with the defaults.
void addParameters(SqlConnection& db) {
  for (const char* sql :
       {"ALTER TABLE cells ADD COLUMN kernel_size INTEGER", "ALTER TABLE cells ADD COLUMN canny_aperture INTEGER",
        "ALTER TABLE cells ADD COLUMN canny_l2 INTEGER",
        "UPDATE cells SET kernel_size = 5 WHERE operation = 'filter2d'",
        "UPDATE cells SET canny_aperture = 3, canny_l2 = 0 WHERE operation = 'canny'"}) {
    changeSchema(db, sql);
  }
}

// Schema 4 to 5: every axis of a cell's operation in one column, read from its label, so that
// an axis added later needs no column and no migration of its own. A label no operation of
// this program has (a damaged row) keeps none.
void addAxes(SqlConnection& db) {
  changeSchema(db, "ALTER TABLE cells ADD COLUMN axes TEXT");
  std::vector<std::string> labels;
  Statement distinct(db, "SELECT DISTINCT operation FROM cells");
  while (distinct.step()) labels.push_back(distinct.text(0));
  for (const std::string& label : labels) {
    std::string operation;
    OperationParameters parameters;
    if (!parseOperationLabel(label, operation, parameters)) continue;
    Statement update(db, "UPDATE cells SET axes = ? WHERE operation = ?");
    update.bind(axesText(operation, parameters)).bind(label).step();
  }
}

// Schema 5 to 6: each sweep's machine fingerprint, and its digest again from its stored facts
// alone (before, the figures derived from them too, which a later version writes more of, so
// that a file stored by an older version was not known again); and the cells by their sweep, so
// that a history finds each sweep's controls without reading every cell of the store.
void addFingerprints(SqlConnection& db) {
  changeSchema(db, "ALTER TABLE sweeps ADD COLUMN fingerprint TEXT");
  changeSchema(db, "CREATE INDEX sweeps_by_fingerprint ON sweeps (fingerprint)");
  changeSchema(db, "CREATE INDEX cells_by_sweep ON cells (sweep, unit, operation)");
  changeSchema(db, "CREATE TABLE machines (fingerprint TEXT PRIMARY KEY, fields TEXT NOT NULL)");
  forEachStoredSweep(db, [&db](std::int64_t id, const SweepResult& result) {
    Statement sweep(db, "UPDATE sweeps SET fingerprint = ?, digest = ? WHERE id = ?");
    sweep.bind(fingerprintId(result.context)).bind(digestOf(result)).bind(id).step();
    addMachine(db, result.context);
  });
}

// Schema 6 to 7: each sweep's answer as a fleet shows it, kept beside it from now on; a sweep
// stored before has none, and its answer is derived from its file when a fleet needs it.
void addAnswers(SqlConnection& db) {
  changeSchema(db,
               "CREATE TABLE answers (sweep INTEGER NOT NULL PRIMARY KEY REFERENCES sweeps(id) ON DELETE CASCADE, "
               "answer TEXT NOT NULL)");
}

}  // namespace

void makeSchema(SqlConnection& db, const std::string& doing) {
  db.execute(inDialect(schema, db.dialect()), doing);
  Statement version(db, "INSERT INTO store (key, value) VALUES ('schema_version', ?)");
  version.bind(std::to_string(schema_version)).step();
}

int storedSchemaVersion(SqlConnection& db, const std::string& shown) {
  Statement version(db, "SELECT value FROM store WHERE key = 'schema_version'");
  if (!version.step()) throw StoreError(shown + " is not a filterbench store (it has no schema version)", status_usage);
  const int found = std::atoi(version.text(0).c_str());
  if (found > schema_version) {
    throw StoreError(shown + " was written by a newer filterbench (store schema " + std::to_string(found) +
                         ", this one reads up to " + std::to_string(schema_version) + "); use that version",
                     status_usage);
  }
  if (found < 1) {
    throw StoreError(shown + " is not a filterbench store (schema version " + visible(version.text(0), 20) + ")",
                     status_usage);
  }
  return found;
}

void migrate(SqlConnection& db, int from) {
  if (from < 2) addLevels(db);
  if (from < 3) addChecksumsAndRawSettings(db);
  if (from < 4) addParameters(db);
  if (from < 5) addAxes(db);
  if (from < 6) addFingerprints(db);
  if (from < 7) addAnswers(db);
  Statement version(db, "UPDATE store SET value = ? WHERE key = 'schema_version'");
  version.bind(std::to_string(schema_version)).step();
}

nlohmann::json settingFields(const SweepResult& result) {
  const Context& context = result.context;
  const SweepSettings& settings = result.settings;
  nlohmann::json devices = nlohmann::json::array();
  for (const Device& device : context.devices) {
    devices.push_back(
        {{"label", device.label}, {"name", device.name}, {"driver", device.driver}, {"platform", device.platform}});
  }
  nlohmann::json setting = {{"processor", context.processor},
                            {"cores", context.cores},
                            {"opencv_version", context.opencv_version},
                            {"parallel_framework", context.parallel_framework},
                            {"threads", context.threads},
                            {"allocator", context.allocator},
                            {"units", settings.units},
                            {"operations", settings.operations},
                            {"min_samples", settings.min_samples},
                            {"max_samples", settings.max_samples},
                            {"max_time_s", settings.max_time_s},
                            {"rounds", settings.rounds},
                            {"max_rounds", std::max(settings.rounds, settings.max_rounds)},
                            {"precision_percent", settings.precision_percent},
                            {"devices", devices}};
  // The controls judge a line's steps: other controls begin another line. The first ones are
  // left out, so that what was stored before keeps its setting.
  if (context.controls_version != 1) setting["controls_version"] = context.controls_version;
  if (context.scheduling == "realtime") setting["scheduling"] = context.scheduling;
  return setting;
}

std::string digestOf(const SweepResult& result) {
  SweepResult unlabelled = result;
  unlabelled.label.clear();
  const std::string text = dumped(jsonOf(unlabelled, Rule()));
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(hash));
  return digest;
}

void addMachine(SqlConnection& db, const Context& context) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  for (const auto& field : fingerprintFields(context)) fields[field.first] = field.second;
  Statement row(db, "INSERT INTO machines (fingerprint, fields) VALUES (?, ?) ON CONFLICT DO NOTHING");
  row.bind(fingerprintId(context)).bind(dumped(fields)).step();
}

void addCell(SqlConnection& db, std::int64_t sweep, const SweepResult& result, const Cell& cell) {
  const Summary& s = cell.summary;
  const Interval interval = reportedInterval(s);
  const bool has_interval = hasReportedInterval(s);
  Statement row(db,
                "INSERT INTO cells (sweep, picture, size, unit, operation, median_ns, low_ns, high_ns, level_ns, "
                "checksum, kernel_size, canny_aperture, canny_l2, axes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                "?)");
  const std::string checksum = checksumOf(result, cell.picture);
  row.bind(sweep)
      .bind(cell.picture)
      .bind(cell.size)
      .bind(cell.unitLabel())
      .bind(cell.operationLabel())
      .bind(s.median)
      .bind(interval.low, has_interval)
      .bind(interval.high, has_interval)
      .bind(levelOf(cell));
  if (checksum.empty())
    row.bind(0.0, false);
  else
    row.bind(checksum);
  const OperationParameters& parameters = cell.parameters;
  const bool convolution = cell.operation == "filter2d", canny = cell.operation == "canny";
  row.bind(static_cast<std::int64_t>(parameters.kernel_size), convolution)
      .bind(static_cast<std::int64_t>(parameters.canny_aperture), canny)
      .bind(static_cast<std::int64_t>(parameters.canny_l2 ? 1 : 0), canny)
      .bind(axesText(cell.operation, parameters));
  row.step();
}

}  // namespace sweep
}  // namespace filterbench
