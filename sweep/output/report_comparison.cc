// A comparison of sweeps as a table, as Markdown, or as JSON.
#include "sweep/output/report_comparison.h"

#include <cmath>
#include <cstdio>

#include "sweep/results/record_json.h"
#include "sweep/output/report_json.h"
#include "sweep/output/table.h"

namespace filterbench {
namespace sweep {
namespace {

// "5%", "2.5%".
std::string shortPercent(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%g%%", 100 * fraction);
  return text;
}

// Last, the answer in short: per later file, unit and operation, the verdicts counted and the
// geometric mean of the ratios.
void writeTotals(std::ostream& out, const Comparison& comparison, bool markdown) {
  if (comparison.totals.empty()) return;
  out << (markdown ? "\n## Summary\n\n" : "\nSummary (ratio: a later file's time over A's)\n");
  for (const VersusSummary& total : comparison.totals) {
    out << (markdown ? "- " : "  ") << fileLabel(total.file) << " against " << fileLabel(0) << ", "
        << visible(total.unit, 20) << " " << total.operation << ": " << total.faster << " faster, " << total.slower
        << " slower, " << total.same << " same, " << total.undecided << " undecided; geometric mean of the ratios "
        << fixed(total.geometric_mean, 3);
    if (total.has_ci) out << " (95% " << fixed(total.ci.low, 3) << " to " << fixed(total.ci.high, 3) << ")";
    out << "\n";
  }
}

}  // namespace

void writeComparison(std::ostream& out, const Comparison& comparison, bool markdown) {
  // A line of text; in Markdown an item, its text escaped.
  auto line = [&](const std::string& indent, const std::string& text) {
    out << (markdown ? "- " + markdownText(text) : indent + text) << "\n";
  };
  if (markdown) out << "# filterbench-sweep comparison\n\n";
  for (size_t f = 0; f < comparison.files.size(); ++f) {
    line("", fileLabel(f) + ": " + visible(comparison.files[f].path, 200) + ": " + comparison.files[f].context);
  }
  for (const std::string& note : comparison.notes) line("", "Note: " + note);
  if (!comparison.differences.empty()) {
    out << (markdown ? "\n## Differences that change the figures\n\n" : "\nDifferences that change the figures\n");
    for (const std::string& difference : comparison.differences) line("  ", difference);
  }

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
    std::vector<std::string> row = {pictureLabel(cell.picture, cell.size), visible(cell.unitLabel(), 20), cell.operation,
                                    milliseconds(cell.medians_ns[0])};
    for (size_t f = 1; f < cell.medians_ns.size(); ++f) {
      const Versus& versus = cell.versus_first[f - 1];
      row.insert(row.end(), {milliseconds(cell.medians_ns[f]), fixed(versus.value, 3),
                             !versus.has_ci           ? "n/a"
                             : versus.from_two_rounds ? "n/a: 2 rounds"
                                                      : fixed(versus.ci.low, 3) + " to " + fixed(versus.ci.high, 3),
                             versus.has_p ? fixed(versus.p, 4) : "-", verdictText(versus, comparison.threshold)});
    }
    cells.add(row);
  }
  const std::string threshold = shortPercent(comparison.threshold);
  const std::string title = "Medians (faster or slower: the ratio's whole 95% interval beyond 1 -+ " + threshold +
                            "; same: wholly within 1 +- " + threshold + "; else undecided)";
  out << (markdown ? "\n## " + title + "\n\n" : "\n" + title + "\n");
  cells.write(out, markdown);

  if (!comparison.speedups.empty()) {
    std::vector<std::string> speedup_headers = {"picture", "operation", "device"};
    for (size_t f = 0; f < comparison.files.size(); ++f) speedup_headers.push_back(fileLabel(f) + " speed-up");
    std::vector<bool> speedup_right(speedup_headers.size(), true);
    speedup_right[0] = speedup_right[1] = speedup_right[2] = false;
    Table speedups(speedup_headers, speedup_right);
    for (const ComparedSpeedup& speedup : comparison.speedups) {
      std::vector<std::string> row = {pictureLabel(speedup.picture, speedup.size), speedup.operation,
                                      visible(speedup.device, 20)};
      for (double value : speedup.speedups) row.push_back(std::isnan(value) ? "-" : times(value));
      speedups.add(row);
    }
    out << (markdown ? "\n## Speed-ups\n\n" : "\nSpeed-ups\n");
    speedups.write(out, markdown);
  }
  if (!comparison.only_in_some.empty()) {
    out << (markdown ? "\n## Only in some files\n\n" : "\nOnly in some files\n");
    for (const std::string& only : comparison.only_in_some) line("", only);
  }
  writeTotals(out, comparison, markdown);
  out.flush();
}

nlohmann::ordered_json comparisonJson(const Comparison& comparison) {
  Json document = {{"format", comparison_format_name}, {"format_version", format_version}};
  const Json stored = jsonOf(comparison, Spec());
  for (const auto& entry : stored.items()) document[entry.key()] = entry.value();
  for (size_t f = 0; f < comparison.files.size(); ++f) document["files"][f]["label"] = fileLabel(f);
  return document;
}

Comparison comparisonFromJson(const nlohmann::json& document) {
  using json_fields::refuse;
  if (json_fields::text(document, "format", "") != comparison_format_name) {
    refuse("format", "is not " + std::string(comparison_format_name));
  }
  if (json_fields::count(document, "format_version", "", 1, 1e9) != format_version) {
    refuse("format_version", "is not " + std::to_string(format_version));
  }
  Comparison comparison;
  readValue(document, "", comparison, Spec());
  if (comparison.files.size() < 2) refuse("files", "holds fewer than two files");
  for (size_t i = 0; i < comparison.cells.size(); ++i) {
    const ComparedCell& cell = comparison.cells[i];
    if (cell.medians_ns.size() != comparison.files.size() || cell.versus_first.size() + 1 != comparison.files.size()) {
      refuse("cells[" + std::to_string(i) + "]", "does not hold a figure for every file");
    }
  }
  for (const VersusSummary& total : comparison.totals) {
    if (total.file == 0 || total.file >= comparison.files.size()) refuse("totals", "names a file the comparison lacks");
  }
  return comparison;
}

}  // namespace sweep
}  // namespace filterbench
