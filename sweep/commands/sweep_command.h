// The sweep as a command: check what it needs, measure, write every output, choose the status.
#pragma once

#include "sweep/commands/options.h"
#include "sweep/exit_status.h"

namespace filterbench {
namespace sweep {

int runSweepCommand(const Options& options, int argc, char** argv);

}  // namespace sweep
}  // namespace filterbench
