// The steps a sweep and an A/B run share: checking and reading what they need before anything
// is measured, the request every round gets, the result as it starts, the rounds themselves,
// and the store at the end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sweep/commands/options.h"
#include "sweep/measure/devices.h"
#include "sweep/measure/pictures.h"
#include "sweep/measure/round_protocol.h"
#include "sweep/measure/rounds.h"
#include "sweep/store/store.h"

namespace filterbench {
namespace sweep {

// What a sweep measures, read and chosen before anything is measured.
struct Prepared {
  std::vector<LoadedPicture> pictures;
  ChosenDevices devices;
  std::unique_ptr<Store> store;
};

// Checks the outputs (the store among them) and reads the pictures and devices; throws Problem.
Prepared prepare(const Options& options);

// The request every round gets, with a seed drawn where none was given.
RoundRequest roundRequest(const Options& options, const Prepared& prepared, const std::vector<std::string>& paths);

// The result as it starts: the context the sweep runs in, its settings and pictures.
SweepResult startResult(const Prepared& prepared, const RoundRequest& request, const std::string& label, int argc,
                        char** argv);

// What the sweep is about to do, on standard error; `until_verdicts` for an A/B run, whose cells
// measure until their verdicts are decided rather than to a precision.
void announcePlan(const RoundRequest& request, bool until_verdicts = false);

// The devices' kernels built, then the rounds of every program, each into its result (one a
// program), whose comparisons are then derived; says what to expect after the first round.
// Several programs (ab) measure each cell until its verdicts against `verdict_threshold` are decided.
void measureRounds(const std::vector<RoundProgram>& programs, const RoundRequest& request, bool quiet,
                   std::vector<SweepResult>& results, double verdict_threshold = 0.05);

// Takes into each cell's re-run interval how far its figure moved between the earlier sweeps of
// the same setting and machine in the store, where there are enough of them.
void takeInEarlierSweeps(const Store& store, SweepResult& result);

// The status a result ends with: a stop, a failure, a wrong result, or 0.
int exitStatus(const SweepResult& result);

// "SIGINT (Interrupt)".
std::string signalName(int signal_number);

// Appends the sweep to the store, as the last of its outputs; false when it could not, and the
// sweep is then kept in a file beside the store, to be imported later. `what` names it in what
// is said (an A/B run's variant).
bool keepInStore(const Options& options, Store* store, const SweepResult& result, const std::string& what = "");

}  // namespace sweep
}  // namespace filterbench
