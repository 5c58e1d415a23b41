// Runs the real filterbench binary for tests: with piped input and no terminal, or on a
// pseudo-terminal that a test types on and reads from.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace filterbench {
namespace testing {

using Environment = std::map<std::string, std::string>;  // an empty value removes the variable

struct Outcome {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 when ended by a signal or timed out
  bool timed_out = false;
};

// Where a piped run's standard output goes.
enum class Output { piped, full_device, closed };

// Runs `binary` in `folder` with `input` on standard input, in a new session without a
// controlling terminal.
Outcome runPiped(const std::string& binary, const std::string& folder, const std::string& input,
                 const Environment& environment = {}, const std::vector<std::string>& arguments = {},
                 Output output = Output::piped);

// How a program is started on a terminal.
struct Launch {
  const std::string* piped_input = nullptr;  // standard input from a pipe instead of the terminal
  std::vector<std::string> arguments;
  std::vector<int> ignored_signals;  // ignored at start, as nohup leaves SIGHUP
  // Runs the program as a job of its own under a session leader, as a shell with job control
  // does, so that Ctrl-Z (SIGTSTP) can stop it.
  bool as_job = false;
  int columns = 120;  // the terminal's width
};

// The binary on a pseudo-terminal that is its controlling terminal and its standard output.
// Standard input is the terminal too, or a pipe holding `piped_input` when one is given.
class TerminalSession {
 public:
  TerminalSession(const std::string& binary, const std::string& folder, const Environment& environment,
                  const Launch& launch = {});
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Reads output until `text` has appeared `count` times in all of it; false on timeout.
  bool waitFor(const std::string& text, int count = 1, int timeout_ms = 120000);
  // Reads whatever arrives within `ms`; true when anything new arrived.
  bool anythingWithin(int ms);
  void type(const std::string& keys);
  // Waits for the program to end; its exit code, or -1 (signal, or still running after the timeout).
  int waitExit(int timeout_ms = 120000);
  bool exited() const { return exited_; }
  int terminationSignal() const { return signal_; }
  void sendSignal(int signal_number);
  // Whether the program is stopped (job control), seen from /proc.
  bool stopped() const;
  // The most address space the program has held so far, in bytes (VmPeak); 0 when unknown.
  std::uint64_t peakAddressSpace() const;

  const std::string& output() const { return output_; }
  // The terminal's settings as the program sees them.
  struct termios settings() const;

 private:
  void readAvailable(int timeout_ms);
  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  pid_t program_ = -1;  // the child itself, or the job under it
  bool exited_ = false;
  int exit_code_ = -1;
  int signal_ = 0;
  std::string output_;
};

// How often `text` occurs in `haystack`.
int occurrences(const std::string& haystack, const std::string& text);

// A report's text with its wrapped lines joined again: the program wraps at the terminal's
// width, so where a line breaks depends on the paths in it.
std::string unwrapped(std::string text);

}  // namespace testing
}  // namespace filterbench
