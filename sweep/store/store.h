// A store of sweeps in one SQLite file: every sweep appended in one transaction with its
// context, settings, cells (their statistics for quick history) and the whole sweep file (its
// rounds and samples), so that a sweep can be compared, charted and exported again later.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sweep/results/comparison.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// A store that cannot be used: `status` is 2 for a file that is not a store (or a newer one),
// 1 for anything else.
class StoreError : public std::runtime_error {
 public:
  StoreError(const std::string& message, int status) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

struct StoredSweep {
  std::int64_t id = 0;
  std::string date;
  std::string label;
  std::string host;
  std::string devices;  // "gpu0 NAME (driver D)", ...
  std::string opencv;
  bool complete = true;
  std::string setting;  // what makes two sweeps comparable, as one text
};

// One sweep's figure of one cell, for a history.
struct HistoryPoint {
  StoredSweep sweep;
  double median_ns = 0;
  double level_ns = 0;  // what steps are judged on: see levelOfRounds
  Interval rerun;  // the re-run interval, or the confidence interval for one round
  bool has_interval = false;
  bool step = false;               // a new level on the same setting begins here
  std::string setting_change;      // the first of a new setting: which fields changed
};

class Store {
 public:
  // $XDG_DATA_HOME/filterbench/sweeps.db, else ~/.local/share/filterbench/sweeps.db.
  static std::string defaultPath();

  // Opens the store, making it (and its folder) when there is none. Throws StoreError for a
  // file that is not a store, a damaged one or one written by a newer filterbench, which is
  // left as it was.
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Appends a sweep in one transaction; its id.
  std::int64_t add(const SweepResult& result, const std::string& label, const std::vector<std::string>& outputs);
  std::vector<StoredSweep> sweeps() const;  // newest first
  SweepResult load(std::int64_t id) const;
  // "@12", "@latest", "@previous" or "@LABEL" (the newest sweep with that label). Throws StoreError.
  std::int64_t resolve(const std::string& reference) const;
  // The newest sweep labelled `label` on `setting`; throws StoreError when there is none.
  std::int64_t newestWithLabel(const std::string& label, const std::string& setting) const;
  // One cell's figure in every stored sweep that has it, oldest first; steps of at least
  // `least_change` (a fraction) marked.
  std::vector<HistoryPoint> history(const std::string& size, const std::string& unit, const std::string& operation,
                                    double least_change = default_threshold) const;

 private:
  struct Database;
  Database* database_;
  std::string path_;
};

// What makes two sweeps comparable, as the store keeps it.
std::string settingOf(const SweepResult& result);

// Whether a file argument names a stored sweep ("@...").
inline bool isStoreReference(const std::string& argument) { return !argument.empty() && argument[0] == '@'; }

}  // namespace sweep
}  // namespace filterbench
