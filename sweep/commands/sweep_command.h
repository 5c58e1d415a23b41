// The sweep as a command: check what it needs, measure, write every output, choose the status.
#pragma once

#include "sweep/commands/options.h"

namespace filterbench {
namespace sweep {

// Exit statuses beside 0 (a sweep with results) and 2 (wrong options).
constexpr int status_failed = 1;
constexpr int status_usage = 2;
constexpr int status_wrong_result = 3;

int runSweepCommand(const Options& options, int argc, char** argv);

// A round's process: reads what it must measure on standard input and measures it.
int runRoundProcess();

}  // namespace sweep
}  // namespace filterbench
