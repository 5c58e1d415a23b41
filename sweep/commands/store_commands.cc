// The commands on the store of sweeps: history, import and export, and the history chart.
#include "sweep/commands/store_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "process/signals.h"
#include "process/standard_streams.h"
#include "sweep/commands/steps.h"
#include "sweep/exit_status.h"
#include "sweep/output/history_chart.h"
#include "sweep/output/output_file.h"
#include "sweep/output/report_html.h"
#include "sweep/output/report_json.h"
#include "sweep/output/table.h"
#include "sweep/results/record_json.h"
#include "sweep/results/steps.h"
#include "sweep/store/store.h"

namespace filterbench {
namespace sweep {

// Shows, fills, exports and charts the store of past sweeps. Each declare function binds the
// command line to an options struct held by a shared pointer, and returns a check and a run step
// that both use it; the check refuses bad combinations, so the run step relies on them being gone.
// A cell's history flows from the store as points, which become table rows, JSON entries and, for
// a page or a chart, lines by setting and picture. Import and store copying look each sweep up by
// its content before adding it, so they can be repeated. The run functions return the exit status,
// and Problem exceptions carry refusals past them.
const char* const history_footer = R"(Examples:
  filterbench-sweep history
  filterbench-sweep history 3840x2160 gpu0 canny

Exit status: 0 shown; 1 no such store or no such cell stored; 2 wrong options
or a file that is not a store (or a damaged one).)";

const char* const import_footer = R"(Examples:
  filterbench-sweep import monday.json tuesday.json --label "old driver"
  filterbench-sweep import other-machine.json --store shared.db
  filterbench-sweep import --from-store machine-a.db --store team.db

Exit status: 0 stored (a file stored before is said and skipped); 1 a store
that cannot be written; 2 a file that is not a sweep's, or a store that is
not one.)";

const char* const export_footer = R"(Examples:
  filterbench-sweep export @latest -o latest.json
  filterbench-sweep export "@before update" -o before.json

Exit status: 0 written; 1 no such store, or the file could not be written; 2
no such stored sweep, an output that is the store, or a store that is not one.)";

namespace {

// An empty cell lists the stored sweeps instead of one cell's history. The check in declareHistory
// refuses a page without a cell, and --json together with a page on standard output.
struct HistoryOptions {
  // One quoted argument or several; cellWords splits them alike.
  std::vector<std::string> cell;
  StoreOption store;
  std::string host;
  bool json = false;
  std::string html;
  // In percent: cellHistory divides it by 100, so 5 becomes a relative change of 0.05.
  double threshold_percent = 0;
};

// Just one of files and from_store is filled once the check in declareImport has passed; runImport
// chooses its path by from_store alone.
struct ImportOptions {
  std::vector<std::string> files;
  StoreOption store;
  std::string label;
  std::string from_store;  // a whole store to copy from
};

// The sweep may be named without its "@"; runExport puts it in front.
struct ExportOptions {
  std::string sweep;
  std::string output;
  StoreOption store;
};

// A stored date as a table shows it: "2026-12-15 02:44", to the minute; the JSON keeps it whole.
std::string shortDate(const std::string& date) {
  // "2026-12-15T02:44:10" has its T at index 10, so the two pieces are "2026-12-15" and "02:44".
  // The size is tested first, which keeps the index and both pieces within the string; a date of
  // another form is shown as it was stored.
  if (date.size() >= 16 && date[10] == 'T') return date.substr(0, 10) + " " + date.substr(11, 5);
  return visible(date, 30);
}

// A table on standard output within the terminal's width (80 columns elsewhere).
void fitToTerminal(Table& table, std::vector<size_t> shrinkable) {
  // The column numbers count from 0 in the order of the table's headers, so a column added in
  // front of them shifts the callers' lists.
  table.fitTo(static_cast<size_t>(reportTarget(false).width), std::move(shrinkable));
}

// Fills the JSON and the table in the same loop, so both hold the same sweeps, then writes one of
// them.
int listSweeps(const Store& store, const std::string& host, bool json) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  Table table({"id", "date", "label", "host", "devices", "OpenCV", "complete"});
  for (const StoredSweep& sweep : store.sweeps()) {
    if (!host.empty() && sweep.host != host) continue;
    entries.push_back({{"id", sweep.id},
                       {"date", sweep.date},
                       {"label", sweep.label},
                       {"host", sweep.host},
                       {"devices", sweep.devices},
                       {"opencv", sweep.opencv},
                       {"complete", sweep.complete}});
    table.add({"@" + std::to_string(sweep.id), shortDate(sweep.date), visible(sweep.label, 60), visible(sweep.host, 60),
               visible(sweep.devices, 200), visible(sweep.opencv, 20), sweep.complete ? "yes" : "INCOMPLETE"});
  }
  // Devices, label and host may give up width; id, date, OpenCV and complete keep theirs.
  fitToTerminal(table, {4, 2, 3});
  // Only a host that matches nothing is a failure. An empty store without --host goes on to print
  // an empty array or a table without rows, with status 0.
  if (entries.empty() && !host.empty()) {
    say("the store " + store.path() + " holds no sweep of the host " + visible(host, 60));
    return status_failed;
  }
  if (json)
    std::cout << dumped(entries, 1) << "\n";
  else
    table.write(std::cout, false);
  return shownOn(std::cout, "the stored sweeps") ? 0 : status_failed;
}

