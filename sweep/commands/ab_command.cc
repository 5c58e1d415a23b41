// ab: variants of the sweep run in the same rounds, each round every variant in a shuffled
// order, their cells compared round by round; a pipeline as the sweep is.
#include "sweep/commands/ab_command.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>
#include <sstream>

#include "process/allocator.h"
#include "process/signals.h"
#include "process/standard_streams.h"
#include "sweep/commands/preparation.h"
#include "sweep/commands/steps.h"
#include "sweep/commands/sweep_options.h"
#include "sweep/measure/context.h"
#include "sweep/output/output_file.h"
#include "sweep/output/report_ab.h"
#include "sweep/output/report_comparison.h"
#include "sweep/output/report_html.h"
#include "sweep/output/report_json.h"
#include "sweep/results/pairing.h"
#include "sweep/results/record_json.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {

// Runs two or more variants of the sweep against each other and turns the outcome into reports and
// an exit status. declareAb registers the options and hands back a check and a run, which share
// one AbOptions. runAb turns the variants into programs, has checkProtocols refuse one that cannot
// take part, measures the rounds, compares the results, then writes, prints and stores them. The
// programs, results and names are parallel vectors in the order of --variant, so one index means
// the same variant in each, and index 0 is the reference.
const char* const ab_footer = R"(Examples:
  filterbench-sweep ab --variant before=../old/build/filterbench-sweep \
      --variant after --fail-on-slower
  filterbench-sweep ab --variant igpu --picture photo.jpg \
      --variant dgpu="env OPENCV_OPENCL_DEVICE=:GPU:1 build/filterbench-sweep"

A variant NAME alone is this filterbench-sweep; NAME=COMMAND a command (split
at spaces, quotes keep words together, no shell) that starts a filterbench-sweep
executable, to which each round's own argument is added. The first variant is
the reference.

Exit status: 0 compared; 1 a failure (a picture, a device, a round, an output,
a store); 2 wrong options, or a variant that speaks another round protocol; 3 a
device result differs from the processor's; 4 --fail-on-slower found a slower
cell; 129/130/131/143 stopped by SIGHUP/SIGINT/SIGQUIT/SIGTERM.)";

