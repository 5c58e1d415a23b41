// Running another program directly, never through a shell: the picture generator and gnuplot.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace filterbench {

struct ChildOutcome {
  bool started = false;  // false when the program could not be run at all
  int exit_code = -1;    // -1 when it was ended by a signal
  int end_signal = 0;    // the signal that ended it, where one did (runProgramPassingStops)
  std::string output;
  std::string error_output;
  std::string start_error;  // why it could not be run
};

// Runs `program` (a path, or a name looked up in PATH) with `arguments`, feeding `input` on
// its standard input and collecting its standard output and error.
ChildOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& input = "");

// Runs `program` with `arguments` in a process group of its own, `input` on its standard
// input, its standard error passed through and its standard output handed to `on_line` a line
// at a time. A stop signal that
// reaches this process is passed on to the child once, so that the child ends after its
// current step as this process would; the child's own group keeps the terminal's Ctrl-C from
// reaching it twice.
ChildOutcome runProgramPassingStops(const std::string& program, const std::vector<std::string>& arguments,
                                    const std::string& input,
                                    const std::function<void(const std::string&)>& on_line);

// Ends this process when the process that started it ends, for helpers that are no use alone.
// Returns false when that process has ended already.
bool endWithParent();

}  // namespace filterbench