// A cell as its words: picture size, unit, operation; empty when it is not three words. The
// GPU unit, as the command line names it, is its first device, as the tables name it.
std::vector<std::string> cellWords(const std::vector<std::string>& arguments) {
  // Splitting every argument makes "3840x2160 gpu0 canny" and the three words given apart the same
  // cell.
  std::vector<std::string> words;
  for (const std::string& argument : arguments) {
    std::istringstream split(argument);
    for (std::string word; split >> word;) words.push_back(word);
  }
  // Callers index words 0 to 2 without counting them, so an empty result is the one sign of a
  // malformed cell: two or four words both end up here.
  if (words.size() != 3)
    words.clear();
  else if (words[1] == "gpu")
    words[1] = "gpu0";
  return words;
}

// Where the level moved by the threshold or more but a step could not be judged: too few sweeps
// on one side of it. A point's words, for every point, each line found once.
std::vector<std::string> unjudgedMoves(const std::vector<HistoryPoint>& points, double least_change) {
  // Levels are compared only within one setting and picture. The groups hold indices into points,
  // not copies, so that each text lands at its own point's place in the result.
  std::map<std::pair<std::string, std::string>, std::vector<size_t>> lines;  // setting, picture: points
  for (size_t i = 0; i < points.size(); ++i) lines[{points[i].sweep->setting, points[i].checksum}].push_back(i);
  std::vector<std::string> moves(points.size());
  for (const auto& entry : lines) {
    const std::vector<size_t>& line = entry.second;
    // Starts at the second point, since the first has no level before it to move from.
    for (size_t place = 1; place < line.size(); ++place) {
      const HistoryPoint& point = points[line[place]];
      if (point.step) continue;
      // Relative to the point before on the same line: a level of 11 ms after 10 ms gives 0.1, and
      // a positive move is slower.
      const double move = point.level_ns / points[line[place - 1]].level_ns - 1;
      // place counts the points before this one, and the size less place counts those from it
      // onwards. With 2 sweeps a side, a line of five is judged at places 2 and 3, but not at 1
      // (one before) or 4 (one from there on).
      const bool judged = place >= sweeps_per_side && line.size() - place >= sweeps_per_side;
      // A judged point that is no step stays blank: there were sweeps enough, and the move was not
      // taken for a step.
      if (judged || std::fabs(move) < least_change) continue;
      moves[line[place]] = "level " + std::string(move > 0 ? "+" : "") + fixed(100 * move, 0) + "%, unjudged";
    }
  }
  return moves;
}

// What the change column's words mean, said once under the table.
const char* const change_legend =
    "STEP: a new level, beyond the noise between the sweeps before and after it. The machine changed: its "
    "control moved as far. Unjudged: a step needs 2 sweeps on each side to be judged.";
// The legend spells the number out, so a change of sweeps_per_side stops the build until the text
// is changed with it.
static_assert(sweeps_per_side == 2, "the legend says 2 sweeps on each side");

