// A sweep as rounds, each a fresh process of the sweep itself that measures every cell once:
// what differs between processes (allocations, thread placement, the OpenCL runtime's threads,
// address layout) is then sampled rather than frozen into one process's luck.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

struct RoundsPlan {
  std::string program;                 // this executable
  std::vector<std::string> arguments;  // what starts a round's process
  std::function<std::string(int round)> request;  // what the round reads on its standard input
  int rounds = 1;
  double target_fraction = 0.02;
  std::vector<std::string> operations;  // in the order the tables show them
};

// Runs the rounds one after another and gathers their cells into `result`. A stop signal ends
// the sweep after the current block of the current round, keeping every complete cell; a
// round that dies is a failure that names the round and the cell, the other rounds kept.
void runRounds(const RoundsPlan& plan, SweepResult& result);

// What a round process tells the sweep on its standard output, a line each.
std::string cellLine(const std::string& picture, const std::string& unit, const std::string& operation,
                     const std::string& label);
std::string resultLine(const SweepResult& round);

}  // namespace sweep
}  // namespace filterbench
