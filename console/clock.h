// The program's clocks: real time since start-up, in whole milliseconds and in nanoseconds.
#pragma once

#include <cstdint>

namespace filterbench {

// Whole milliseconds of monotonic real time since the program started, truncated.
std::int32_t clock();

// Nanoseconds of monotonic real time since the program started.
std::int64_t clockNs();

}  // namespace filterbench
