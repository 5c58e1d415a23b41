// The sweep as a command: its options, what it needs checked before anything is measured, the
// rounds, every output and the status.
#pragma once

#include "sweep/commands/commands.h"

namespace filterbench {
namespace sweep {

extern const char* const sweep_footer;

DeclaredCommand declareSweep(CLI::App& app);

}  // namespace sweep
}  // namespace filterbench
