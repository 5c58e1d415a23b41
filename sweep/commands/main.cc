// filterbench-sweep: times OpenCV's 2D convolution and Canny on every picture size, on the
// processor and on each OpenCL device, with statistics, a cross-check of the results, and
// JSON, CSV and charts for later analysis.
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "process/opencv_log.h"
#include "process/standard_streams.h"
#include "sweep/commands/file_commands.h"
#include "sweep/commands/help_format.h"
#include "sweep/commands/store_commands.h"
#include "sweep/output/report_json.h"
#include "sweep/commands/options.h"
#include "sweep/results/comparison.h"
#include "sweep/measure/round_process.h"
#include "sweep/measure/round_protocol.h"
#include "sweep/commands/sweep_command.h"

namespace filterbench {
namespace sweep {

bool Options::wants(const std::vector<std::string>& list, const std::string& item) const {
  return std::find(list.begin(), list.end(), item) != list.end();
}

namespace {

// Seconds up to about eleven days, or "none"; NaN and infinities are refused.
bool parseMaxTime(const std::string& text, double& seconds) {
  if (text == "none") {
    seconds = 0;
    return true;
  }
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value < 0.001 || value > 1e6) return false;
  seconds = value;
  return true;
}

// --threshold PERCENT on `command`: a change smaller than it is not called one.
void addThreshold(CLI::App* command, double& percent, const std::string& description) {
  percent = default_threshold * 100;
  command->add_option_function<std::string>(
             "--threshold",
             [&percent](const std::string& text) {
               char* end = nullptr;
               const double value = std::strtod(text.c_str(), &end);
               if (end == text.c_str() || *end != '\0' || !(value >= 0 && value <= 1000)) {
                 throw CLI::ValidationError("--threshold", "a percentage from 0 to 1000");
               }
               percent = value;
             },
             description + " (default " + std::to_string(static_cast<int>(default_threshold * 100)) + ")")
      ->type_name("PERCENT");
}

// A whole number from `low` to `high`, said so when it is text or out of range.
CLI::Validator wholeNumber(long low, long high) {
  const std::string range = std::to_string(low) + " to " + std::to_string(high);
  return CLI::Validator(
      [low, high, range](std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno == ERANGE) return "\"" + text + "\" is not a whole number (" + range + ")";
        if (value < low || value > high) return text + " is outside " + range;
        return "";
      },
      "INT in [" + range + "]");
}

// Digits only, up to 2^64 - 1: a seed that was given is used as given, never wrapped or clamped.
bool parseSeed(const std::string& text, std::uint64_t& seed) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  seed = value;
  return true;
}

// An output option given with an empty name would silently write nothing.
void refuseEmptyNames(const CLI::App& app, const std::vector<std::pair<const char*, const std::string*>>& outputs) {
  for (const auto& output : outputs) {
    if (app.count(output.first) > 0 && output.second->empty()) {
      throw CLI::ValidationError(output.first, "needs a file name ('-' for standard output)");
    }
  }
}

// The number of single-character edits from one text to the other.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// For each option on the command line that neither the program nor a subcommand knows, the
// known option it most likely meant ("--unit" for "--units"), on standard error.
void suggestOptions(CLI::App& app, int argc, char** argv) {
  std::vector<std::string> known;
  std::vector<CLI::App*> apps = app.get_subcommands({});
  apps.push_back(&app);
  for (CLI::App* each : apps) {
    for (const CLI::Option* option : each->get_options()) {
      for (const std::string& name : option->get_lnames()) known.push_back("--" + name);
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string given = argv[i];
    if (given.rfind("--", 0) != 0 || given == "--") continue;
    given = given.substr(0, given.find('='));
    if (std::find(known.begin(), known.end(), given) != known.end()) continue;
    std::string best;
    size_t best_distance = 3;  // more than two edits away is no likely slip
    for (const std::string& name : known) {
      const size_t distance = editDistance(given, name);
      if (distance < best_distance) {
        best = name;
        best_distance = distance;
      }
    }
    if (!best.empty()) std::cerr << "filterbench-sweep: " << given << " is no option; did you mean " << best << "?" << std::endl;
  }
}

const char* const help_footer = R"(Examples:
  filterbench-sweep --json run.json --chart run.svg
      every picture, unit and operation; the table, the results and a chart
  filterbench-sweep --picture photo.jpg --units cpu --threads 1
      one picture on the processor, on one thread
  filterbench-sweep compare before.json after.json --fail-on-slower
      what changed between two sweeps; status 4 when anything got slower

Exit status: 0 results; 1 a failure (a picture, a device, a cell, a round, an
output, or compared files with no cell in common); 2 wrong options, clashing
outputs or a file that is not a sweep's; 3 a device result differs from the
processor's; 4 compare --fail-on-slower found a slower cell; 129/130/131/143
stopped by SIGHUP/SIGINT/SIGQUIT/SIGTERM.

With --json - or --csv - the file goes to standard output and the table to
standard error. See man filterbench-sweep for more.)";

