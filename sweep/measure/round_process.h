// The process that runs one round of a sweep: reads the sweep's request on standard input,
// measures every cell once and reports on standard output.
#pragma once

namespace filterbench {
namespace sweep {

// The round's whole life; its exit status.
int runRoundProcess();

}  // namespace sweep
}  // namespace filterbench
