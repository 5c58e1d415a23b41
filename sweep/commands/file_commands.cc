// The commands that read sweeps' files or stored sweeps: compare, chart and show.
#include "sweep/commands/file_commands.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include "process/standard_streams.h"
#include "sweep/commands/command_line.h"
#include "sweep/commands/steps.h"
#include "sweep/commands/store_commands.h"
#include "sweep/exit_status.h"
#include "sweep/output/chart.h"
#include "sweep/output/output_file.h"
#include "sweep/output/report_ab.h"
#include "sweep/output/report_comparison.h"
#include "sweep/output/report_html.h"
#include "sweep/output/report_json.h"
#include "sweep/output/report_text.h"
#include "sweep/output/table.h"
#include "sweep/results/record_json.h"
#include "sweep/store/store.h"

namespace filterbench {
namespace sweep {

// Declares and runs three commands that read measurements back: one compares sweeps, one draws a
// chart and one shows saved reports. Each declare function binds the command line to a shared
// options struct and returns a check, which settles the store option and refuses combinations that
// do not fit, and a run function that relies on that check having passed. The run functions work
// out the store's path only when something needs it, look for clashing or unwritable outputs
// before doing the work, then read, report and turn the outcome into an exit status. Inputs may be
// files or references into the store.
const char* const compare_footer = R"(Examples:
  filterbench-sweep compare before.json after.json
  filterbench-sweep compare baseline.json new.json \
      --fail-on-slower --threshold 10
  filterbench-sweep compare --baseline "before update" --fail-on-slower

Exit status: 0 compared; 1 no cell in common, no cell the gate could judge,
or an output that could not be written; 2 a file that is not a sweep's; 4
--fail-on-slower found a slower cell (each is named on standard error).)";

const char* const chart_footer = R"(Examples:
  filterbench-sweep chart run.json -o run.svg
  filterbench-sweep chart --history "3840x2160 gpu0 canny" -o canny.svg

Exit status: 0 drawn; 1 gnuplot failed or is missing; 2 wrong options or a
file that is not a sweep's.)";

const char* const show_footer = R"(Examples:
  filterbench-sweep show run.json --wide
  filterbench-sweep show comparison.json --format markdown
  filterbench-sweep show @latest

Exit status: 0 shown; 2 a file that is not a sweep's or a comparison's.)";

namespace {

// Filled by the parser, then completed by the check: until readStoreOption has run, `store` does
// not yet say whether --store was given.
struct CompareOptions {
  std::vector<std::string> files;
  // Empty means no baseline; otherwise `files` holds at most the one sweep to judge.
  std::string baseline;
  StoreOption store;
  std::string format = "text";
  bool wide = false;
  std::string json;
  std::string html;
  // In percent, not a fraction. addThreshold replaces this 0 with the default before parsing.
  double threshold_percent = 0;
  bool fail_on_slower = false;
};

// Exactly one of `results` and `history_cells` is filled once the check has passed.
struct ChartOptions {
  std::string results;
  std::vector<std::string> history_cells;
  std::string output;
  StoreOption store;
};

struct ShowOptions {
  std::vector<std::string> files;
  StoreOption store;
  // Empty means no page. The check allows a name only with a single file, since each file shown
  // would write to this same name.
  std::string html;
  std::string format = "text";
  bool wide = false;
};

std::string storePathOf(const StoreOption& store) { return store.resolved(); }

// The newest stored sweep labelled `label` on the same setting as `newer`, as a reference
// ("@12"); never `newer` itself, which would pass any gate.
std::string baselineFor(const std::string& label, const std::string& newer, const std::string& store_path) {
  // The sweep to judge is read first because its setting decides which labelled sweeps count as a
  // baseline.
  const SweepResult result = readSweepOrStored(newer, store_path);
  const Store store(store_path, Store::Access::read);
  const std::int64_t id = store.newestWithLabel(label, settingOf(result));
  // Comparing ids catches different spellings of one sweep: if @latest resolves to 12 and 12 is
  // also the newest with the label, the run is refused. A file name has no id to resolve, so it
  // skips this test.
  if (isStoreReference(newer) && store.resolve(newer) == id) {
    throw Problem("the sweep to judge, " + newer + " (@" + std::to_string(id) + "), is itself the newest labelled \"" +
                      visible(label, 80) +
                      "\": it would be compared with itself. Store the new sweep first, or name it",
                  status_usage);
  }
  // The id pins the sweep found here, so reading it later does not search by label again.
  return "@" + std::to_string(id);
}

}  // namespace

