// The sweep's results as JSON, and reading such a file back. Every time carries its unit in
// its name; a value that does not exist (an interval from too few samples, a figure Linux does
// not show) is null. The stored facts are written and read by their field lists (fields.h); the
// figures derived from them are written beside them for other programs, and recomputed from the
// samples on reading rather than believed. A file is untrusted input: every field is checked.
#include "sweep/output/report_json.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "process/whole_file.h"
#include "sweep/results/record_json.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {

namespace {

using json_fields::refuse;

constexpr std::uintmax_t largest_file = 1ull << 30;

Json orNull(double value, bool present) { return present ? Json(value) : Json(); }
Json countOrNull(long value, bool present) { return present ? Json(value) : Json(); }

Json intervalJson(const Interval& interval, bool present) {
  return present ? Json{{"low", interval.low}, {"high", interval.high}} : Json();
}

// A cell as stored, and beside it the figures derived from its rounds.
Json cellJson(const Cell& cell) {
  Json json = jsonOf(cell, Rule());
  for (size_t r = 0; r < cell.rounds.size(); ++r) {
    const std::vector<std::int64_t>& samples = cell.rounds[r].samples_ns;
    json["rounds"][r]["median_ns"] = orNull(summarize(samples).median, !samples.empty());
  }
  const Summary& s = cell.summary;
  const bool measured = s.n > 0;
  json["first_ns"] = cell.first_ns;
  json["n"] = s.n;
  json["median_ns"] = orNull(s.median, measured);
  json["median_ci_ns"] = intervalJson(s.median_ci, s.median_ci_exact);
  json["median_ci_within_2pct"] = cell.median_ci_within_2pct;
  json["reached_precision"] = cell.reached_target;
  json["median_rerun_ns"] = intervalJson(s.rerun, s.has_rerun);
  json["min_ns"] = orNull(s.min, measured);
  json["max_ns"] = orNull(s.max, measured);
  json["q1_ns"] = orNull(s.q1, measured);
  json["q3_ns"] = orNull(s.q3, measured);
  json["round_spread"] = orNull(cell.round_spread, measured);
  json["unstable"] = cell.unstable;
  json["per_call_ns"] = orNull(cell.perCallNs(), measured);
  json["megapixels_per_second"] = orNull(cell.megapixelsPerSecond(), measured);
  json["minor_faults_per_call"] = orNull(cell.faultsPerCall(), measured);
  json["cpu_ns_per_call"] = orNull(cell.cpuNsPerCall(), measured);
  json["cores_busy"] = orNull(cell.coresBusy(), cell.coresBusy() > 0);
  json["wait_per_run"] = orNull(cell.waitPerRun(), cell.waitPerRun() >= 0);
  json["switches_per_call"] = orNull(cell.switchesPerCall(), cell.switchesPerCall() >= 0);
  if (cell.edgeDensity() >= 0) json["edge_density"] = cell.edgeDensity();
  return json;
}

// An operation and its parameters where they are not the defaults, as a cell writes them.
Json operationJson(const std::string& operation, const OperationParameters& parameters) {
  Json json{{"operation", operation}};
  parameterFields(const_cast<OperationParameters&>(parameters), JsonWriter(json));
  return json;
}

Json speedupJson(const Speedup& speedup) {
  Json json{{"picture", speedup.picture}, {"size", speedup.size}, {"megapixels", speedup.megapixels}};
  json.update(operationJson(speedup.operation, speedup.parameters));
  json.update(Json{{"device", speedup.device},
                   {"speedup", speedup.value},
                   {"ci", intervalJson(speedup.ci, speedup.has_ci)},
                   {"ci_over_rounds", speedup.over_rounds},
                   {"rerun", intervalJson(speedup.rerun, speedup.has_rerun)},
                   {"with_transfers", orNull(speedup.with_transfers, speedup.has_transfers)},
                   {"claim", claimName(claimOf(speedup))},
                   {"pays_off_after_frames", countOrNull(speedup.pays_off_after, speedup.pays_off_after > 0)}});
  if (speedup.pays_off_cold >= 0) {
    json["pays_off_after_frames_cold"] = countOrNull(speedup.pays_off_cold, speedup.pays_off_cold > 0);
    json["pays_off_after_frames_warm"] = countOrNull(speedup.pays_off_warm, speedup.pays_off_warm > 0);
  }
  return json;
}

Json breakEvenJson(const BreakEven& point) {
  Json json = operationJson(point.operation, point.parameters);
  json.update(Json{{"device", point.device},
                   {"found", point.found},
                   {"undecided", point.undecided},
                   {"picture", point.picture.empty() ? Json() : Json(point.picture)},
                   {"size", point.size.empty() ? Json() : Json(point.size)},
                   {"megapixels", orNull(point.megapixels, point.found)}});
  return json;
}

// The answer in short, as the report's summary gives it: each device against the processor
// per operation, and how many cells are unstable.
nlohmann::ordered_json summaryJson(const SweepResult& result) {
  using Json = nlohmann::ordered_json;
  auto speedupAt = [](const Speedup& speedup) {
    return Json{{"size", speedup.size},
                {"speedup", speedup.value},
                {"ci", speedup.has_ci ? Json{{"low", speedup.ci.low}, {"high", speedup.ci.high}} : Json()}};
  };
  Json operations = Json::array();
  for (const OperationSummary& entry : result.summary()) {
    Json json{{"device", entry.device}};
    json.update(operationJson(entry.operation, entry.parameters));
    json.update(Json{{"faster_sizes", entry.faster},
                     {"slower_sizes", entry.slower},
                     {"undecided_sizes", entry.undecided},
                     {"smallest_picture", speedupAt(entry.smallest)},
                     {"largest_picture", speedupAt(entry.largest)},
                     {"wins_from", entry.break_even.found ? Json(entry.break_even.size) : Json()},
                     {"break_even_undecided", entry.break_even.undecided}});
    operations.push_back(json);
  }
  Json scans = Json::array();
  for (const ScanSummary& scan : result.scanSummary()) {
    Json by_parameters = Json::array();
    for (const BreakEven& point : scan.by_parameters) by_parameters.push_back(breakEvenJson(point));
    scans.push_back({{"operation", scan.operation}, {"device", scan.device}, {"break_evens", by_parameters}});
  }
  Json summary{{"operations", operations}, {"cells", result.cells.size()}, {"unstable_cells", result.unstableCells()}};
  if (!scans.empty()) summary["scans"] = scans;
  return summary;
}

// A file of format 1 (before rounds) in format 2's shape: each cell one round of its samples,
// which stopped at the sample limit or else at the time limit; devices' sizes named in bytes.
nlohmann::json upgradedFromFormatOne(nlohmann::json document) {
  const nlohmann::json& settings = document["settings"];
  const double max_samples = settings.is_object() && settings.value("max_samples", nlohmann::json()).is_number()
                                 ? settings["max_samples"].get<double>()
                                 : 0;
  nlohmann::json& cells = document["cells"];
  if (cells.is_array()) {
    for (nlohmann::json& cell : cells) {
      if (!cell.is_object()) continue;
      nlohmann::json round = {{"round", 1}, {"minor_faults", 0}, {"cpu_ns", 0}, {"sampled_ns", 0}};
      for (const char* moved : {"first_ns", "samples_ns"}) {
        if (cell.contains(moved)) round[moved] = cell[moved];
      }
      const bool at_limit = round.contains("samples_ns") && round["samples_ns"].is_array() &&
                            static_cast<double>(round["samples_ns"].size()) >= max_samples;
      round["stopped_by"] = cell["stopped_by"] = at_limit ? "samples" : "time";
      cell["rounds"] = nlohmann::json::array({round});
    }
  }
  nlohmann::json& devices = document["context"]["devices"];
  if (devices.is_array()) {
    for (nlohmann::json& device : devices) {
      if (!device.is_object()) continue;
      for (const auto& names : {std::make_pair("global_memory", "global_memory_bytes"),
                                std::make_pair("max_allocation", "max_allocation_bytes")}) {
        if (device.contains(names.first)) device[names.second] = device[names.first];
      }
    }
  }
  return document;
}

// Whether a regular file's first bytes other than white space open a JSON object: a large file
// that is no sweep's is refused without being read whole.
bool startsLikeAnObject(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char byte = 0;
  for (int read = 0; read < 4096 && file.get(byte); ++read) {
    if (byte == ' ' || byte == '\n' || byte == '\r' || byte == '\t') continue;
    return byte == '{';
  }
  return true;  // empty or all white space: the parser says so
}

}  // namespace

