// A comparison of sweeps as a table, as Markdown, or as JSON.
#include "sweep/output/report_comparison.h"

#include <cmath>
#include <cstdio>

#include "sweep/output/json_fields.h"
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
    line("", fileLabel(f) + ": " + visible(comparison.files[f], 200) + ": " + comparison.file_contexts[f]);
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
  using Json = nlohmann::ordered_json;
  Json document;
  document["format"] = comparison_format_name;
  document["format_version"] = format_version;
  document["threshold"] = comparison.threshold;
  for (size_t f = 0; f < comparison.files.size(); ++f) {
    document["files"].push_back({{"label", fileLabel(f)}, {"path", comparison.files[f]},
                                 {"context", comparison.file_contexts[f]}});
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
                                       {"verdict", verdictName(versus.verdict)},
                                       {"undecided_because", versus.undecided_why.empty() ? Json() : Json(versus.undecided_why)},
                                       {"detectable_change", versus.has_ci ? Json(versus.detectable) : Json()}});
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
  document["differences"] = comparison.differences;
  document["totals"] = Json::array();
  for (const VersusSummary& total : comparison.totals) {
    document["totals"].push_back({{"file", fileLabel(total.file)},
                                  {"unit", total.unit},
                                  {"operation", total.operation},
                                  {"faster", total.faster},
                                  {"slower", total.slower},
                                  {"same", total.same},
                                  {"undecided", total.undecided},
                                  {"geometric_mean", total.geometric_mean},
                                  {"ci", total.has_ci ? Json{{"low", total.ci.low}, {"high", total.ci.high}} : Json()}});
  }
  return document;
}

namespace {

using namespace json_fields;

double ratioIn(const nlohmann::json& object, const char* key, const std::string& where) {
  return number(object, key, where, 0, 1e12);
}

Interval intervalIn(const nlohmann::json& object, const char* key, const std::string& where, bool& present) {
  const nlohmann::json& value = field(object, key, where);
  present = !value.is_null();
  if (!present) return {};
  return {ratioIn(value, "low", join(where, key)), ratioIn(value, "high", join(where, key))};
}

CellKey keyIn(const nlohmann::json& object, const std::string& where) {
  return {text(object, "picture", where), text(object, "device", where, true), text(object, "operation", where)};
}

}  // namespace

Comparison comparisonFromJson(const nlohmann::json& document) {
  if (text(document, "format", "") != comparison_format_name) refuse("format", "is not " + std::string(comparison_format_name));
  if (count(document, "format_version", "", 1, 1e9) != format_version) refuse("format_version", "is not " + std::to_string(format_version));
  Comparison comparison;
  comparison.threshold = number(document, "threshold", "", 0, 10);
  const nlohmann::json& files = array(document, "files", "");
  for (size_t f = 0; f < files.size(); ++f) {
    const std::string where = "files[" + std::to_string(f) + "]";
    comparison.files.push_back(text(files[f], "path", where));
    comparison.file_contexts.push_back(text(files[f], "context", where));
  }
  if (comparison.files.size() < 2) refuse("files", "holds fewer than two files");
  comparison.notes = texts(document, "notes", "");
  const nlohmann::json& cells = array(document, "cells", "");
  for (size_t i = 0; i < cells.size(); ++i) {
    const std::string where = "cells[" + std::to_string(i) + "]";
    ComparedCell cell;
    static_cast<CellKey&>(cell) = keyIn(cells[i], where);
    cell.size = text(cells[i], "size", where);
    cell.unit = text(cells[i], "unit", where);
    const nlohmann::json& medians = array(cells[i], "medians_ns", where);
    for (size_t m = 0; m < medians.size(); ++m) {
      cell.medians_ns.push_back(number(medians[m], where + ".medians_ns[" + std::to_string(m) + "]", 0, 1e15));
    }
    const nlohmann::json& against = array(cells[i], "versus_first", where);
    for (size_t v = 0; v < against.size(); ++v) {
      const std::string at = where + ".versus_first[" + std::to_string(v) + "]";
      Versus versus;
      versus.value = ratioIn(against[v], "ratio", at);
      versus.ci = intervalIn(against[v], "ci", at, versus.has_ci);
      versus.over_rounds = flag(against[v], "ci_over_rounds", at);
      versus.has_p = !field(against[v], "p", at).is_null();
      if (versus.has_p) versus.p = number(against[v], "p", at, 0, 1);
      const std::string verdict = text(against[v], "verdict", at);
      // Comparisons written before "same" needed the whole interval within the threshold said
      // "same within noise" of what is now undecided.
      if (!verdictFromName(verdict, versus.verdict)) versus.verdict = Verdict::undecided;
      if (verdict.rfind("undecided: ", 0) == 0) versus.undecided_why = verdict.substr(11);
      versus.undecided_why = against[v].contains("undecided_because") && against[v]["undecided_because"].is_string()
                                 ? text(against[v], "undecided_because", at)
                                 : versus.undecided_why;
      versus.detectable = optionalNumber(against[v], "detectable_change", at, 0, 1e6, 0);
      cell.versus_first.push_back(versus);
    }
    if (cell.medians_ns.size() != comparison.files.size() || cell.versus_first.size() + 1 != comparison.files.size()) {
      refuse(where, "does not hold a figure for every file");
    }
    comparison.cells.push_back(cell);
  }
  const nlohmann::json& speedups = array(document, "speedups", "");
  for (size_t i = 0; i < speedups.size(); ++i) {
    const std::string where = "speedups[" + std::to_string(i) + "]";
    ComparedSpeedup speedup;
    static_cast<CellKey&>(speedup) = keyIn(speedups[i], where);
    speedup.size = text(speedups[i], "size", where);
    const nlohmann::json& values = array(speedups[i], "speedups", where);
    for (size_t v = 0; v < values.size(); ++v) {
      speedup.speedups.push_back(values[v].is_null() ? NAN : number(values[v], where + ".speedups[" + std::to_string(v) + "]", 0, 1e12));
    }
    comparison.speedups.push_back(speedup);
  }
  comparison.only_in_some = texts(document, "only_in_some", "");
  if (document.contains("differences")) comparison.differences = texts(document, "differences", "");
  if (document.contains("totals")) {
    const nlohmann::json& totals = array(document, "totals", "");
    for (size_t i = 0; i < totals.size(); ++i) {
      const std::string where = "totals[" + std::to_string(i) + "]";
      VersusSummary total;
      const std::string file = text(totals[i], "file", where);
      for (size_t f = 1; f < comparison.files.size(); ++f) {
        if (fileLabel(f) == file) total.file = f;
      }
      total.unit = text(totals[i], "unit", where);
      total.operation = text(totals[i], "operation", where);
      total.faster = static_cast<int>(count(totals[i], "faster", where, 0, 1e9));
      total.slower = static_cast<int>(count(totals[i], "slower", where, 0, 1e9));
      total.same = static_cast<int>(count(totals[i], "same", where, 0, 1e9));
      total.undecided = static_cast<int>(count(totals[i], "undecided", where, 0, 1e9));
      total.geometric_mean = ratioIn(totals[i], "geometric_mean", where);
      total.ci = intervalIn(totals[i], "ci", where, total.has_ci);
      comparison.totals.push_back(total);
    }
  }
  return comparison;
}

}  // namespace sweep
}  // namespace filterbench