namespace {

// Takes its own copy of the options, because a baseline rewrites the list of files.
int runCompare(CompareOptions options) {
  // Resolving the path can throw where there is no folder for a store, so comparing plain files
  // must not ask for it. A baseline, a reference or an explicit --store does.
  const std::string store_path = options.store.given || !options.baseline.empty() ||
                                         std::any_of(options.files.begin(), options.files.end(), isStoreReference)
                                     ? storePathOf(options.store)
                                     : "";
  if (!options.baseline.empty()) {
    // A baseline with no sweep named judges the latest stored one.
    const std::string newer = options.files.empty() ? "@latest" : options.files.front();
    // The baseline goes first because the first sweep is the reference: a ratio is the newer
    // median over the baseline's, so 1.2 means the newer one took 20% longer.
    options.files = {baselineFor(options.baseline, newer, store_path), newer};
  }
  // Must follow the baseline's rewrite of `files`, so that the outputs are checked against the
  // sweeps really read.
  refuseUnwritableOutputs({options.json, options.html}, options.files, store_path);
  std::vector<SweepResult> sweeps;
  for (const std::string& file : options.files) sweeps.push_back(readSweepOrStored(file, store_path));
  // compareSweeps takes a fraction: --threshold 10 arrives as 0.1.
  const Comparison comparison = compareSweeps(options.files, sweeps, options.threshold_percent / 100);
  // A failed write does not end the command: the comparison is still shown below, and the failure
  // is kept in `status`.
  int status = writeOutputs({{options.json, [&] { return dumped(comparisonJson(comparison), 1) + "\n"; }},
                             {options.html, [&] { return comparisonHtml(comparison, "comparison"); }}})
                   ? 0
                   : status_failed;
  // An output named "-" already claims standard output, so reportTarget has to know before the
  // table is written.
  const ReportTarget target = reportTarget(options.json == "-" || options.html == "-");
  writeComparison(target.out, comparison, {options.format == "markdown", options.wide, target.width});
  if (!shownOn(target.out, "the comparison")) return status_failed;
  if (comparison.cells.empty()) {
    // A gate that compared nothing must not pass.
    say("these files have no cell in common (no picture, unit and operation measured in all of them), so "
        "nothing was compared; compare sweeps of the same pictures");
    return status_failed;
  }
  // The gate judges only when the outputs were written; otherwise the write failure is the status
  // returned, even if a cell is slower.
  if (status == 0 && options.fail_on_slower) return gateStatus(comparison);
  return status;
}

int runChart(const ChartOptions& options) {
  // The name is tested before the two kinds of chart part ways, so it holds for --history as well.
  if (!isChartFile(options.output)) {
    throw Problem("cannot draw " + options.output + ": a chart is .svg or .png, and its name says which", status_usage);
  }
  // Cells over time come from the store alone, so this path leaves before `results`, which is
  // empty here, is used.
  if (!options.history_cells.empty()) return runHistoryChart(options.history_cells, options.output, options.store);
  const std::string store_path = isStoreReference(options.results) ? storePathOf(options.store) : "";
  // Both questions are answered with a reason, empty when there is none. They come before the
  // sweep is read, so a chart that cannot be made fails early.
  const std::string clash = whyOutputsClash({options.output}, {options.results}, store_path);
  if (!clash.empty()) throw Problem(clash, status_usage);
  const std::string cannot = whyChartCannotBeDrawn(options.output);
  if (!cannot.empty()) throw Problem(cannot);
  const SweepResult result = readSweepOrStored(options.results, store_path);
  // An incomplete sweep is still drawn, with a notice; it does not change the exit status.
  if (!result.complete) {
    say(options.results + " is INCOMPLETE: stopped by " + visible(result.stopped_by, 60) +
        "; the chart shows its complete cells");
  }
  const std::string why = drawChart(result, options.output);
  if (why.empty()) return 0;
  say(why);
  return status_failed;
}

// Shows a sweep's, a comparison's or an A/B run's file; its page, too, where `html` names one.
// False where the page could not be written.
bool showSweep(const std::string& name, const SweepResult& result, const ReportStyle& style, const std::string& html) {
  // The notice goes through say, apart from the report on standard output.
  if (!result.complete) say(name + " is INCOMPLETE: stopped by " + visible(result.stopped_by, 60));
  writeReport(std::cout, result, style);
  // An empty `html` names no page, so nothing is written for it.
  return writeOutputs({{html, [&] { return sweepHtml(result); }}});
}

bool showOne(const std::string& file, const std::string& store_path, const ReportStyle& style,
             const std::string& html) {
  // A reference is shown as a sweep straight away; only a file can hold a comparison or an A/B
  // run, told apart by its "format" below.
  if (isStoreReference(file)) return showSweep(file, readSweepOrStored(file, store_path), style, html);
  const nlohmann::json document = readJsonFile(file);  // read once: a file may be a stream
  try {
    // value() throws on anything but an object, so an array or a bare number gets an empty format
    // and is left to fromJson to judge.
    const std::string format = document.is_object() ? document.value("format", "") : "";
    // An A/B run's file holds every variant's sweep, from which its comparison is made again.
    if (format == comparison_format_name || format == ab_format_name) {
      const Comparison comparison =
          format == comparison_format_name ? comparisonFromJson(document) : abComparisonFromJson(document);
      writeComparison(std::cout, comparison, {style.markdown, style.wide, style.width});
      return writeOutputs(
          {{html,
            [&] { return comparisonHtml(comparison, format == comparison_format_name ? "comparison" : "A/B run"); }}});
    }
    // Every other format, a missing one included, is tried as a sweep.
    return showSweep(file, fromJson(document), style, html);
  } catch (const NotASweep& error) {
    // This handler comes before the general one so that a message that already explains itself
    // gains only the file's name.
    throw NotASweep(file + ": " + error.what());
  } catch (const std::exception& error) {
    // Errors of the JSON library end here: a "format" of 3 makes value() throw a type error, which
    // is then reported as a file that is not a sweep's.
    throw NotASweep(file + ": cannot be read: " + error.what());
  }
}

int runShow(const ShowOptions& options) {
  ReportStyle style;
  style.markdown = options.format == "markdown";
  style.wide = options.wide;
  // The report goes to standard output whatever the options, as the check refuses --html -, hence
  // the false.
  style.width = reportTarget(false).width;
  const std::string store_path =
      options.store.given || std::any_of(options.files.begin(), options.files.end(), isStoreReference)
          ? storePathOf(options.store)
          : "";
  refuseUnwritableOutputs({options.html}, options.files, store_path);
  bool written = true;
  for (size_t i = 0; i < options.files.size(); ++i) {
    if (i > 0) std::cout << "\n";
    // The command that shows what the compact report leaves out is this one, with --wide.
    style.json_file = options.files[i];
    // showOne stands left of the && so that it runs for every file, even after an earlier page
    // failed; the failure still stays in `written`.
    written = showOne(options.files[i], store_path, style, options.html) && written;
  }
  // Success needs both the report shown and every page written.
  return shownOn(std::cout, "the report") && written ? 0 : status_failed;
}

void addFormat(CLI::App& app, std::string& format, const char* description) {
  // Only these two words pass, so the run functions test for "markdown" alone and take the rest as
  // text. The default in the help is the value `format` holds now, so it must be set before this
  // call.
  app.add_option("--format", format, description)->check(CLI::IsMember({"text", "markdown"}))->capture_default_str();
}

}  // namespace

