// Which signals the program handles, and how. OpenCL runtimes such as PoCL (through LLVM)
// install handlers of their own when OpenCL starts and again when they build kernels; the
// program takes its signals back after both, so that each signal does what it did at start.
#pragma once

#include <csignal>
#include <string>
#include <vector>

namespace filterbench {
namespace signals {

// The signals whose default action ends the process (SIGKILL aside: nobody can catch it).
const std::vector<int>& endingSignals();

// Whether the signal was ignored when the program started, as nohup leaves SIGHUP.
bool ignoredAtStart(int signal_number);

// Puts back, for every ending signal, the disposition it had at start, except for the stop
// signals taken over below. Call after anything that may have installed handlers.
void reclaim();

// From now on SIGHUP, SIGINT, SIGQUIT and SIGTERM, unless ignored at start, only ask the
// program to stop; a second one ends it at once, as the first would have.
void takeOverStopSignals();

// The stop signal received since takeOverStopSignals, or 0.
int stopRequested();

// A signal as people name it: "SIGINT (Interrupt)"; "signal 70" for one without a name.
std::string nameOf(int signal_number);

// While it lives, `path` is removed when a second stop signal ends the program at once, so
// that a file half written is not left behind.
class RemovedOnSecondStop {
 public:
  explicit RemovedOnSecondStop(const std::string& path);
  ~RemovedOnSecondStop();
  RemovedOnSecondStop(const RemovedOnSecondStop&) = delete;
  RemovedOnSecondStop& operator=(const RemovedOnSecondStop&) = delete;

 private:
  int slot_;
};

// Whether a line on standard error is left open (a progress line), to be ended with a newline
// when a second stop signal ends the program at once.
void setErrorLineOpen(bool open);

// While it lives, writing into a pipe whose reader has gone fails with EPIPE instead of
// ending the program.
class BrokenPipesIgnored {
 public:
  BrokenPipesIgnored();
  ~BrokenPipesIgnored();
  BrokenPipesIgnored(const BrokenPipesIgnored&) = delete;
  BrokenPipesIgnored& operator=(const BrokenPipesIgnored&) = delete;
};

}  // namespace signals
}  // namespace filterbench
