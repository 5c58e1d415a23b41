// The verdict on a ratio between two measurements of one cell: faster, slower, the same within
// a threshold, or undecided, with why and the least change the pair could have seen.
#pragma once

#include <string>

#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// The least change, as a fraction, that compare calls faster or slower and a history marks as a
// step, unless told otherwise.
constexpr double default_threshold = 0.05;

// What a ratio's 95% interval allows one to say, against a threshold t: faster or slower when
// the whole interval lies beyond 1 +- t, the same when it lies wholly within 1 +- t (a
// difference smaller than t, shown), and undecided otherwise or without an interval.
enum class Verdict { faster, slower, same, undecided };
const char* verdictName(Verdict verdict);  // "faster", "slower", "same", "undecided"
bool verdictFromName(const std::string& name, Verdict& verdict);

// Why a cell is undecided without an interval to judge: one that has none of its own in one
// of the files, and one whose interval rests on two rounds (Student's t with one degree of
// freedom), which says nothing.
constexpr const char* undecided_too_few = "too few blocks";
constexpr const char* undecided_two_rounds = "2 rounds";
// The verdict where the cell moved no further than one of its unit's controls may have moved it
// (see most_elastic_move): the machine, not what ran on it, may have changed.
constexpr const char* undecided_machine = "the machine changed";
// How far a cell may move with the machine: up to this many times as far as one of its unit's
// controls, on the logarithmic scale. Between back-to-back sweeps of one build on a shared
// machine the device's convolutions moved up to 2.05 times as far as its kernel control (and
// further beyond its copy control), its transfers 0.9 to 1.6 times as far as its copy control,
// the processor's cells half as far as theirs.
constexpr double most_elastic_move = 2;

// A later file's cell against the first file's: this median over the first's.
struct Versus : CellRatio {
  Verdict verdict = Verdict::undecided;
  std::string undecided_why;  // undecided_too_few, undecided_two_rounds, or "" (the interval reaches across)
  // The smallest change, as a fraction, that this pair of files could have called faster or
  // slower with the same noise; 0 when there is no interval.
  double detectable = 0;
  // Where both files measured the unit's control on the same machine: the ratio over the
  // control's ratio, what is left of the change once the machine's own move is taken out, were
  // the cell to move as far as the control (for a transfer, over the copy control's where both
  // files have one).
  Interval relative_ci;
  double relative = 0;
  bool has_relative = false;
  // Where the verdict is undecided_machine: the control whose measured move could explain the
  // change, and its ratio ("cpu control 1.121").
  std::string machine_move;
};

// The verdict on a ratio's interval against `threshold` (a fraction).
Verdict verdictFor(const Interval& ci, double threshold);

// The smallest change a ratio with this interval would have shown beyond the threshold: a true
// ratio r is called when r, less the interval's wider side (on the logarithmic scale, where
// intervals of ratios are even), still clears 1 + `threshold`.
double detectableChange(double ratio, const Interval& ci, double threshold);

// The verdict as the tables say it: "slower", "same (within +-5%)", "undecided: 2 rounds",
// "undecided (could detect >= 23%)", "undecided: the machine changed (cpu control 1.121)".
std::string verdictText(const Versus& versus, double threshold);

// A ratio judged against `threshold`: its verdict, or why it is undecided, and the least change
// it could have seen.
Versus judged(const CellRatio& ratio, double threshold);

}  // namespace sweep
}  // namespace filterbench
