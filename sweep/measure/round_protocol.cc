// How the sweep and the process that runs one of its rounds talk: a request in, lines out.
#include "sweep/measure/round_protocol.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace filterbench {
namespace sweep {
namespace {

using Json = nlohmann::json;

const std::string cell_prefix = "cell\t";
const std::string report_prefix = "report\t";

bool startsWith(const std::string& line, const std::string& prefix) { return line.compare(0, prefix.size(), prefix) == 0; }

// Each entry's fields listed once, in their order on the wire, for both directions.
template <typename Visit>
void cellFields(Cell& cell, CellRound& round, Visit visit) {
  visit(cell.picture), visit(cell.device), visit(cell.operation), visit(cell.unit), visit(cell.size);
  visit(cell.megapixels), visit(cell.calls_per_block), visit(round.round), visit(round.first_ns);
  visit(round.warmup_samples_ns), visit(round.warmup_ns), visit(round.samples_ns), visit(round.minor_faults), visit(round.cpu_ns), visit(round.sampled_ns);
  visit(round.calls_per_sample), visit(round.calls_timed);
}

template <typename Visit>
void crossCheckFields(CrossCheck& check, Visit visit) {
  visit(check.picture), visit(check.device), visit(check.operation), visit(check.size);
  visit(check.largest_difference), visit(check.differing_inside), visit(check.inside_from_frame);
  visit(check.differing_frame), visit(check.agrees);
}

// Writes the fields into an array, or reads them back from one.
struct Writer {
  Json& fields;
  template <typename Field>
  void operator()(const Field& field) const { fields.push_back(field); }
};

struct Reader {
  const Json& fields;
  size_t& next;
  template <typename Field>
  void operator()(Field& field) const { fields.at(next++).get_to(field); }
};

template <typename Visit>
void requestFields(RoundRequest& request, Visit visit) {
  visit(request.picture_paths), visit(request.pictures), visit(request.on_cpu), visit(request.devices);
  visit(request.device_labels), visit(request.settings), visit(request.tasks), visit(request.shortest_sample_ns);
  visit(request.round), visit(request.kernels_only), visit(request.show_progress), visit(request.sweep_started_ns);
}

Json cellJson(Cell cell) {
  CellRound round = cell.rounds.at(0);
  Json fields = Json::array();
  cellFields(cell, round, Writer{fields});
  fields.push_back(stopReasonName(round.stopped_by));
  return fields;
}

Cell cellFrom(const Json& fields) {
  Cell cell;
  CellRound round;
  size_t next = 0;
  cellFields(cell, round, Reader{fields, next});
  if (!stopReasonFromName(fields.at(next).get<std::string>(), round.stopped_by)) throw std::runtime_error("stop reason");
  cell.rounds.push_back(round);
  return cell;
}

Json crossCheckJson(CrossCheck check) {
  Json fields = Json::array();
  crossCheckFields(check, Writer{fields});
  return fields;
}

CrossCheck crossCheckFrom(const Json& fields) {
  CrossCheck check;
  size_t next = 0;
  crossCheckFields(check, Reader{fields, next});
  return check;
}

bool taskFits(const RoundRequest& request, const CellTask& task) {
  const std::vector<std::string>& operations = request.settings.operations;
  const bool known_operation = isTransfer(task.operation)
                                   ? task.device != on_processor
                                   : std::find(operations.begin(), operations.end(), task.operation) != operations.end();
  return task.picture < request.picture_paths.size() && known_operation && task.samples >= 1 &&
         task.max_time_ns >= 0 &&
         (task.device == on_processor || (task.device >= 0 && static_cast<size_t>(task.device) < request.devices.size()));
}

}  // namespace

template <typename Visit>
void taskFields(CellTask& task, Visit visit) {
  visit(task.picture), visit(task.device), visit(task.operation), visit(task.samples), visit(task.max_time_ns);
}

template <typename Visit>
void pictureFields(Picture& picture, Visit visit) {
  visit(picture.name), visit(picture.path), visit(picture.width), visit(picture.height), visit(picture.checksum);
}

template <typename Visit>
void settingsFields(SweepSettings& settings, Visit visit) {
  visit(settings.units), visit(settings.operations), visit(settings.min_samples), visit(settings.max_samples);
  visit(settings.max_time_s), visit(settings.rounds), visit(settings.max_rounds), visit(settings.precision_percent);
  visit(settings.seed), visit(settings.threads), visit(settings.allocator);
}

// Each record on the wire as an array of its fields, in the order listed.
#define FILTERBENCH_POSITIONAL(Record, fields)         \
  void to_json(Json& out, const Record& record) {     \
    Record copy = record;                             \
    out = Json::array();                              \
    fields(copy, Writer{out});                        \
  }                                                   \
  void from_json(const Json& in, Record& record) {    \
    size_t next = 0;                                  \
    fields(record, Reader{in, next});                 \
  }

FILTERBENCH_POSITIONAL(CellTask, taskFields)
FILTERBENCH_POSITIONAL(Picture, pictureFields)
FILTERBENCH_POSITIONAL(SweepSettings, settingsFields)
#undef FILTERBENCH_POSITIONAL

std::vector<CellTask> allTasks(const RoundRequest& request) {
  std::vector<CellTask> tasks;
  for (size_t p = 0; p < request.picture_paths.size(); ++p) {
    if (request.on_cpu) {
      for (const std::string& operation : request.settings.operations) tasks.push_back({p, on_processor, operation});
    }
    for (size_t d = 0; d < request.devices.size(); ++d) {
      for (const std::string& operation : request.settings.operations) tasks.push_back({p, static_cast<int>(d), operation});
      tasks.push_back({p, static_cast<int>(d), "upload"});
      tasks.push_back({p, static_cast<int>(d), "download"});
    }
  }
  return tasks;
}

CellKey taskKey(const RoundRequest& request, const CellTask& task) {
  const std::string device = task.device == on_processor ? "" : request.device_labels.at(static_cast<size_t>(task.device));
  return {request.pictures.at(task.picture).name, device, task.operation};
}

std::string encodeRequest(const RoundRequest& request) {
  RoundRequest copy = request;
  Json fields = Json::array();
  requestFields(copy, Writer{fields});
  return fields.dump();
}

bool decodeRequest(const std::string& text, RoundRequest& request, std::string& why_not) {
  try {
    const Json fields = Json::parse(text);
    size_t next = 0;
    requestFields(request, Reader{fields, next});
  } catch (const nlohmann::json::exception& error) {
    why_not = error.what();
    return false;
  }
  const SweepSettings& settings = request.settings;
  const auto known = [](const std::vector<std::string>& values, std::vector<std::string> allowed) {
    return std::all_of(values.begin(), values.end(), [&](const std::string& value) {
      return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
    });
  };
  if (request.picture_paths.empty() || request.picture_paths.size() != request.pictures.size() ||
      request.devices.size() != request.device_labels.size() || request.round < 1 || settings.rounds < 1 ||
      request.shortest_sample_ns < 0 || settings.threads < 0 || settings.threads > 4096 ||
      !known(settings.operations, {"filter2d", "canny"}) || !known({settings.allocator}, {"fixed", "system"}) ||
      !std::all_of(request.devices.begin(), request.devices.end(), [](int device) { return device >= -1 && device < 4096; }) ||
      !std::all_of(request.tasks.begin(), request.tasks.end(), [&](const CellTask& task) { return taskFits(request, task); })) {
    why_not = "its pictures, devices or limits do not fit together";
    return false;
  }
  return true;
}

std::string cellStartLine(const CellKey& cell, const std::string& label) {
  return cell_prefix + Json::array({cell.picture, cell.device, cell.operation, label}).dump() + "\n";
}

std::string reportLine(const SweepResult& round) {
  Json cells = Json::array(), checks = Json::array(), failures = Json::array();
  for (const Cell& cell : round.cells) cells.push_back(cellJson(cell));
  for (const CrossCheck& check : round.cross_checks) checks.push_back(crossCheckJson(check));
  for (const CellFailure& failure : round.failures) {
    failures.push_back({failure.picture, failure.unit, failure.operation, failure.message});
  }
  const Json report = {{"complete", round.complete}, {"cells", cells}, {"cross_checks", checks}, {"failures", failures}};
  return report_prefix + report.dump() + "\n";
}

void RoundListener::hear(const std::string& line) {
  if (startsWith(line, cell_prefix)) {
    const Json started = Json::parse(line.substr(cell_prefix.size()), nullptr, false);
    if (!started.is_array() || started.size() != 4) return;
    try {
      last_cell_ = {started[0].get<std::string>(), started[1].get<std::string>(), started[2].get<std::string>()};
      last_label_ = started[3].get<std::string>();
    } catch (const nlohmann::json::exception&) {
    }
  } else if (startsWith(line, report_prefix)) {
    reported_ = true;
    report_text_ = line.substr(report_prefix.size());
  }
}

SweepResult RoundListener::report() const {
  const Json report = Json::parse(report_text_);
  SweepResult round;
  report.at("complete").get_to(round.complete);
  for (const Json& cell : report.at("cells")) round.cells.push_back(cellFrom(cell));
  for (const Json& check : report.at("cross_checks")) round.cross_checks.push_back(crossCheckFrom(check));
  for (const Json& failure : report.at("failures")) {
    round.failures.push_back({failure.at(0).get<std::string>(), failure.at(1).get<std::string>(),
                              failure.at(2).get<std::string>(), failure.at(3).get<std::string>()});
  }
  return round;
}

}  // namespace sweep
}  // namespace filterbench
