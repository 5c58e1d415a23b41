// The commands on the store of sweeps: history, import and export, and the history chart.
#pragma once

#include <string>
#include <vector>

#include "sweep/commands/command_line.h"
#include "sweep/commands/commands.h"

namespace filterbench {
namespace sweep {

extern const char* const history_footer;
extern const char* const import_footer;
extern const char* const export_footer;

DeclaredCommand declareHistory(CLI::App& app);
DeclaredCommand declareImport(CLI::App& app);
DeclaredCommand declareExport(CLI::App& app);

// Charts cells ("3840x2160 gpu0 canny" each) over the stored sweeps, a line per setting and
// picture; chart --history.
int runHistoryChart(const std::vector<std::string>& cells, const std::string& output, const StoreOption& store);

}  // namespace sweep
}  // namespace filterbench
