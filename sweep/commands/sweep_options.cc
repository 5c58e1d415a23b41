// The sweep's options: each bound to its setting, checked as it is read, and those that must fit
// together checked after.
#include "sweep/commands/sweep_options.h"

#include "process/allocator.h"
#include "process/scheduling.h"
#include "sweep/measure/pictures.h"
#include "sweep/results/axes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace filterbench {
namespace sweep {
namespace {

// Seconds from 0.02 (a first call and one sample of a small picture) to about eleven days, or
// "none"; NaN and infinities are refused.
bool parseMaxTime(const std::string& text, double& seconds) {
  // No limit is stored as 0, which can't be mistaken for a given time because the smallest number
  // accepted is 0.02.
  if (text == "none") {
    seconds = 0;
    return true;
  }
  // strtod stops at the first character it can't use, and end marks that place for the test that
  // follows.
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // An end still at the start means no number was read, and a character left at end refuses
  // trailing text such as "30s". The isfinite test is needed because strtod itself reads "nan" and
  // "inf", and a NaN would pass both range comparisons. On refusal, seconds keeps its former
  // value.
  if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value < 0.02 || value > 1e6) return false;
  seconds = value;
  return true;
}

// Digits only, up to 2^64 - 1: a seed that was given is used as given, never wrapped or clamped.
bool parseSeed(const std::string& text, std::uint64_t& seed) {
  // The digit test comes first because strtoull skips leading spaces and accepts a sign: "-1"
  // would wrap to 2^64 - 1. The largest seed has 20 digits, so longer texts are refused, leading
  // zeros counted.
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoull sets errno only when it fails, so a value left by an earlier call must be cleared.
  // Twenty digits can still be too many: 99999999999999999999 passes the length test and is
  // refused here by ERANGE.
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  seed = value;
  return true;
}

// A list's item checked against what it may be, the message naming every allowed value.
CLI::Validator oneOfList(bool (*allowed)(const std::string&), const std::string& allowed_values) {
  // The lambda keeps its own copy of allowed_values, because the validator runs at parsing, long
  // after this function has returned.
  return CLI::Validator(
      [allowed, allowed_values](std::string& text) -> std::string {
        // To CLI11 an empty string means the item is accepted, and any other string is the error
        // shown.
        return allowed(text) ? "" : "\"" + text + "\" is not one of " + allowed_values;
      },
      "");  // the option's own help names the values
}

// An axis's value as written ("15", "on", "32FC1" or "32fc1"); -1 where it is none of the allowed ones.
int valueOfText(const ParameterAxis& axis, const std::string& text) {
  // The word is taken by value, so the caller's text stays as it was. The cast to unsigned char is
  // needed because tolower is undefined for negative values, which a plain char can hold for bytes
  // above 127.
  auto lower = [](std::string word) {
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
  };
  // Whole texts are compared, not numbers, so apart from upper and lower case a value must be
  // written just as axis.text writes it.
  for (int value : axis.allowed) {
    if (lower(axis.text(value)) == lower(text)) return value;
  }
  // Callers take a result of 0 or more as found, so an axis can't have a negative allowed value
  // without changing this marker.
  return -1;
}

// std::unique drops only equal neighbours, so the sort must come first: 15, 3, 15 becomes 3, 15,
// 15 and then 3, 15.
template <typename Number>
void sortWithoutRepeats(std::vector<Number>& items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

}  // namespace

// Adds one option per entry of parameterAxes(), then --sizes. Values land either directly in the
// settings or, as text, in options.switches, from where checkSweepOptions turns them into numbers.
// The app keeps references into options, so options must outlive the parsing.
void addScanOptions(CLI::App& app, Options& options) {
  SweepSettings& settings = options.settings;
  // An option an axis, its values checked as they are read.
  for (const ParameterAxis& axis : parameterAxes()) {
    // The check runs at parsing, when this loop is over, so it holds a pointer to the axis. That
    // needs the axes behind parameterAxes() to stay in place until then.
    const ParameterAxis* of = &axis;
    const CLI::Validator check(
        [of](std::string& text) -> std::string {
          // The delimiter splits the list before the check, so text is a single item and the
          // message names just the one that is wrong.
          return valueOfText(*of, text) >= 0 ? "" : "\"" + text + "\" is not one of " + of->allowedText();
        },
        "");
    // Only an axis with a numeric setting and no named values can be bound to it directly. A word
    // such as "on" would not convert to a number, so the other axes are read as text.
    if (axis.numbers != nullptr && axis.value_names.empty()) {
      app.add_option(axis.option, settings.*axis.numbers, axis.help)
          ->delimiter(',')
          ->check(check)
          ->type_name("LIST")
          ->capture_default_str();
    } else {
      // Indexing creates an empty entry even when the option is never given, so an entry alone
      // doesn't show that the user asked for the axis. The option refers to this entry, which must
      // not move as later axes add theirs. The default string is only for the help: the bound list
      // is empty and would show nothing.
      app.add_option(axis.option, options.switches[axis.name], axis.help)
          ->delimiter(',')
          ->check(check)
          ->type_name("LIST")
          ->default_str(axis.text(axis.default_value));
    }
  }
  // isPictureSize alone decides what is accepted. The limits in the text are only its message and
  // have to be kept in step with it.
  app.add_option("--sizes", options.sizes,
                 "Generated pictures of these sizes (WxH, e.g. 640x480,1280x720), made once and kept with the five; "
                 "instead of or beside --picture")
      ->delimiter(',')
      ->check(oneOfList(isPictureSize, "sizes WxH with each side from 16 to 16384 pixels, at most 134 megapixels"))
      ->type_name("LIST");
}

// Binds each option to its field by reference, so options must stay alive and in place until
// parsing is done. Where capture_default_str is used, the help shows what the field holds at this
// moment, so defaults must be set before this call. Tests that involve two options wait for
// checkSweepOptions, since options may come in any order.
void addSweepOptions(CLI::App& app, Options& options) {
  SweepSettings& settings = options.settings;
  app.add_option("--picture", options.pictures,
                 "A picture to sweep, any format OpenCV reads, taken as 8-bit grey; repeat for more "
                 "(default: the five generated pictures, 512x512 to 7680x4320, made when missing)");
  // CLI11 puts a transform ahead of the checks, so a label has already become "gpu" when IsMember
  // looks at it.
  app.add_option("--units", settings.units, "Compute units to measure (a device's label, gpu0, stands for gpu)")
      ->delimiter(',')
      ->transform([](std::string unit) { return isDeviceLabel(unit) ? std::string("gpu") : unit; })
      ->check(CLI::IsMember({"cpu", "gpu"}))
      ->capture_default_str();
  app.add_option("--ops", settings.operations, "Operations to measure")
      ->delimiter(',')
      ->check(CLI::IsMember(measuredOperations()))
      ->capture_default_str();
  addScanOptions(app, options);
  // The range starts at 1 because useThreads takes 0 or less as leaving OpenCV's own choice in
  // place. No default is captured for the help, which describes it in words.
  app.add_option("--threads", settings.threads, "OpenCV's processor threads (default: OpenCV's choice); recorded")
      ->check(wholeNumber(1, 4096));
  app.add_option("--device", options.device,
                 "The GPU unit's OpenCL device, in OPENCV_OPENCL_DEVICE syntax (e.g. :GPU:0 or :CPU:), or "
                 "'all' for every OpenCL device one after the other (default: OpenCV's default device)");
  app.add_flag("--list-devices", options.list_devices, "List every OpenCL platform and device, then exit");
  // Only the range of the single number is checked here. How it relates to --max-samples is
  // settled after parsing.
  app.add_option("--min-samples", settings.min_samples,
                 "Samples at least per cell over all rounds, after each round's first call and warm-up (a sample "
                 "is a run of calls that lasts 10 ms, or one call that lasts longer)")
      ->check(wholeNumber(1, 1000000))
      ->capture_default_str();
  app.add_option("--max-samples", settings.max_samples, "Samples at most per cell over all rounds")
      ->check(wholeNumber(1, 1000000))
      ->capture_default_str();
  // The value may be a number or the word "none", so it is received as text and read by
  // parseMaxTime instead of being bound to the field. With nothing bound there is no default to
  // capture: the 30 in the help is written by hand and must follow the setting's default.
  app.add_option_function<std::string>(
         "--max-time",
         [&settings](const std::string& text) {
           if (!parseMaxTime(text, settings.max_time_s)) {
             throw CLI::ValidationError("--max-time", "seconds from 0.02 to 1000000, or 'none' for no limit");
           }
         },
         "Wall time per cell over all rounds, first calls and warm-ups included, after which no sample starts; "
         "a cell's first call and first sample are always taken (default 30; 'none': no limit)")
      ->type_name("SECONDS|none");
  // The same parser is used as for --max-time, so a 0 in max_sweep_time_s means no limit here too.
  app.add_option_function<std::string>(
         "--max-sweep-time",
         [&settings](const std::string& text) {
           if (!parseMaxTime(text, settings.max_sweep_time_s)) {
             throw CLI::ValidationError("--max-sweep-time", "seconds from 0.02 to 1000000, or 'none' for no limit");
           }
         },
         "Wall time of the whole sweep's rounds: no round after the first starts that would end after it, and "
         "the cells still short of their goal stop for want of time; round 1 always runs whole, as the rest is "
         "planned from it (default: none; for long scans)")
      ->type_name("SECONDS|none");
  SweepOutputs& outputs = options.outputs;
  // An empty file name gets through parsing; checkSweepOptions passes the entries of outputs.all()
  // to refuseEmptyName.
  app.add_option("--json", outputs.json, "Write the context, every cell's statistics and samples as JSON");
  app.add_option("--csv", outputs.csv, "Write one CSV row per cell and per control");
  app.add_option("--chart", outputs.chart, "Draw the speed-up and throughput chart (.svg or .png) at the end");
  app.add_option("--markdown", outputs.markdown, "Write the report as Markdown too, as --format markdown shows it");
  app.add_option("--html", outputs.html,
                 "Write the report as one self-contained HTML page (charts, sortable tables; opens offline)");
  app.add_option("--format", options.format, "Report on standard output")
      ->check(CLI::IsMember({"text", "markdown"}))
      ->capture_default_str();
  app.add_flag("--wide", options.wide,
               "Every column of the tables, however wide (default: a compact report that fits the terminal)");
  app.add_flag("--quiet", options.quiet, "No progress display");
  // This is one half of a pair: readStoreOption, called from checkSweepOptions, completes the
  // store's settings after parsing.
  addStoreOption(app, options.store,
                 "Append the sweep to a store of sweeps (SQLite; default $XDG_DATA_HOME/filterbench/sweeps.db), or "
                 "a PostgreSQL database: postgresql://USER@HOST/DATABASE");
  app.add_option("--label", options.label, "A label for the stored sweep (\"driver 23.4\"), with --store");
  app.add_option("--rounds", settings.rounds,
                 "Rounds at least, each a fresh process that measures every cell still short of --precision "
                 "once, in a shuffled order; the intervals cover the variation between rounds. Alone, the "
                 "number of rounds; with --max-rounds, the least")
      ->check(wholeNumber(1, 1000))
      ->capture_default_str();
  app.add_option("--max-rounds", settings.max_rounds,
                 "Rounds at most, for cells whose interval is still wider than --precision")
      ->check(wholeNumber(1, 1000))
      ->capture_default_str();
  app.add_option("--precision", settings.precision_percent,
                 "The goal: a cell leaves the rounds once its median's 95% interval is within +-PERCENT, after "
                 "--rounds; cells that do not reach it by --max-rounds or --max-time are named")
      ->check(numberFrom(0.1, 100))
      ->type_name("PERCENT")
      ->capture_default_str();
  // The seed goes through parseSeed as text, so that a sign or too large a number is refused.
  app.add_option_function<std::string>(
         "--seed",
         [&options](const std::string& text) {
           if (!parseSeed(text, options.settings.seed)) {
             throw CLI::ValidationError("--seed", "a whole number from 0 to 18446744073709551615");
           }
           // Every 64-bit value, 0 included, is a valid seed, so no value could stand for "not
           // given" and a separate flag is needed. It is set only once the text has been accepted.
           options.seed_given = true;
         },
         "Seed of the rounds' cell orders, 0 to 2^64-1 (default: drawn at start, recorded)")
      ->type_name("UINT");
  // Only the name is stored here; parsing does not change the allocator.
  app.add_option(
         "--allocator", settings.allocator,
         "pinned: glibc's mmap and trim thresholds pinned where a long-running program's settle, so that a "
         "block's time does not depend on what the process allocated before, and glibc's own arenas, a round's heap "
         "grown first to where such a program's settles; "
         "fixed: pinned, and one arena for every thread (slower for threaded calls); system: glibc's own "
         "behaviour")
      ->check(CLI::IsMember(allocatorNames()))
      ->capture_default_str();
  app.add_option("--scheduling", settings.scheduling,
                 "realtime: each round's threads at the lowest real-time priority, where the system permits it "
                 "(root, CAP_SYS_NICE or an rtprio limit), so that other programs' time-sharing threads on a busy "
                 "machine do not delay the calls, and wait for the round instead while it runs; normal: the kernel's "
                 "time-sharing, as a user's program runs, the "
                 "machine's load in the figures; recorded")
      ->check(CLI::IsMember(schedulingNames()))
      ->capture_default_str();
  app.add_flag("--build-costs", settings.build_costs,
               "Before the rounds, each device cell's first call in a fresh process of its own, its kernels built "
               "from empty kernel caches (cold) and then loaded from the caches that filled (warm), your own caches "
               "left as they are: what a stream of frames pays once, and after how many frames the device pays off "
               "in each case");
}

// Options that must fit together, and the limits that follow from those given alone.
void checkSweepOptions(const CLI::App& app, Options& options) {
  // The order of steps matters: limits that follow from a single option are derived first and
  // compared afterwards, and values are reduced to one each at the end.
  SweepSettings& settings = options.settings;
  // --rounds alone is a fixed count, as scripts written before the rounds adapted expect; a
  // smaller --max-rounds or --max-samples alone lowers the least along with it.
  const bool rounds_given = app.count("--rounds") > 0, max_rounds_given = app.count("--max-rounds") > 0;
  // With --rounds 12 alone both limits become 12, so --precision can't add rounds beyond that.
  if (rounds_given && !max_rounds_given) settings.max_rounds = settings.rounds;
  // Taking the smaller value means a --max-rounds above the least leaves the least alone. If the
  // least were 5, --max-rounds 3 would lower it to 3, while --max-rounds 20 would keep it at 5.
  if (max_rounds_given && !rounds_given) settings.rounds = std::min(settings.rounds, settings.max_rounds);
  // This works in one direction only: --min-samples alone does not raise the maximum, and one
  // above it is refused below.
  if (app.count("--max-samples") > 0 && app.count("--min-samples") == 0) {
    settings.min_samples = std::min(settings.min_samples, settings.max_samples);
  }
  // After the adjustments above, an option given alone can't fail this test; it catches a --rounds
  // larger than a --max-rounds given with it.
  if (settings.rounds > settings.max_rounds) {
    throw CLI::ValidationError("--rounds",
                               "must not exceed --max-rounds (" + std::to_string(settings.max_rounds) + ")");
  }
  if (settings.min_samples > settings.max_samples) {
    throw CLI::ValidationError("--min-samples",
                               "must not exceed --max-samples (" + std::to_string(settings.max_samples) + ")");
  }
  for (const auto& output : options.outputs.all()) refuseEmptyName(app, output.first, output.second);
  // This comes before the --label test, which depends on options.store.given.
  readStoreOption(app, options.store);
  if (app.count("--label") > 0 && !options.store.given) {
    throw CLI::ValidationError("--label", "names a stored sweep: give --store too (the user's store, or --store FILE)");
  }
  checkLabel(app, "--label", options.label);
  // An axis applies to some operations: one whose operations --ops leaves out would scan nothing.
  for (const ParameterAxis& axis : parameterAxes()) {
    const auto& asked = settings.operations;
    // One operation in common is enough. Without --ops the list holds the default operations, so
    // the test works the same way.
    const bool any = std::any_of(asked.begin(), asked.end(), [&](const std::string& op) { return axis.appliesTo(op); });
    // Only an axis the user asked for is refused; one left at its default passes even if none of
    // the chosen operations uses it.
    if (app.count(axis.option) > 0 && !any) {
      std::string operations;
      for (const std::string& op : axis.operations) operations += (operations.empty() ? "" : " and ") + op;
      throw CLI::ValidationError(
          axis.option,
          "scans " + operations + ", which --ops leaves out: add it to --ops, or leave " + axis.option + " out");
    }
  }
  // A picture, unit or operation given twice is measured once.
  dropRepeats(options.pictures);
  // Repeats also come from device labels: --units gpu0,gpu1 arrives here as gpu twice and leaves
  // as one gpu.
  dropRepeats(settings.units);
  dropRepeats(settings.operations);
  dropRepeats(options.sizes);
  // Each axis's values in the table's order, each once.
  for (const ParameterAxis& axis : parameterAxes()) {
    // Axes bound directly already have the parsed or default numbers in the settings, so this is
    // the starting point for both kinds of axis.
    std::vector<int> values = axis.scannedIn(settings);
    const auto given = options.switches.find(axis.name);
    // An empty list means the option was not given, and the values already in the settings stand.
    if (given != options.switches.end() && !given->second.empty()) {
      values.clear();
      // valueOfText can't return -1 here, because each of these texts passed the same lookup
      // during parsing.
      for (const std::string& text : given->second) values.push_back(valueOfText(axis, text));
    }
    sortWithoutRepeats(values);
    // The list is written back for each axis, given or not, so later code can rely on ascending
    // values without repeats.
    axis.setScanned(settings, values);
  }
}

}  // namespace sweep
}  // namespace filterbench
