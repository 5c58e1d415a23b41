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

// The processors this process may run on: taskset and a cgroup's cpuset narrow them below the
// machine's cores, which is what a pool of threads should be sized by.
int usableCores();

// What the process's threads met of the machine, as totals since they started: their time on a
// processor (the process's processor clock) and their time waiting in a run queue for one (the
// scheduler's accounts in /proc/self/task/*/schedstat, which add a wait when the thread next
// runs), the times the kernel took a processor from one of them, and the
// machine's steal time (a hypervisor's other guests). The difference of two readings is what
// happened between them. A thread that ended since takes its totals with it: read around
// work, not across thread pools' ends.
struct Contention {
  std::int64_t run_ns = 0;
  std::int64_t wait_ns = 0;
  std::int64_t involuntary_switches = 0;
  std::int64_t steal_ns = 0;  // the whole machine's, every processor's
};

// Keeps the process's threads' accounts open, so that a reading is a few reads, not a walk
// of /proc that opens a file a thread.
class ContentionReader {
 public:
  ContentionReader();
  ~ContentionReader();
  ContentionReader(const ContentionReader&) = delete;
  ContentionReader& operator=(const ContentionReader&) = delete;
  Contention read();

 private:
  struct Open;
  Open* open_;
};

// The process's address-space limit (ulimit -v) in bytes, or 0 when there is none.
std::uint64_t addressSpaceLimit();

// The address space a new thread's stack takes (ulimit -s), in bytes.
std::uint64_t threadStackBytes();

// The address space the process holds now, in bytes.
std::uint64_t addressSpaceInUse();

struct MachineState {
  std::string kernel;                // release, as uname gives it
  std::string governor;              // the first processor's frequency governor, "" where not shown
  double cpu_mhz = 0;                // the first processor's current frequency, 0 where not shown
  double load = -1;                  // one-minute load average, -1 unknown
  int threads_per_core = 0;          // hardware threads of the first core (2 with SMT), 0 where not shown
  std::string boost;                 // "on" or "off" where Linux shows the frequency boost, else ""
  std::int64_t wake_to_run_ns = -1;  // wakeToRunNs(), -1 where not measured
};

// Takes about a tenth of a second: it wakes a thread on each processor.
MachineState machineState();

}  // namespace filterbench
