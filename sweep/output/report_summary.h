// The answer of a sweep in words: how firm its figures are, then each device against the
// processor, said only as far as the intervals allow; one source for every report.
#pragma once

#include <string>
#include <vector>

#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// The summary's lines: how many cells reached the precision goal (with `wide`, which did not;
// else the command that names them, through `json_file` where the sweep was saved), then each
// device against the processor, an operation a line.
std::vector<std::string> summaryLines(const SweepResult& result, bool wide, const std::string& json_file = "");

// What the samples met of the machine, in words: how long the threads waited for a processor
// against how long they ran, over the cells and at the most, and the machine's steal time; ""
// for a file that does not say.
std::string contentionText(const SweepResult& result);

// How the rounds were scheduled against the machine's other work, in words; "" for a file that
// does not say.
std::string schedulingText(const Context& context);

// A speed-up as people say it: "2.31x faster", "14x slower".
std::string relativeSpeed(double ratio);

// What a speed-up's interval allows one to say of the device: "2.31x faster", "14x slower", or
// "undecided" where the interval holds 1 or there is none.
std::string claimText(const Speedup& speedup);

// "5", "2.5": a setting as it was given.
std::string shortNumber(double value);

}  // namespace sweep
}  // namespace filterbench
