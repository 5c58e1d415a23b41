// The scheduling policy of a measuring process.
#include "process/scheduling.h"

#include <dirent.h>
#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace filterbench {

const std::vector<std::string>& schedulingNames() {
  static const std::vector<std::string> names = {"realtime", "normal"};
  return names;
}

SchedulingSetting schedulingSetting(const std::string& name) {
  return name == "normal" ? SchedulingSetting::normal : SchedulingSetting::realtime;
}

namespace {

// sched_setscheduler names a thread by its id, and sets that thread alone; threads started
// afterwards inherit their starter's policy.
int setEveryThread(int policy, int priority) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return errno;
  int failure = 0;
  sched_param parameter{};
  parameter.sched_priority = priority;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const pid_t thread = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    // A thread that ended since the listing has nothing left to set.
    if (sched_setscheduler(thread, policy, &parameter) != 0 && errno != ESRCH && failure == 0) failure = errno;
  }
  closedir(tasks);
  return failure;
}

}  // namespace

std::string setScheduling(SchedulingSetting setting, std::string& refusal) {
  refusal.clear();
  if (setting == SchedulingSetting::normal) {
    // Lowering is always permitted.
    setEveryThread(SCHED_OTHER, 0);
    return "normal";
  }
  // Round-robin, not first-in-first-out: two measuring processes at the same priority (an A/B
  // run's, two users') share a processor by turns instead of one holding it until it sleeps.
  // The lowest priority keeps the kernel's own real-time threads ahead of ours, and the kernel
  // still gives time-sharing threads a share of every second.
  const int failure = setEveryThread(SCHED_RR, sched_get_priority_min(SCHED_RR));
  if (failure == 0) return "realtime";
  setEveryThread(SCHED_OTHER, 0);
  refusal = failure == EPERM ? "not permitted (it needs root, CAP_SYS_NICE or an rtprio limit in limits.conf)"
                             : std::strerror(failure);
  return "normal";
}

}  // namespace filterbench
