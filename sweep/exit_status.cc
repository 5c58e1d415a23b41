// The program's own lines on standard error, and problems turned into statuses.
#include "sweep/exit_status.h"

#include <unistd.h>

#include <iostream>

#include "process/standard_streams.h"

namespace filterbench {
namespace sweep {

// On a terminal a line is broken at spaces within its width, continued lines indented, so that
// no word is cut at its edge; elsewhere it stays one line for whatever reads it.
void say(const std::string& message) {
  std::string rest = "filterbench-sweep: " + message;
  const int columns = terminalColumns(STDERR_FILENO);
  const size_t width = columns >= 40 ? static_cast<size_t>(columns) : 0;
  std::string indent;
  while (width > 0 && indent.size() + rest.size() > width) {
    size_t cut = rest.rfind(' ', width - indent.size());
    if (cut == std::string::npos || cut == 0) break;
    std::cerr << indent << rest.substr(0, cut) << "\n";
    rest = rest.substr(cut + 1);
    indent = "  ";
  }
  std::cerr << indent << rest << std::endl;
}

int statusOf(const Problem& problem) {
  say(problem.what());
  return problem.status();
}

}  // namespace sweep
}  // namespace filterbench