DeclaredCommand declareCompare(CLI::App& app) {
  // The parser writes into these fields by reference. The check and the run function each hold a
  // share of the struct, which keeps it alive after this function returns.
  auto options = std::make_shared<CompareOptions>();
  app.add_option("FILES", options->files,
                 "Two or more sweeps' JSON files or stored sweeps (@ID, @LABEL, @latest, @previous); the first is "
                 "the reference")
      ->expected(0, -1);
  app.add_option("--baseline", options->baseline,
                 "Compare the given sweep (default @latest) against the newest stored sweep with this label on the "
                 "same setting");
  addStoreOption(app, options->store, "The store that @references and --baseline use (default: the user's store)");
  addFormat(app, options->format, "Table on standard output");
  app.add_flag("--wide", options->wide, "Every column, however wide (default: a compact table that fits 80 columns)");
  app.add_option("--json", options->json, "Write the comparison as JSON");
  app.add_option("--html", options->html, "Write the comparison as one self-contained HTML page");
  addThreshold(app, options->threshold_percent,
               "Percent a ratio's whole 95% interval must lie beyond 1 to be called faster or slower, or within to "
               "be called the same");
  app.add_flag("--fail-on-slower", options->fail_on_slower,
               "End with status 4 when any cell of a later file is slower than the first file's (for CI)");
  // `app` is held by reference, so it must still exist when the check is called after parsing.
  auto check = [&app, options] {
    refuseEmptyName(app, "--json", options->json);
    refuseEmptyName(app, "--html", options->html);
    readStoreOption(app, options->store);
    // FILES accepts any number, none included, since the right count depends on --baseline: two or
    // more without it, at most one with it.
    if (options->baseline.empty() && options->files.size() < 2) {
      throw CLI::ValidationError("FILES", "compare needs two files or more, or --baseline LABEL");
    }
    if (!options->baseline.empty() && options->files.size() > 1) {
      throw CLI::ValidationError("--baseline", "takes one file or stored sweep to compare, or none for @latest");
    }
  };
  return {check, [options](int, char**) { return runCompare(*options); }};
}