// Words for the change column, empty where nothing happened. A step outranks a machine step, which
// outranks an unjudged move; a change of the machine is joined on, as in "STEP; driver changed"
// for a machine_change of "driver".
std::string changeText(const HistoryPoint& point, bool several_pictures, const std::string& unjudged) {
  std::string change = point.step ? "STEP" : point.machine_step ? "the machine changed" : unjudged;
  if (!point.machine_change.empty())
    change += (change.empty() ? "" : "; ") + visible(point.machine_change, 80) + " changed";
  // Assigns instead of appending: where the setting changed a new line begins, so words about a
  // move from the earlier level are dropped.
  if (!point.setting_change.empty()) change = "new line: " + point.setting_change + " changed";
  if (several_pictures && !point.setting_change.empty()) change += " (" + visible(point.picture, 40) + ")";
  return change;
}

// A cell's stored sweeps as the lines a chart draws: one a setting and picture, a point a sweep.
std::vector<HistoryLine> historyLines(const std::vector<HistoryPoint>& points, const std::string& cell,
                                      const std::string& host) {
  std::vector<HistoryLine> lines;
  // Runs parallel to lines: the key at an index belongs to the line at the same index, so the two
  // must grow together.
  std::vector<std::string> line_keys;
  for (const HistoryPoint& point : points) {
    if (!host.empty() && point.sweep->host != host) continue;
    // The line break keeps the two parts apart, so that "ab" with "c" and "a" with "bc" do not
    // make one key.
    const std::string key = point.sweep->setting + '\n' + point.checksum;
    auto known = std::find(line_keys.begin(), line_keys.end(), key);
    // For an unknown key this is the present size, which is the place the new line gets below. It
    // is worked out before the push, which may invalidate the iterator.
    const size_t index = static_cast<size_t>(known - line_keys.begin());
    if (known == line_keys.end()) {
      line_keys.push_back(key);
      const std::string changed = point.setting_change.empty() ? "another setting" : point.setting_change + " changed";
      // The first line bears the cell's bare name; later ones say what sets them apart, as in
      // "3840x2160 gpu0 canny (another setting)".
      lines.push_back({cell + (index > 0 ? " (" + changed + ")" : ""), {}});
    }
    HistoryLine::Point drawn;
    // A sweep without a label goes by the first 16 characters of its date, which is to the minute
    // for "2026-12-15T02:44:10".
    drawn.sweep = "@" + std::to_string(point.sweep->id) + " " +
                  visible(point.sweep->label.empty() ? point.sweep->date.substr(0, 16) : point.sweep->label, 40);
    drawn.date = point.sweep->date;
    drawn.median_ns = point.median_ns;
    // Without an interval both ends fall on the median, so the drawn range has no height and
    // claims no spread.
    drawn.low_ns = point.has_interval ? point.rerun.low : point.median_ns;
    drawn.high_ns = point.has_interval ? point.rerun.high : point.median_ns;
    drawn.level_ns = point.level_ns;
    drawn.step = point.step;
    lines[index].points.push_back(drawn);
  }
  return lines;
}

