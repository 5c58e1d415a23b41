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

}  // namespace sweep
}  // namespace filterbench
