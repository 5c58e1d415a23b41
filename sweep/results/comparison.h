// Comparing sweeps, of different machines, drivers or settings: medians side by side, the
// ratio to the first sweep with its interval, and whether each difference is more than noise.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// What a ratio's 95% interval allows one to say, against a threshold t: faster or slower when
// the whole interval lies beyond 1 -+ t, the same when it lies wholly within 1 +- t (a
// difference smaller than t, shown), and undecided otherwise or without an interval.
enum class Verdict { faster, slower, same, undecided };
const char* verdictName(Verdict verdict);  // "faster", "slower", "same", "undecided"
bool verdictFromName(const std::string& name, Verdict& verdict);

// Why a cell is undecided without an interval to judge: one that has none of its own in one
// of the files, and one whose interval rests on two rounds (Student's t with one degree of
// freedom), which says nothing.
constexpr const char* undecided_too_few = "too few blocks";
constexpr const char* undecided_two_rounds = "2 rounds";
// The verdict where the cell moved as far as its unit's control did: the machine, not what ran
// on it, may have changed.
constexpr const char* undecided_machine = "the machine changed";

// A later file's cell against the first file's: this median over the first's.
struct Versus : CellRatio {
  Verdict verdict = Verdict::undecided;
  std::string undecided_why;  // undecided_too_few, undecided_two_rounds, or "" (the interval reaches across)
  // The smallest change, as a fraction, that this pair of files could have called faster or
  // slower with the same noise; 0 when there is no interval.
  double detectable = 0;
  // Where both files measured the unit's control on the same machine: the ratio over the
  // control's ratio, what is left of the change once the machine's own move is taken out.
  Interval relative_ci;
  double relative = 0;
  bool has_relative = false;
};

// A unit's control in a later file against the first's: how the machine's speed moved.
struct ControlMove : CellRatio {
  size_t file = 1;
  std::string unit;  // "cpu" or a device's label
  bool same_machine = true;  // else the control's ratio is the machines' difference
};

// The key's picture is the first file's name of it.
struct ComparedCell : CellKey {
  std::string size;
  std::string unit;
  int calls_per_block = 0;  // the medians are per block of this many calls
  std::vector<double> medians_ns;    // one a file
  std::vector<Versus> versus_first;  // one a file after the first
};

struct ComparedSpeedup : CellKey {
  std::string size;
  std::vector<double> speedups;  // one a file; NaN where a file has none
};

// A later file against the first in one unit and operation, over the cells they share.
struct VersusSummary {
  size_t file = 1;  // the later file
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

// The least change, as a fraction, that compare calls faster or slower and a history marks as a
// step, unless told otherwise.
constexpr double default_threshold = 0.05;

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

// The verdict on a ratio's interval against `threshold` (a fraction).
Verdict verdictFor(const Interval& ci, double threshold);

// The smallest change a ratio with this interval would have shown beyond the threshold: a true
// ratio r is called when r, less the interval's wider side (on the logarithmic scale, where
// intervals of ratios are even), still clears 1 + `threshold`.
double detectableChange(double ratio, const Interval& ci, double threshold);

// The verdict as the tables say it: "slower", "same (within +-5%)", "undecided: 2 rounds",
// "undecided (could detect >= 23%)".
std::string verdictText(const Versus& versus, double threshold);

// A ratio judged against `threshold`: its verdict, or why it is undecided, and the least change
// it could have seen.
Versus judged(const CellRatio& ratio, double threshold);

// Per later file, unit and operation: how many cells went which way, and the geometric mean of
// their ratios with an interval from the cells' own; into comparison.totals.
void addTotals(Comparison& comparison);

// A file's context as a line: machine, devices, OpenCV, date.
std::string describeContext(const Context& context);

// Pictures are matched by their pixels' checksum where both files recorded one, else by file
// name (without folders) and size.
Comparison compareSweeps(const std::vector<std::string>& files, const std::vector<SweepResult>& sweeps,
                         double threshold);

}  // namespace sweep
}  // namespace filterbench