// Expects three words, which the check in declareHistory has made sure of. The host only filters
// what is shown: the history and the unjudged moves are worked out over the sweeps of all hosts.
int cellHistory(const Store& store, const std::vector<std::string>& words, const HistoryOptions& options) {
  const std::string& host = options.host;
  const double least_change = options.threshold_percent / 100;
  const std::vector<HistoryPoint> points = store.history(words[0], words[1], words[2], least_change);
  // With no points the lambda is never called, so front() is not reached on an empty vector.
  const bool several_pictures = std::any_of(points.begin(), points.end(), [&](const HistoryPoint& point) {
    return point.checksum != points.front().checksum;
  });
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  HistoryPage page;
  page.headers = {"id", "date", "label", "host", "ms per call", "re-run 95% (ms)", "level (ms)", "change"};
  page.numeric = {false, false, false, false, true, false, true, false};
  Table table(page.headers, {false, false, false, false, true, true, true, false});
  // The stored times are for a whole block: 50 ms for an operation is shown as 10 ms per call,
  // while for a transfer it stays 50. The JSON keeps the block's nanoseconds undivided.
  const double calls = isTransfer(words[2]) ? 1 : 5;  // a block: five calls of an operation, one transfer
  // One text for each point, hidden hosts' included, so it is indexed by the same counter as
  // points and not by the row.
  const std::vector<std::string> unjudged = unjudgedMoves(points, least_change);
  for (size_t at = 0; at < points.size(); ++at) {
    const HistoryPoint& point = points[at];
    if (!host.empty() && point.sweep->host != host) continue;
    // A missing interval or control level is written as null, so a script can tell it from a
    // measured number. A control level of 0 or less counts as missing.
    entries.push_back(
        {{"id", point.sweep->id},
         {"date", point.sweep->date},
         {"label", point.sweep->label},
         {"host", point.sweep->host},
         {"picture", point.picture},
         {"median_ns", point.median_ns},
         {"level_ns", point.level_ns},
         {"rerun_ns", point.has_interval ? nlohmann::ordered_json{{"low", point.rerun.low}, {"high", point.rerun.high}}
                                         : nlohmann::ordered_json()},
         {"step", point.step},
         {"machine_step", point.machine_step},
         {"control_level_ns",
          point.control_level_ns > 0 ? nlohmann::ordered_json(point.control_level_ns) : nlohmann::ordered_json()},
         {"copy_control_level_ns", point.copy_control_level_ns > 0 ? nlohmann::ordered_json(point.copy_control_level_ns)
                                                                   : nlohmann::ordered_json()},
         {"new_setting", point.setting_change},
         {"machine_change", point.machine_change}});
    page.rows.push_back(
        {"@" + std::to_string(point.sweep->id), visible(point.sweep->date, 30), visible(point.sweep->label, 60),
         visible(point.sweep->host, 60), milliseconds(point.median_ns / calls),
         point.has_interval ? milliseconds(point.rerun.low / calls) + " to " + milliseconds(point.rerun.high / calls)
                            : "n/a",
         milliseconds(point.level_ns / calls), changeText(point, several_pictures, unjudged[at])});
    // The page keeps the date in full; the table gets a copy of the row with only its second
    // column shortened.
    std::vector<std::string> shown = page.rows.back();
    shown[1] = shortDate(point.sweep->date);
    table.add(shown);
  }
  fitToTerminal(table, {2, 3});
  const std::string cell = visible(words[0], 20) + " " + visible(words[1], 20) + " " + visible(words[2], 20);
  // Nothing to show has two causes: no points at all means the cell is not stored, while points
  // that were all filtered out mean only other hosts have it. It returns before the page is
  // written, so an existing file stays.
  if (entries.empty()) {
    say(points.empty() ? "no stored sweep has the cell " + cell
                       : "no stored sweep of the host " + visible(host, 60) + " has the cell " + cell +
                             " (other hosts' do: leave out --host)");
    return status_failed;
  }
  // With the page on standard output the table goes to standard error, so the page stays whole.
  std::ostream& out = options.html == "-" ? std::cerr : std::cout;
  if (options.json) {
    out << dumped(entries, 1) << "\n";
  } else {
    // The legend goes with the table only, since lines of prose after the JSON would break it for
    // a parser.
    table.write(out, false);
    WrappedLines(out, false, reportTarget(false).width)(change_legend);
  }
  page.cell = cell;
  // The page is written before the table's stream is checked, and the chart lines are built only
  // if the content is asked for.
  const bool written = writeOutputs({{options.html, [&] {
                                        page.lines =
                                            historyLines(points, cell, host);  // the page's chart alone draws them
                                        return historyHtml(page);
                                      }}});
  // The stream is checked first, so a lost table is reported even where the page failed too;
  // either failure gives status 1.
  return shownOn(out, "the cell's history") && written ? 0 : status_failed;
}

int runHistory(const HistoryOptions& options) {
  // Comes before the store is opened, so a page named like the store is refused instead of
  // replacing it.
  refuseUnwritableOutputs({options.html}, {}, options.store.resolved());
  const Store store(options.store.resolved(), Store::Access::read);
  if (options.cell.empty()) return listSweeps(store, options.host, options.json);
  return cellHistory(store, cellWords(options.cell), options);
}

