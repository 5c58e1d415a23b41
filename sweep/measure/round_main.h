// The process that runs one round of a sweep: reads the sweep's request on standard input,
// measures every cell once and reports on standard output.
#pragma once

namespace filterbench {
namespace sweep {

// The round's whole life; its exit status. `options` are those an A/B variant's command gave
// before the round's argument: --threads, --allocator, --scheduling and --device, which change
// how the round measures and never what.
int roundMain(int option_count, char** options);

}  // namespace sweep
}  // namespace filterbench
