// The sweep's results as JSON, and reading such a file back. Every time carries its unit in
// its name; a value that does not exist (an interval from too few samples, a figure Linux does
// not show) is null. A file is untrusted input: every field is checked on reading, and the
// derived figures are recomputed from the samples rather than believed.
#include "sweep/output/report_json.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "process/whole_file.h"
#include "sweep/output/json_fields.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uintmax_t largest_file = 1ull << 30;

Json orNull(double value, bool present) { return present ? Json(value) : Json(); }
Json textOrNull(const std::string& text) { return text.empty() ? Json() : Json(text); }

Json intervalJson(const Interval& interval, bool present) {
  return present ? Json{{"low", interval.low}, {"high", interval.high}} : Json();
}

Json deviceJson(const Device& device) {
  return {{"label", device.label},
          {"platform", device.platform},
          {"name", device.name},
          {"kind", device.kind},
          {"vendor", device.vendor},
          {"driver", device.driver},
          {"opencl_version", device.opencl_version},
          {"compute_units", device.compute_units},
          {"global_memory_bytes", device.global_memory},
          {"max_allocation_bytes", device.max_allocation},
          {"note", textOrNull(device.note)}};
}

Json contextJson(const Context& context) {
  Json devices = Json::array();
  for (const Device& device : context.devices) devices.push_back(deviceJson(device));
  return {{"date", context.date},
          {"host", context.host},
          {"processor", context.processor},
          {"cores", context.cores},
          {"opencv_version", context.opencv_version},
          {"parallel_framework", context.parallel_framework},
          {"threads", context.threads},
          {"simd", context.simd},
          {"devices", devices},
          {"command_line", context.command_line},
          {"program_version", context.program_version},
          {"allocator", context.allocator},
          {"kernel", context.kernel},
          {"governor", textOrNull(context.governor)},
          {"cpu_mhz", orNull(context.cpu_mhz, context.cpu_mhz > 0)},
          {"load_average_before", orNull(context.load_before, context.load_before >= 0)},
          {"load_average_after", orNull(context.load_after, context.load_after >= 0)},
          {"opencv_opencl_device", context.opencl_device_set ? Json(context.opencl_device_setting) : Json()}};
}

Json cellJson(const Cell& cell) {
  const Summary& s = cell.summary;
  Json rounds = Json::array();
  for (const CellRound& round : cell.rounds) {
    rounds.push_back({{"round", round.round},
                      {"first_ns", round.first_ns},
                      {"warmup_samples_ns", round.warmup_samples_ns},
                      {"warmup_ns", round.warmup_ns},
                      {"median_ns", orNull(summarize(round.samples_ns).median, !round.samples_ns.empty())},
                      {"samples_ns", round.samples_ns},
                      {"minor_faults", round.minor_faults},
                      {"cpu_ns", round.cpu_ns},
                      {"sampled_ns", round.sampled_ns},
                      {"stopped_by", stopReasonName(round.stopped_by)},
                      {"calls_per_sample", round.calls_per_sample},
                      {"calls_timed", round.calls_timed}});
  }
  const bool measured = s.n > 0;
  return {{"picture", cell.picture},
          {"size", cell.size},
          {"megapixels", cell.megapixels},
          {"unit", cell.unit},
          {"device", textOrNull(cell.device)},
          {"operation", cell.operation},
          {"calls_per_block", cell.calls_per_block},
          {"first_ns", cell.first_ns},
          {"n", s.n},
          {"median_ns", orNull(s.median, measured)},
          {"median_ci_ns", intervalJson(s.median_ci, s.median_ci_exact)},
          {"median_ci_within_2pct", cell.median_ci_within_2pct},
          {"reached_precision", cell.reached_target},
          {"median_rerun_ns", intervalJson(s.rerun, s.has_rerun)},
          {"min_ns", orNull(s.min, measured)},
          {"max_ns", orNull(s.max, measured)},
          {"q1_ns", orNull(s.q1, measured)},
          {"q3_ns", orNull(s.q3, measured)},
          {"stopped_by", stopReasonName(cell.stopped_by)},
          {"round_spread", orNull(cell.round_spread, measured)},
          {"unstable", cell.unstable},
          {"per_call_ns", orNull(cell.perCallNs(), measured)},
          {"megapixels_per_second", orNull(cell.megapixelsPerSecond(), measured)},
          {"minor_faults_per_call", orNull(cell.faultsPerCall(), measured)},
          {"cpu_ns_per_call", orNull(cell.cpuNsPerCall(), measured)},
          {"cores_busy", orNull(cell.coresBusy(), cell.coresBusy() > 0)},
          {"rounds", rounds}};
}