// Every sweep of another store into this one, oldest first, each in a transaction of its own
// under a new id, its label kept (or --label's); one stored already, by its content, is skipped,
// so that a second copy adds nothing and a stopped one is finished by running it again.
int copyStore(const ImportOptions& options) {
  // Resolved once, so the comparison and the opening below use the same path.
  const std::string target_path = options.store.resolved();
  const Store source(options.from_store, Store::Access::read);
  // Compares the files' identities, not the text of their paths. It comes before the target is
  // opened for writing, so a refused copy has not touched it.
  if (fileIdentity(options.from_store) == fileIdentity(target_path)) {
    say("--from-store " + visible(source.path(), 200) + " is the store it would copy into: name another");
    return status_usage;
  }
  std::vector<StoredSweep> sweeps = source.sweeps();
  // Reversed so that the new ids rise in the order the sweeps were made.
  std::reverse(sweeps.begin(), sweeps.end());
  Store target(target_path, Store::Access::write);
  int copied = 0, known = 0;
  for (const StoredSweep& stored : sweeps) {
    // Looked at between sweeps only, so one already begun is finished; what was copied stays, and
    // the next run finds it as known.
    if (signals::stopRequested() != 0) break;
    SweepResult sweep = source.load(stored.id);
    // Replaced before the lookup, so idOfSame sees the sweep just as it would be stored.
    if (!options.label.empty()) sweep.label = options.label;
    const std::string from = visible(source.path(), 200) + " @" + std::to_string(stored.id);
    // An id of 0 means the target holds no such sweep.
    const std::int64_t same = target.idOfSame(sweep);
    if (same != 0) {
      ++known;
      continue;
    }
    std::cout << "@" << target.add(sweep, {}) << " " << from << "\n";
    ++copied;
  }
  // Five sweeps of which two were known read "copied 3 of the 5 sweeps", then "2 were stored there
  // already".
  say("copied " + std::to_string(copied) + " of the " + std::to_string(sweeps.size()) + " sweeps of " +
      visible(source.path(), 200) + " into " + target.path() +
      (known > 0 ? "; " + std::to_string(known) + " were stored there already" : "") +
      (signals::stopRequested() != 0 ? "; stopped: run it again to copy the rest" : ""));
  if (signals::stopRequested() != 0) return status_failed;
  return shownOn(std::cout, "the copied sweeps' references") ? 0 : status_failed;
}

// Works in two passes: every file is read and checked before the store is opened, so a bad third
// file leaves the first two unstored as well.
int runImport(const ImportOptions& options) {
  if (!options.from_store.empty()) return copyStore(options);
  std::vector<SweepResult> sweeps;
  for (const std::string& file : options.files) {
    SweepResult sweep = readSweepFile(file);
    if (sweep.cells.empty()) throw NotASweep(file + ": holds no cell, so there is nothing to store");
    if (!options.label.empty()) sweep.label = options.label;
    sweeps.push_back(std::move(sweep));
  }
  Store store(options.store.resolved(), Store::Access::write);
  // sweeps and options.files share their order, so one index finds a sweep and the file it came
  // from.
  for (size_t i = 0; i < sweeps.size(); ++i) {
    const std::int64_t same = store.idOfSame(sweeps[i]);
    // A sweep stored before is no failure and leaves the status at 0. Files stored earlier in this
    // loop count too, so one named twice is added once.
    if (same != 0) {
      say(visible(options.files[i], 200) + " is stored already, as @" + std::to_string(same) + "; not stored again");
      continue;
    }
    const std::int64_t id = store.add(sweeps[i], {options.files[i]});
    std::cout << "@" << id << " " << visible(options.files[i], 200) << "\n";
  }
  return shownOn(std::cout, "the stored sweeps' references") ? 0 : status_failed;
}

// The stored sweep is loaded in full before the output is written, so an unknown reference leaves
// an existing file as it was.
int runExport(const ExportOptions& options) {
  const std::string store_path = options.store.resolved();
  const std::string clash = whyOutputsClash({options.output}, {}, store_path);
  if (!clash.empty()) throw Problem(clash, status_usage);
  const Store store(store_path, Store::Access::read);
  // "12" becomes "@12" and "latest" becomes "@latest"; what is already a reference is passed on
  // unchanged.
  const SweepResult result =
      store.load(store.resolve(isStoreReference(options.sweep) ? options.sweep : "@" + options.sweep));
  return writeOutputs({{options.output, [&] { return dumped(toJson(result), 1) + "\n"; }}}) ? 0 : status_failed;
}

}  // namespace

