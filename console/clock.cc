// The program's millisecond clock: real time since start-up.
#include "console/clock.h"

#include <chrono>

namespace filterbench {
namespace {

using Steady = std::chrono::steady_clock;

// Read during static initialisation, before main and before the other program-wide values.
const Steady::time_point start_time = Steady::now();

}  // namespace

std::int32_t clock() {
  auto since_start = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start_time);
  return static_cast<std::int32_t>(since_start.count());
}

}  // namespace filterbench