// --- Reading ---------------------------------------------------------------------------------

using namespace json_fields;

Device readDevice(const nlohmann::json& object, const std::string& where, int version) {
  Device device;
  device.label = text(object, "label", where);
  device.platform = text(object, "platform", where);
  device.name = text(object, "name", where);
  device.kind = text(object, "kind", where);
  device.vendor = text(object, "vendor", where);
  device.driver = text(object, "driver", where);
  device.opencl_version = text(object, "opencl_version", where);
  device.compute_units = static_cast<int>(count(object, "compute_units", where, 0, 1e9));
  device.global_memory = static_cast<std::uint64_t>(
      number(object, version == 1 ? "global_memory" : "global_memory_bytes", where, 0, 1e18));
  device.max_allocation = static_cast<std::uint64_t>(
      number(object, version == 1 ? "max_allocation" : "max_allocation_bytes", where, 0, 1e18));
  device.note = optionalText(object, "note", where);
  return device;
}

Context readContext(const nlohmann::json& object, const std::string& where, int version) {
  Context context;
  context.date = text(object, "date", where);
  context.host = text(object, "host", where);
  context.processor = text(object, "processor", where);
  context.cores = static_cast<int>(count(object, "cores", where, 0, 1e6));
  context.opencv_version = text(object, "opencv_version", where);
  context.parallel_framework = text(object, "parallel_framework", where);
  context.threads = static_cast<int>(count(object, "threads", where, 0, 1e6));
  context.simd = text(object, "simd", where);
  const nlohmann::json& devices = array(object, "devices", where);
  for (size_t i = 0; i < devices.size(); ++i) {
    context.devices.push_back(readDevice(devices[i], where + ".devices[" + std::to_string(i) + "]", version));
  }
  context.command_line = text(object, "command_line", where);
  context.program_version = text(object, "program_version", where);
  context.allocator = optionalText(object, "allocator", where);
  context.kernel = optionalText(object, "kernel", where);
  context.governor = optionalText(object, "governor", where);
  context.cpu_mhz = optionalNumber(object, "cpu_mhz", where, 0, 1e6, 0);
  context.load_before = optionalNumber(object, "load_average_before", where, 0, 1e6, -1);
  context.load_after = optionalNumber(object, "load_average_after", where, 0, 1e6, -1);
  context.opencl_device_set = object.contains("opencv_opencl_device") && !object.at("opencv_opencl_device").is_null();
  context.opencl_device_setting = optionalText(object, "opencv_opencl_device", where);
  return context;
}

const std::vector<std::string> known_units = {"cpu", "gpu"};
const std::vector<std::string> known_operations = {"filter2d", "canny", "upload", "download"};

std::string oneOf(const nlohmann::json& object, const char* key, const std::string& where,
                  const std::vector<std::string>& allowed) {
  const std::string value = text(object, key, where);
  for (const std::string& candidate : allowed) {
    if (value == candidate) return value;
  }
  refuse(join(where, key), "is not one of the known values");
}

