// The commands that read sweeps' files or stored sweeps: compare, chart and show.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "sweep/commands/commands.h"
#include "sweep/results/comparison.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

extern const char* const compare_footer;
extern const char* const chart_footer;
extern const char* const show_footer;

DeclaredCommand declareCompare(CLI::App& app);
DeclaredCommand declareChart(CLI::App& app);
DeclaredCommand declareShow(CLI::App& app);

// The gate of --fail-on-slower: status 4 when a cell of a later file is slower (each named on
// standard error); 1 when it could judge no cell, since it would pass whatever happened; else 0.
// Says how many cells it could not judge.
int gateStatus(const Comparison& comparison);

// Refuses (status 2, or 1 where it cannot be written), before anything is read or measured, an
// output that clashes with another, an input or the store, or that could not be written.
void refuseUnwritableOutputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                             const std::string& store_path);

// Writes the output `path` whole where one is named ("-": standard output); false, said, where
// it could not be written.
bool writeOutput(const std::string& path, const std::function<std::string()>& content);

// A sweep's JSON file, or a stored sweep by its reference ("@12", "@latest", "@LABEL") in the
// store at `store_path`; throws Problem saying what is wrong.
SweepResult readSweepOrStored(const std::string& file, const std::string& store_path);

// Whether what was written to `out` (standard output, or standard error in its place) got
// there; where it did not (a full disk, /dev/full), says that `what` was lost.
bool shownOn(std::ostream& out, const std::string& what);

}  // namespace sweep
}  // namespace filterbench
