// A store of sweeps in one SQLite file or a PostgreSQL database: every sweep appended in one transaction with its
// context, settings, cells (their statistics for quick history) and the whole sweep file (its
// rounds and samples), so that a sweep can be compared, charted and exported again later.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "sweep/exit_status.h"
#include "sweep/output/sweep_answer.h"
#include "sweep/results/comparison.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

class SqlConnection;

// A store that cannot be used: status 2 for a file that is not a store (or a damaged or newer
// one), 1 for anything else.
class StoreError : public Problem {
 public:
  StoreError(const std::string& message, int status) : Problem(message, status) {}
};

struct StoredSweep {
  std::int64_t id = 0;
  std::string date;
  std::string label;
  std::string host;
  std::string devices;  // "gpu0 NAME (driver D)", ...
  std::string opencv;
  bool complete = true;
  std::string setting;      // what makes two sweeps comparable: raw values, as JSON
  std::string fingerprint;  // of its machine; "" where its file could not be read
};

// A stored sweep as many history points share it.
using SharedSweep = std::shared_ptr<const StoredSweep>;

// Every stored sweep by its id.
using SweepsById = std::unordered_map<std::int64_t, SharedSweep>;

// A cell whose history is asked for: its size, unit and operation, as the tables name them.
using HistoryKey = std::tuple<std::string, std::string, std::string>;

// One sweep's figure of one cell, for a history.
struct HistoryPoint {
  SharedSweep sweep;
  std::string picture;   // its name in that sweep
  std::string checksum;  // of its pixels: one history line a picture and setting
  double median_ns = 0;
  double level_ns = 0;  // what steps are judged on: see levelOfRounds
  Interval rerun;       // the re-run interval, or the confidence interval for one round
  bool has_interval = false;
  double control_level_ns = 0;       // the level of the unit's control in that sweep; 0 where it had none
  double copy_control_level_ns = 0;  // of the device's copy control; 0 where it had none
  bool step = false;                 // a new level on the same setting and picture begins here
  bool machine_step = false;         // the level stepped, but no further than one of the unit's controls did
  std::string setting_change;        // the first of a new line: which fields changed, or "picture"
  // On a line, where the machine's fingerprint changed from the sweep before: the fields that did
  // ("kernel, governor"); "" where it is the same machine.
  std::string machine_change;
};

// Where a cell's level stepped beyond the noise of its own (not as far as one of its unit's
// controls did), against the level of the sweep before it on its line (a setting and a picture)
// that ran on the same machine.
struct CellStep {
  SharedSweep sweep;
  size_t order = 0;  // of the sweep's point in the cell's history: the steps come in this order
  double ratio = 1;  // the new level over that one
};

// The sweeps of one machine fingerprint in a store.
struct StoredMachine {
  std::string fingerprint;  // "" for sweeps stored without one (their file could not be read)
  int sweeps = 0;
  std::int64_t newest = 0;         // the id of its newest sweep
  std::vector<std::string> hosts;  // as the sweeps name them, in order
};

// A stored sweep's file as the store holds it, not yet read.
struct StoredDocument {
  std::int64_t id = 0;
  std::string text;
  std::string label;
};

class Store {
 public:
  // Reading never changes the file and takes no write lock; writing makes the store (and its
  // folder) when there is none, and migrates an older one.
  enum class Access { read, write };

  // $XDG_DATA_HOME/filterbench/sweeps.db, else ~/.local/share/filterbench/sweeps.db.
  static std::string defaultPath();

  // Opens the store: a file, or a server's database by its URI ("postgresql://..."). Throws
  // StoreError for a store that is missing (reading), a file or database that is not a store, a
  // damaged one, one written by a newer filterbench, a server that cannot be reached, and
  // (writing) one that cannot be written; each is left as it was.
  Store(const std::string& location, Access access);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The store as it may be shown: a file's path, a server's URI without its password.
  const std::string& path() const { return path_; }
  bool onServer() const;
  // Whether the store was named with a password, which path() leaves out.
  bool passwordLeftOut() const;
  // Another connection to the same store, to read (one for each thread that reads).
  std::unique_ptr<Store> openAgain() const;

  // Appends a sweep in one transaction, labelled by its label; its id.
  std::int64_t add(const SweepResult& result, const std::vector<std::string>& outputs);
  // The sweep stored with exactly this content, or 0.
  std::int64_t idOfSame(const SweepResult& result) const;
  std::vector<StoredSweep> sweeps() const;  // newest first
  // A machine a fingerprint, the one with the newest sweep first; its hosts those of `sweeps`
  // (sweepsById) with its fingerprint.
  std::vector<StoredMachine> machines(const SweepsById& sweeps) const;
  SweepResult load(std::int64_t id) const;
  // load() in two steps, the second free of the database (another thread may take it): the
  // file's text, then the sweep read from it. Both throw StoreError.
  StoredDocument document(std::int64_t id) const;
  SweepResult read(const StoredDocument& document) const;
  // The sweep's answer as the store kept it when it stored the sweep; false where it kept none
  // this version can take (then it is answerOf(load(id))).
  bool answer(std::int64_t id, SweepAnswer& answer) const;
  // "@12", "@latest", "@previous" or "@LABEL" (the newest sweep with that label). Throws StoreError.
  std::int64_t resolve(const std::string& reference) const;
  // The newest sweep labelled `label` on `setting`; throws StoreError when there is none.
  std::int64_t newestWithLabel(const std::string& label, const std::string& setting) const;
  // The figures (ns a block) of `cell` in the newest `most` complete sweeps stored of the same
  // setting and host as `result`, its picture known by its checksum.
  std::vector<double> earlierFigures(const SweepResult& result, const Cell& cell, int most) const;
  // The cells a sweep holds, its controls aside, as their histories are asked for.
  std::vector<HistoryKey> cellsOf(std::int64_t id) const;
  // One cell's figure in every stored sweep that has it, oldest first; steps of at least
  // `least_change` (a fraction) marked on each line of one setting and picture.
  std::vector<HistoryPoint> history(const std::string& size, const std::string& unit, const std::string& operation,
                                    double least_change = default_threshold) const;
  // The steps of many cells' histories, each marked as history() marks them, from one read of
  // the store's cells; `known` holds every stored sweep (sweepsById), and the work is shared by
  // `threads` threads.
  std::vector<std::vector<CellStep>> stepsOfHistories(const std::vector<HistoryKey>& keys, double least_change,
                                                      const SweepsById& known, int threads) const;
  // Every stored sweep, read on `threads` threads at once.
  SweepsById sweepsById(int threads = 1) const;

 private:
  // Runs `read(connection, part, first, last)` on every part of [lowest, highest], as many parts
  // as `threads` (and values) allow, a thread a part, each on a connection of its own; the
  // number of parts, once all have ended. Throws the first part's failure.
  size_t readInRanges(std::int64_t lowest, std::int64_t highest, int threads,
                      const std::function<void(SqlConnection&, size_t, std::int64_t, std::int64_t)>& read) const;
  struct Database;
  Database* database_;
  std::string path_;
};

// What makes two sweeps comparable, as the store keeps it: raw values as JSON text.
std::string settingOf(const SweepResult& result);

// Whether a file argument names a stored sweep ("@...").
inline bool isStoreReference(const std::string& argument) { return !argument.empty() && argument[0] == '@'; }

// Why `label` could not be found again by @LABEL (a number is an id, "latest" and "previous"
// are taken), or "" when it can.
std::string whyNotALabel(const std::string& label);

}  // namespace sweep
}  // namespace filterbench
