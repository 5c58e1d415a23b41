// The program's clocks: real time since start-up, in whole milliseconds and in nanoseconds.
#include "console/clock.h"

#include <chrono>

namespace filterbench {
namespace {

using Steady = std::chrono::steady_clock;
static_assert(Steady::is_steady, "the benchmark needs a monotonic clock");

// Read during static initialisation, before main and before the other program-wide values.
const Steady::time_point start_time = Steady::now();

}  // namespace

std::int32_t clock() {
  auto since_start = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start_time);
  return static_cast<std::int32_t>(since_start.count());
}

std::int64_t clockNs() {
  auto since_start = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - start_time);
  return static_cast<std::int64_t>(since_start.count());
}

std::int64_t systemMonotonicNs() {
  return static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count());
}

}  // namespace filterbench