CellRound readRound(const nlohmann::json& object, const std::string& where) {
  CellRound round;
  round.round = static_cast<int>(count(object, "round", where, 1, 1e6));
  round.first_ns = static_cast<std::int64_t>(number(object, "first_ns", where, 1, static_cast<double>(longest_block_ns)));
  round.samples_ns = samples(object, "samples_ns", where);
  // Files made before the warm-up have none.
  if (object.contains("warmup_samples_ns")) round.warmup_samples_ns = samples(object, "warmup_samples_ns", where);
  round.warmup_ns = static_cast<std::int64_t>(optionalNumber(object, "warmup_ns", where, 0, 1e18, 0));
  round.minor_faults = count(object, "minor_faults", where, 0, 1e15);
  round.cpu_ns = count(object, "cpu_ns", where, 0, 1e18);
  round.sampled_ns = count(object, "sampled_ns", where, 0, 1e18);
  // Files made before samples were timed in runs of calls hold one block a sample.
  round.calls_per_sample = static_cast<int>(optionalNumber(object, "calls_per_sample", where, 0, 1 << 20, 0));
  round.calls_timed = static_cast<std::int64_t>(optionalNumber(object, "calls_timed", where, 0, 1e15, 0));
  if (!stopReasonFromName(text(object, "stopped_by", where), round.stopped_by)) {
    refuse(where + ".stopped_by", "is not a known reason");
  }
  return round;
}

Cell readCell(const nlohmann::json& object, const std::string& where, int version, const SweepSettings& settings) {
  Cell cell;
  cell.picture = text(object, "picture", where);
  cell.size = text(object, "size", where);
  cell.megapixels = number(object, "megapixels", where, 1e-6, 1e6);
  cell.unit = oneOf(object, "unit", where, known_units);
  cell.device = text(object, "device", where, true);
  cell.operation = oneOf(object, "operation", where, known_operations);
  cell.calls_per_block = static_cast<int>(count(object, "calls_per_block", where, 1, 1e6));
  if (version == 1) {
    CellRound round;
    round.first_ns = static_cast<std::int64_t>(number(object, "first_ns", where, 1, static_cast<double>(longest_block_ns)));
    round.samples_ns = samples(object, "samples_ns", where);
    round.stopped_by = static_cast<int>(round.samples_ns.size()) >= settings.max_samples ? StopReason::samples
                                                                                        : StopReason::time;
    cell.rounds.push_back(round);
    cell.stopped_by = round.stopped_by;
  } else {
    const nlohmann::json& rounds = array(object, "rounds", where);
    for (size_t i = 0; i < rounds.size(); ++i) {
      cell.rounds.push_back(readRound(rounds[i], where + ".rounds[" + std::to_string(i) + "]"));
    }
    // As the sweep decided it: a stored fact, not something to work out again.
    if (!stopReasonFromName(text(object, "stopped_by", where), cell.stopped_by)) {
      refuse(where + ".stopped_by", "is not a known reason");
    }
  }
  if (cell.rounds.empty() || cell.rounds.front().samples_ns.empty()) refuse(where, "has no samples");
  cell.finish(settings.precision_percent / 100);
  return cell;
}

CrossCheck readCrossCheck(const nlohmann::json& object, const std::string& where) {
  CrossCheck check;
  check.picture = text(object, "picture", where);
  check.size = text(object, "size", where);
  check.operation = oneOf(object, "operation", where, known_operations);
  check.device = text(object, "device", where);
  check.largest_difference = static_cast<int>(count(object, "largest_difference", where, 0, 255));
  check.differing_inside = static_cast<int>(count(object, "differing_inside", where, 0, 1e12));
  check.inside_from_frame = static_cast<int>(count(object, "inside_from_frame", where, 0, 1e12));
  check.differing_frame = static_cast<int>(count(object, "differing_frame", where, 0, 1e12));
  check.agrees = flag(object, "agrees", where);
  return check;
}