template <typename Item>
void dropRepeats(std::vector<Item>& items) {
  std::vector<Item> kept;
  for (const Item& item : items) {
    if (std::find(kept.begin(), kept.end(), item) == kept.end()) kept.push_back(item);
  }
  items = kept;
}

void addSweepOptions(CLI::App& app, Options& options) {
  app.add_option("--picture", options.pictures,
                 "A picture to sweep, any format OpenCV reads, taken as 8-bit grey; repeat for more "
                 "(default: the five generated pictures, 512x512 to 7680x4320, made when missing)");
  app.add_option("--units", options.units, "Compute units to measure")
      ->delimiter(',')
      ->check(CLI::IsMember({"cpu", "gpu"}))
      ->capture_default_str();
  app.add_option("--ops", options.operations, "Operations to measure")
      ->delimiter(',')
      ->check(CLI::IsMember({"filter2d", "canny"}))
      ->capture_default_str();
  app.add_option("--threads", options.threads, "OpenCV's processor threads (default: OpenCV's choice); recorded")
      ->check(wholeNumber(1, 4096));
  app.add_option("--device", options.device,
                 "The GPU unit's OpenCL device, in OPENCV_OPENCL_DEVICE syntax (e.g. :GPU:0 or :CPU:), or "
                 "'all' for every OpenCL device one after the other (default: OpenCV's default device)");
  app.add_flag("--list-devices", options.list_devices, "List every OpenCL platform and device, then exit");
  app.add_option("--min-samples", options.min_samples, "Samples at least per cell over all rounds, after each round's first call (a sample is a run of calls that lasts 10 ms, or one call that lasts longer)")
      ->check(wholeNumber(1, 1000000))
      ->capture_default_str();
  app.add_option("--max-samples", options.max_samples, "Samples at most per cell over all rounds")
      ->check(wholeNumber(1, 1000000))
      ->capture_default_str();
  app.add_option_function<std::string>(
         "--max-time",
         [&options](const std::string& text) {
           if (!parseMaxTime(text, options.max_time_s)) {
             throw CLI::ValidationError("--max-time", "seconds from 0.001 to 1000000, or 'none' for no limit");
           }
         },
         "Wall time per cell over all rounds, first calls included, after which no sample starts; a cell's "
         "first round is always taken (default 30; 'none': no limit)")
      ->type_name("SECONDS|none");
  app.add_option("--json", options.json_file, "Write the context, every cell's statistics and samples as JSON");
  app.add_option("--csv", options.csv_file, "Write one CSV row per cell");
  app.add_option("--chart", options.chart_file, "Draw the speed-up and throughput chart (.svg or .png) at the end");
  app.add_option("--markdown", options.markdown_file, "Write the report as Markdown too, as --format markdown shows it");
  app.add_option("--format", options.format, "Report on standard output")
      ->check(CLI::IsMember({"text", "markdown"}))
      ->capture_default_str();
  app.add_flag("--wide", options.wide, "Every column of the tables, however wide (default: a compact report that fits the terminal)");
  app.add_flag("--quiet", options.quiet, "No progress display");
  app.add_option("--store", options.store_file,
                 "Append the sweep to a store of sweeps (SQLite; default $XDG_DATA_HOME/filterbench/sweeps.db)")
      ->expected(0, 1)
      ->type_name("[FILE]");
  app.add_option("--label", options.label, "A label for the stored sweep (\"driver 23.4\")");
  app.add_option("--rounds", options.rounds,
                 "Rounds at least, each a fresh process that measures every cell still short of --precision "
                 "once, in a shuffled order; the intervals cover the variation between rounds. Alone, the "
                 "number of rounds; with --max-rounds, the least")
      ->check(wholeNumber(1, 1000))
      ->capture_default_str();
  app.add_option("--max-rounds", options.max_rounds, "Rounds at most, for cells whose interval is still wider than --precision")
      ->check(wholeNumber(1, 1000))
      ->capture_default_str();
  app.add_option("--precision", options.precision_percent,
                 "The goal: a cell leaves the rounds once its median's 95% interval is within +-PERCENT, after "
                 "--rounds; cells that do not reach it by --max-rounds or --max-time are named")
      ->check(CLI::Range(0.1, 100.0))
      ->type_name("PERCENT")
      ->capture_default_str();
  app.add_option_function<std::string>(
         "--seed",
         [&options](const std::string& text) {
           if (!parseSeed(text, options.seed)) {
             throw CLI::ValidationError("--seed", "a whole number from 0 to 18446744073709551615");
           }
           options.seed_given = true;
         },
         "Seed of the rounds' cell orders, 0 to 2^64-1 (default: drawn at start, recorded)")
      ->type_name("UINT");
  app.add_option("--allocator", options.allocator,
                 "fixed: glibc's mmap threshold pinned at 32 MiB, freed heap pages kept and one arena for every "
                 "thread, so that a block's time does not depend on what the process allocated before; system: "
                 "glibc's own behaviour")
      ->check(CLI::IsMember({"fixed", "system"}))
      ->capture_default_str();
}

}  // namespace
}  // namespace sweep
}  // namespace filterbench

