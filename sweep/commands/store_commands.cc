// The commands on the store of sweeps: history, import and export.
#include "sweep/commands/store_commands.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sweep/commands/file_commands.h"
#include "sweep/exit_status.h"
#include "sweep/output/chart.h"
#include "sweep/output/output_file.h"
#include "sweep/output/report_json.h"
#include "sweep/output/table.h"
#include "sweep/store/store.h"

namespace filterbench {
namespace sweep {
namespace {

void say(const std::string& message) { std::cerr << "filterbench-sweep: " << message << std::endl; }

std::string pathOr(const std::string& store_path) { return store_path.empty() ? Store::defaultPath() : store_path; }

int listSweeps(const Store& store, const std::string& host, bool json) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  Table table({"id", "date", "label", "host", "devices", "OpenCV", "complete"});
  for (const StoredSweep& sweep : store.sweeps()) {
    if (!host.empty() && sweep.host != host) continue;
    entries.push_back({{"id", sweep.id}, {"date", sweep.date}, {"label", sweep.label}, {"host", sweep.host},
                       {"devices", sweep.devices}, {"opencv", sweep.opencv}, {"complete", sweep.complete}});
    table.add({"@" + std::to_string(sweep.id), visible(sweep.date, 30), visible(sweep.label, 30), visible(sweep.host, 30),
               visible(sweep.devices, 60), visible(sweep.opencv, 20), sweep.complete ? "yes" : "INCOMPLETE"});
  }
  if (json) std::cout << entries.dump(1) << "\n";
  else table.write(std::cout, false);
  return std::cout.flush() ? 0 : status_failed;
}

// A cell as its words: picture size, unit, operation; empty when it is not three words.
std::vector<std::string> cellWords(const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  for (const std::string& argument : arguments) {
    std::istringstream split(argument);
    for (std::string word; split >> word;) words.push_back(word);
  }
  if (words.size() != 3) words.clear();
  return words;
}

int cellHistory(const Store& store, const std::vector<std::string>& cell, const std::string& host, bool json,
                double least_change) {
  const std::vector<std::string> words = cellWords(cell);
  if (words.empty()) {
    say("a cell is its picture size, unit and operation, such as: history 3840x2160 gpu0 canny");
    return status_usage;
  }
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  Table table({"id", "date", "label", "host", "ms per block", "re-run 95%", "level", "change"},
              {false, false, false, false, true, true, true, false});
  for (const HistoryPoint& point : store.history(words[0], words[1], words[2], least_change)) {
    if (!host.empty() && point.sweep.host != host) continue;
    std::string change = point.step ? "STEP: a new level, beyond the noise between the sweeps before and after" : "";
    if (!point.setting_change.empty()) change = "new setting: " + point.setting_change;
    entries.push_back({{"id", point.sweep.id}, {"date", point.sweep.date}, {"label", point.sweep.label},
                       {"host", point.sweep.host}, {"median_ns", point.median_ns}, {"level_ns", point.level_ns},
                       {"rerun_ns", point.has_interval ? nlohmann::ordered_json{{"low", point.rerun.low}, {"high", point.rerun.high}}
                                                       : nlohmann::ordered_json()},
                       {"step", point.step}, {"new_setting", point.setting_change}});
    table.add({"@" + std::to_string(point.sweep.id), visible(point.sweep.date, 30), visible(point.sweep.label, 30),
               visible(point.sweep.host, 30), milliseconds(point.median_ns),
               point.has_interval ? milliseconds(point.rerun.low) + " to " + milliseconds(point.rerun.high) : "n/a",
               milliseconds(point.level_ns), change});
  }
  if (entries.empty()) {
    say("no stored sweep has the cell " + visible(words[0], 20) + " " + visible(words[1], 20) + " " + visible(words[2], 20));
    return status_failed;
  }
  if (json) std::cout << entries.dump(1) << "\n";
  else table.write(std::cout, false);
  return std::cout.flush() ? 0 : status_failed;
}

}  // namespace

int runHistoryCommand(const std::vector<std::string>& cell, const std::string& store_path, const std::string& host,
                      bool json, double least_change) {
  try {
    const Store store(pathOr(store_path));
    return cell.empty() ? listSweeps(store, host, json) : cellHistory(store, cell, host, json, least_change);
  } catch (const StoreError& error) {
    say(error.what());
    return error.status();
  }
}

int runHistoryChartCommand(const std::vector<std::string>& cells, const std::string& output, const std::string& store_path) {
  std::vector<HistoryLine> lines;
  try {
    const Store store(pathOr(store_path));
    for (const std::string& cell : cells) {
      const std::vector<std::string> words = cellWords({cell});
      if (words.empty()) {
        say("a cell is its picture size, unit and operation in one argument, such as: --history \"3840x2160 gpu0 canny\"");
        return status_usage;
      }
      std::vector<std::string> settings;
      const size_t first_line = lines.size();
      for (const HistoryPoint& point : store.history(words[0], words[1], words[2])) {
        auto known = std::find(settings.begin(), settings.end(), point.sweep.setting);
        const size_t index = static_cast<size_t>(known - settings.begin());
        if (known == settings.end()) {
          settings.push_back(point.sweep.setting);
          lines.push_back({visible(cell, 60) + (index > 0 ? ", setting " + std::to_string(index + 1) : ""), {}});
        }
        HistoryLine::Point drawn;
        drawn.order = static_cast<double>(point.sweep.id);
        drawn.median_ns = point.median_ns;
        drawn.low_ns = point.has_interval ? point.rerun.low : point.median_ns;
        drawn.high_ns = point.has_interval ? point.rerun.high : point.median_ns;
        drawn.label = point.sweep.label.empty() ? "@" + std::to_string(point.sweep.id) : point.sweep.label;
        drawn.step = point.step;
        lines[first_line + index].points.push_back(drawn);
      }
      if (lines.size() == first_line) {
        say("no stored sweep has the cell " + visible(cell, 60));
        return status_failed;
      }
    }
  } catch (const StoreError& error) {
    say(error.what());
    return error.status();
  }
  const std::string why = drawHistoryChart(lines, "filterbench-sweep: cells over the stored sweeps", output);
  if (why.empty()) return 0;
  say(why);
  return status_failed;
}

int runImportCommand(const std::vector<std::string>& files, const std::string& store_path, const std::string& label) {
  std::vector<SweepResult> sweeps;
  try {
    for (const std::string& file : files) sweeps.push_back(readSweepFile(file));
  } catch (const NotASweep& error) {
    say(error.what());
    return status_usage;
  }
  try {
    Store store(pathOr(store_path));
    for (size_t i = 0; i < sweeps.size(); ++i) {
      const std::int64_t id = store.add(sweeps[i], label, {files[i]});
      std::cout << "@" << id << " " << visible(files[i], 200) << "\n";
    }
  } catch (const StoreError& error) {
    say(error.what());
    return error.status();
  }
  return std::cout.flush() ? 0 : status_failed;
}

int runExportCommand(const std::string& reference, const std::string& output, const std::string& store_path) {
  SweepResult result;
  try {
    const Store store(pathOr(store_path));
    result = store.load(store.resolve(isStoreReference(reference) ? reference : "@" + reference));
  } catch (const StoreError& error) {
    say(error.what());
    return error.status();
  }
  const std::string why = writeWhole(output, toJson(result).dump(1) + "\n");
  if (why.empty()) return 0;
  say("cannot write " + output + ": " + why);
  return status_failed;
}

}  // namespace sweep
}  // namespace filterbench