SweepSettings readSettings(const nlohmann::json& object, const std::string& where) {
  SweepSettings settings;
  settings.units = texts(object, "units", where);
  settings.operations = texts(object, "operations", where);
  settings.min_samples = static_cast<int>(count(object, "min_samples", where, 1, 1e9));
  settings.max_samples = static_cast<int>(count(object, "max_samples", where, 1, 1e9));
  settings.max_time_s = optionalNumber(object, "max_time_s", where, 0, 1e12, 0);
  settings.rounds = static_cast<int>(optionalNumber(object, "rounds", where, 1, 1e6, 1));
  settings.seed = static_cast<std::uint64_t>(optionalNumber(object, "seed", where, 0, 1.9e19, 0));
  // Files made before the rounds adapted sampled each round to +-2% and ran a fixed number of rounds.
  settings.precision_percent = optionalNumber(object, "precision_percent", where, 0.001, 100, 2);
  settings.max_rounds = static_cast<int>(optionalNumber(object, "max_rounds", where, 1, 1e6, settings.rounds));
  settings.threads = static_cast<int>(optionalNumber(object, "threads", where, 0, 4096, 0));
  const std::string allocator = optionalText(object, "allocator", where);
  settings.allocator = allocator.empty() ? "fixed" : allocator;
  return settings;
}

