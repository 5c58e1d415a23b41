// The fleet command: every machine of a store, a fingerprint each, with its newest answer and
// the steps in its history.
#pragma once

#include "sweep/commands/command_line.h"
#include "sweep/commands/commands.h"

namespace filterbench {
namespace sweep {

extern const char* const fleet_footer;

DeclaredCommand declareFleet(CLI::App& app);

}  // namespace sweep
}  // namespace filterbench