DeclaredCommand declareChart(CLI::App& app) {
  auto options = std::make_shared<ChartOptions>();
  app.add_option("RESULTS", options->results, "A sweep's JSON file (--json), or a stored sweep (@ID, @LABEL, ...)");
  app.add_option("--history", options->history_cells,
                 "Instead, cells over the stored sweeps, each as one argument: \"3840x2160 gpu0 canny\"");
  // Required, as the name's ending also decides the kind of picture.
  app.add_option("-o,--output", options->output, "The chart to write, .svg or .png")->required();
  addStoreOption(app, options->store, "The store that @references and --history name (default: the user's store)");
  auto check = [&app, options] {
    refuseEmptyName(app, "--output", options->output);
    readStoreOption(app, options->store);
    // Equal emptiness means that both or neither were given. "run.json" alone gives false against
    // true and passes; "run.json" with --history gives false twice and is refused.
    if (options->results.empty() == options->history_cells.empty()) {
      throw CLI::ValidationError("RESULTS",
                                 "chart draws a sweep's file or, with --history, cells over the stored sweeps");
    }
  };
  return {check, [options](int, char**) { return runChart(*options); }};
}

DeclaredCommand declareShow(CLI::App& app) {
  auto options = std::make_shared<ShowOptions>();
  app.add_option("FILES", options->files,
                 "Sweeps' JSON files (--json), a comparison's or an A/B run's, or stored sweeps (@ID, @LABEL, "
                 "@latest, @previous)")
      ->required();
  addStoreOption(app, options->store, "The store that @references name (default: the user's store)");
  addFormat(app, options->format, "Report on standard output");
  app.add_flag("--wide", options->wide, "Every column of the tables, however wide");
  app.add_option("--html", options->html, "Write the file's report as one self-contained HTML page too (one file)");
  auto check = [&app, options] {
    refuseEmptyName(app, "--html", options->html);
    readStoreOption(app, options->store);
    // The option is parsed before the number of files is known to fit, so the count is compared
    // here: two files with --html page.html are refused, two without it are shown one after the
    // other.
    if (!options->html.empty() && options->files.size() != 1) {
      throw CLI::ValidationError("--html", "makes the page of one file; give one");
    }
    if (options->html == "-")
      throw CLI::ValidationError("--html", "show writes its report to standard output; name a file");
  };
  return {check, [options](int, char**) { return runShow(*options); }};
}

}  // namespace sweep
}  // namespace filterbench
