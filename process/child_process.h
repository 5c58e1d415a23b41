// Running another program directly, never through a shell: the picture generator, gnuplot and
// the sweep's own rounds.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace filterbench {

struct ChildOutcome {
  bool started = false;  // false when the program could not be run at all
  int exit_code = -1;    // -1 when it was ended by a signal
  int end_signal = 0;    // the signal that ended it, where one did
  std::string output;        // standard output, unless handed to on_line
  std::string error_output;  // standard error, unless passed through
  std::string start_error;   // why it could not be run
};

struct ChildSettings {
  std::string input;  // fed on standard input, which is then closed
  // A process group of its own, so that the terminal's Ctrl-C does not reach it twice; a stop
  // signal that reaches this process is passed on to it once instead, so that it ends after
  // its current step as this process would.
  bool own_group_with_stops_passed = false;
  bool error_passed_through = false;  // else collected into error_output
  std::function<void(const std::string&)> on_line;  // standard output a line at a time, else collected
};

// Runs `program` (a path, or a name looked up in PATH) with `arguments` until it ends, feeding
// its input and reading its outputs at the same time, so that no side can block the other.
ChildOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                        const ChildSettings& settings = {});

// Ends this process when the process that started it ends, for helpers that are no use alone.
// Returns false when that process has ended already.
bool endWithParent();

}  // namespace filterbench
