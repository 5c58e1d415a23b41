// The fleet of a store, a machine at a time.
#include "sweep/output/report_fleet.h"

#include <cmath>
#include <cstdio>

#include "sweep/output/html.h"
#include "sweep/output/report_json.h"
#include "sweep/output/table.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {
namespace {

// Both the text report and the HTML table use this line. The processor and devices come from the
// newest sweep's context, while the hosts are the ones listed for the machine as a whole.
std::string machineWords(const FleetMachine& machine) {
  const Context& context = machine.latest.context;
  std::string hosts;
  for (const std::string& host : machine.hosts) hosts += (hosts.empty() ? "" : ", ") + visible(host, 60);
  std::string words = hosts + "; " + visible(context.processor, 80) + ", " + std::to_string(context.cores) + " cores";
  for (const Device& device : context.devices) {
    words += "; " + visible(device.label, 20) + " " + visible(device.name, 80) + " (driver " +
             visible(device.driver, 40) + ")";
  }
  return words;
}

// The ratio is cut to two decimals, so 1.254 reads "1.25x its level before". The date keeps its
// first ten characters; substr starts at 0, so a shorter or empty date is taken whole rather than
// throwing.
std::string stepWords(const FleetStep& step) {
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.2f", step.ratio);
  return "@" + std::to_string(step.sweep_id) + " " + visible(step.date, 30).substr(0, 10) + ": " +
         visible(step.size, 20) + " " + visible(step.unit, 20) + " " + visible(step.operation, 40) + " " + ratio +
         "x its level before";
}

// The newest sweep's answer by operation and device, as its summary says it.
const std::vector<std::string>& answerLines(const FleetMachine& machine) { return machine.latest.lines; }

std::string stepsLine(const FleetMachine& machine) {
  if (machine.steps.empty()) return "Steps in its history: none beyond the noise.";
  std::string text = "Steps in its history: " + std::to_string(machine.steps.size()) + "; the latest ";
  // Steps are stored oldest first, so counting back from the end names the newest first: with five
  // steps the indexes are 4, 3 and 2. Capping at the number of steps keeps the unsigned
  // subtraction from wrapping.
  const size_t shown = std::min<size_t>(machine.steps.size(), 3);
  for (size_t i = 0; i < shown; ++i)
    text += (i > 0 ? "; " : "") + stepWords(machine.steps[machine.steps.size() - 1 - i]);
  return text + ".";
}

// An empty label takes its brackets with it.
std::string latestWords(const FleetMachine& machine) {
  return std::to_string(machine.sweeps) + (machine.sweeps == 1 ? " sweep" : " sweeps") + "; the latest @" +
         std::to_string(machine.latest_id) + ", " + visible(machine.latest.context.date, 30) +
         (machine.latest_label.empty() ? "" : " (" + visible(machine.latest_label, 60) + ")");
}

}  // namespace

void writeFleetText(std::ostream& out, const Fleet& fleet, int width) {
  const WrappedLines line(out, false, width);
  line("Fleet of the store " + visible(fleet.store, 200) + ": " + std::to_string(fleet.machines.size()) +
       (fleet.machines.size() == 1 ? " machine" : " machines") + " (a fingerprint each), " +
       std::to_string(fleet.sweeps) + (fleet.sweeps == 1 ? " sweep" : " sweeps"));
  // A second writer on the same stream and width; its two-space prefix sets a machine's details
  // under its heading.
  const WrappedLines indented(out, false, width, "  ");
  for (const FleetMachine& machine : fleet.machines) {
    out << "\n";
    // An empty fingerprint reads "unknown" here and in the HTML but becomes null in the JSON.
    line("Machine " + (machine.fingerprint.empty() ? std::string("unknown") : machine.fingerprint) + ": " +
         machineWords(machine));
    indented(latestWords(machine));
    for (const std::string& answer : answerLines(machine)) indented(answer);
    indented(stepsLine(machine));
  }
  out.flush();
}

nlohmann::ordered_json fleetJson(const Fleet& fleet) {
  using Json = nlohmann::ordered_json;
  // Made an array explicitly: a default-constructed value is null, so a fleet without machines
  // would be written as null instead of []. The same goes for a machine's steps below.
  Json machines = Json::array();
  for (const FleetMachine& machine : fleet.machines) {
    Json fields = Json::object();
    for (const auto& field : fingerprintFields(machine.latest.context)) fields[field.first] = field.second;
    Json steps = Json::array();
    for (const FleetStep& step : machine.steps) {
      // A braced list of pairs that each begin with a string becomes a JSON object, so a step is
      // one object with six keys. Its ratio is not rounded here, unlike in the text.
      steps.push_back({{"id", step.sweep_id},
                       {"date", step.date},
                       {"size", step.size},
                       {"unit", step.unit},
                       {"operation", step.operation},
                       {"ratio", step.ratio}});
    }
    machines.push_back(
        {{"fingerprint", machine.fingerprint.empty() ? Json() : Json(machine.fingerprint)},
         {"fields", fields},
         {"hosts", machine.hosts},
         {"sweeps", machine.sweeps},
         {"latest",
          {{"id", machine.latest_id}, {"date", machine.latest.context.date}, {"label", machine.latest_label}}},
         {"summary", machine.latest.summary},
         {"steps", steps}});
  }
  // Ordered JSON keeps keys as inserted, so the format's name and version come before the data.
  return {{"format", fleet_format_name},
          {"format_version", fleet_format_version},
          {"store", fleet.store},
          {"sweeps", fleet.sweeps},
          {"machines", machines}};
}

std::string fleetHtml(const Fleet& fleet) {
  std::string body = "<h1>filterbench-sweep: the fleet of " + html::escaped(visible(fleet.store, 200)) + "</h1>\n";
  body += "<p>" + std::to_string(fleet.machines.size()) + (fleet.machines.size() == 1 ? " machine" : " machines") +
          " (a fingerprint each), " + std::to_string(fleet.sweeps) + " sweeps.</p>\n";
  std::vector<std::vector<html::Cell>> rows;
  for (const FleetMachine& machine : fleet.machines) {
    std::string answers;  // markup: each line escaped
    for (const std::string& answer : answerLines(machine))
      answers += (answers.empty() ? "" : "<br>") + html::escaped(answer);
    // The cells follow the order of the headings given to the table below. Some pass a plain
    // number beside their text, such as 12 for a latest of "@12"; the answers have none and pass
    // NAN. Their final true marks them as markup, which keeps the line breaks between answers and
    // is why each line was escaped first.
    rows.push_back({html::Cell(machine.fingerprint.empty() ? "unknown" : machine.fingerprint),
                    html::Cell(machineWords(machine)), html::Cell(std::to_string(machine.sweeps), machine.sweeps),
                    html::Cell("@" + std::to_string(machine.latest_id) + " " +
                                   visible(machine.latest.context.date, 30).substr(0, 10),
                               static_cast<double>(machine.latest_id)),
                    html::Cell(answers, NAN, "", true),
                    html::Cell(stepsLine(machine), static_cast<double>(machine.steps.size()))});
  }
  body += html::table({"machine", "hosts, processor and devices", "sweeps", "latest", "its answer", "steps"}, rows,
                      "Each machine's newest sweep and the steps in its history", 2);
  return html::page("filterbench-sweep: fleet", body);
}

}  // namespace sweep
}  // namespace filterbench
