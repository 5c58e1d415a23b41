// Comparing sweeps, of different machines, drivers or settings: medians side by side, the
// ratio to the first sweep, and whether each difference is more than noise.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

struct Versus {
  double ratio = 0;  // this median / the first file's median
  double p = 1;      // two-sided Mann-Whitney U on the samples
  std::string verdict;  // "faster", "slower" or "same within noise"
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
  std::vector<double> speedups;  // one a file
};

struct Comparison {
  std::vector<std::string> files;
  std::vector<Context> contexts;
  std::vector<ComparedCell> cells;
  std::vector<ComparedSpeedup> speedups;
  std::vector<std::string> only_in_some;  // a line each: what it is and which files have it
};

// The word for a difference: significant at p < 0.05, or noise.
std::string verdictFor(double ratio, double p);

Comparison compareSweeps(const std::vector<std::string>& files, const std::vector<SweepResult>& sweeps);

void writeComparison(std::ostream& out, const Comparison& comparison, bool markdown);
nlohmann::ordered_json comparisonJson(const Comparison& comparison);

}  // namespace sweep
}  // namespace filterbench
