// How the sweep and the process that runs one of its rounds talk: a request in, lines out.
#include "sweep/measure/round_protocol.h"

#include <nlohmann/json.hpp>

namespace filterbench {
namespace sweep {
namespace {

using Json = nlohmann::json;

const std::string cell_prefix = "cell\t";
const std::string report_prefix = "report\t";

bool startsWith(const std::string& line, const std::string& prefix) { return line.compare(0, prefix.size(), prefix) == 0; }

Json cellJson(const Cell& cell) {
  const CellRound& round = cell.rounds.at(0);
  return {cell.picture, cell.device, cell.operation, cell.unit, cell.size, cell.megapixels, cell.calls_per_block,
          round.round, round.first_ns, round.samples_ns, round.minor_faults, round.cpu_ns, round.sampled_ns,
          stopReasonName(round.stopped_by)};
}

Cell cellFrom(const Json& fields) {
  Cell cell;
  fields.at(0).get_to(cell.picture);
  fields.at(1).get_to(cell.device);
  fields.at(2).get_to(cell.operation);
  fields.at(3).get_to(cell.unit);
  fields.at(4).get_to(cell.size);
  fields.at(5).get_to(cell.megapixels);
  fields.at(6).get_to(cell.calls_per_block);
  CellRound round;
  fields.at(7).get_to(round.round);
  fields.at(8).get_to(round.first_ns);
  fields.at(9).get_to(round.samples_ns);
  fields.at(10).get_to(round.minor_faults);
  fields.at(11).get_to(round.cpu_ns);
  fields.at(12).get_to(round.sampled_ns);
  if (!stopReasonFromName(fields.at(13).get<std::string>(), round.stopped_by)) throw std::runtime_error("stop reason");
  cell.rounds.push_back(round);
  return cell;
}

Json crossCheckJson(const CrossCheck& check) {
  return {check.picture, check.device, check.operation, check.size, check.largest_difference, check.differing_inside,
          check.inside_from_frame, check.differing_frame, check.agrees};
}

CrossCheck crossCheckFrom(const Json& fields) {
  CrossCheck check;
  fields.at(0).get_to(check.picture);
  fields.at(1).get_to(check.device);
  fields.at(2).get_to(check.operation);
  fields.at(3).get_to(check.size);
  fields.at(4).get_to(check.largest_difference);
  fields.at(5).get_to(check.differing_inside);
  fields.at(6).get_to(check.inside_from_frame);
  fields.at(7).get_to(check.differing_frame);
  fields.at(8).get_to(check.agrees);
  return check;
}

}  // namespace

std::string encodeRequest(const RoundRequest& request) {
  const Limits& limits = request.limits;
  const Json encoded = {
      {"picture_paths", request.picture_paths}, {"picture_names", request.picture_names},
      {"on_cpu", request.on_cpu},               {"devices", request.devices},
      {"device_labels", request.device_labels}, {"operations", request.operations},
      {"limits", {limits.min_samples, limits.max_samples, limits.max_time_ns, limits.target_fraction}},
      {"round", request.round},                 {"rounds", request.rounds},
      {"seed", request.seed},                   {"threads", request.threads},
      {"allocator", request.allocator},         {"show_progress", request.show_progress},
      {"sweep_started_ns", request.sweep_started_ns},
  };
  return encoded.dump();
}

bool decodeRequest(const std::string& text, RoundRequest& request, std::string& why_not) {
  try {
    const Json encoded = Json::parse(text);
    encoded.at("picture_paths").get_to(request.picture_paths);
    encoded.at("picture_names").get_to(request.picture_names);
    encoded.at("on_cpu").get_to(request.on_cpu);
    encoded.at("devices").get_to(request.devices);
    encoded.at("device_labels").get_to(request.device_labels);
    encoded.at("operations").get_to(request.operations);
    const Json& limits = encoded.at("limits");
    limits.at(0).get_to(request.limits.min_samples);
    limits.at(1).get_to(request.limits.max_samples);
    limits.at(2).get_to(request.limits.max_time_ns);
    limits.at(3).get_to(request.limits.target_fraction);
    encoded.at("round").get_to(request.round);
    encoded.at("rounds").get_to(request.rounds);
    encoded.at("seed").get_to(request.seed);
    encoded.at("threads").get_to(request.threads);
    encoded.at("allocator").get_to(request.allocator);
    encoded.at("show_progress").get_to(request.show_progress);
    encoded.at("sweep_started_ns").get_to(request.sweep_started_ns);
  } catch (const nlohmann::json::exception& error) {
    why_not = error.what();
    return false;
  }
  if (request.picture_paths.empty() || request.picture_paths.size() != request.picture_names.size() ||
      request.devices.size() != request.device_labels.size() || request.round < 1 || request.round > request.rounds ||
      request.limits.min_samples < 1 || request.limits.max_samples < request.limits.min_samples) {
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
