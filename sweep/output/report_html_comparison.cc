// The comparison's page (and an A/B run's): the files and what differs first, then the verdicts.
#include "sweep/output/report_html.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sweep/output/html.h"
#include "sweep/output/report_text.h"
#include "sweep/output/table.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {
namespace {

using html::escaped;
using html::list;
using html::page;
using html::table;

// The verdict's name doubles as the class of its table cell, so the colouring of that column hangs
// on the names verdictName returns.
std::string verdictClass(const Versus& versus) { return verdictName(versus.verdict); }

}  // namespace

// The body is one string grown in reading order, so moving a block moves its section on the page.
// Index 0 in files is A, the base, and the loops from 1 cover the files measured against it. A
// file's median therefore sits at medians_ns[f], but its ratio at versus_first[f - 1].
std::string comparisonHtml(const Comparison& comparison, const std::string& title) {
  std::string body = "<h1>filterbench-sweep: " + escaped(title) + "</h1>\n<h2>Files</h2>\n";
  std::vector<std::string> files;
  for (size_t f = 0; f < comparison.files.size(); ++f) {
    files.push_back(fileLabel(f) + ": " + visible(comparison.files[f].path, 200) + ": " + comparison.files[f].context);
  }
  body += list(files);
  if (!comparison.differences.empty()) body += "<h2>What differs between them</h2>\n" + list(comparison.differences);
  body += list(comparison.notes);
  std::vector<std::string> controls;
  for (const ControlMove& move : comparison.controls) {
    std::string text = fileLabel(move.file) + " against A, " + controlLabel(visible(move.unit, 20), move.operation) +
                       " control: " + fixed(move.value, 3);
    // The interval is printed only when it exists and does not come from two rounds; otherwise the
    // ratio stands alone.
    if (move.has_ci && !move.from_two_rounds)
      text += " (95% " + fixed(move.ci.low, 3) + " to " + fixed(move.ci.high, 3) + ")";
    text += comparison.paired   ? ", round by round"
            : move.same_machine ? ", how fast the machine ran"
                                : ", the machines' difference";
    controls.push_back(text);
  }
  if (!controls.empty()) body += "<h2>Controls</h2>\n" + list(controls);
  const double threshold = comparison.threshold;
  // The threshold is a fraction: 0.05 is shown as 5%, and an interval from 0.93 to 0.97 would then
  // be undecided, because it straddles 0.95.
  body += std::string("<h2>Cells</h2>\n<p>Ratio: a later ") + (comparison.paired ? "variant" : "file") +
          "'s time per call over A's. Faster or slower: its whole 95% interval "
          "beyond 1 +- " +
          fixed(100 * threshold, 0) + "%; same: wholly within; undecided: neither.</p>\n";
  std::vector<std::string> headers = {"picture", "unit", "operation", "A ms/call"};
  for (size_t f = 1; f < comparison.files.size(); ++f) {
    const std::string label = fileLabel(f);
    // Four leading columns, then four for each later file: three files give 12. The rows push
    // their cells in this same order, so a column added here needs its cell there.
    headers.insert(headers.end(), {label + " ms/call", label + "/A", "95% CI", "verdict"});
  }
  std::vector<std::vector<html::Cell>> rows;
  for (const ComparedCell& cell : comparison.cells) {
    // A count of zero or less is taken as one call, which keeps the division below finite and
    // shows the block's time unchanged.
    const double calls = cell.calls_per_block > 0 ? cell.calls_per_block : 1;
    std::vector<html::Cell> row = {
        {pictureLabel(cell.picture, cell.size)}, {visible(cell.unitLabel(), 20)}, {cell.operationLabel()}};
    // Medians are held per block: 8,000,000 ns over 4 calls becomes 2,000,000 ns a call, shown in
    // milliseconds with the bare number beside the text. A file with no median for this cell gets
    // NAN from the bounds test and so reads n/a.
    auto per_call = [&](size_t f) -> html::Cell {
      const double ns = f < cell.medians_ns.size() ? cell.medians_ns[f] : NAN;
      return std::isfinite(ns) ? html::Cell{milliseconds(ns / calls), ns / calls} : html::Cell{"n/a"};
    };
    row.push_back(per_call(0));
    for (size_t f = 1; f < comparison.files.size(); ++f) {
      row.push_back(per_call(f));
      if (f - 1 >= cell.versus_first.size()) continue;
      const Versus& versus = cell.versus_first[f - 1];
      row.push_back({fixed(versus.value, 3), versus.value});
      // A missing interval is told apart from one that rests on two rounds, whose bounds are
      // withheld and the reason given.
      row.push_back({!versus.has_ci           ? "n/a"
                     : versus.from_two_rounds ? "n/a: 2 rounds"
                                              : fixed(versus.ci.low, 3) + " to " + fixed(versus.ci.high, 3)});
      row.push_back({verdictText(versus, threshold), NAN, verdictClass(versus)});
    }
    rows.push_back(row);
  }
  body += table(headers, rows, "Each cell's ratio and verdict; press a column's name to sort by it");
  std::vector<std::string> totals;
  for (const VersusSummary& total : comparison.totals) {
    std::string text = fileLabel(total.file) + " against A, " + visible(total.unit, 20) + " " + total.operation + ": " +
                       std::to_string(total.faster) + " faster, " + std::to_string(total.slower) + " slower, " +
                       std::to_string(total.same) + " same, " + std::to_string(total.undecided) +
                       " undecided; geometric mean " + fixed(total.geometric_mean, 3);
    if (total.has_ci) text += " (95% " + fixed(total.ci.low, 3) + " to " + fixed(total.ci.high, 3) + ")";
    totals.push_back(text);
  }
  if (!totals.empty()) body += "<h2>Totals</h2>\n" + list(totals, "answer");
  if (!comparison.speedups.empty()) {
    std::vector<std::string> speedup_headers = {"picture", "operation", "device"};
    // This loop starts at 0, unlike the one over the ratios: A has a speed-up of its own.
    for (size_t f = 0; f < comparison.files.size(); ++f) speedup_headers.push_back(fileLabel(f) + " speed-up");
    std::vector<std::vector<html::Cell>> speedup_rows;
    for (const ComparedSpeedup& speedup : comparison.speedups) {
      std::vector<html::Cell> row = {
          {pictureLabel(speedup.picture, speedup.size)}, {speedup.operationLabel()}, {visible(speedup.device, 20)}};
      // Values are laid out as stored, so speedups must follow the files' order, with a non-finite
      // entry where a file has none; leaving one out would shift later values under the wrong
      // heading.
      for (double value : speedup.speedups)
        row.push_back(std::isfinite(value) ? html::Cell{fixed(value, 3) + "x", value} : html::Cell{"n/a"});
      speedup_rows.push_back(row);
    }
    body += "<h2>Speed-ups</h2>\n" +
            table(speedup_headers, speedup_rows, "The processor's time over the device's, per file");
  }
  if (!comparison.only_in_some.empty()) body += "<h2>Not in every file</h2>\n" + list(comparison.only_in_some);
  return page("filterbench-sweep " + title, body);
}

}  // namespace sweep
}  // namespace filterbench
