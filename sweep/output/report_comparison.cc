// A comparison of sweeps as a table, as Markdown, or as JSON.
#include "sweep/output/report_comparison.h"

#include <cmath>
#include <cstdio>

#include "sweep/output/report_json.h"
#include "sweep/output/table.h"
#include "sweep/results/record_json.h"

namespace filterbench {
namespace sweep {
namespace {

// "5%", "2.5%".
std::string shortPercent(double fraction) {
  char text[32];
  // %g drops trailing zeros, so 0.05 prints without a decimal point and 0.025 keeps its one
  // decimal.
  std::snprintf(text, sizeof text, "%g%%", 100 * fraction);
  return text;
}

// Last, the answer in short: per later file, "B against A" once, then per unit and operation
// the verdicts counted and the geometric mean of the ratios.
void writeTotals(std::ostream& out, const Comparison& comparison, const ComparisonStyle& style) {
  if (comparison.totals.empty()) return;
  const std::string title =
      std::string("Summary (ratio: a later ") + (comparison.paired ? "variant" : "file") + "'s time per call over A's)";
  out << (style.markdown ? "\n## " + title + "\n" : "\n" + title + "\n");
  // Zero is the first file, which no total is about, so the first total always differs and prints
  // its heading. Totals of one file have to be adjacent, or its heading would be printed again.
  size_t file = 0;
  for (const VersusSummary& total : comparison.totals) {
    if (total.file != file) {
      file = total.file;
      out << (style.markdown ? "\n" : "") << fileLabel(file) << " against " << fileLabel(0) << ":\n";
    }
    std::string text = visible(total.unit, 20) + " " + total.operation + ": " + std::to_string(total.faster) +
                       " faster, " + std::to_string(total.slower) + " slower, " + std::to_string(total.same) +
                       " same, " + std::to_string(total.undecided) + " undecided; geometric mean " +
                       fixed(total.geometric_mean, 3);
    if (total.has_ci) text += " (95% " + fixed(total.ci.low, 3) + " to " + fixed(total.ci.high, 3) + ")";
    WrappedLines(out, style.markdown, style.width, "  ")(text);
  }
}

// A ratio of times as people say it: "1.14x slower", "as fast", "1.08x faster".
std::string relativeTime(double ratio) {
  // Written as a negated test so that NaN, which fails every comparison, ends here along with zero
  // and negative ratios. It also keeps 1 / ratio below from dividing by zero.
  if (!(ratio > 0)) return "n/a";
  // Half a unit of the third decimal: 1.0004 would otherwise read as "1.000x slower". Below 1 the
  // ratio is inverted, so 0.8 becomes "1.250x faster".
  if (std::fabs(ratio - 1) < 0.0005) return "as fast";
  return ratio > 1 ? fixed(ratio, 3) + "x slower" : fixed(1 / ratio, 3) + "x faster";
}

// A verdict in a compact table: the word, and where undecided the smallest change it could see.
std::string shortVerdict(const Versus& versus) {
  // The tests run from the most specific reason to the least: a decided verdict, two rounds, the
  // machine, another stated reason, and last the detectable change. With detectable at 0.08 and no
  // other reason the text is "undecided (>=8%)".
  if (versus.verdict != Verdict::undecided) return verdictName(versus.verdict);
  if (versus.has_ci && versus.from_two_rounds) return "undecided";  // the interval's column says why
  if (versus.undecided_why == undecided_machine) return "undecided: machine";
  if (!versus.undecided_why.empty()) return "undecided: " + versus.undecided_why;
  return versus.detectable > 0 ? "undecided (>=" + fixed(100 * versus.detectable, 0) + "%)" : "undecided";
}

// An interval that comes from two rounds is withheld although has_ci is set, and the cell says so.
// shortVerdict counts on this text when it prints a bare "undecided" for the same case.
std::string ratioInterval(const Versus& versus) {
  if (!versus.has_ci) return "n/a";
  if (versus.from_two_rounds) return "n/a: 2 rounds";
  return fixed(versus.ci.low, 3) + "-" + fixed(versus.ci.high, 3);
}

// The cells side by side: compact, grouped by picture under a line that names it, within 80
// columns for two files; --wide every figure, a picture a column.
void writeCells(std::ostream& out, const Comparison& comparison, const ComparisonStyle& style) {
  const bool grouped = !style.wide && !style.markdown;
  // More than two files side by side would not fit a terminal: a row for each later file instead.
  const bool stacked = grouped && comparison.files.size() > 2;
  // The headers take one of three shapes, and the rows below must push their cells in exactly the
  // same order and under the same conditions. With two files the compact table has 7 columns,
  // Markdown adds the picture for 8, and --wide adds p and the control ratio for 10.
  std::vector<std::string> headers;
  if (!grouped) headers.push_back("picture");
  if (stacked)
    headers.insert(headers.end(), {"unit", "operation", "file", "ms/call", "/" + fileLabel(0), "95% CI", "verdict"});
  else
    headers.insert(headers.end(), {"unit", "operation", fileLabel(0) + " ms/call"});
  for (size_t f = 1; f < comparison.files.size() && !stacked; ++f) {
    const std::string label = fileLabel(f);
    headers.insert(headers.end(), {label + " ms/call", label + "/" + fileLabel(0), "95% CI"});
    if (style.wide) headers.insert(headers.end(), {"p", "over control"});
    headers.push_back(style.wide ? label + " vs " + fileLabel(0) : "verdict");
  }
  std::vector<bool> right(headers.size(), true);
  for (size_t c = 0; c < headers.size(); ++c) {
    // Columns are aligned by their header text: words to the left, figures to the right. The " vs
    // " test catches the verdict column of the wide table, whose header holds file labels. A new
    // column of words has to be named here too, or it will be aligned as a number.
    right[c] = !(headers[c] == "picture" || headers[c] == "unit" || headers[c] == "operation" || headers[c] == "file" ||
                 headers[c] == "verdict" || headers[c].find(" vs ") != std::string::npos);
  }
  Table table(headers, right);
  std::string picture;
  for (const ComparedCell& cell : comparison.cells) {
    const std::string label = pictureLabel(cell.picture, cell.size);
    // The heading is printed when the label changes from the previous cell's, so cells of one
    // picture must be adjacent in the comparison to share one heading.
    if (grouped && label != picture) table.addHeading(label);
    picture = label;
    // The medians are times of a whole block, so each is divided by the calls in it: 50,000,000 ns
    // over 5 calls is 10 ms per call. The ratios need no such division.
    const double calls = cell.calls_per_block;
    if (stacked) {
      // The first file is the baseline, so its row stops after the time and has no ratio, interval
      // or verdict. The rows after it leave unit and operation blank, as they continue the same
      // cell.
      table.add({visible(cell.unitLabel(), 20), cell.operationLabel(), fileLabel(0),
                 milliseconds(cell.medians_ns[0] / calls)});
      for (size_t f = 1; f < cell.medians_ns.size(); ++f) {
        // versus_first has no entry for the baseline, so the entry of file f is at f - 1, while
        // medians_ns is indexed by f itself.
        const Versus& versus = cell.versus_first[f - 1];
        table.add({"", "", fileLabel(f), milliseconds(cell.medians_ns[f] / calls), fixed(versus.value, 3),
                   ratioInterval(versus), shortVerdict(versus)});
      }
      continue;
    }
    std::vector<std::string> row;
    if (!grouped) row.push_back(label);
    row.insert(row.end(),
               {visible(cell.unitLabel(), 20), cell.operationLabel(), milliseconds(cell.medians_ns[0] / calls)});
    for (size_t f = 1; f < cell.medians_ns.size(); ++f) {
      const Versus& versus = cell.versus_first[f - 1];
      row.insert(row.end(), {milliseconds(cell.medians_ns[f] / calls), fixed(versus.value, 3), ratioInterval(versus)});
      if (style.wide) {
        row.push_back(versus.has_p ? fixed(versus.p, 4) : "-");
        row.push_back(versus.has_relative ? fixed(versus.relative, 3) + " (" + fixed(versus.relative_ci.low, 3) + "-" +
                                                fixed(versus.relative_ci.high, 3) + ")"
                                          : "-");
      }
      // The wide table spells the verdict out with the threshold; the others use the short form.
      row.push_back(style.wide ? verdictText(versus, comparison.threshold) : shortVerdict(versus));
    }
    table.add(row);
  }
  const std::string threshold = shortPercent(comparison.threshold);
  const std::string title = "Cells: time per call, and the ratio to " + fileLabel(0) +
                            " (faster or slower: its whole 95% interval beyond 1 +- " + threshold +
                            "; same: wholly within; undecided: neither, with the least change it could have seen)";
  out << "\n";
  if (style.markdown)
    out << "## " << title << "\n\n";
  else
    WrappedLines(out, false, style.width)(title);
  table.write(out, style.markdown);
}

void writeSpeedups(std::ostream& out, const Comparison& comparison, const ComparisonStyle& style) {
  if (comparison.speedups.empty()) return;
  std::vector<std::string> headers = {"picture", "operation", "device"};
  for (size_t f = 0; f < comparison.files.size(); ++f) headers.push_back(fileLabel(f) + " speed-up");
  std::vector<bool> right(headers.size(), true);
  right[0] = right[1] = right[2] = false;
  Table speedups(headers, right);
  for (const ComparedSpeedup& speedup : comparison.speedups) {
    std::vector<std::string> row = {pictureLabel(speedup.picture, speedup.size), speedup.operationLabel(),
                                    visible(speedup.device, 20)};
    // NaN stands for a file without this speed-up. It still gets a cell, so that later files stay
    // under their own headers.
    for (double value : speedup.speedups) row.push_back(std::isnan(value) ? "-" : fixed(value, 3) + "x");
    speedups.add(row);
  }
  out << (style.markdown ? "\n## Speed-ups (the processor's time over the device's)\n\n"
                         : "\nSpeed-ups (the processor's time over the device's)\n");
  speedups.write(out, style.markdown);
}

// How the machine's speed moved between the files, by the controls measured beside the cells.
void writeControls(std::ostream& out, const Comparison& comparison, const ComparisonStyle& style) {
  if (comparison.controls.empty()) return;
  out << (style.markdown ? "\n## Controls\n\n" : "\n");
  for (size_t f = 1; f < comparison.files.size(); ++f) {
    std::string text, what;
    for (const ControlMove& move : comparison.controls) {
      // The controls of all files are in one list, so it is scanned once for each later file and
      // the moves of that file are joined into a single line.
      if (move.file != f) continue;
      // Being paired takes precedence over the same-machine test. Each move of the file overwrites
      // this phrase, so the last one decides the words for the whole line.
      what = comparison.paired   ? "round by round, in the same rounds"
             : move.same_machine ? "how fast the machine ran"
                                 : "the machines' difference, not a change of one machine";
      // The ratio and its interval in one scale (time over A's time), the words after them.
      text += (text.empty() ? "" : "; ") + controlLabel(visible(move.unit, 20), move.operation) + " " +
              fixed(move.value, 3);
      // As in the cells' table, an interval from two rounds is not shown; the ratio and its
      // wording still are.
      if (move.has_ci && !move.from_two_rounds)
        text += " (95% " + fixed(move.ci.low, 3) + " to " + fixed(move.ci.high, 3) + ")";
      text += ", " + relativeTime(move.value);
      if (!move.changed_with_unit.empty()) {
        text += " (" + move.changed_with_unit +
                " differs, which moves this control as it moves the cells: it excuses nothing)";
      }
    }
    // A file that has no controls gets no line, although other files may have theirs.
    if (text.empty()) continue;
    // The closing explanation is added only when the phrase begins with "how", which is the
    // unpaired, same-machine case. Rewording that phrase above would drop the explanation without
    // any error.
    WrappedLines(out, style.markdown, style.width)(
        "Controls, " + fileLabel(f) + " against " + fileLabel(0) + " (" + what + "): " + text +
        (what.rfind("how", 0) == 0 ? "; a cell that moved no more than twice as far as one of its "
                                     "unit's controls (on a device: the kernel "
                                     "or the copy) is undecided: the machine "
                                     "changed"
                                   : ""));
  }
}

}  // namespace

static_assert(most_elastic_move == 2, "the controls' line says \"twice as far\"");

// Goes from context to conclusion: files, notes, differences and controls come before the cells,
// and the totals come last. The helpers for controls, speed-ups and totals print nothing when
// their list is empty, but writeCells would still print its title, so the empty case is handled
// here before it is called. Both ways out flush the stream.
void writeComparison(std::ostream& out, const Comparison& comparison, const ComparisonStyle& style) {
  // A line of text within the width; in Markdown an item, its text escaped.
  auto line = [&](const std::string& indent, const std::string& text) {
    WrappedLines(out, style.markdown, style.width, indent)(text);
  };
  if (style.markdown) out << "# filterbench-sweep comparison\n\n";
  for (size_t f = 0; f < comparison.files.size(); ++f) {
    line("", fileLabel(f) + ": " + visible(comparison.files[f].path, 200) + ": " + comparison.files[f].context);
  }
  for (const std::string& note : comparison.notes) line("", "Note: " + note);
  if (!comparison.differences.empty()) {
    out << (style.markdown ? "\n## Differences that change the figures\n\n"
                           : "\nDifferences that change the figures\n");
    for (const std::string& difference : comparison.differences) line("  ", difference);
  }
  writeControls(out, comparison, style);
  if (comparison.cells.empty()) {
    // Nothing pairs: what each file holds says why, in a line each.
    out << (style.markdown ? "\n## Nothing pairs\n\n"
                           : "\nNothing pairs: no picture, unit and operation is in every file\n");
    for (size_t f = 0; f < comparison.holdings.size(); ++f)
      line("  ", fileLabel(f) + " holds " + comparison.holdings[f]);
    out.flush();
    return;
  }
  writeCells(out, comparison, style);
  writeSpeedups(out, comparison, style);
  if (!comparison.only_in_some.empty()) {
    out << (style.markdown ? "\n## Only in some files\n\n" : "\nOnly in some files\n");
    for (const std::string& only : comparison.only_in_some) line("  ", only);
  }
  writeTotals(out, comparison, style);
  out.flush();
}

nlohmann::ordered_json comparisonJson(const Comparison& comparison) {
  // The ordered JSON type keeps insertion order, so setting these two keys first puts them at the
  // top of the file, ahead of the fields copied in below.
  Json document = {{"format", comparison_format_name}, {"format_version", format_version}};
  const Json stored = jsonOf(comparison, Rule());
  for (const auto& entry : stored.items()) document[entry.key()] = entry.value();
  // The label is derived from the file's position and added to the entry that the copy above has
  // already made, so this loop must come after it.
  for (size_t f = 0; f < comparison.files.size(); ++f) document["files"][f]["label"] = fileLabel(f);
  return document;
}

Comparison comparisonFromJson(const nlohmann::json& document) {
  using json_fields::refuse;
  // The format and its version are checked before any other field is read, so a file of another
  // kind is refused for what it is and not for some missing field.
  if (json_fields::text(document, "format", "") != comparison_format_name) {
    refuse("format", "is not " + std::string(comparison_format_name));
  }
  if (json_fields::count(document, "format_version", "", 1, 1e9) != format_version) {
    refuse("format_version", "is not " + std::to_string(format_version));
  }
  Comparison comparison;
  readValue(document, "", comparison, Rule());
  // There must be a baseline and at least one later file. abComparisonFromJson also goes through
  // this check when it reads its nested comparison.
  if (comparison.files.size() < 2) refuse("files", "holds fewer than two files");
  for (size_t i = 0; i < comparison.cells.size(); ++i) {
    ComparedCell& cell = comparison.cells[i];
    // Comparisons written before calls per block was kept: five calls an operation, one transfer.
    if (cell.calls_per_block == 0) cell.calls_per_block = isTransfer(cell.operation) ? 1 : 5;
    // Every cell needs one median per file and one comparison per later file: with three files, 3
    // medians and 2 comparisons. writeCells indexes both lists without checking, so a shorter one
    // would be read past its end.
    if (cell.medians_ns.size() != comparison.files.size() || cell.versus_first.size() + 1 != comparison.files.size()) {
      refuse("cells[" + std::to_string(i) + "]", "does not hold a figure for every file");
    }
  }
  for (const VersusSummary& total : comparison.totals) {
    // File 0 is the baseline and cannot be compared with itself, and writeTotals uses 0 to mean
    // that no heading has been printed yet. With three files only 1 and 2 are accepted.
    if (total.file == 0 || total.file >= comparison.files.size()) refuse("totals", "names a file the comparison lacks");
  }
  return comparison;
}

}  // namespace sweep
}  // namespace filterbench