// Gathers the lines of all cells before drawing, so one malformed or unknown cell ends the command
// without a chart. It takes the store's default threshold and every host.
int runHistoryChart(const std::vector<std::string>& cells, const std::string& output, const StoreOption& store_option) {
  std::vector<HistoryLine> lines;
  const Store store(store_option.resolved(), Store::Access::read);
  for (const std::string& cell : cells) {
    // Each argument must hold a whole cell by itself; its words are not joined with those of the
    // next.
    const std::vector<std::string> words = cellWords({cell});
    if (words.empty()) {
      throw Problem(
          "a cell is its picture size, unit and operation in one argument, such as: --history \"3840x2160 "
          "gpu0 canny\"",
          status_usage);
    }
    const std::vector<HistoryLine> own =
        historyLines(store.history(words[0], words[1], words[2]), visible(cell, 60), "");
    if (own.empty()) throw Problem("no stored sweep has the cell " + visible(cell, 60));
    lines.insert(lines.end(), own.begin(), own.end());
  }
  const std::string why = drawHistoryChart(lines, "filterbench-sweep: cells over the stored sweeps", output);
  if (why.empty()) return 0;
  say(why);
  return status_failed;
}

// The parser writes into the options after this function has returned, so both steps share
// ownership of them. The app is captured by reference and must outlive the check.
DeclaredCommand declareHistory(CLI::App& app) {
  auto options = std::make_shared<HistoryOptions>();
  app.add_option(
      "CELL", options->cell,
      "A cell: picture size, unit and operation, e.g. 3840x2160 gpu0 canny (a scan's cell by its parameters, "
      "as the tables name it: filter2d-k15, canny-a7-l2)");
  addStoreOption(app, options->store, "The store (default: the user's store)");
  app.add_option("--host", options->host, "Only the sweeps of this host");
  app.add_flag("--json", options->json, "JSON for scripts");
  app.add_option("--html", options->html, "Write the cell's history as one self-contained HTML page");
  addThreshold(app, options->threshold_percent,
               "Percent a cell's level must move, beyond the noise, to be marked a step");
  auto check = [&app, options] {
    readStoreOption(app, options->store);
    refuseEmptyName(app, "--html", options->html);
    if (options->json && options->html == "-") {
      throw CLI::ValidationError("--html", "- is standard output, where --json writes: give the page a file name");
    }
    if (!options->html.empty() && options->cell.empty()) {
      throw CLI::ValidationError("--html", "draws the history of a cell: name one, such as 3840x2160 gpu0 canny");
    }
    // Looks at the form only; whether such a cell is stored comes out when the history is read.
    if (!options->cell.empty() && cellWords(options->cell).empty()) {
      throw CLI::ValidationError(
          "CELL", "a cell is its picture size, unit and operation, such as: history 3840x2160 gpu0 canny");
    }
  };
  return {check, [options](int, char**) { return runHistory(*options); }};
}

// Both steps hold the options, as in declareHistory; the files and the store to copy exclude each
// other.
DeclaredCommand declareImport(CLI::App& app) {
  auto options = std::make_shared<ImportOptions>();
  app.add_option("FILES", options->files, "Sweeps' JSON files (format 1 or 2)");
  addStoreOption(app, options->store, "The store (default: the user's store)");
  app.add_option("--label", options->label, "A label for the imported sweeps (default: the label each file holds)");
  app.add_option("--from-store", options->from_store,
                 "Copy every sweep of this store instead, oldest first, each under a new id with its label (one "
                 "stored already is skipped, so that copying again adds nothing)");
  auto check = [&app, options] {
    readStoreOption(app, options->store);
    checkLabel(app, "--label", options->label);
    refuseEmptyName(app, "--from-store", options->from_store);
    // The two sides are equal when both are empty or both are given, and either is refused; the
    // message is then chosen by which of the two it was.
    if (options->files.empty() == options->from_store.empty()) {
      throw CLI::ValidationError("FILES", options->files.empty()
                                              ? "name the sweeps' files to store, or a store to copy (--from-store)"
                                              : "stores files or copies a store (--from-store), not both at once");
    }
  };
  return {check, [options](int, char**) { return runImport(*options); }};
}

// The parser itself insists on a sweep and an output; the check adds that the output's name must
// not be empty.
DeclaredCommand declareExport(CLI::App& app) {
  auto options = std::make_shared<ExportOptions>();
  app.add_option("SWEEP", options->sweep, "A stored sweep: @ID, @LABEL, @latest or @previous")->required();
  app.add_option("-o,--output", options->output, "The JSON file to write")->required();
  addStoreOption(app, options->store, "The store (default: the user's store)");
  auto check = [&app, options] {
    refuseEmptyName(app, "--output", options->output);
    readStoreOption(app, options->store);
  };
  return {check, [options](int, char**) { return runExport(*options); }};
}

}  // namespace sweep
}  // namespace filterbench
