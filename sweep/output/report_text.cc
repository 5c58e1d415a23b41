// The sweep's results as a readable table on standard output, or as Markdown.
#include "sweep/output/report_text.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <vector>

#include "sweep/output/report_summary.h"
#include "sweep/output/table.h"
#include "sweep/results/axes.h"

namespace filterbench {
namespace sweep {
namespace {

// How soon a thread woken on another processor ran, at the sweep's start and end: a machine
// whose idle processors halt runs it later than a busy one, which moves threaded calls.
std::string wakeText(const Context& context) {
  // Nanoseconds to microseconds with one decimal: 52300 ns reads "52.3 us".
  const auto us = [](std::int64_t ns) { return fixed(static_cast<double>(ns) / 1e3, 1) + " us"; };
  std::string text = "a thread woken on another processor ran after ";
  // A negative time stands for one that was not taken. The caller makes sure that at least one of
  // the two is there, since with neither the sentence would break off after "after".
  if (context.wake_before_ns >= 0) text += us(context.wake_before_ns) + " before the rounds";
  if (context.wake_before_ns >= 0 && context.wake_after_ns >= 0) text += ", ";
  if (context.wake_after_ns >= 0) text += us(context.wake_after_ns) + " after them";
  return text;
}

// Writes the report's head. The longer lines are put together in one buffer and handed over whole,
// so that wrapping sees the full line and not its pieces. Optional facts are tested one by one,
// and what the result does not hold is left out instead of being shown as zero or as an empty
// label.
void writeContext(std::ostream& out, const SweepResult& result, const ReportStyle& style) {
  const Context& context = result.context;
  const bool markdown = style.markdown;
  if (markdown) out << "# filterbench-sweep\n\n";
  const WrappedLines line(out, style.markdown, style.width);
  std::ostringstream text;
  // Hands the collected line over and empties the buffer. Without the reset each line would repeat
  // all those before it, so every use of the buffer has to end in a flush.
  auto flush = [&] {
    line(text.str());
    text.str("");
  };
  text << "filterbench-sweep " << context.program_version << ", " << context.date << ", host " << context.host;
  flush();
  text << "Processor: " << context.processor << ", " << context.cores << " cores; OpenCV " << context.opencv_version
       << " (" << context.parallel_framework << ", " << context.threads << " threads)";
  flush();
  if (style.wide) {
    text << "SIMD: " << context.simd;
    flush();
  }
  for (const Device& device : context.devices) {
    text << device.label << ": " << device.name << " (" << device.kind << ", " << device.platform << ", driver "
         << device.driver << ", " << device.compute_units << " compute units, " << gibibytes(device.global_memory)
         << ")";
    flush();
    // A device's note gets a line of its own under the device, indented by two spaces, and repeats
    // the label so that it still reads alone once wrapped.
    if (!device.note.empty()) {
      text << "  Note: " << device.label << " is " << device.note << ".";
      flush();
    }
  }
  text << "Command: " << visible(context.command_line, 400);
  flush();
  const SweepSettings& settings = result.settings;
  // Zero or less means that no limit was set, and must not be printed as "0.0 s a cell".
  const std::string limit = settings.max_time_s > 0 ? fixed(settings.max_time_s, 1) + " s a cell" : "no time limit";
  // The larger of the two keeps the range from running backwards where max_rounds is unset or
  // below rounds: 3 and 8 give "3 to 8 rounds", while 5 and 0 give plainly "5 rounds".
  const int most_rounds = std::max(settings.rounds, settings.max_rounds);
  const std::string rounds = most_rounds > settings.rounds
                                 ? std::to_string(settings.rounds) + " to " + std::to_string(most_rounds) + " rounds"
                                 : std::to_string(settings.rounds) + (settings.rounds == 1 ? " round" : " rounds");
  text << "Sampling: " << rounds << " (each a fresh process, cells in a shuffled order, seed " << settings.seed
       << "), until the median's 95% interval is within +-" << fixed(settings.precision_percent, 1) << "% or " << limit
       << ", " << settings.min_samples << " to " << settings.max_samples
       << " samples a cell; figures per block of 5 calls (a transfer: 1)";
  flush();
  // How the machine's speed moved over the sweep, by each unit's control round by round.
  std::string controls;
  // Collects one entry for each control that has a range, joined by "; ". An entry that ends in
  // "0.97-1.04" says that the control's rounds lay between 3% below and 4% above their own mean. A
  // control for which roundRange returns false has no such figures and is passed over; lowest and
  // highest are filled in by that call and mean nothing before it.
  for (const Cell& control : result.controls) {
    double lowest = 0, highest = 0;
    if (!control.roundRange(lowest, highest)) continue;
    controls += (controls.empty() ? "" : "; ") + controlLabel(visible(control.unitLabel(), 20), control.operation) +
                " " + fixed(lowest, 2) + "-" + fixed(highest, 2);
  }
  if (!controls.empty())
    line("Control (a fixed workload of the sweep's own, each round against its mean): " + controls);
  // The allocator's name decides whether this line is written at all, though the name itself is
  // shown in the wide report alone. A result without it gets no process line, even if some of the
  // other facts are set.
  if (!context.allocator.empty()) {
    std::string machine = "Process and machine:";
    if (style.wide) machine += " allocator " + context.allocator + ";";
    if (context.load_before >= 0) machine += " load average " + fixed(context.load_before, 2);
    if (context.load_after >= 0) machine += " before, " + fixed(context.load_after, 2) + " after";
    if (!context.governor.empty()) machine += "; governor " + visible(context.governor, 20);
    // The frequency belongs to the governor where there is one, and stands alone where there is not.
    if (context.cpu_mhz > 0)
      machine += (context.governor.empty() ? "; the first processor at " : ", ") + fixed(context.cpu_mhz, 0) + " MHz";
    machine += "; " + visible(context.kernel, 60);
    // Zero or less counts as unknown and is not printed.
    if (context.threads_per_core > 0)
      machine += "; " + std::to_string(context.threads_per_core) +
                 (context.threads_per_core == 1 ? " thread" : " threads") + " a core";
    if (!context.boost.empty()) machine += "; boost " + visible(context.boost, 10);
    // One of the two times is enough for wakeText to make a sentence; this test is the one it
    // relies on.
    if (context.wake_before_ns >= 0 || context.wake_after_ns >= 0) machine += "; " + wakeText(context);
    machine += "; fingerprint " + fingerprintId(context);
    if (style.wide && !context.opencv_build.empty())
      machine += "; OpenCV's build: " + visible(context.opencv_build, 300);
    line(machine);
  }
  // Empty where the context's scheduling is neither "realtime" nor "normal", and then the line is
  // dropped, label and all.
  const std::string scheduling = schedulingText(context);
  if (!scheduling.empty()) line("Scheduling: " + scheduling);
  // Empty where no cell has a waiting ratio of zero or more.
  const std::string contention = contentionText(result);
  if (!contention.empty()) line("Contention: " + contention);
}

// Shown in place of an interval in both the cell and the speed-up tables. The note that writeCells
// prints below the compact table opens with these same words but spells them out itself, so a
// change here has to be made there too.
const char* const two_rounds = "n/a: 2 rounds";

// A cell's interval as the tables show it: not as a figure where two rounds cannot support one.
std::string cellInterval(const Summary& s, const Interval& interval, bool present) {
  // Only an interval that is present can be withheld for its two rounds. One that is absent goes
  // on to intervalText and reads a plain "n/a", which keeps the two reasons apart for the reader.
  if (present && s.from_two_rounds) return two_rounds;
  return intervalText(s.median, interval, present);
}

}  // namespace

// The rate in the unit that suits the cell. Millions of pixels a second times bytes per pixel are
// megabytes a second, and a thousand of those make a gigabyte: a transfer of 2500 MP/s at 4 bytes
// a pixel reads "10.00 GB/s".
std::string throughput(const Cell& cell) {
  // A grey pixel is one byte: a transfer's rate is given in bytes, an operation's in pixels.
  if (isTransfer(cell.operation))
    return fixed(cell.megapixelsPerSecond() * bytesPerPixel(cell.parameters.pixel_type) / 1000, 2) + " GB/s";
  return fixed(cell.megapixelsPerSecond(), 1) + " MP/s";
}

namespace {

// A mark for a cell whose figure needs a second look; explained below the table.
std::string mark(const Cell& cell, const SweepResult& result) {
  // Both marks can apply at once and then read "!?".
  std::string marks;
  if (cell.unstable) marks += "!";
  // Measured against the rounds asked for at least, not max_rounds: in a sweep of 3 to 8 rounds a
  // cell with 3 is unmarked and one with 2 gets the "?". writeCells repeats this test to decide on
  // its explanation, so the two have to stay alike.
  if (static_cast<int>(cell.rounds.size()) < result.settings.rounds) marks += "?";
  return marks;
}

// One column of a cell table: its heading, its alignment and the function that makes a cell's
// text. The function is given the whole result as well because mark needs the sweep's settings;
// the other columns ignore it. Adding a column takes one entry in a list below, as headings and
// rows are both made from that list.
struct Column {
  const char* header;
  bool right_aligned;
  std::function<std::string(const Cell&, const SweepResult&)> value;
};

// Every figure of a cell, in order (--wide). A block is five calls of an operation, or one
// transfer.
const std::vector<Column> wide_columns = {
    {"picture", false, [](const Cell& c, const SweepResult&) { return pictureLabel(c.picture, c.size); }},
    {"unit", false, [](const Cell& c, const SweepResult&) { return visible(c.unitLabel(), 20); }},
    {"operation", false, [](const Cell& c, const SweepResult&) { return c.operationLabel(); }},
    {"samples", true, [](const Cell& c, const SweepResult&) { return std::to_string(c.summary.n); }},
    {"first call ms", true,
     [](const Cell& c, const SweepResult&) { return milliseconds(static_cast<double>(c.first_ns)); }},
    {"block ms (mean of round medians)", true,
     [](const Cell& c, const SweepResult&) { return milliseconds(c.summary.median); }},
    {"95% CI", true,
     [](const Cell& c, const SweepResult&) {
       // Shown only if the summary calls the interval exact; otherwise the cell reads "n/a",
       // whatever numbers median_ci holds.
       return cellInterval(c.summary, c.summary.median_ci, c.summary.median_ci_exact);
     }},
    {"re-run 95%", true,
     [](const Cell& c, const SweepResult&) { return cellInterval(c.summary, c.summary.rerun, c.summary.has_rerun); }},
    {"block IQR ms", true, [](const Cell& c, const SweepResult&) { return milliseconds(c.summary.q3 - c.summary.q1); }},
    {"round spread", true,
     [](const Cell& c, const SweepResult&) { return c.rounds.size() < 2 ? "n/a" : fixed(c.round_spread, 2); }},
    {"unstable", false, [](const Cell& c, const SweepResult&) { return std::string(c.unstable ? "unstable" : ""); }},
    {"per call ms", true, [](const Cell& c, const SweepResult&) { return milliseconds(c.perCallNs()); }},
    {"throughput", true, [](const Cell& c, const SweepResult&) { return throughput(c); }},
    {"faults/call", true, [](const Cell& c, const SweepResult&) { return fixed(c.faultsPerCall(), 1); }},
    {"cores", true,
     [](const Cell& c, const SweepResult&) { return c.coresBusy() > 0 ? fixed(c.coresBusy(), 2) : "n/a"; }},
    {"edges", true,
     [](const Cell& c, const SweepResult&) {
       // A negative density means that the cell has none, and the field stays blank instead of
       // reading "n/a". A density of 0.034 reads "3.4%".
       return c.edgeDensity() >= 0 ? fixed(100 * c.edgeDensity(), 1) + "%" : std::string();
     }},
    {"waited/ran", true,
     [](const Cell& c, const SweepResult&) { return c.waitPerRun() >= 0 ? fixed(c.waitPerRun(), 2) : "n/a"; }},
    {"stopped by", false, [](const Cell& c, const SweepResult&) { return describeStopReason(c.stopped_by); }},
};

// What a reader needs first: the time of one call and how sure it is.
const std::vector<Column> compact_columns = {
    {"unit", false, [](const Cell& c, const SweepResult&) { return visible(c.unitLabel(), 20); }},
    {"operation", false, [](const Cell& c, const SweepResult&) { return c.operationLabel(); }},
    {"ms per call", true, [](const Cell& c, const SweepResult&) { return milliseconds(c.perCallNs()); }},
    {"95% CI", true,
     [](const Cell& c, const SweepResult&) {
       // The percentages are taken from the summary's median, which is that of a block, and not
       // from the time per call in the column before.
       return cellInterval(c.summary, c.summary.median_ci, c.summary.median_ci_exact);
     }},
    {"throughput", true, [](const Cell& c, const SweepResult&) { return throughput(c); }},
    {"", false, mark},
};

// A table of columns; in a compact text table a picture's rows follow a line that names it.
void writeColumns(std::ostream& out, const SweepResult& result, const std::vector<Column>& columns, bool grouped,
                  bool markdown) {
  // With grouped set, the columns themselves do not name the picture, so it is added here: as a
  // first column in Markdown, as heading lines between the rows in text. Without it, the list of
  // columns is expected to bring its own picture column, as the wide one does.
  std::vector<std::string> headers;
  std::vector<bool> right_aligned;
  if (grouped && markdown) {
    headers.push_back("picture");
    right_aligned.push_back(false);
  }
  for (const Column& column : columns) {
    headers.push_back(column.header);
    right_aligned.push_back(column.right_aligned);
  }
  Table table(headers, right_aligned);
  std::string picture;
  for (const Cell& cell : result.cells) {
    const std::string label = pictureLabel(cell.picture, cell.size);
    std::vector<std::string> row;
    if (grouped && markdown) row.push_back(label);
    // A heading is added when the label differs from the row before, not once per picture. The
    // cells of one picture therefore have to stand together in the result, or its heading would
    // appear again.
    if (grouped && !markdown && label != picture) table.addHeading(label);
    picture = label;
    for (const Column& column : columns) row.push_back(column.value(cell, result));
    table.add(row);
  }
  table.write(out, markdown);
}

// What the re-run intervals hold: this sweep's minutes only, or also the spread between the
// earlier sweeps of the same setting on this machine in the store.
std::string rerunCoverage(const SweepResult& result) {
  int fewest = 0;
  for (const Cell& cell : result.cells)
    fewest = fewest == 0 ? cell.earlier_sweeps : std::min(fewest, cell.earlier_sweeps);
  if (fewest >= min_earlier_sweeps) {
    return "The re-run intervals take in how far each figure moved between the " + std::to_string(fewest) +
           " or more earlier sweeps of this setting on this machine in the store.";
  }
  return "The re-run intervals cover this sweep's own minutes only; what moves the machine between sweeps they do not "
         "see (a store with " +
         std::to_string(min_earlier_sweeps) + " earlier sweeps of this setting, --store, adds it).";
}

// The wide table spells its figures out in columns of their own, so it is followed by the re-run
// sentence alone and returns early. The compact one uses marks and short forms, and below it comes
// a note for each of those that the table really contains.
void writeCells(std::ostream& out, const SweepResult& result, const ReportStyle& style) {
  if (style.wide) {
    out << (style.markdown ? "\n## Cells\n\n" : "\nCells (a block is 5 calls of an operation, or 1 transfer)\n");
    writeColumns(out, result, wide_columns, false, style.markdown);
    out << "\n";
    WrappedLines(out, style.markdown, style.width)(rerunCoverage(result));
    return;
  }
  out << (style.markdown ? "\n## Cells\n\n" : "\nCells: time per call and its 95% interval\n");
  writeColumns(out, result, compact_columns, true, style.markdown);
  const bool any_unstable = result.unstableCells() > 0;
  // The same test as the one behind the "?" in mark, so the note appears exactly when some row
  // carries that mark.
  const bool any_incomplete = std::any_of(result.cells.begin(), result.cells.end(), [&](const Cell& cell) {
    return static_cast<int>(cell.rounds.size()) < result.settings.rounds;
  });
  const WrappedLines line(out, style.markdown, style.width);
  // Sets the notes apart from the table. In Markdown, text on the line directly below a table
  // would be read as one more row.
  if (any_unstable || any_incomplete) out << "\n";
  if (any_unstable)
    line(
        "! unstable: the cell's rounds disagree beyond their own intervals, and kept its interval wider than the goal");
  // The factor explains why two rounds are refused and three accepted: Student's t for a 95%
  // interval is 12.7 with one degree of freedom, but about 4.3 with two.
  if (std::any_of(result.cells.begin(), result.cells.end(),
                  [](const Cell& cell) { return cell.summary.from_two_rounds; })) {
    // If either mark has a note, the blank line was written above already.
    if (!any_unstable && !any_incomplete) out << "\n";
    line(
        "n/a: 2 rounds: an interval over two rounds rests on Student's t with one degree of freedom (12.7), "
        "so wide that it says nothing; three rounds or more give one (--rounds)");
  }
  if (any_incomplete)
    line("? measured in fewer rounds than the sweep asked for (--max-time, a stop, or a round that failed)");
  if (!any_unstable && !any_incomplete) out << "\n";
  // One throughput cell is enough to need the note, since its label then stands in the table
  // beside those without it.
  if (std::any_of(result.cells.begin(), result.cells.end(),
                  [](const Cell& cell) { return cell.parameters.throughput; })) {
    line(
        "-tp: throughput, a device's calls queued back to back with one finish at the end of each run, as a program "
        "streaming frames makes them; without it, latency, each call finished before the next. The processor's "
        "call ends when it returns, so its one cell stands for both");
  }
  line(rerunCoverage(result));
}

// A speed-up's interval is shown as the two ratios themselves, such as "1.204 to 1.310", and not
// in percent as a cell's is, so that a reader can see at once whether it holds 1.
std::string speedupInterval(const Speedup& speedup) {
  if (speedup.has_ci && speedup.from_two_rounds) return two_rounds;
  return speedup.has_ci ? fixed(speedup.ci.low, 3) + " to " + fixed(speedup.ci.high, 3) : "n/a";
}

// What the interval allows one to say of the device.
void writeSpeedups(std::ostream& out, const SweepResult& result, const ReportStyle& style) {
  const bool markdown = style.markdown;
  // Only the compact text table names the picture in heading lines; the wide and the Markdown
  // tables carry it in a first column.
  const bool grouped_text = !style.wide && !markdown;
  // Headings, alignments and the row built in the loop below have to agree in number and order.
  // The compact table has six columns and the wide one eight, and the picture column, where there
  // is one, comes in front of either. A new column therefore needs a change in all three places,
  // under the same condition.
  std::vector<std::string> headers = {"operation", "device", "speed-up", "95% CI", "device is", "cross-check"};
  std::vector<bool> right = {false, false, true, true, false, false};
  if (style.wide) {
    headers = {"operation", "device", "speed-up", "95% CI", "re-run 95%", "device is", "with transfers", "cross-check"};
    right = {false, false, true, true, true, false, true, false};
  }
  if (!grouped_text) {
    headers.insert(headers.begin(), "picture");
    right.insert(right.begin(), false);
  }
  Table table(headers, right);
  std::string picture;
  for (const Speedup& speedup : result.speedups) {
    // Null where no cross-check belongs to this speed-up; the last column then reads "n/a", which
    // is not the same as "ok".
    const CrossCheck* check = result.findCrossCheck(speedup);
    const std::string label = pictureLabel(speedup.picture, speedup.size);
    std::vector<std::string> row;
    // As in the cell table, a change of label starts a new heading, so speed-ups of one picture
    // have to be adjacent.
    if (grouped_text && label != picture) table.addHeading(label);
    picture = label;
    if (!grouped_text) row.push_back(label);
    row.insert(row.end(), {speedup.operationLabel(), visible(speedup.device, 20), fixed(speedup.value, 3) + "x",
                           speedupInterval(speedup)});
    if (style.wide) {
      // Three outcomes: the ratios, the two-round text where an interval exists but rests on two
      // rounds, and "n/a" where there is none.
      row.push_back(speedup.has_rerun && !speedup.from_two_rounds
                        ? fixed(speedup.rerun.low, 3) + " to " + fixed(speedup.rerun.high, 3)
                    : speedup.has_rerun ? two_rounds
                                        : "n/a");
    }
    // The claim follows from the interval and not from the value alone: a measured 1.050x whose
    // interval runs from 0.980 to 1.120 is "undecided" here, though the value still stands in its
    // own column.
    row.push_back(claimText(speedup));
    if (style.wide) row.push_back(speedup.has_transfers ? times(speedup.with_transfers) : "n/a");
    // The table says whether the device agreed; the counts behind it are for --wide.
    row.push_back(check == nullptr ? "n/a" : style.wide || !check->agrees ? check->describe() : "ok");
    table.add(row);
  }
  out << (markdown ? "\n## Speed-ups (processor median / device median)\n\n"
                   : "\nSpeed-ups: the processor's time over the device's, above 1 the device is faster\n");
  table.write(out, markdown);
}

// Writes nothing at all when there is nothing to report; writeReport relies on that to decide
// whether a blank line is due.
void writeProblems(std::ostream& out, const SweepResult& result, const ReportStyle& style) {
  const WrappedLines line(out, style.markdown, style.width);
  // A disagreeing device keeps its row in the speed-up table. This line is what tells the reader
  // not to take that figure as a fair comparison.
  for (const CrossCheck& check : result.cross_checks) {
    if (!check.agrees) {
      line("WRONG RESULT: " + check.size + " " + check.operationLabel() + " on " + check.device +
           " differs from the processor's: " + check.describe() + "; its speed-up is not a fair comparison");
    }
  }
  for (const std::string& skipped : result.settings.skippedLines()) line("SKIPPED: " + skipped);
  for (const CellFailure& failure : result.failures) {
    std::string where;
    // The place is built from the picture outwards, as in "picture, unit, operation: ", and leaves
    // out what is empty. A failure without a picture gets no place at all, just its message.
    if (!failure.picture.empty()) {
      where = visible(failure.picture, 60) + (failure.unit.empty() ? "" : ", " + visible(failure.unit, 20)) +
              (failure.operation.empty() ? "" : ", " + failure.operation) + ": ";
    }
    line("FAILED: " + where + failure.message);
  }
  if (!result.complete) line("INCOMPLETE: stopped by " + result.stopped_by + "; only the cells above were measured");
}

// The answer in a few lines, last: how firm the figures are, then each device against the
// processor, an operation a line.
void writeSummary(std::ostream& out, const SweepResult& result, const ReportStyle& style) {
  out << (style.markdown ? "\n## Summary\n\n" : "\nSummary\n");
  const WrappedLines line(out, style.markdown, style.width);
  // The JSON file's name goes along because the precision line, when not wide, names the command
  // that lists the remaining cells, and that command depends on whether the sweep was saved.
  for (const std::string& text : summaryLines(result, style.wide, style.json_file)) line(text);
}

}  // namespace

std::string intervalText(double median, const Interval& interval, bool present) {
  // Besides an absent interval this catches a median of zero, by which the next lines would
  // divide.
  if (!present || median <= 0) return "n/a";
  // Both distances are rounded to text first and compared as text, so the short form depends on
  // what the reader would see. A median of 10 with 9.8 to 10.2 gives "+-2.0%", and so does 9.801
  // to 10.203, whose sides differ only beyond the shown decimal; 9.8 to 10.3 gives "-2.0% +3.0%".
  const std::string below = fixed(100.0 * (median - interval.low) / median, 1);
  const std::string above = fixed(100.0 * (interval.high - median) / median, 1);
  // Intervals over rounds are even on a log scale, so wide ones reach further up than down.
  return below == above ? "+-" + below + "%" : "-" + below + "% +" + above + "%";
}

// The order of the parts matters to their wording: the problems speak of "the cells above", and
// the summary comes last so that the answer is what remains on a terminal after a long table.
void writeReport(std::ostream& out, const SweepResult& result, const ReportStyle& style) {
  writeContext(out, result, style);
  writeCells(out, result, style);
  // A sweep without speed-ups gets no section, instead of a title over an empty table.
  if (!result.speedups.empty()) writeSpeedups(out, result, style);
  // The problems are written to a buffer first, since only then is it known whether there are any;
  // the separating blank line is written just in that case.
  std::ostringstream problems;
  writeProblems(problems, result, style);
  if (!problems.str().empty()) out << "\n" << problems.str();
  // Without a single cell there is nothing to sum up, and the report ends with the problems, which
  // may say why.
  if (!result.cells.empty()) writeSummary(out, result, style);
  // Pushes the report out of the stream's buffer before returning, so that it does not wait there
  // while the program goes on.
  out.flush();
}

}  // namespace sweep
}  // namespace filterbench
