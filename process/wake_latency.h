// How long a thread woken on another processor waits to run. An idle processor may halt, and a
// halted processor of a virtual machine waits for the host to run it again; a busy machine's
// processors are awake and run a woken thread sooner. A threaded call pays it at every wake of
// its workers, and no measure of contention shows it: a wake that waits for a halted processor
// is no wait in a run queue.
#pragma once

#include <cstdint>

namespace filterbench {

struct WakeLatency {
  std::int64_t median_ns = -1;  // -1 where it could not be measured
  std::int64_t low_ns = -1;     // the 10th percentile
  std::int64_t high_ns = -1;    // the 90th
};

// Each processor the process may run on woken in turn from the next, wakes_per_processor times,
// after idle_us of idleness each time; the two threads take the calling thread's scheduling.
// Unmeasured where fewer than two processors are usable, a thread cannot start, or a wake is not
// answered within a second.
WakeLatency measureWakeLatency(int idle_us, int wakes_per_processor);

// As the sweep reads it at its start and end: after 0.1 ms idle, 40 wakes a processor.
std::int64_t wakeToRunNs();

}  // namespace filterbench
