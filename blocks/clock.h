// The wall clock every executable measures with: monotonic real time in nanoseconds, since the
// program started and on the clock every process shares.
#pragma once

#include <cstdint>

namespace filterbench {

// Nanoseconds of monotonic real time since the program started.
std::int64_t wallNs();

// Nanoseconds on the system's monotonic clock, which every process shares: for times that pass
// from one process to another.
std::int64_t systemMonotonicNs();

}  // namespace filterbench
