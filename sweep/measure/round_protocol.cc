// How the sweep and the process that runs one of its rounds talk: a request in, lines out.
// Every record crosses as its field list has it (fields.h), and is checked on arrival.
#include "sweep/measure/round_protocol.h"

#include <algorithm>
#include <cstdlib>

#include "process/allocator.h"
#include "process/scheduling.h"
#include "sweep/results/axes.h"
#include "sweep/results/record_json.h"

namespace filterbench {
namespace sweep {

// One list serves both directions, writing through jsonOf and checked reading through readValue,
// so a member left out here does not reach the round.
template <typename Visit>
void fields(CellTask& task, Visit&& visit) {
  visit("picture", task.picture, Rule::count(0, 1e6));
  // -1 lies within this range but is no index into the request's devices; taskFits turns it away.
  visit("device", task.device, Rule::count(on_processor, 4096));
  visit("operation", task.operation, Rule::oneOf(allOperations()));
  parameterFields(task.parameters, visit);
  visit("samples", task.samples, Rule::count(1, 1e9));
  visit("max_time_ns", task.max_time_ns, Rule::count(0, 1e18));
}

template <typename Visit>
void fields(RoundRequest& request, Visit&& visit) {
  visit("protocol", request.protocol, Rule::count(round_protocol_version, round_protocol_version));
  visit("picture_paths", request.picture_paths, Rule());
  visit("pictures", request.pictures, Rule());
  visit("on_cpu", request.on_cpu, Rule());
  visit("devices", request.devices, Rule::count(-1, 4096));
  visit("device_labels", request.device_labels, Rule());
  visit("settings", request.settings, Rule());
  visit("tasks", request.tasks, Rule());
  visit("shortest_sample_ns", request.shortest_sample_ns, Rule::count(0, 1e12));
  visit("round", request.round, Rule::count(1, 1e6));
  visit("kernels_only", request.kernels_only, Rule());
  visit("kernel_caches", request.kernel_caches, Rule());
  visit("turns", request.turns, Rule());
  visit("show_progress", request.show_progress, Rule());
  visit("sweep_started_ns", request.sweep_started_ns, Rule::count(0, 1e19));
  visit("expected_round_ns", request.expected_round_ns, Rule::count(0, 1e19));
  visit("expected_after_ns", request.expected_after_ns, Rule::count(0, 1e19));
}

namespace {

// What a round reports: its cells, each with one round, their cross-checks and failures.
struct RoundReport {
  // References, so that the same field list fills the caller's objects on reading and takes from
  // them on writing.
  SweepResult& round;
  VariantSettings& variant;
};

template <typename Visit>
void fields(RoundReport& report, Visit&& visit) {
  visit("complete", report.round.complete, Rule());
  // What ran the round: a variant may be another build, against another OpenCV.
  visit("program_version", report.round.context.program_version, Rule());
  visit("opencv_version", report.round.context.opencv_version, Rule());
  visit("parallel_framework", report.round.context.parallel_framework, Rule());
  visit("threads", report.round.context.threads, Rule::count(0, 1e6));
  visit("cells", report.round.cells, Rule());
  visit("controls", report.round.controls, Rule());
  visit("cross_checks", report.round.cross_checks, Rule());
  visit("failures", report.round.failures, Rule());
  visit("builds", report.round.builds, Rule());
  visit("stopped_by", report.round.stopped_by, Rule());
  visit("devices", report.round.context.devices, Rule());
  visit("opencv_opencl_device", report.round.context.opencl_device_setting, Rule());
  visit("variant_threads", report.variant.threads, Rule::count(0, 4096));
  visit("variant_allocator", report.variant.allocator, Rule::oneOfOrNone(allocatorNames()));
  visit("variant_scheduling", report.variant.scheduling, Rule::oneOfOrNone(schedulingNames()).since());
  visit("scheduling", report.round.context.scheduling, Rule::oneOfOrNone(schedulingNames()).since());
  visit("scheduling_refusal", report.round.context.scheduling_refusal, Rule().since());
  visit("variant_device", report.variant.device, Rule());
}

// The tab belongs to the prefix: a line of ordinary output that merely begins with the word is not
// taken for the protocol's. What follows the tab is the payload.
const std::string cell_prefix = "cell\t";
const std::string protocol_prefix = "protocol\t";
const std::string report_prefix = "report\t";
const std::string turn_line = "turn";
const std::string go_line = "go";

bool startsWith(const std::string& line, const std::string& prefix) {
  return line.compare(0, prefix.size(), prefix) == 0;
}

// Holds a task to what the request itself asks for. Picture and device are used as indices later,
// so they are checked against the lists here, ahead of taskKey's lookups. device_labels is not
// looked at: decodeRequest compares its length with that of the devices first.
bool taskFits(const RoundRequest& request, const CellTask& task) {
  const std::vector<std::string>& operations = request.settings.operations;
  // Transfers are not looked for among the settings' operations: they need a device and nothing
  // more. Any other operation must have been asked for.
  const bool known_operation =
      isTransfer(task.operation) ? task.device != on_processor
                                 : std::find(operations.begin(), operations.end(), task.operation) != operations.end();
  const std::vector<OperationParameters> asked = request.settings.parametersOf(task.operation);
  const bool on_device = task.device != on_processor;
  const bool known_parameters = skipReason(task.operation, task.parameters, on_device).empty() &&
                                std::any_of(asked.begin(), asked.end(), [&](const OperationParameters& set) {
                                  // A processor's task carries the reduced set, as allTasks makes
                                  // it, so the asked sets are reduced before they are compared;
                                  // unreduced, a valid task could match none of them.
                                  return (on_device ? set : onProcessor(set)) == task.parameters;
                                });
  return task.picture < request.picture_paths.size() && known_operation && known_parameters &&
         (task.device == on_processor ||
          (task.device >= 0 && static_cast<size_t>(task.device) < request.devices.size()));
}

}  // namespace

// Goes picture by picture: the processor's cells first, then for each device its operations,
// uploads and downloads. planCells keeps this order.
std::vector<CellTask> allTasks(const RoundRequest& request) {
  std::vector<CellTask> tasks;
  for (size_t p = 0; p < request.picture_paths.size(); ++p) {
    auto addOperations = [&](int device) {
      for (const std::string& operation : request.settings.operations) {
        std::vector<OperationParameters> measured;
        for (const OperationParameters& parameters : request.settings.parametersOf(operation)) {
          // The processor's call is one at every value of an axis it does not tell apart.
          const OperationParameters own = device == on_processor ? onProcessor(parameters) : parameters;
          if (!skipReason(operation, own, device != on_processor).empty()) continue;
          // Compared after the reduction: two sets that differ only in an axis the processor
          // ignores give two cells on a device but one here.
          if (std::find(measured.begin(), measured.end(), own) != measured.end()) continue;
          measured.push_back(own);
          tasks.push_back({p, device, operation, own});
        }
      }
    };
    if (request.on_cpu) addOperations(on_processor);
    for (size_t d = 0; d < request.devices.size(); ++d) {
      addOperations(static_cast<int>(d));
      for (const char* transfer : {"upload", "download"}) {
        for (const OperationParameters& parameters : request.settings.parametersOf(transfer))
          tasks.push_back({p, static_cast<int>(d), transfer, parameters});
      }
    }
  }
  return tasks;
}

CellKey taskKey(const RoundRequest& request, const CellTask& task) {
  // The processor's cells have an empty device name. at() throws for an index beyond the lists
  // instead of reading past them.
  const std::string device =
      task.device == on_processor ? "" : request.device_labels.at(static_cast<size_t>(task.device));
  return {request.pictures.at(task.picture).name, device, task.operation, task.parameters};
}

std::string encodeRequest(const RoundRequest& request) { return dumped(jsonOf(request, Rule())) + "\n"; }

// On false `request` may already be filled in part, so the caller must not go on with it.
bool decodeRequest(const std::string& text, RoundRequest& request, std::string& why_not) {
  // With exceptions off, broken text gives a discarded value instead of a parse_error, which the
  // catch below does not name.
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  try {
    readValue(parsed, "request", request, Rule());
  } catch (const NotASweep& error) {
    why_not = error.what();
    return false;
  }
  // The lengths come first, since taskFits relies on devices and labels being paired. An empty
  // task list passes, as all_of holds for no elements.
  if (request.picture_paths.empty() || request.picture_paths.size() != request.pictures.size() ||
      request.devices.size() != request.device_labels.size() ||
      !std::all_of(request.tasks.begin(), request.tasks.end(),
                   [&](const CellTask& task) { return taskFits(request, task); })) {
    why_not = "its pictures, devices or tasks do not fit together";
    return false;
  }
  return true;
}

std::string probeRequest() {
  return nlohmann::json{{"protocol", round_protocol_version}, {"probe", true}}.dump() + "\n";
}

bool isProbe(const std::string& text) {
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  // A request's field list has no `probe`, so its presence alone tells the two apart, whatever its
  // value. Broken text parses to a discarded value, which is no object, and so is no probe.
  return parsed.is_object() && parsed.contains("probe");
}

std::string protocolLine() { return protocol_prefix + std::to_string(round_protocol_version) + "\n"; }

std::string cellStartLine(const CellKey& cell, const std::string& label) {
  // Four entries, in the order in which hear() reads them. JSON escapes tabs and line breaks
  // inside strings, so a name cannot cut the line short.
  return cell_prefix + dumped(nlohmann::json::array({cell.picture, cell.device, cell.operationLabel(), label})) + "\n";
}

std::string turnLine() { return turn_line + "\n"; }
// Compares the whole line, so it has to come without the line break that turnLine() adds.
bool isTurnLine(const std::string& line) { return line == turn_line; }
std::string goLine() { return go_line + "\n"; }
bool isGoLine(const std::string& line) { return line == go_line; }

std::string reportLine(const SweepResult& round, const VariantSettings& variant) {
  // The casts serve the field list, which takes plain references so that it can also read. Nothing
  // may be written through them here: the caller's objects can be const.
  const RoundReport report{const_cast<SweepResult&>(round), const_cast<VariantSettings&>(variant)};
  return report_prefix + dumped(jsonOf(report, Rule())) + "\n";
}

bool isReportLine(const std::string& line) { return startsWith(line, report_prefix); }

namespace {

// An option's value that must be one of a setting's names.
bool takeNamed(const std::string& option, const std::vector<std::string>& names, const std::string& value,
               std::string& setting, std::string& why_not) {
  if (std::find(names.begin(), names.end(), value) != names.end()) {
    setting = value;
    return true;
  }
  why_not = option + " takes ";
  // Three names a, b and c read "a, b or c". `setting` keeps its earlier value on this path.
  for (size_t i = 0; i < names.size(); ++i) why_not += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  why_not += ", not \"" + value + "\"";
  return false;
}

}  // namespace

// Works through the words in order, so the last of a repeated option stands. On false, the options
// before the refused word have already been set.
bool readVariantSettings(const std::vector<std::string>& words, VariantSettings& settings, std::string& why_not) {
  for (size_t i = 0; i < words.size(); ++i) {
    std::string name = words[i], value;
    const size_t equals = name.find('=');
    // Splits at the first '=', so a value may hold more of them. Without one the next word is the
    // value whatever it looks like: "--threads --device" is refused as no number.
    if (equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    } else if (i + 1 < words.size()) {
      value = words[++i];
    }
    if (name == "--threads") {
      char* end = nullptr;
      const long threads = std::strtol(value.c_str(), &end, 10);
      // An empty value needs its own test, since strtol then stops at the terminator just as it
      // does after a whole number. "4x" leaves `end` at the x, and a number too large for a long
      // comes back as LONG_MAX and fails the range.
      if (value.empty() || *end != '\0' || threads < 1 || threads > 4096) {
        why_not = "--threads takes a whole number from 1 to 4096, not \"" + value + "\"";
        return false;
      }
      settings.threads = static_cast<int>(threads);
    } else if (name == "--allocator") {
      if (!takeNamed(name, allocatorNames(), value, settings.allocator, why_not)) return false;
    } else if (name == "--scheduling") {
      if (!takeNamed(name, schedulingNames(), value, settings.scheduling, why_not)) return false;
    } else if (name == "--device") {
      if (value.empty()) {
        why_not = "--device takes a device in OPENCV_OPENCL_DEVICE syntax, such as :GPU:1";
        return false;
      }
      settings.device = value;
    } else {
      why_not =
          name +
          " cannot be given to a variant's command: a variant may set --threads, --allocator, "
          "--scheduling and --device (and anything else through its environment: env NAME=VALUE ...); what is measured "
          "(pictures, units, operations, limits) is given to ab itself, for every variant alike";
      return false;
    }
  }
  return true;
}

void RoundListener::hear(const std::string& line) {
  if (startsWith(line, cell_prefix)) {
    const nlohmann::json started = nlohmann::json::parse(line.substr(cell_prefix.size()), nullptr, false);
    // A line of another shape is dropped, and the last cell heard of stays.
    if (!started.is_array() || started.size() != 4) return;
    try {
      last_cell_ = {started[0].get<std::string>(), started[1].get<std::string>(), "", {}};
      // A label that does not parse is kept whole as the operation, so that the cell can still be
      // named.
      if (!parseOperationLabel(started[2].get<std::string>(), last_cell_.operation, last_cell_.parameters)) {
        last_cell_.operation = started[2].get<std::string>();
      }
      last_label_ = started[3].get<std::string>();
    } catch (const nlohmann::json::exception&) {
    }
  } else if (startsWith(line, protocol_prefix)) {
    // Digits alone, as protocolLine writes them: "6abc" is no version.
    const std::string version = line.substr(protocol_prefix.size());
    // Six digits at most keep atoi within an int. Anything else leaves protocol() at 0 and puts
    // the line among the others.
    const bool digits =
        !version.empty() && version.size() <= 6 && version.find_first_not_of("0123456789") == std::string::npos;
    protocol_ = digits ? std::atoi(version.c_str()) : 0;
    if (!digits) other_lines_.push_back(line);
  } else if (startsWith(line, report_prefix)) {
    // Kept as text: reading it, and any error in it, waits for report(). A second report line
    // would replace the first.
    reported_ = true;
    report_text_ = line.substr(report_prefix.size());
  } else if (!isTurnLine(line) && other_lines_.size() < 5) {
    other_lines_.push_back(line.substr(0, 400));
  }
}

SweepResult RoundListener::report(VariantSettings* variant) const {
  SweepResult round;
  VariantSettings said;
  // Reads into local objects, so that when readValue throws, `*variant` has not been touched.
  RoundReport report{round, said};
  readValue(nlohmann::json::parse(report_text_, nullptr, false), "report", report, Rule());
  if (variant != nullptr) *variant = said;
  return round;
}

}  // namespace sweep
}  // namespace filterbench
