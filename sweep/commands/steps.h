// The steps the commands share: outputs checked before any work and written whole by one writer,
// the report's stream beside them, sweeps read from a file or the store, and the gate.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sweep/results/comparison.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// An output a command writes: the file named for it ("" none, "-" standard output) and what it
// holds, made only when it is written.
struct Output {
  std::string path;
  std::function<std::string()> content;
};

// Refuses, before anything is read or measured, an output that clashes with another, an input
// or the store (status 2), or that could not be written (1); `after` ends each message ("Nothing
// was measured.").
void refuseUnwritableOutputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                             const std::string& store_path, const std::string& after = "");

// Writes each named output whole ("-": standard output); false, each said, where one could not be
// written.
bool writeOutputs(const std::vector<Output>& outputs);

// Where the report goes and how wide it may be: standard output, or standard error where a file
// is written to standard output, so that the file stays whole; the terminal's width, else 80.
struct ReportTarget {
  std::ostream& out;
  int width;
};
ReportTarget reportTarget(bool file_on_standard_output);

// Whether what was written to `out` (standard output, or standard error in its place) got
// there; where it did not (a full disk, /dev/full), says that `what` was lost.
bool shownOn(std::ostream& out, const std::string& what);

// A sweep's JSON file, or a stored sweep by its reference ("@12", "@latest", "@LABEL") in the
// store at `store_path`; throws Problem saying what is wrong.
SweepResult readSweepOrStored(const std::string& file, const std::string& store_path);

// The gate of --fail-on-slower: status 4 when a cell of a later file is slower (each named on
// standard error); 1 when it could judge no cell, since it would pass whatever happened; else 0.
// Says how many cells it could not judge.
int gateStatus(const Comparison& comparison);

}  // namespace sweep
}  // namespace filterbench