namespace {

constexpr const char* ab_format_name = "filterbench-sweep-ab";

// The sweep's options that ab has no use for: refused when given, and left out of its help.
const char* const ab_refused_options[] = {"--csv", "--chart", "--label", "--list-devices"};
constexpr int ab_format_version = 1;

// The threshold is kept in percent as the user gives it; runAb divides it by 100 wherever it
// passes it on, so 5 becomes 0.05.
struct AbOptions {
  Options sweep;
  std::vector<std::string> variants;
  double threshold_percent = 0;
  bool fail_on_slower = false;
};

// A command's words: split at white space, single or double quotes keeping words together.
std::vector<std::string> commandWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word being empty, so that a pair of quotes with nothing between them still
  // counts as a word. Quotes also join what touches them: env A="x y" gives the two words env and
  // A=x y.
  bool in_word = false;
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// Splits at the first '=' only, so that a command may hold more of them: dgpu=env X=1 prog is
// named dgpu and runs env, X=1 and prog. A variant without '=' keeps the command that
// thisProgram() filled in.
std::vector<RoundProgram> programsOf(const std::vector<std::string>& variants) {
  std::vector<RoundProgram> programs;
  for (const std::string& variant : variants) {
    const size_t equals = variant.find('=');
    RoundProgram program = thisProgram();
    program.name = variant.substr(0, equals);
    if (equals != std::string::npos) program.command = commandWords(variant.substr(equals + 1));
    programs.push_back(program);
  }
  return programs;
}

// For messages only: the quotes are gone, so a word with a space in it can no longer be told from
// two words.
std::string commandText(const RoundProgram& program) {
  std::string text;
  for (const std::string& word : program.command) text += (text.empty() ? "" : " ") + word;
  return text;
}

// Every variant must speak this executable's round protocol, or its rounds could not be read:
// found out before anything is measured. A stop while a variant is asked ends the run.
void checkProtocols(const std::vector<RoundProgram>& programs) {
  for (const RoundProgram& program : programs) {
    std::string said;
    const int version = protocolOf(program, said);
    // Tested before the version, because a stop may also be why the variant gave no proper answer,
    // and the user should then hear of the stop and not of a wrong command. The status is 128 plus
    // the signal's number, 130 for SIGINT.
    if (signals::stopRequested() != 0) {
      throw Problem("stopped by " + signals::nameOf(signals::stopRequested()) +
                        " while asking the variants which "
                        "round protocol they speak. Nothing was measured.",
                    128 + signals::stopRequested());
    }
    if (version == round_protocol_version) continue;
    const std::string variant =
        "the variant " + visible(program.name, 40) + " (" + visible(commandText(program), 200) + ")";
    // Version 0 stands for no usable answer, with the reason in said; another number is a real
    // version that differs from ours. Both end with the status for wrong options, since the
    // command is what has to change.
    if (version == 0) {
      throw Problem(variant + " does not answer in the round protocol of this filterbench-sweep (version " +
                        std::to_string(round_protocol_version) + "): it " + said +
                        ". Its command must start a filterbench-sweep of this version, with at most --threads, "
                        "--allocator, --scheduling and --device of its own. Nothing was measured.",
                    status_usage);
    }
    throw Problem(variant + " speaks round protocol " + std::to_string(version) + ", this filterbench-sweep version " +
                      std::to_string(round_protocol_version) +
                      ": build both from the same version. Nothing was measured.",
                  status_usage);
  }
}

// Returns true as well when a stop left nothing to write, so that runAb does not count the files
// left alone as a failed output. Without a stop, results that have no cells are still written.
bool writeAbOutputs(const AbOptions& options, const std::vector<RoundProgram>& programs,
                    const std::vector<SweepResult>& results, const Comparison& comparison) {
  const SweepOutputs& outputs = options.sweep.outputs;
  const bool nothing =
      std::all_of(results.begin(), results.end(), [](const SweepResult& r) { return r.cells.empty(); });
  if (nothing && signals::stopRequested() != 0) {
    // Empty reports would replace what the user had, an earlier run's perhaps.
    if (outputs.any())
      say("stopped before any cell was complete: no file was written, and files that were there are as they were");
    return true;
  }
  return writeOutputs({{outputs.json,
                        [&] {
                          std::vector<AbVariant> variants;
                          for (size_t v = 0; v < programs.size(); ++v) {
                            variants.push_back({programs[v].name, programs[v].command, results[v]});
                          }
                          return dumped(abJson(variants, comparison), 1) + "\n";
                        }},
                       {outputs.markdown,
                        [&] {
                          std::ostringstream markdown;
                          // Always markdown and laid out for 80 columns, whatever --format and the
                          // terminal say; those two shape only the comparison that runAb prints.
                          writeComparison(markdown, comparison, {true, options.sweep.wide, 80});
                          return markdown.str();
                        }},
                       {outputs.html, [&] { return comparisonHtml(comparison, "A/B run"); }}});
}

// What failed in each variant's rounds, said as the sweep says it, each under its variant's name.
void sayFailures(const std::vector<RoundProgram>& programs, const std::vector<SweepResult>& results) {
  for (size_t v = 0; v < results.size(); ++v) {
    for (const CellFailure& failure : results[v].failures) {
      std::string where;
      // A failure without a picture is said by its message alone, even if it names a unit or an
      // operation.
      if (!failure.picture.empty()) {
        where = visible(failure.picture, 60) + (failure.unit.empty() ? "" : ", " + visible(failure.unit, 20)) +
                (failure.operation.empty() ? "" : ", " + failure.operation) + ": ";
      }
      say("FAILED in the variant " + visible(programs[v].name, 40) + ": " + where + failure.message);
    }
  }
}

// A status above 128, a stop, wins at once wherever it stands in the list. Otherwise the lowest
// status that is not 0 wins: variants ending with 3 and 1 give 1, and those ending with 0 and 3
// give 3.
int abStatus(const std::vector<SweepResult>& results) {
  int status = 0;
  for (const SweepResult& result : results) {
    const int own = exitStatus(result);
    if (own > 128) return own;
    if (own != 0 && (status == 0 || own < status)) status = own;
  }
  return status;
}

int runAb(const AbOptions& options, int argc, char** argv) {
  const std::vector<RoundProgram> programs = programsOf(options.variants);
  const Options& sweep = options.sweep;
  setAllocator(allocatorSetting(sweep.settings.allocator));
  // Set before prepare(), since OpenCV reads the variable when it first looks for a device. With
  // no device given, or with "all", the user's own setting of the variable stays.
  if (!sweep.device.empty() && sweep.device != "all") setenv("OPENCV_OPENCL_DEVICE", sweep.device.c_str(), 1);
  Options used = sweep;
  used.settings.threads = useThreads(sweep.settings.threads);
  Prepared prepared = prepare(used);
  signals::takeOverStopSignals();
  // Comes after the stop signals are taken over, because checkProtocols learns of a stop through
  // stopRequested().
  checkProtocols(programs);
  PicturesForRounds for_rounds;
  const RoundRequest request = roundRequest(used, prepared, for_rounds.pathsFor(prepared.pictures));
  std::vector<SweepResult> results;
  std::vector<std::string> names;
  for (const RoundProgram& program : programs) {
    results.push_back(startResult(prepared, request, program.name, argc, argv));
    // The result keeps the thread setting as the user gave it, while the request was built from
    // used, which holds what useThreads() returned.
    results.back().settings.threads = sweep.settings.threads;
    names.push_back(
        program.name + " (" +
        (program.command == thisProgram().command ? "this filterbench-sweep" : visible(commandText(program), 200)) +
        ")");
  }
  if (!sweep.quiet) {
    announcePlan(request, true);
    say("each round runs a process of each of the " + std::to_string(programs.size()) +
        " variants, which take turns sample by sample within each cell, each taking every place equally often");
  }
  measureRounds(programs, request, sweep.quiet, results, options.threshold_percent / 100);
  const Comparison comparison = compareVariants(names, results, options.threshold_percent / 100);
  sayFailures(programs, results);
  const bool written = writeAbOutputs(options, programs, results, comparison);
  const bool to_stdout = sweep.outputs.onStandardOutput();
  const bool any_cell =
      std::any_of(results.begin(), results.end(), [](const SweepResult& r) { return !r.cells.empty(); });
  bool shown = true;
  // Skipped only when a stop came before any cell was complete. When every cell failed without a
  // stop, the comparison is still printed.
  if (any_cell || signals::stopRequested() == 0) {
    const ReportTarget target = reportTarget(to_stdout);
    writeComparison(target.out, comparison, {sweep.format == "markdown", sweep.wide, target.width});
    shown = shownOn(target.out, "the comparison");
  } else {
    say("stopped by " + signals::nameOf(signals::stopRequested()) +
        " before any cell was complete: nothing to compare");
  }
  bool stored = true;
  for (size_t v = 0; v < results.size(); ++v) {
    // The call stands left of && so that each variant is stored even after an earlier one failed;
    // the other way round, the first failure would skip the rest.
    stored = keepInStore(sweep, prepared.store.get(), results[v], "the variant " + programs[v].name) && stored;
  }
  // The order below decides which status the user sees, as each step acts only while the status is
  // still 0: first what the rounds ended with, then no common cell, then --fail-on-slower, and
  // last an output or store that failed. A slower cell is thus reported ahead of a file that could
  // not be written.
  int status = abStatus(results);
  if (status == 0 && comparison.cells.empty()) {
    say("the variants have no cell in common, so nothing was compared");
    status = status_failed;
  }
  if (status == 0 && options.fail_on_slower) status = gateStatus(comparison);
  if (status == 0 && (!written || !stored || !shown)) status = status_failed;
  return status;
}

void checkAbOptions(const CLI::App& app, AbOptions& options) {
  checkSweepOptions(app, options.sweep);
  for (const char* option : ab_refused_options) {
    if (app.count(option) > 0) {
      throw CLI::ValidationError(option,
                                 "is for a sweep; ab writes --json (every variant's rounds) and --markdown, "
                                 "and stores each variant labelled by its name");
    }
  }
  if (options.variants.size() < 2) throw CLI::ValidationError("--variant", "ab needs two variants or more");
  std::vector<std::string> names;
  for (const std::string& variant : options.variants) {
    // Cut exactly as programsOf cuts it, so the name checked here is the name the variant runs
    // under.
    const std::string name = variant.substr(0, variant.find('='));
    const std::string why = whyNotALabel(name);
    if (!why.empty()) throw CLI::ValidationError("--variant", "the name \"" + visible(name, 40) + "\" " + why);
    // The name is what tells variants apart in messages, in the reports and as a label in the
    // store, so two variants may not share one.
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      throw CLI::ValidationError("--variant", "the name " + visible(name, 40) + " is given twice");
    }
    names.push_back(name);
    // Catches NAME= and NAME= followed by spaces alone, which would leave the variant with no
    // program to start.
    if (variant.find('=') != std::string::npos && commandWords(variant.substr(variant.find('=') + 1)).empty()) {
      throw CLI::ValidationError("--variant", name + "= needs a command after the '='");
    }
  }
}

}  // namespace

