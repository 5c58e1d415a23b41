// Comparing sweeps, of different machines, drivers or settings: medians side by side, the
// ratio to the first sweep with its interval, and whether each difference is more than noise.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sweep/results/results.h"
#include "sweep/results/verdict.h"

namespace filterbench {
namespace sweep {

// A unit's control in a later file against the first's: how the machine's speed moved.
struct ControlMove : CellRatio {
  size_t file = 1;
  std::string unit;                         // "cpu" or a device's label
  std::string operation = compute_control;  // or copy_control
  bool same_machine = true;                 // else the control's ratio is the machines' difference
  // What changed with the unit between the files (its driver, OpenCV, the control's workload),
  // which moved the control as it moved the cells: then it excuses nothing. "" where nothing did.
  std::string changed_with_unit;
};

// The key's picture is the first file's name of it.
struct ComparedCell : CellKey {
  std::string size;
  std::string unit;
  int calls_per_block = 0;           // the medians are per block of this many calls
  std::vector<double> medians_ns;    // one a file
  std::vector<Versus> versus_first;  // one a file after the first
};

struct ComparedSpeedup : CellKey {
  std::string size;
  std::vector<double> speedups;  // one a file; NaN where a file has none
};

// A later file against the first in one unit and operation, over the cells they share.
struct VersusSummary {
  size_t file = 1;   // the later file
  std::string unit;  // "cpu" or a device's label
  std::string operation;
  int faster = 0;
  int slower = 0;
  int same = 0;
  int undecided = 0;
  double geometric_mean = 1;  // of the ratios
  Interval ci;                // 95%, from the cells' own intervals
  bool has_ci = false;
};

// A file compared, named "A", "B", ... by its place.
struct ComparedFile {
  std::string path;
  std::string context;  // machine, devices, OpenCV, date, as a line
};

// A file's place in a comparison, read and written as its name ("B").
struct FileLabel {
  size_t& index;
};

struct Comparison {
  std::vector<ComparedFile> files;
  std::vector<std::string> notes;        // about the files: incomplete, one round, ...
  std::vector<std::string> differences;  // of context that change the figures: "threads: A 2, B 1"
  double threshold = default_threshold;
  std::vector<ComparedCell> cells;
  std::vector<ComparedSpeedup> speedups;
  std::vector<std::string> only_in_some;  // a line each: what it is and which files have it
  std::vector<std::string> holdings;      // a line a file: its pictures, units and operations
  std::vector<VersusSummary> totals;
  std::vector<ControlMove> controls;
  bool paired = false;  // variants of one run (ab), their ratios taken round by round
  bool anySlower() const;
  std::vector<std::string> slowerCells() const;  // a line each: the cell, the file, the ratio
};

// The context and settings that change a sweep's figures, as named texts to compare: the host,
// processor, OpenCV, threads, allocator, the sweep's settings and each device with its driver.
std::vector<std::pair<std::string, std::string>> comparableFields(const SweepResult& sweep);

// "A", "B", ... as the comparison names its files.
std::string fileLabel(size_t index);

// Per later file, unit and operation: how many cells went which way, and the geometric mean of
// their ratios with an interval from the cells' own; into comparison.totals.
void addTotals(Comparison& comparison);

// A file's context as a line: machine, devices, OpenCV, date.
std::string describeContext(const Context& context);

// The files' cells and speed-ups side by side, each cell's ratio to the first file's with its
// verdict, and the totals. Pictures are matched by their pixels' checksum where both files
// recorded one, else by file name (without folders) and size.
Comparison compareCells(const std::vector<std::string>& files, const std::vector<SweepResult>& sweeps,
                        double threshold);

// compareCells of separate sweeps: where they are of one machine, each cell's interval takes in
// how far the machine moved between earlier sweeps where the store knows it, and the comparison
// says what its verdicts cannot have seen where it does not.
Comparison compareSweeps(const std::vector<std::string>& files, const std::vector<SweepResult>& sweeps,
                         double threshold);

}  // namespace sweep
}  // namespace filterbench
