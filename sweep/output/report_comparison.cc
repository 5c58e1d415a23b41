// A comparison of sweeps as a table, as Markdown, or as JSON.
#include "sweep/output/report_comparison.h"

#include <cmath>

#include "sweep/output/table.h"

namespace filterbench {
namespace sweep {
namespace {

std::string describeContext(const Context& context) {
  std::string devices;
  for (const Device& device : context.devices) {
    devices += ", " + device.label + " " + visible(device.name, 60) + " (" + visible(device.kind, 20) + ", driver " +
               visible(device.driver, 30) + ")";
  }
  return visible(context.processor, 60) + ", " + std::to_string(context.cores) + " cores" + devices + "; OpenCV " +
         visible(context.opencv_version, 20) + ", " + std::to_string(context.threads) + " threads; " +
         visible(context.date, 30);
}

}  // namespace

void writeComparison(std::ostream& out, const Comparison& comparison, bool markdown) {
  const std::string item = markdown ? "- " : "";
  if (markdown) out << "# filterbench-sweep comparison\n\n";
  for (size_t f = 0; f < comparison.files.size(); ++f) {
    out << item << fileLabel(f) << ": " << visible(comparison.files[f], 200) << ": "
        << describeContext(comparison.contexts[f]) << "\n";
  }
  for (const std::string& note : comparison.notes) out << item << "Note: " << note << "\n";

  std::vector<std::string> headers = {"picture", "unit", "operation", fileLabel(0) + " ms"};
  for (size_t f = 1; f < comparison.files.size(); ++f) {
    const std::string label = fileLabel(f);
    headers.insert(headers.end(), {label + " ms", label + "/" + fileLabel(0), "95% CI", "p", label + " vs " + fileLabel(0)});
  }
  std::vector<bool> right(headers.size(), true);
  right[0] = right[1] = right[2] = false;
  for (size_t column = 8; column < right.size(); column += 5) right[column] = false;
  Table cells(headers, right);
  for (const ComparedCell& cell : comparison.cells) {
    std::vector<std::string> row = {visible(cell.picture, 40) + (cell.picture == cell.size ? "" : " " + cell.size),
                                    visible(cell.unitLabel(), 20), cell.operation,
                                    milliseconds(cell.medians_ns[0])};
    for (size_t f = 1; f < cell.medians_ns.size(); ++f) {
      const Versus& versus = cell.versus_first[f - 1];
      row.insert(row.end(), {milliseconds(cell.medians_ns[f]), fixed(versus.value, 3),
                             versus.has_ci ? fixed(versus.ci.low, 3) + " to " + fixed(versus.ci.high, 3) : "n/a",
                             versus.has_p ? fixed(versus.p, 4) : "-", versus.verdict});
    }
    cells.add(row);
  }
  const std::string title = "Medians (a verdict needs the ratio's 95% interval to leave out 1 and a difference over " +
                            fixed(100 * comparison.threshold, 0) + "%)";
  out << (markdown ? "\n## " + title + "\n\n" : "\n" + title + "\n");
  cells.write(out, markdown);

  if (!comparison.speedups.empty()) {
    std::vector<std::string> speedup_headers = {"picture", "operation", "device"};
    for (size_t f = 0; f < comparison.files.size(); ++f) speedup_headers.push_back(fileLabel(f) + " speed-up");
    std::vector<bool> speedup_right(speedup_headers.size(), true);
    speedup_right[0] = speedup_right[1] = speedup_right[2] = false;
    Table speedups(speedup_headers, speedup_right);
    for (const ComparedSpeedup& speedup : comparison.speedups) {
      std::vector<std::string> row = {visible(speedup.picture, 40) + (speedup.picture == speedup.size ? "" : " " + speedup.size),
                                      speedup.operation, visible(speedup.device, 20)};
      for (double value : speedup.speedups) row.push_back(std::isnan(value) ? "-" : times(value));
      speedups.add(row);
    }
    out << (markdown ? "\n## Speed-ups\n\n" : "\nSpeed-ups\n");
    speedups.write(out, markdown);
  }
  if (!comparison.only_in_some.empty()) {
    out << (markdown ? "\n## Only in some files\n\n" : "\nOnly in some files\n");
    for (const std::string& line : comparison.only_in_some) out << item << line << "\n";
  }
  out.flush();
}

nlohmann::ordered_json comparisonJson(const Comparison& comparison) {
  using Json = nlohmann::ordered_json;
  Json document;
  document["format"] = "filterbench-sweep-comparison";
  document["format_version"] = format_version;
  document["threshold"] = comparison.threshold;
  for (size_t f = 0; f < comparison.files.size(); ++f) {
    document["files"].push_back({{"label", fileLabel(f)}, {"path", comparison.files[f]},
                                 {"context", describeContext(comparison.contexts[f])}});
  }
  document["notes"] = comparison.notes;
  document["cells"] = Json::array();
  for (const ComparedCell& cell : comparison.cells) {
    Json entry = {{"picture", cell.picture}, {"size", cell.size}, {"unit", cell.unit},
                  {"device", cell.device.empty() ? Json() : Json(cell.device)}, {"operation", cell.operation},
                  {"medians_ns", cell.medians_ns}};
    for (const Versus& versus : cell.versus_first) {
      entry["versus_first"].push_back({{"ratio", versus.value},
                                       {"ci", versus.has_ci ? Json{{"low", versus.ci.low}, {"high", versus.ci.high}} : Json()},
                                       {"ci_over_rounds", versus.over_rounds},
                                       {"p", versus.has_p ? Json(versus.p) : Json()},
                                       {"verdict", versus.verdict}});
    }
    document["cells"].push_back(entry);
  }
  document["speedups"] = Json::array();
  for (const ComparedSpeedup& speedup : comparison.speedups) {
    Json values = Json::array();
    for (double value : speedup.speedups) values.push_back(std::isnan(value) ? Json() : Json(value));
    document["speedups"].push_back({{"picture", speedup.picture}, {"size", speedup.size},
                                    {"operation", speedup.operation}, {"device", speedup.device}, {"speedups", values}});
  }
  document["only_in_some"] = comparison.only_in_some;
  return document;
}

}  // namespace sweep
}  // namespace filterbench
