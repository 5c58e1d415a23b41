// The commands that read sweeps' files or stored sweeps: compare, chart and show.
#pragma once

#include <string>

#include "sweep/commands/commands.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

extern const char* const compare_footer;
extern const char* const chart_footer;
extern const char* const show_footer;

DeclaredCommand declareCompare(CLI::App& app);
DeclaredCommand declareChart(CLI::App& app);
DeclaredCommand declareShow(CLI::App& app);

// A sweep's JSON file, or a stored sweep by its reference ("@12", "@latest", "@LABEL") in the
// store at `store_path`; throws Problem saying what is wrong.
SweepResult readSweepOrStored(const std::string& file, const std::string& store_path);

}  // namespace sweep
}  // namespace filterbench
