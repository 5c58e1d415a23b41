// A sweep as rounds, each a fresh process of the sweep itself that measures its cells once:
// what differs between processes (allocations, thread placement, the OpenCL runtime's threads,
// address layout) is then sampled rather than frozen into one process's luck.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sweep/measure/round_plan.h"
#include "sweep/measure/round_protocol.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// A program that runs rounds: an executable and the arguments it takes before the round's own.
struct RoundProgram {
  std::string name;                  // a variant's name (ab); "" for the sweep's own executable
  std::vector<std::string> command;  // the executable first
};

// The sweep's own executable.
RoundProgram thisProgram();

// The version of the round protocol `program` speaks, 0 where it says none; `said` what became
// of it.
int protocolOf(const RoundProgram& program, std::string& said);

// Before the rounds, one process of `program` makes one untimed call of every device operation
// on every picture: a fresh machine compiles OpenCL kernels there (seconds, more than a small
// cell's whole budget) and caches them, so that each round's first call means the same. Its
// wall time in nanoseconds; a stop during it leaves `result` incomplete.
std::int64_t buildKernels(const RoundProgram& program, RoundRequest request, SweepResult& result);

// --build-costs: each device cell's first call in a process of its own with empty kernel caches,
// then in one with the caches it filled (folders of the sweep's own, removed after), put on
// `result`'s cells by attachBuildCosts once the rounds have made them; the user's caches are left
// as they are. False on a stop.
bool measureBuildCosts(const RoundProgram& program, const RoundRequest& request, SweepResult& result,
                       std::vector<KernelBuild>& cold, std::vector<KernelBuild>& warm);
void attachBuildCosts(const std::vector<KernelBuild>& cold, const std::vector<KernelBuild>& warm, SweepResult& result);

// Runs rounds one after another as the settings' plan has them, until every cell has left, and
// gathers each program's cells into its result (`results`, one a program), whose statistics are
// then derived once. With several programs every round runs each of them, in a shuffled order,
// on the same cells. A stop signal ends the sweep after the current sample of the current round,
// keeping every complete cell; a round that dies is a failure that names the round and the cell,
// the other rounds kept.
// Hears each round's end: its number, its wall time and the time the rounds still to come
// should take.
using AfterRound = std::function<void(int round, std::int64_t took_ns, std::int64_t expected_left_ns)>;

// With several programs a cell leaves once every program's verdict against the first against
// `verdict_threshold` is decided, instead of once its interval is within the precision goal.
void runRounds(const std::vector<RoundProgram>& programs, RoundRequest request, std::vector<SweepResult>& results,
               const AfterRound& after_round = {}, double verdict_threshold = 0.05);

}  // namespace sweep
}  // namespace filterbench
