// The console's clock service: whole milliseconds of real time since start-up.
#pragma once

#include <cstdint>

namespace filterbench {

// Whole milliseconds of monotonic real time since the program started, truncated.
std::int32_t clock();

}  // namespace filterbench
