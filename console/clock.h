// The program's clocks: real time since start-up, in whole milliseconds and in nanoseconds.
#pragma once

#include <cstdint>

namespace filterbench {

// Whole milliseconds of monotonic real time since the program started, truncated.
std::int32_t clock();

// Nanoseconds of monotonic real time since the program started.
std::int64_t clockNs();

// Nanoseconds on the system's monotonic clock, which every process shares: for times that pass
// from one process to another.
std::int64_t systemMonotonicNs();

}  // namespace filterbench
