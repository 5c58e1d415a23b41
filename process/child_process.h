// Running another program directly, never through a shell: the picture generator, gnuplot and
// the sweep's own rounds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "process/signals.h"

namespace filterbench {

struct ChildOutcome {
  bool started = false;          // false when the program could not be run at all
  int exit_code = -1;            // -1 when it was ended by a signal
  int end_signal = 0;            // the signal that ended it, where one did
  std::string output;            // standard output, unless handed to on_line
  std::string error_output;      // standard error, unless passed through
  std::string start_error;       // why it could not be run
  bool silent_too_long = false;  // ended by us: it wrote nothing for the settings' silence limit
  bool line_too_long = false;    // ended by us: a line of its output grew past the settings' cap
  bool stop_ignored = false;     // ended by us: it went on for stop_grace_ms after a stop was passed on
};

struct ChildSettings {
  std::string input;  // fed on standard input, which runProgram then closes
  // A process group of its own, so that the terminal's Ctrl-C does not reach it twice; a stop
  // signal that reaches this process is passed on to it once instead, so that it ends after
  // its current step as this process would.
  bool own_group_with_stops_passed = false;
  bool error_passed_through = false;                // else collected into error_output
  std::function<void(const std::string&)> on_line;  // standard output a line at a time, else collected
  // While this process waits on it, the program must write something at least this often, or
  // it (its process group, where it has one) is killed: a program that hangs cannot hang us.
  // 0: no limit.
  int silence_limit_ms = 0;
  // A line of standard output longer than this ends the program, which cannot be speaking to
  // us (a stream of zeros, say); 0: no limit.
  size_t longest_line = 0;
  // After a stop was passed on, how long it may take to end before it is killed.
  int stop_grace_ms = 30000;
  // The line after which the program has said everything: from then on it has
  // last_line_grace_ms to close its outputs (a wrapper around it may hold them open), and is
  // then killed, which is no failure of its.
  std::function<bool(const std::string&)> last_line;
  int last_line_grace_ms = 5000;
};

// Runs `program` (a path, or a name looked up in PATH) with `arguments` until it ends, feeding
// its input and reading its outputs at the same time, so that no side can block the other.
ChildOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                        const ChildSettings& settings = {});

// A program that runs while this one talks to it: its standard input stays open for more than
// the settings' input, and its output is read only while this process waits on it, so that
// several such programs can take turns.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& arguments, const ChildSettings& settings);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return child_ > 0; }
  // Written as the program reads it, while waiting on it.
  void send(const std::string& text);
  // Its standard input ends once everything sent is written.
  void endInput();
  // Feeds it and reads its outputs until a line of standard output for which `stop_at` is true
  // has been handed to on_line (true), or until it closed its outputs (false).
  bool readUntil(const std::function<bool(const std::string&)>& stop_at);
  // Ends its input, reads until it closes its outputs and waits for its end.
  ChildOutcome finish();

 private:
  bool exchangeOnce();
  bool handLines(const std::function<bool(const std::string&)>& stop_at);
  void signalProgram(int signal_number);
  void killFor(bool ChildOutcome::*reason);
  void checkLimits();

  const signals::BrokenPipesIgnored child_may_stop_reading_;
  ChildSettings settings_;
  ChildOutcome outcome_;
  int in_ = -1, out_ = -1, err_ = -1;
  int child_ = -1;
  std::string pending_;
  size_t scanned_ = 0;         // how much of the output is known to hold no newline
  std::int64_t heard_ns_ = 0;  // when it last wrote, or when this process began to wait on it
  std::int64_t stop_passed_ns_ = 0;
  std::int64_t said_all_ns_ = 0;  // when it wrote its last line, 0 before
  bool killed_ = false;
  bool input_ends_ = false;
  bool stop_passed_ = false;
  bool finished_ = false;
};

// Ends this process when the process that started it ends, for helpers that are no use alone.
// Returns false when that process has ended already.
bool endWithParent();

}  // namespace filterbench