DeclaredCommand declareAb(CLI::App& app) {
  // Shared, because the parser writes into these fields after declareAb has returned, and the two
  // functions handed back read them later still. The app is captured by reference, so it must
  // outlive the check.
  auto options = std::make_shared<AbOptions>();
  addSweepOptions(app, options->sweep);
  // An empty group hides an option from the help but leaves it parsed, so checkAbOptions can
  // refuse it with a reason. get_option throws for a name it does not know, so each name in
  // ab_refused_options must be one that addSweepOptions declares.
  for (const char* option : ab_refused_options) app.get_option(option)->group("");
  app.add_option("--variant", options->variants,
                 "A variant: NAME for this filterbench-sweep, or NAME=COMMAND for one started by COMMAND; two or "
                 "more, the first the reference")
      ->type_name("NAME[=COMMAND]");
  addThreshold(app, options->threshold_percent,
               "Percent a ratio's whole 95% interval must lie beyond 1 to be called faster or slower, or within to be "
               "called the same");
  app.add_flag("--fail-on-slower", options->fail_on_slower,
               "End with status 4 when any cell of a later variant is slower than the first's (for CI)");
  return {[&app, options] { checkAbOptions(app, *options); },
          [options](int argc, char** argv) { return runAb(*options, argc, argv); }};
}

}  // namespace sweep
}  // namespace filterbench
