// The sweep's options on its command line, and the checks of those that must fit together.
#pragma once

#include <CLI/CLI.hpp>

#include "sweep/commands/options.h"

namespace filterbench {
namespace sweep {

void addSweepOptions(CLI::App& app, Options& options);

// After parsing: the limits that follow from those given alone, and a CLI::ValidationError for
// options that do not fit together.
void checkSweepOptions(const CLI::App& app, Options& options);

}  // namespace sweep
}  // namespace filterbench