nlohmann::ordered_json sweepSummaryJson(const SweepResult& result) { return summaryJson(result); }

nlohmann::ordered_json toJson(const SweepResult& result) {
  Json document = {{"format", format_name}, {"format_version", format_version}};
  const Json stored = jsonOf(result, Rule());
  for (const auto& entry : stored.items()) document[entry.key()] = entry.value();
  document["cells"] = Json::array();
  for (const Cell& cell : result.cells) document["cells"].push_back(cellJson(cell));
  document["controls"] = Json::array();
  for (const Cell& control : result.controls) document["controls"].push_back(cellJson(control));
  document["speedups"] = Json::array();
  for (const Speedup& speedup : result.speedups) document["speedups"].push_back(speedupJson(speedup));
  document["break_even"] = Json::array();
  for (const BreakEven& point : result.break_evens) document["break_even"].push_back(breakEvenJson(point));
  Json fingerprint{{"id", fingerprintId(result.context)}};
  for (const auto& field : fingerprintFields(result.context)) fingerprint["fields"][field.first] = field.second;
  document["fingerprint"] = fingerprint;
  document["skipped"] = Json::array();
  for (const SweepSettings::Skipped& group : result.settings.skipped()) {
    document["skipped"].push_back(Json{{"units", group.units}, {"operations", group.labels}, {"reason", group.reason}});
  }
  document["summary"] = summaryJson(result);
  return document;
}

