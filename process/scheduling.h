// The scheduling policy of a measuring process. On a busy machine a call's threads wait in the
// run queues behind other programs' threads, which makes the wall time of a threaded call two to
// twelve times its idle figure; at a real-time priority the kernel hands a processor to a
// measuring thread as soon as it is runnable, so the figure is the machine's, not its load's.
#pragma once

#include <string>
#include <vector>

namespace filterbench {

enum class SchedulingSetting {
  realtime,  // round-robin real-time at the lowest priority, where permitted: the default
  normal,    // the kernel's ordinary time-sharing, as a user's program runs
};

// The settings as options and files name them: "realtime", "normal".
const std::vector<std::string>& schedulingNames();
// The setting a name names; the default for any other text.
SchedulingSetting schedulingSetting(const std::string& name);

// Puts every thread of the process, and every thread it starts later, under the setting's
// policy; call before the work's thread pools start. What the process got: "realtime", or
// "normal" (also where real-time was asked for and refused, which `refusal` then says).
std::string setScheduling(SchedulingSetting setting, std::string& refusal);

}  // namespace filterbench