// The answer in short, as the report's summary gives it: each device against the processor
// per operation, and how many cells are unstable.
nlohmann::ordered_json summaryJson(const SweepResult& result) {
  using Json = nlohmann::ordered_json;
  auto speedupAt = [](const Speedup& speedup) {
    return Json{{"size", speedup.size},
                {"speedup", speedup.speedup},
                {"ci", speedup.has_ci ? Json{{"low", speedup.ci.low}, {"high", speedup.ci.high}} : Json()}};
  };
  Json operations = Json::array();
  for (const OperationSummary& entry : result.summary()) {
    operations.push_back({{"device", entry.device},
                          {"operation", entry.operation},
                          {"faster_sizes", entry.faster},
                          {"slower_sizes", entry.slower},
                          {"undecided_sizes", entry.undecided},
                          {"smallest_picture", speedupAt(entry.smallest)},
                          {"largest_picture", speedupAt(entry.largest)},
                          {"wins_from", entry.break_even.found ? Json(entry.break_even.size) : Json()},
                          {"break_even_undecided", entry.break_even.undecided}});
  }
  return {{"operations", operations}, {"cells", result.cells.size()}, {"unstable_cells", result.unstableCells()}};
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

nlohmann::ordered_json toJson(const SweepResult& result) {
  Json document;
  document["format"] = format_name;
  document["format_version"] = format_version;
  document["complete"] = result.complete;
  document["stopped_by"] = textOrNull(result.stopped_by);
  document["label"] = textOrNull(result.label);
  document["context"] = contextJson(result.context);
  const SweepSettings& settings = result.settings;
  document["settings"] = {{"units", settings.units},
                          {"operations", settings.operations},
                          {"min_samples", settings.min_samples},
                          {"max_samples", settings.max_samples},
                          {"max_time_s", orNull(settings.max_time_s, settings.max_time_s > 0)},
                          {"rounds", settings.rounds},
                          {"max_rounds", std::max(settings.rounds, settings.max_rounds)},
                          {"precision_percent", settings.precision_percent},
                          {"seed", settings.seed},
                          {"threads", settings.threads},
                          {"allocator", settings.allocator}};
  document["pictures"] = Json::array();
  for (const Picture& picture : result.pictures) {
    document["pictures"].push_back({{"name", picture.name},
                                    {"path", picture.path},
                                    {"width", picture.width},
                                    {"height", picture.height},
                                    {"checksum", textOrNull(picture.checksum)}});
  }
  document["cells"] = Json::array();
  for (const Cell& cell : result.cells) document["cells"].push_back(cellJson(cell));
  document["speedups"] = Json::array();
  for (const Speedup& speedup : result.speedups) {
    document["speedups"].push_back({{"picture", speedup.picture},
                                    {"size", speedup.size},
                                    {"megapixels", speedup.megapixels},
                                    {"operation", speedup.operation},
                                    {"device", speedup.device},
                                    {"speedup", speedup.speedup},
                                    {"ci", intervalJson(speedup.ci, speedup.has_ci)},
                                    {"ci_over_rounds", speedup.ci_over_rounds},
                                    {"rerun", intervalJson(speedup.rerun, speedup.has_rerun)},
                                    {"with_transfers", orNull(speedup.with_transfers, speedup.has_transfers)},
                                    {"claim", claimName(claimOf(speedup))}});
  }
  document["break_even"] = Json::array();
  for (const BreakEven& point : result.break_evens) {
    document["break_even"].push_back({{"operation", point.operation},
                                      {"device", point.device},
                                      {"found", point.found},
                                      {"undecided", point.undecided},
                                      {"picture", textOrNull(point.picture)},
                                      {"size", textOrNull(point.size)},
                                      {"megapixels", orNull(point.megapixels, point.found)}});
  }
  document["summary"] = summaryJson(result);
  document["cross_checks"] = Json::array();
  for (const CrossCheck& check : result.cross_checks) {
    document["cross_checks"].push_back({{"picture", check.picture},
                                        {"size", check.size},
                                        {"operation", check.operation},
                                        {"device", check.device},
                                        {"largest_difference", check.largest_difference},
                                        {"differing_inside", check.differing_inside},
                                        {"inside_from_frame", check.inside_from_frame},
                                        {"differing_frame", check.differing_frame},
                                        {"agrees", check.agrees}});
  }
  document["failures"] = Json::array();
  for (const CellFailure& failure : result.failures) {
    document["failures"].push_back({{"picture", failure.picture},
                                    {"unit", failure.unit},
                                    {"operation", failure.operation},
                                    {"message", failure.message}});
  }
  return document;
}

SweepResult fromJson(const nlohmann::json& document) {
  if (!document.is_object() || !document.contains("format") || document.at("format") != format_name) {
    throw NotASweep("not a filterbench-sweep result (no \"format\": \"filterbench-sweep\")");
  }
  const nlohmann::json& version_field = document.at("format_version");
  const int version = version_field.is_number_integer() ? version_field.get<int>() : 0;
  if (version != 1 && version != format_version) {
    throw NotASweep("format version " + version_field.dump().substr(0, 40) + ", this program reads versions 1 and " +
                    std::to_string(format_version));
  }
  SweepResult result;
  result.format_version_read = version;
  result.complete = flag(document, "complete", "");
  result.stopped_by = text(document, "stopped_by", "", true);
  result.label = optionalText(document, "label", "");
  result.context = readContext(field(document, "context", ""), "context", version);
  result.settings = readSettings(field(document, "settings", ""), "settings");
  const nlohmann::json& pictures = array(document, "pictures", "");
  for (size_t i = 0; i < pictures.size(); ++i) {
    const std::string where = "pictures[" + std::to_string(i) + "]";
    Picture picture;
    picture.name = text(pictures[i], "name", where);
    picture.path = text(pictures[i], "path", where);
    picture.width = static_cast<int>(count(pictures[i], "width", where, 1, 1e6));
    picture.height = static_cast<int>(count(pictures[i], "height", where, 1, 1e6));
    picture.checksum = optionalText(pictures[i], "checksum", where);
    result.pictures.push_back(picture);
  }
  const nlohmann::json& cells = array(document, "cells", "");
  for (size_t i = 0; i < cells.size(); ++i) {
    const std::string where = "cells[" + std::to_string(i) + "]";
    Cell cell = readCell(cells[i], where, version, result.settings);
    // A sweep measures each cell once; a second copy would be compared or stored in its place.
    if (result.findCell(cell.key()) != nullptr) refuse(where, "repeats an earlier cell (" + visible(cell.picture, 60) + ", " + visible(cell.unitLabel(), 20) + ", " + cell.operation + ")");
    result.cells.push_back(std::move(cell));
  }
  const nlohmann::json& checks = array(document, "cross_checks", "");
  for (size_t i = 0; i < checks.size(); ++i) {
    result.cross_checks.push_back(readCrossCheck(checks[i], "cross_checks[" + std::to_string(i) + "]"));
  }
  const nlohmann::json& failures = array(document, "failures", "");
  for (size_t i = 0; i < failures.size(); ++i) {
    const std::string where = "failures[" + std::to_string(i) + "]";
    result.failures.push_back({text(failures[i], "picture", where), text(failures[i], "unit", where),
                               text(failures[i], "operation", where), text(failures[i], "message", where)});
  }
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
