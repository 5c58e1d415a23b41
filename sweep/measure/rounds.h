// A sweep as rounds, each a fresh process of the sweep itself that measures its cells once:
// what differs between processes (allocations, thread placement, the OpenCL runtime's threads,
// address layout) is then sampled rather than frozen into one process's luck.
#pragma once

#include <string>

#include "sweep/measure/round_plan.h"
#include "sweep/measure/round_protocol.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// Runs rounds of `program` one after another as `plan` has them, until every cell has left,
// and gathers their cells into `result`, whose statistics are then derived once. A stop signal
// ends the sweep after the current sample of the current round, keeping every complete cell; a
// round that dies is a failure that names the round and the cell, the other rounds kept.
void runRounds(const std::string& program, RoundRequest request, const RoundPlan& plan, SweepResult& result);

}  // namespace sweep
}  // namespace filterbench
