// Running another program directly, never through a shell: the picture generator and gnuplot.
#pragma once

#include <string>
#include <vector>

namespace filterbench {

struct ChildOutcome {
  bool started = false;  // false when the program could not be run at all
  int exit_code = -1;    // -1 when it was ended by a signal
  std::string output;
  std::string error_output;
  std::string start_error;  // why it could not be run
};

// Runs `program` (a path, or a name looked up in PATH) with `arguments`, feeding `input` on
// its standard input and collecting its standard output and error.
ChildOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& input = "");

}  // namespace filterbench
