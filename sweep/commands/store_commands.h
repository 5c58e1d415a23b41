// The commands on the store of sweeps: history, import and export.
#pragma once

#include <string>
#include <vector>

namespace filterbench {
namespace sweep {

// The stored sweeps, newest first; with a cell ("3840x2160 gpu0 canny", in one or three
// words), that cell's figure and re-run interval over time, steps beyond the noise of at least
// `least_change` (a fraction) marked.
int runHistoryCommand(const std::vector<std::string>& cell, const std::string& store_path, const std::string& host,
                      bool json, double least_change);

// Stores sweeps' JSON files (either format); each gets `label`.
int runImportCommand(const std::vector<std::string>& files, const std::string& store_path, const std::string& label);

// Charts cells ("3840x2160 gpu0 canny" each) over the stored sweeps, a line per setting.
int runHistoryChartCommand(const std::vector<std::string>& cells, const std::string& output, const std::string& store_path);

// Writes a stored sweep back as a sweep's JSON file.
int runExportCommand(const std::string& reference, const std::string& output, const std::string& store_path);

}  // namespace sweep
}  // namespace filterbench
