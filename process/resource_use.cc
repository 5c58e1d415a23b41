// What the process has used so far, and the machine's state that makes timings noisy.
#include "process/resource_use.h"

#include "process/wake_latency.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

namespace filterbench {
namespace {

std::int64_t nanoseconds(const timeval& time) {
  // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 us give
  // 2'000'005'000.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_usec) * 1000;
}

// A file that cannot be opened gives "", which machineState takes as not shown.
std::string firstLine(const char* path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

}  // namespace

std::uint64_t addressSpaceLimit() {
  struct rlimit limit;
  // This is the soft limit, the one in force; a failed query also reports 0.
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

int usableCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return std::max(1, CPU_COUNT(&allowed));
}

ResourceUse resourceUse() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Totals since the process started, so the use of one stretch is the difference between two
  // calls.
  return {static_cast<std::int64_t>(usage.ru_minflt), nanoseconds(usage.ru_utime) + nanoseconds(usage.ru_stime)};
}

struct ContentionReader::Open {
  std::map<long, int> threads;  // thread id: its schedstat, open
  int machine = -1;             // /proc/stat
};

ContentionReader::ContentionReader() : open_(new Open) { open_->machine = ::open("/proc/stat", O_RDONLY | O_CLOEXEC); }

ContentionReader::~ContentionReader() {
  for (const auto& thread : open_->threads) close(thread.second);
  if (open_->machine >= 0) close(open_->machine);
  delete open_;
}

namespace {

// A file's first bytes, read again from its start.
std::string readAgain(int fd, size_t most = 512) {
  char buffer[512];
  const ssize_t got = pread(fd, buffer, std::min(most, sizeof buffer - 1), 0);
  return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

}  // namespace

Contention ContentionReader::read() {
  Contention total;
  // Threads come (a driver's, a pool's) and go: the task folder says which there are now.
  if (DIR* tasks = opendir("/proc/self/task")) {
    std::map<long, int> current;
    for (dirent* entry; (entry = readdir(tasks)) != nullptr;) {
      const long id = std::atol(entry->d_name);
      if (id <= 0) continue;
      const auto known = open_->threads.find(id);
      if (known != open_->threads.end()) {
        current[id] = known->second;
        open_->threads.erase(known);
        continue;
      }
      const std::string path = "/proc/self/task/" + std::to_string(id) + "/schedstat";
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) current[id] = fd;
    }
    closedir(tasks);
    for (const auto& gone : open_->threads) close(gone.second);
    open_->threads.swap(current);
  }
  for (const auto& thread : open_->threads) {
    long long run = 0, wait = 0;
    if (std::sscanf(readAgain(thread.second, 128).c_str(), "%lld %lld", &run, &wait) == 2) total.wait_ns += wait;
  }
  // The accounts' run times lag a running thread's by up to a scheduler tick; the process's
  // processor clock is up to date for every thread.
  timespec cpu{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu) == 0) {
    total.run_ns = static_cast<std::int64_t>(cpu.tv_sec) * 1'000'000'000 + cpu.tv_nsec;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  total.involuntary_switches = usage.ru_nivcsw;
  if (open_->machine >= 0) {
    // "cpu  user nice system idle iowait irq softirq steal ...", in clock ticks.
    unsigned long long fields[8] = {};
    if (std::sscanf(readAgain(open_->machine, 256).c_str(), "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &fields[0],
                    &fields[1], &fields[2], &fields[3], &fields[4], &fields[5], &fields[6], &fields[7]) == 8) {
      total.steal_ns = static_cast<std::int64_t>(
          fields[7] * (1'000'000'000ull / static_cast<unsigned long long>(sysconf(_SC_CLK_TCK))));
    }
  }
  return total;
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
  // "0-1", "0,8" or "0": the hardware threads that share the first core.
  const std::string siblings = firstLine("/sys/devices/system/cpu/cpu0/topology/thread_siblings_list");
  if (!siblings.empty()) {
    int first = 0, last = 0;
    if (std::sscanf(siblings.c_str(), "%d-%d", &first, &last) == 2 && last >= first)
      state.threads_per_core = last - first + 1;
    else
      state.threads_per_core = 1 + static_cast<int>(std::count(siblings.begin(), siblings.end(), ','));
  }
  const std::string boost = firstLine("/sys/devices/system/cpu/cpufreq/boost");
  const std::string no_turbo = firstLine("/sys/devices/system/cpu/intel_pstate/no_turbo");
  if (!boost.empty())
    state.boost = boost == "0" ? "off" : "on";
  else if (!no_turbo.empty())
    state.boost = no_turbo == "0" ? "on" : "off";
  state.wake_to_run_ns = wakeToRunNs();
  return state;
}

}  // namespace filterbench