SweepResult storedFactsFromJson(const nlohmann::json& document) {
  if (!document.is_object() || !document.contains("format") || document.at("format") != format_name) {
    // Files of the program's own other kinds are named, with how to read them.
    const auto format_field = document.is_object() ? document.find("format") : document.end();
    const std::string format =
        format_field != document.end() && format_field->is_string() ? format_field->get<std::string>() : "";
    if (format == "filterbench-sweep-ab") {
      throw NotASweep(
          "an A/B run's file (filterbench-sweep ab --json), not a sweep's: show it with "
          "filterbench-sweep show FILE; each variant's sweep is in it (variants[].sweep), and ab --store "
          "stores each");
    }
    if (format == "filterbench-sweep-comparison") {
      throw NotASweep(
          "a comparison's file (filterbench-sweep compare --json), not a sweep's: show it with "
          "filterbench-sweep show FILE, and compare the sweeps it was made of");
    }
    throw NotASweep("not a filterbench-sweep result (no \"format\": \"filterbench-sweep\")");
  }
  const nlohmann::json& version_field = document.at("format_version");
  const int version = version_field.is_number_integer() ? version_field.get<int>() : 0;
  if (version != 1 && version != format_version) {
    throw NotASweep("format version " + version_field.dump().substr(0, 40) + ", this program reads versions 1 and " +
                    std::to_string(format_version));
  }
  SweepResult result;
  readValue(version == 1 ? upgradedFromFormatOne(document) : document, "", result, Rule());
  result.format_version_read = version;
  SweepSettings& settings = result.settings;
  if (settings.max_rounds < settings.rounds) settings.max_rounds = settings.rounds;  // a fixed number of rounds
  std::vector<CellKey> seen;
  for (size_t i = 0; i < result.cells.size(); ++i) {
    Cell& cell = result.cells[i];
    const std::string where = "cells[" + std::to_string(i) + "]";
    if (cell.rounds.empty() || cell.rounds.front().samples_ns.empty()) refuse(where, "has no samples");
    // A sweep measures each cell once; a second copy would be compared or stored in its place.
    if (std::find(seen.begin(), seen.end(), cell.key()) != seen.end()) {
      refuse(where, "repeats an earlier cell (" + visible(cell.picture, 60) + ", " + visible(cell.unitLabel(), 20) +
                        ", " + cell.operationLabel() + ")");
    }
    seen.push_back(cell.key());
  }
  for (Cell& control : result.controls) {
    if (control.rounds.empty() || control.rounds.front().samples_ns.empty())
      refuse("controls", "holds a control without samples");
  }
  return result;
}

SweepResult fromJson(const nlohmann::json& document) {
  SweepResult result = storedFactsFromJson(document);
  const double target = result.settings.targetFraction();
  for (Cell& cell : result.cells) cell.finish(target);
  for (Cell& control : result.controls) control.finish(target);
  deriveComparisons(result);
  return result;
}

nlohmann::json readJsonFile(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) throw NotASweep(path + ": cannot be read: " + std::strerror(errno));
  if (S_ISDIR(status.st_mode)) throw NotASweep(path + ": is a folder, not a sweep's JSON file");
  if (S_ISREG(status.st_mode) && static_cast<std::uintmax_t>(status.st_size) > largest_file) {
    throw NotASweep(path + ": is larger than 1 GiB, too large for a sweep's JSON file");
  }
  if (S_ISREG(status.st_mode) && !startsLikeAnObject(path)) {
    throw NotASweep(path + ": not a sweep's JSON file (it does not begin with a JSON object)");
  }
  // A FIFO is read without blocking for good: one nobody writes to is given up with the reason.
  std::vector<unsigned char> bytes;
  std::string why_not;
  if (!readWholeFile(path.c_str(), bytes, why_not)) throw NotASweep(path + ": cannot be read: " + why_not);
  try {
    return nlohmann::json::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::json::exception& error) {
    throw NotASweep(path + ": not a sweep's JSON file: " + error.what());
  }
}

SweepResult readSweepFile(const std::string& path) {
  const nlohmann::json document = readJsonFile(path);
  try {
    return fromJson(document);
  } catch (const NotASweep& error) {
    throw NotASweep(path + ": " + error.what());
  } catch (const std::exception& error) {
    throw NotASweep(path + ": cannot be read: " + error.what());
  }
}

}  // namespace sweep
}  // namespace filterbench
