// The wall clock every executable measures with.
#include "blocks/clock.h"

#include <chrono>

namespace filterbench {
namespace {

using Steady = std::chrono::steady_clock;
static_assert(Steady::is_steady, "the benchmark needs a monotonic clock");

// Read during static initialisation, before main and before the other program-wide values.
const Steady::time_point start_time = Steady::now();

}  // namespace

std::int64_t wallNs() {
  return static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - start_time).count());
}

std::int64_t systemMonotonicNs() {
  return static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count());
}

}  // namespace filterbench