int main(int argc, char** argv) {
  using namespace filterbench::sweep;
  if (argc == 2 && std::string(argv[1]) == round_process_argument) {
    if (!filterbench::prepareStandardStreams()) return status_failed;
    filterbench::quietOpenCvLog();
    return runRoundProcess();
  }
  if (!filterbench::prepareStandardStreams()) {
    std::cerr << "filterbench-sweep: standard output is closed, so the results would be lost. Run it with "
                 "standard output open (a terminal, a file or a pipe)."
              << std::endl;
    return status_failed;
  }
  filterbench::quietOpenCvLog();
  CLI::App app{
      "filterbench-sweep: OpenCV's 5x5 averaging filter2D and Canny on every picture size, on the processor "
      "and on an OpenCL device, with medians, confidence intervals, speed-ups and a cross-check of the "
      "results.",
      "filterbench-sweep"};
  app.formatter(std::make_shared<WrappedHelp>());
  app.footer(help_footer);
  app.set_version_flag("--version", std::string("filterbench-sweep ") + FILTERBENCH_VERSION);
  Options options;
  addSweepOptions(app, options);

  std::string results_file, chart_file;
  CLI::App* chart = app.add_subcommand("chart", "Draw the chart of a sweep's JSON file: speed-up and throughput "
                                                "against picture size");
  chart->add_option("RESULTS", results_file, "A sweep's JSON file (--json), or a stored sweep (@ID, @LABEL, ...)");
  std::vector<std::string> history_cells;
  chart->add_option("--history", history_cells,
                    "Instead, cells over the stored sweeps, each as one argument: \"3840x2160 gpu0 canny\"");
  chart->add_option("-o,--output", chart_file, "The chart to write, .svg or .png")->required();
  std::string store_file;
  chart->add_option("--store", store_file, "The store that @references name (default: the user's store)");

  std::vector<std::string> compared_files;
  std::string compare_format = "text", compare_json;
  CLI::App* compare = app.add_subcommand("compare", "Compare sweeps' JSON files: medians side by side, the ratio to "
                                                    "the first, and whether each difference is more than noise");
  compare->add_option("FILES", compared_files,
                      "Two or more sweeps' JSON files or stored sweeps (@ID, @LABEL, @latest, @previous); the first "
                      "is the reference")
      ->expected(0, -1);
  std::string baseline;
  compare->add_option("--baseline", baseline,
                      "Compare the given sweep (default @latest) against the newest stored sweep with this label on "
                      "the same setting");
  compare->add_option("--store", store_file, "The store that @references and --baseline use (default: the user's store)");
  compare->add_option("--format", compare_format, "Table on standard output")
      ->check(CLI::IsMember({"text", "markdown"}))
      ->capture_default_str();
  compare->add_option("--json", compare_json, "Write the comparison as JSON");
  double threshold_percent = 0;
  bool fail_on_slower = false;
  addThreshold(compare, threshold_percent,
               "Percent a ratio must differ from 1, beyond its 95% interval, to be called faster or slower");
  compare->add_flag("--fail-on-slower", fail_on_slower,
                    "End with status 4 when any cell of a later file is slower than the first file's (for CI)");
  std::vector<std::string> shown_files;
  std::string show_format = "text";
  bool show_wide = false;
  CLI::App* show = app.add_subcommand("show", "Show saved sweeps' (or comparisons') JSON files as the sweep (or compare) "
                                              "showed them");
  show->add_option("FILES", shown_files, "Sweeps' JSON files (--json), or a comparison's")->required();
  show->add_option("--format", show_format, "Report on standard output")
      ->check(CLI::IsMember({"text", "markdown"}))
      ->capture_default_str();
  show->add_flag("--wide", show_wide, "Every column of the tables, however wide");
  chart->footer("Example:\n  filterbench-sweep chart run.json -o run.svg\n\nExit status: 0 drawn; 1 gnuplot failed or "
                "is missing; 2 a file that is\nnot a sweep's.");
  compare->footer(
      "Examples:\n  filterbench-sweep compare before.json after.json\n  filterbench-sweep compare baseline.json "
      "new.json \\\n      --fail-on-slower --threshold 10\n\nExit status: 0 compared; 1 no cell in common, or an output that "
      "could not be\nwritten; 2 a file that is not a sweep's; 4 --fail-on-slower found a slower\ncell (each is "
      "named on standard error).");
  show->footer("Examples:\n  filterbench-sweep show run.json --wide\n  filterbench-sweep show comparison.json "
               "--format markdown\n\nExit status: 0 shown; 2 a file that is not a sweep's or a comparison's.");
  std::vector<std::string> history_cell;
  std::string history_host;
  bool history_json = false;
  CLI::App* history = app.add_subcommand("history", "The stored sweeps, newest first; or one cell's figure over time, "
                                                    "its steps beyond the noise marked");
  history->add_option("CELL", history_cell, "A cell: picture size, unit and operation, e.g. 3840x2160 gpu0 canny");
  history->add_option("--store", store_file, "The store (default: the user's store)");
  history->add_option("--host", history_host, "Only the sweeps of this host");
  history->add_flag("--json", history_json, "JSON for scripts");
  double history_threshold_percent = 0;
  addThreshold(history, history_threshold_percent, "Percent a cell's level must move, beyond the noise, to be marked a step");
  history->footer("Examples:\n  filterbench-sweep history\n  filterbench-sweep history 3840x2160 gpu0 canny\n\nExit "
                  "status: 0 shown; 1 no such cell stored; 2 a file that is not a store.");
  std::vector<std::string> imported_files;
  std::string import_label;
  CLI::App* import = app.add_subcommand("import", "Store sweeps' JSON files made earlier or elsewhere");
  import->add_option("FILES", imported_files, "Sweeps' JSON files (format 1 or 2)")->required();
  import->add_option("--store", store_file, "The store (default: the user's store)");
  import->add_option("--label", import_label, "A label for the imported sweeps");
  std::string exported, export_file;
  CLI::App* exporting = app.add_subcommand("export", "Write a stored sweep back as a sweep's JSON file");
  exporting->add_option("SWEEP", exported, "A stored sweep: @ID, @LABEL, @latest or @previous")->required();
  exporting->add_option("-o,--output", export_file, "The JSON file to write")->required();
  exporting->add_option("--store", store_file, "The store (default: the user's store)");
  app.require_subcommand(0, 1);
  try {
    app.parse(argc, argv);
    // --rounds alone is a fixed count, as scripts written before the rounds adapted expect.
    if (app.count("--rounds") > 0 && app.count("--max-rounds") == 0) options.max_rounds = options.rounds;
    if (!(options.precision_percent >= 0.1 && options.precision_percent <= 100)) {
      throw CLI::ValidationError("--precision", "a percentage from 0.1 to 100");
    }
    if (options.rounds > options.max_rounds) {
      throw CLI::ValidationError("--rounds", "must not exceed --max-rounds (" + std::to_string(options.max_rounds) + ")");
    }
    if (options.min_samples > options.max_samples) {
      throw CLI::ValidationError("--min-samples", "must not exceed --max-samples (" +
                                                      std::to_string(options.max_samples) + ")");
    }
    refuseEmptyNames(app, {{"--json", &options.json_file},
                           {"--csv", &options.csv_file},
                           {"--chart", &options.chart_file},
                           {"--markdown", &options.markdown_file}});
    refuseEmptyNames(*compare, {{"--json", &compare_json}});
    refuseEmptyNames(*chart, {{"--output", &chart_file}});
    refuseEmptyNames(*exporting, {{"--output", &export_file}});
    options.store = app.count("--store") > 0;
    if (chart->parsed() && results_file.empty() == history_cells.empty()) {
      throw CLI::ValidationError("RESULTS", "chart draws a sweep's file or, with --history, cells over the stored sweeps");
    }
    if (compare->parsed() && baseline.empty() && compared_files.size() < 2) {
      throw CLI::ValidationError("FILES", "compare needs two files or more, or --baseline LABEL");
    }
    if (compare->parsed() && !baseline.empty() && compared_files.size() > 1) {
      throw CLI::ValidationError("--baseline", "takes one file or stored sweep to compare, or none for @latest");
    }
    // A picture, unit or operation given twice is measured once.
    dropRepeats(options.pictures);
    dropRepeats(options.units);
    dropRepeats(options.operations);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    suggestOptions(app, argc, argv);
    if (status == 0 && !std::cout.flush()) {
      // --help or --version into a full disk, say: the text was lost.
      std::cerr << "filterbench-sweep: cannot write to standard output" << std::endl;
      return status_failed;
    }
    return status == 0 ? 0 : 2;
  }
  if (chart->parsed() && !history_cells.empty()) return runHistoryChartCommand(history_cells, chart_file, store_file);
  if (chart->parsed()) return runChartCommand(results_file, chart_file, store_file);
  if (history->parsed()) return runHistoryCommand(history_cell, store_file, history_host, history_json,
                                                   history_threshold_percent / 100);
  if (import->parsed()) return runImportCommand(imported_files, store_file, import_label);
  if (exporting->parsed()) return runExportCommand(exported, export_file, store_file);
  if (compare->parsed() && !baseline.empty()) {
    const std::string newer = compared_files.empty() ? "@latest" : compared_files.front();
    try {
      compared_files = {baselineFor(baseline, newer, store_file), newer};
    } catch (const NotASweep& error) {
      std::cerr << "filterbench-sweep: " << error.what() << std::endl;
      return status_usage;
    }
  }
  if (show->parsed()) return runShowCommand(shown_files, show_format == "markdown", show_wide);
  if (compare->parsed()) return runCompareCommand(compared_files, compare_format == "markdown", compare_json, threshold_percent,
                                                    fail_on_slower, store_file);
  return runSweepCommand(options, argc, argv);
}
