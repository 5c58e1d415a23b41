// The commands that read sweeps' files or stored sweeps: compare, chart and show.
#pragma once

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

// A sweep's JSON file, or a stored sweep by its reference ("@12", "@latest", "@LABEL") in the
// store at `store_path`; throws Problem saying what is wrong.
SweepResult readSweepOrStored(const std::string& file, const std::string& store_path);

}  // namespace sweep
}  // namespace filterbench
