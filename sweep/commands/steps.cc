// The steps the commands share.
#include "sweep/commands/steps.h"

#include <unistd.h>

#include <iostream>

#include "process/standard_streams.h"
#include "sweep/exit_status.h"
#include "sweep/output/output_file.h"
#include "sweep/output/report_json.h"
#include "sweep/results/visible.h"
#include "sweep/store/store.h"

namespace filterbench {
namespace sweep {

void refuseUnwritableOutputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                             const std::string& store_path, const std::string& after) {
  const std::string ending = after.empty() ? "" : ". " + after;
  const std::string clash = whyOutputsClash(outputs, inputs, store_path);
  // Clashes are a matter of how the options were given, hence the usage status; they are looked
  // for before any single output is tried.
  if (!clash.empty()) throw Problem(clash + ending, status_usage);
  for (const std::string& output : outputs) {
    if (output.empty()) continue;
    const std::string why = whyNotWritable(output);
    if (!why.empty()) throw Problem("cannot write " + output + ": " + why + ending);
  }
}

bool writeOutputs(const std::vector<Output>& outputs) {
  bool written = true;
  for (const Output& output : outputs) {
    if (output.path.empty()) continue;
    // The content is made only here, so an output nobody named costs nothing. A failed one is
    // reported and the rest are still written.
    const std::string why = writeWhole(output.path, output.content());
    if (why.empty()) continue;
    say(output.path + ": " + why);
    written = false;
  }
  return written;
}

ReportTarget reportTarget(bool file_on_standard_output) {
  // The width is that of the stream the text will go to, or 80 where none is known.
  const int columns = terminalColumns(file_on_standard_output ? STDERR_FILENO : STDOUT_FILENO);
  return {file_on_standard_output ? std::cerr : std::cout, columns > 0 ? columns : 80};
}

bool shownOn(std::ostream& out, const std::string& what) {
  // Text may sit in the buffer until now, so a full disk can first show at this flush; an earlier
  // failed write makes the test fail too.
  if (out.flush()) return true;
  say("cannot write " + what + " to " + (&out == &std::cerr ? "standard error" : "standard output"));
  return false;
}

SweepResult readSweepOrStored(const std::string& file, const std::string& store_path) {
  // The store is opened only for a reference, so comparing plain files needs none.
  if (!isStoreReference(file)) return readSweepFile(file);
  const Store store(store_path, Store::Access::read);
  return store.load(store.resolve(file));
}

// A slowdown outranks everything else. Undecided verdicts alone do not fail a run in which others
// were judged: with 3 judged, none slower, and 2 undecided, the 2 are announced and the status is
// 0.
int gateStatus(const Comparison& comparison) {
  int judged = 0, undecided = 0;
  for (const ComparedCell& cell : comparison.cells) {
    for (const Versus& versus : cell.versus_first) (versus.verdict == Verdict::undecided ? undecided : judged) += 1;
  }
  if (undecided > 0) {
    say("--fail-on-slower: " + plural(undecided, "cell") +
        " could not be judged (undecided: the interval reaches across "
        "the threshold, or there is none); a slowdown there would not have been seen");
  }
  if (comparison.anySlower()) {
    for (const std::string& cell : comparison.slowerCells()) say("slower: " + cell);
    return status_slower;
  }
  // Also reached when there was nothing to compare, so an empty comparison does not pass.
  if (judged == 0) {
    say("--fail-on-slower judged no cell, so it cannot pass: measure longer (more rounds) or on a quieter machine");
    return status_failed;
  }
  return 0;
}

}  // namespace sweep
}  // namespace filterbench
