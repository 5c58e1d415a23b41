// The program's own lines on standard error, and problems turned into statuses.
#include "sweep/exit_status.h"

#include <iostream>

namespace filterbench {
namespace sweep {

void say(const std::string& message) { std::cerr << "filterbench-sweep: " << message << std::endl; }

int statusOf(const Problem& problem) {
  say(problem.what());
  return problem.status();
}

}  // namespace sweep
}  // namespace filterbench
