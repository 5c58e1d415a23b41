// A sweep as rounds, each a fresh process of the sweep itself that measures every cell once:
// what differs between processes (allocations, thread placement, the OpenCL runtime's threads,
// address layout) is then sampled rather than frozen into one process's luck.
#pragma once

#include <string>

#include "sweep/measure/round_protocol.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// Runs `request.rounds` rounds of `program` one after another and gathers their cells into
// `result`, whose statistics are then derived once. A stop signal ends the sweep after the
// current block of the current round, keeping every complete cell; a round that dies is a
// failure that names the round and the cell, the other rounds kept.
void runRounds(const std::string& program, RoundRequest request, SweepResult& result);

}  // namespace sweep
}  // namespace filterbench
