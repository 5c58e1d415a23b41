// The sweep's results as JSON, and reading such a file back.
#include "sweep/output/report_json.h"

#include <fstream>

namespace filterbench {
namespace sweep {

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Interval, low, high)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Summary, n, median, min, max, q1, q3, median_ci, median_ci_exact)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Device, label, platform, name, kind, vendor, driver, opencl_version, compute_units,
                                   global_memory, max_allocation, note)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Context, date, host, processor, cores, opencv_version, parallel_framework, threads,
                                   simd, devices, command_line, program_version)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Picture, name, path, width, height)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Cell, picture, size, megapixels, unit, device, operation, calls_per_block, first_ns,
                                   samples_ns, summary, median_ci_within_2pct)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Speedup, picture, size, megapixels, operation, device, speedup, ci, with_transfers,
                                   has_transfers)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(BreakEven, operation, device, found, picture, size, megapixels)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(CrossCheck, picture, size, operation, device, largest_difference, differing_inside,
                                   inside_from_frame, differing_frame, agrees)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(CellFailure, picture, unit, operation, message)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SweepSettings, units, operations, min_samples, max_samples, max_time_s)

nlohmann::ordered_json toJson(const SweepResult& result) {
  nlohmann::ordered_json document;
  document["format"] = format_name;
  document["format_version"] = format_version;
  document["complete"] = result.complete;
  document["stopped_by"] = result.stopped_by;
  document["context"] = nlohmann::json(result.context);
  document["settings"] = nlohmann::json(result.settings);
  document["pictures"] = nlohmann::json(result.pictures);
  document["cells"] = nlohmann::json(result.cells);
  // Derived figures beside the samples they come from, for readers that do not recompute.
  for (size_t i = 0; i < result.cells.size(); ++i) {
    document["cells"][i]["per_call_ns"] = result.cells[i].perCallNs();
    document["cells"][i]["megapixels_per_second"] = result.cells[i].megapixelsPerSecond();
  }
  document["speedups"] = nlohmann::json(result.speedups);
  document["break_even"] = nlohmann::json(result.break_evens);
  document["cross_checks"] = nlohmann::json(result.cross_checks);
  document["failures"] = nlohmann::json(result.failures);
  return document;
}

SweepResult fromJson(const nlohmann::json& document) {
  if (!document.is_object() || document.value("format", "") != format_name) {
    throw NotASweep("not a filterbench-sweep result (no \"format\": \"filterbench-sweep\")");
  }
  if (document.value("format_version", 0) != format_version) {
    throw NotASweep("format version " + document.value("format_version", nlohmann::json()).dump() +
                    ", this program reads version " + std::to_string(format_version));
  }
  try {
    SweepResult result;
    result.complete = document.at("complete").get<bool>();
    result.stopped_by = document.at("stopped_by").get<std::string>();
    document.at("context").get_to(result.context);
    document.at("settings").get_to(result.settings);
    document.at("pictures").get_to(result.pictures);
    document.at("cells").get_to(result.cells);
    document.at("speedups").get_to(result.speedups);
    document.at("break_even").get_to(result.break_evens);
    document.at("cross_checks").get_to(result.cross_checks);
    document.at("failures").get_to(result.failures);
    return result;
  } catch (const nlohmann::json::exception& error) {
    throw NotASweep(std::string("malformed sweep result: ") + error.what());
  }
}

SweepResult readSweepFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw NotASweep(path + ": cannot be read");
  try {
    return fromJson(nlohmann::json::parse(file));
  } catch (const nlohmann::json::parse_error& error) {
    throw NotASweep(path + ": not JSON: " + error.what());
  } catch (const NotASweep& error) {
    throw NotASweep(path + ": " + error.what());
  }
}

}  // namespace sweep
}  // namespace filterbench
