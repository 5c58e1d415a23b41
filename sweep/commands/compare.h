// Comparing sweeps, of different machines, drivers or settings: medians side by side, the
// ratio to the first sweep with its interval, and whether each difference is more than noise.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// The verdict on a cell that has no interval of its own in one of the files.
constexpr const char* verdict_too_few = "undecided: too few blocks";

struct Versus {
  double ratio = 0;  // this median / the first file's median
  Interval ci;       // 95%
  bool has_ci = false;  // false: too few blocks on a side for any interval
  bool over_rounds = false;  // false: one round on a side, run-to-run variation left out
  bool has_p = false;
  double p = 1;      // Welch's t on the log round medians: the round is the unit
  std::string verdict;  // "faster", "slower", "same within noise" or verdict_too_few
};

struct ComparedCell {
  std::string picture;
  std::string size;
  std::string unit;
  std::string device;
  std::string operation;
  std::vector<double> medians_ns;  // one a file
  std::vector<Versus> versus_first;  // one a file after the first
};

struct ComparedSpeedup {
  std::string picture;
  std::string size;
  std::string operation;
  std::string device;
  std::vector<double> speedups;  // one a file; NaN where a file has none
};

struct Comparison {
  std::vector<std::string> files;
  std::vector<Context> contexts;
  std::vector<std::string> notes;  // about the files: incomplete, one round, ...
  double threshold = 0.05;
  std::vector<ComparedCell> cells;
  std::vector<ComparedSpeedup> speedups;
  std::vector<std::string> only_in_some;  // a line each: what it is and which files have it
  bool anySlower() const;
  std::vector<std::string> slowerCells() const;  // a line each: the cell, the file, the ratio
};

// The word for a difference: "slower" or "faster" only when the interval of the ratio leaves
// out 1 and the ratio differs from 1 by more than `threshold` (a fraction), else noise.
std::string verdictFor(double ratio, const Interval& ci, double threshold);

Comparison compareSweeps(const std::vector<std::string>& files, const std::vector<SweepResult>& sweeps,
                         double threshold);

void writeComparison(std::ostream& out, const Comparison& comparison, bool markdown);
nlohmann::ordered_json comparisonJson(const Comparison& comparison);

}  // namespace sweep
}  // namespace filterbench
