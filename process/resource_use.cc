// What the process has used so far, and the machine's state that makes timings noisy.
#include "process/resource_use.h"

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace filterbench {
namespace {

std::int64_t nanoseconds(const timeval& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_usec) * 1000;
}

std::string firstLine(const char* path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

}  // namespace

std::uint64_t addressSpaceLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return limit.rlim_cur;
}

std::uint64_t threadStackBytes() {
  struct rlimit limit;
  // Without a limit glibc gives threads its default of 8 MiB, as with the usual limit.
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 8ull << 20;
  return limit.rlim_cur;
}

std::uint64_t addressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

ResourceUse resourceUse() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {static_cast<std::int64_t>(usage.ru_minflt), nanoseconds(usage.ru_utime) + nanoseconds(usage.ru_stime)};
}

MachineState machineState() {
  MachineState state;
  utsname names{};
  if (uname(&names) == 0) state.kernel = std::string(names.sysname) + " " + names.release;
  state.governor = firstLine("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor");
  const std::string khz = firstLine("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq");
  if (!khz.empty()) {
    state.cpu_mhz = std::atof(khz.c_str()) / 1000;
  } else {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
      if (line.rfind("cpu MHz", 0) == 0 && line.find(':') != std::string::npos) {
        state.cpu_mhz = std::atof(line.substr(line.find(':') + 1).c_str());
        break;
      }
    }
  }
  double loads[1];
  if (getloadavg(loads, 1) == 1) state.load = loads[0];
  return state;
}

}  // namespace filterbench
