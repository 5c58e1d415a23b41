// What the process has used so far, and the machine's state that makes timings noisy: the
// figures that explain why a measured time is what it is.
#pragma once

#include <cstdint>
#include <string>

namespace filterbench {

struct ResourceUse {
  std::int64_t minor_faults = 0;
  std::int64_t cpu_ns = 0;  // user + system, every thread of the process
};

ResourceUse resourceUse();

// The process's address-space limit (ulimit -v) in bytes, or 0 when there is none.
std::uint64_t addressSpaceLimit();

// The address space a new thread's stack takes (ulimit -s), in bytes.
std::uint64_t threadStackBytes();

// The address space the process holds now, in bytes.
std::uint64_t addressSpaceInUse();

struct MachineState {
  std::string kernel;    // release, as uname gives it
  std::string governor;  // the first processor's frequency governor, "" where not shown
  double cpu_mhz = 0;    // the first processor's current frequency, 0 where not shown
  double load = -1;      // one-minute load average, -1 unknown
};

MachineState machineState();

}  // namespace filterbench
