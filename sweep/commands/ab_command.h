// ab: variants of the sweep (other builds, other settings of the environment) measured in the
// same rounds, and compared round by round.
#pragma once

#include "sweep/commands/commands.h"

namespace filterbench {
namespace sweep {

extern const char* const ab_footer;

DeclaredCommand declareAb(CLI::App& app);

}  // namespace sweep
}  // namespace filterbench
