// Running another program directly, never through a shell.
#include "process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "process/signals.h"

// Starts a program with its standard streams on pipes, feeds its input and collects its output
// from a single thread. The constructor spawns the child. readUntil and finish then loop over
// exchangeOnce, which passes on a stop request, checks the limits, and moves bytes, while
// handLines takes complete lines out of the collected output. finish closes the input, reads until
// both outputs close and only then reaps the child, so the exit status comes last. The loops share
// the collected output, the scan position and the timestamps that the limits are measured from.
extern char** environ;

namespace filterbench {
namespace {

// The child's ends and ours of its standard streams; -1 where a stream is not piped.
struct Pipes {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};

  bool open(bool with_error) {
    return pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && (!with_error || pipe2(err, O_CLOEXEC) == 0);
  }
  void closeChildEnds() {
    closeOne(in[0]);
    closeOne(out[1]);
    closeOne(err[1]);
  }
  void closeAll() {
    closeChildEnds();
    closeOne(in[1]);
    closeOne(out[0]);
    closeOne(err[0]);
  }
  // Setting the descriptor to -1 makes closing repeatable: closeAll can follow closeChildEnds
  // without closing a number the process has since reused.
  static void closeOne(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, const ChildSettings& settings,
            Pipes& pipes, ChildOutcome& outcome) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipes are close-on-exec, but a dup2 copy is not, so the child keeps the copies on its
  // standard streams and loses the original ends.
  posix_spawn_file_actions_adddup2(&actions, pipes.in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes.out[1], STDOUT_FILENO);
  if (pipes.err[1] >= 0) posix_spawn_file_actions_adddup2(&actions, pipes.err[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (settings.own_group_with_stops_passed) {
    // Group 0 means a new group whose id is the child's own pid, which is what lets signalProgram
    // reach it with a negative pid.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  // posix_spawnp returns the error number itself, hence strerror on the result and not on errno.
  const int error = posix_spawnp(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent must drop its copy of the write ends, or reading the outputs would never meet end
  // of file after the child exits.
  pipes.closeChildEnds();
  if (error != 0) {
    outcome.start_error = std::strerror(error);
    return -1;
  }
  outcome.started = true;
  return child;
}

// For the limits on a program's silence: no measurement, so the standard steady clock.
std::int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& arguments,
                               const ChildSettings& settings)
    : settings_(settings), pending_(settings.input) {
  Pipes pipes;
  if (!pipes.open(!settings.error_passed_through)) {
    outcome_.start_error = std::strerror(errno);
    pipes.closeAll();
    return;
  }
  child_ = spawn(program, arguments, settings, pipes, outcome_);
  if (child_ <= 0) {
    pipes.closeAll();
    return;
  }
  in_ = pipes.in[1];
  out_ = pipes.out[0];
  err_ = pipes.err[0];
}

// Destroying a running program waits for it: finish closes its input and blocks until it ends or a
// limit kills it.
RunningProgram::~RunningProgram() {
  if (started() && !finished_) finish();
}

void RunningProgram::send(const std::string& text) { pending_ += text; }

// Input still pending keeps the pipe open; exchangeOnce closes it once the last byte is written.
void RunningProgram::endInput() {
  input_ends_ = true;
  if (pending_.empty()) Pipes::closeOne(in_);
}

// One wait on the streams: writes what it can of the input, reads what came. False once both
// outputs are closed.
// The whole process group where the program has one of its own: a wrapper's children too.
void RunningProgram::signalProgram(int signal_number) {
  kill(settings_.own_group_with_stops_passed ? -child_ : child_, signal_number);
}

// Only the first reason is recorded, since later calls return at once.
void RunningProgram::killFor(bool ChildOutcome::*reason) {
  if (killed_) return;
  signalProgram(SIGKILL);
  killed_ = true;
  outcome_.*reason = true;
  // What it wrote after that point is no answer; the streams are read to their end as they close.
  outcome_.output.clear();
  scanned_ = 0;
}

void RunningProgram::checkLimits() {
  const std::int64_t now = monotonicNs();
  // A limit of 0 turns the check off. The product is taken in 64 bits because 3000 ms is already
  // 3,000,000,000 ns, more than a 32-bit int holds.
  if (settings_.silence_limit_ms > 0 && now - heard_ns_ > std::int64_t{settings_.silence_limit_ms} * 1000000) {
    killFor(&ChildOutcome::silent_too_long);
  }
  if (stop_passed_ && now - stop_passed_ns_ > std::int64_t{settings_.stop_grace_ms} * 1000000) {
    killFor(&ChildOutcome::stop_ignored);
  }
  // Handed lines leave the output: what is left is the line still without its end.
  if (settings_.longest_line > 0 && outcome_.output.size() > settings_.longest_line) {
    killFor(&ChildOutcome::line_too_long);
  }
  // Unlike killFor, this sets no reason and keeps the output: the program had already said its
  // last line and merely failed to exit within the grace time.
  if (said_all_ns_ != 0 && !killed_ && now - said_all_ns_ > std::int64_t{settings_.last_line_grace_ms} * 1000000) {
    signalProgram(SIGKILL);
    killed_ = true;
  }
}

bool RunningProgram::exchangeOnce() {
  if (out_ < 0 && err_ < 0) return false;
  if (settings_.own_group_with_stops_passed && !stop_passed_ && signals::stopRequested() != 0) {
    signalProgram(signals::stopRequested());
    stop_passed_ = true;
    stop_passed_ns_ = monotonicNs();
  }
  checkLimits();
  // poll skips entries whose descriptor is -1, so closed streams and an empty input cost nothing.
  // The 100 ms timeout brings the loop back to the stop request and the limits even when the
  // program is silent.
  struct pollfd streams[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {pending_.empty() ? -1 : in_, POLLOUT, 0}};
  if (poll(streams, 3, 100) < 0 && errno != EINTR) {
    Pipes::closeOne(out_);
    Pipes::closeOne(err_);
    return false;
  }
  if (streams[2].fd >= 0 && streams[2].revents != 0) {
    const ssize_t step = write(in_, pending_.data(), pending_.size());
    if (step > 0) pending_.erase(0, static_cast<size_t>(step));
    if (step < 0 && errno != EINTR && errno != EAGAIN) {
      pending_.clear();
      Pipes::closeOne(in_);
    }
    if (pending_.empty() && input_ends_) Pipes::closeOne(in_);
  }
  std::string* targets[2] = {&outcome_.output, &outcome_.error_output};
  int* readers[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    if (*readers[i] < 0 || streams[i].revents == 0) continue;
    char buffer[65536];
    const ssize_t got = read(*readers[i], buffer, sizeof buffer);
    if (got > 0) {
      heard_ns_ = monotonicNs();
      // After a kill the bytes are still read, so that end of file is reached, but dropped.
      if (!killed_) targets[i]->append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      Pipes::closeOne(*readers[i]);
    }
  }
  return true;
}

// Hands the complete lines read so far to on_line; true at the first that `stop_at` accepts.
bool RunningProgram::handLines(const std::function<bool(const std::string&)>& stop_at) {
  if (!settings_.on_line) return false;
  // Each byte is looked at once, however long a line grows before its newline comes.
  for (size_t end; (end = outcome_.output.find('\n', scanned_)) != std::string::npos;) {
    // With "ab\ncd" read, "ab" is handed over, "cd" stays and scanned_ becomes 2, so the next
    // search starts behind it.
    const std::string line = outcome_.output.substr(0, end);
    outcome_.output.erase(0, end + 1);
    scanned_ = 0;
    settings_.on_line(line);
    if (settings_.last_line && said_all_ns_ == 0 && settings_.last_line(line)) said_all_ns_ = monotonicNs();
    // Lines after the accepted one stay in the output for the next call.
    if (stop_at && stop_at(line)) return true;
  }
  scanned_ = outcome_.output.size();
  return false;
}

bool RunningProgram::readUntil(const std::function<bool(const std::string&)>& stop_at) {
  if (!started()) return false;
  // Lines left by an earlier call come first; waiting on the streams before looking at them could
  // block for an answer already here.
  if (handLines(stop_at)) return true;
  // Silence counts from this call, not from the time the caller spent between reads.
  heard_ns_ = monotonicNs();
  while (exchangeOnce()) {
    if (handLines(stop_at)) return true;
  }
  return false;
}

ChildOutcome RunningProgram::finish() {
  if (!started() || finished_) return outcome_;
  endInput();
  heard_ns_ = monotonicNs();
  while (exchangeOnce()) handLines({});
  handLines({});
  // A last line without a newline is still handed over, unless the program was killed and the text
  // may be cut short.
  if (settings_.on_line && !outcome_.output.empty() && !killed_) settings_.on_line(outcome_.output);
  if (settings_.on_line) outcome_.output.clear();
  Pipes::closeOne(in_);
  Pipes::closeOne(out_);
  Pipes::closeOne(err_);
  int status = 0;
  while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit with 3 gives exit_code 3 and end_signal 0; death by SIGKILL gives -1 and 9.
  outcome_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome_.end_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  finished_ = true;
  return outcome_;
}

ChildOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                        const ChildSettings& settings) {
  RunningProgram running(program, arguments, settings);
  return running.finish();
}

bool endWithParent() {
  // The parent may die before prctl takes effect, and then no signal would come. Comparing the
  // parent's pid before and after reveals that, and a parent of 1 also yields false.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  return getppid() == parent && parent != 1;
}

}  // namespace filterbench
