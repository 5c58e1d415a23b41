// Runs the real filterbench binary for tests, piped or on a pseudo-terminal.
#include "tests/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

namespace filterbench {
namespace testing {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Never negative, because poll takes a negative timeout as waiting without end.
  return left < 0 ? 0 : static_cast<int>(left);
}

void applyEnvironment(const Environment& environment) {
  for (const auto& entry : environment) {
    if (entry.second.empty()) {
      unsetenv(entry.first.c_str());
    } else {
      setenv(entry.first.c_str(), entry.second.c_str(), 1);
    }
  }
}

// Runs in a forked child and never returns. It leaves with _exit so that the parent's buffered
// output and exit handlers, copied by the fork, do not run twice. 126 means the folder could not
// be entered, 127 that the program could not be started.
[[noreturn]] void execute(const std::string& binary, const std::string& folder, const Environment& environment,
                          const std::vector<std::string>& arguments, const std::vector<int>& ignored_signals = {}) {
  if (chdir(folder.c_str()) != 0) _exit(126);
  const struct rlimit no_core_files = {0, 0};  // tests end programs with SIGQUIT and SIGABRT
  setrlimit(RLIMIT_CORE, &no_core_files);
  signal(SIGPIPE, SIG_DFL);  // the tests ignore it for themselves
  // A test started in the background by a shell without job control inherits SIGINT and
  // SIGQUIT ignored; the program under test starts as from a terminal.
  signal(SIGINT, SIG_DFL);
  signal(SIGQUIT, SIG_DFL);
  // Comes after the resets above, so a listed SIGINT or SIGQUIT ends up ignored. An ignored signal
  // stays ignored across execv.
  for (int signal_number : ignored_signals) signal(signal_number, SIG_IGN);
  applyEnvironment(environment);
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(binary.c_str(), argv.data());
  _exit(127);
}

void decodeStatus(int status, int& exit_code, int& signal_number) {
  // An exit with 3 gives 3 and 0; an end by SIGKILL gives -1 and 9.
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace

int occurrences(const std::string& haystack, const std::string& text) {
  int count = 0;
  // Continues after the whole match, so overlapping ones are not counted: "aa" occurs once in
  // "aaa". The text must not be empty, or the search would never move on.
  for (auto at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

std::string unwrapped(std::string text) {
  // A continuation line is a newline and two spaces; the three characters become one space, so
  // "a\n  b" turns into "a b".
  for (size_t at; (at = text.find("\n  ")) != std::string::npos;) text.replace(at, 3, " ");
  return text;
}

// The session leader of a job: puts the program in a process group of its own in front on
// the terminal, passes its pid on, and ends as the program ends.
[[noreturn]] void leadJob(int terminal, int pid_pipe, const std::function<void()>& start_program) {
  pid_t job = fork();
  if (job == 0) {
    // Set here and again in the parent, so that the group exists whichever of the two runs first.
    setpgid(0, 0);
    // tcsetpgrp called from a background group raises SIGTTOU, which would stop the job right
    // here. The default comes back before the program starts, since it would otherwise inherit the
    // ignored signal.
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(terminal, getpid());
    signal(SIGTTOU, SIG_DFL);
    start_program();
  }
  setpgid(job, job);
  if (write(pid_pipe, &job, sizeof job) != sizeof job) _exit(125);
  int status = 0;
  // Without WUNTRACED a stopped job does not end the wait, so the leader lives on while the
  // program is suspended. An interrupted wait is repeated.
  while (waitpid(job, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status)) {
    // The leader ends by the same signal as the job, so waitExit(), which can wait only for the
    // leader, still reports the program's signal.
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

Outcome runPiped(const std::string& binary, const std::string& folder, const std::string& input,
                 const Environment& environment, const std::vector<std::string>& arguments, Output output) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  pid_t child = fork();
  if (child == 0) {
    setsid();  // no controlling terminal, as in a scripted run
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // The child must not keep its copy of in[1], or its standard input would never reach the end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // In both special cases the child drops its last copy of the pipe, so the parent sees the end
    // of standard output at once and outcome.out stays empty.
    if (output == Output::full_device) {
      int full = open("/dev/full", O_WRONLY);
      dup2(full, STDOUT_FILENO);
      close(full);
    } else if (output == Output::closed) {
      close(STDOUT_FILENO);
    }
    execute(binary, folder, environment, arguments);
  }
  close(in[0]);
  // While the parent held these write ends, its reads below would never see the end of the output.
  close(out[1]);
  close(err[1]);
  // Writing to a program that has already ended then returns an error instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    // the program may end before reading everything
  }
  close(in[1]);

  Outcome outcome;
  // One deadline for the whole run, not a fresh timeout for each read.
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  struct pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* targets[2] = {&outcome.out, &outcome.err};
  int open_streams = 2;
  while (open_streams > 0) {
    if (poll(streams, 2, remainingMs(deadline)) <= 0) {
      outcome.timed_out = true;
      kill(child, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, so a stream set to -1 is out of the loop. A hang-up also
      // sets revents, and the read that follows returns 0 and closes the stream.
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        targets[i]->append(buffer, static_cast<size_t>(got));
      } else {
        close(streams[i].fd);
        streams[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (auto& stream : streams) {
    if (stream.fd >= 0) close(stream.fd);
  }
  int status = 0, signal_number = 0;
  // Also collects a child killed at the deadline; its exit code then is -1.
  waitpid(child, &status, 0);
  decodeStatus(status, outcome.exit_code, signal_number);
  return outcome;
}

TerminalSession::TerminalSession(const std::string& binary, const std::string& folder, const Environment& environment,
                                 const Launch& launch) {
  const std::string* piped_input = launch.piped_input;
  int pid_pipe[2] = {-1, -1};
  if (pipe(pid_pipe) != 0) throw std::runtime_error("pipe");
  struct winsize size = {};
  size.ws_row = 200;
  size.ws_col = static_cast<unsigned short>(launch.columns);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
  int in[2] = {-1, -1};
  if (piped_input != nullptr && pipe(in) != 0) throw std::runtime_error("pipe");
  child_ = fork();
  if (child_ == 0) {
    // Only a session leader without a terminal can take one as its controlling terminal, so setsid
    // comes before TIOCSCTTY.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(piped_input != nullptr ? in[0] : slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    dup2(slave_, STDERR_FILENO);
    close(master_);
    close(slave_);
    if (in[0] >= 0) close(in[0]), close(in[1]);
    close(pid_pipe[0]);
    auto start = [&] { execute(binary, folder, environment, launch.arguments, launch.ignored_signals); };
    // Neither leadJob nor start returns, so the child never reaches the parent's code below.
    if (launch.as_job) leadJob(STDOUT_FILENO, pid_pipe[1], start);
    start();
  }
  // With the parent's write end closed, the read below returns 0 if the child ends without sending
  // a pid, instead of blocking.
  close(pid_pipe[1]);
  // Signals and /proc lookups use program_, while waiting uses child_. The two differ only for a
  // job, whose pid replaces this value.
  program_ = child_;
  if (launch.as_job && read(pid_pipe[0], &program_, sizeof program_) != sizeof program_) {
    throw std::runtime_error("no job started");
  }
  close(pid_pipe[0]);
  if (piped_input != nullptr) {
    close(in[0]);
    signal(SIGPIPE, SIG_IGN);
    if (write(in[1], piped_input->data(), piped_input->size()) < 0) {
      // the program may end before reading everything
    }
    close(in[1]);
  }
}

TerminalSession::~TerminalSession() {
  if (!exited_) {
    // Killing the leader does not end a job in another process group, so the job is killed by
    // itself. Only child_ is waited for, as the job is not this process's child.
    if (program_ != child_) kill(program_, SIGKILL);
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  close(master_);
  close(slave_);
}

void TerminalSession::readAvailable(int timeout_ms) {
  struct pollfd ready = {master_, POLLIN, 0};
  if (poll(&ready, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  ssize_t got = read(master_, buffer, sizeof buffer);
  if (got > 0) output_.append(buffer, static_cast<size_t>(got));
}

bool TerminalSession::waitFor(const std::string& text, int count, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Counts in everything read since the start, so waiting for a prompt's second showing needs a
  // count of 2.
  while (occurrences(output_, text) < count) {
    if (remainingMs(deadline) == 0) return false;
    readAvailable(std::min(remainingMs(deadline), 100));
  }
  return true;
}

bool TerminalSession::anythingWithin(int ms) {
  const size_t before = output_.size();
  // Reads for the whole time instead of stopping at the first output, so that late output is
  // caught in output_ as well.
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (remainingMs(deadline) > 0) readAvailable(remainingMs(deadline));
  return output_.size() != before;
}

void TerminalSession::type(const std::string& keys) {
  // Goes through the terminal like real keys, so with the usual settings a typed Ctrl-C becomes
  // SIGINT.
  if (write(master_, keys.data(), keys.size()) < 0) throw std::runtime_error("write to terminal");
}

int TerminalSession::waitExit(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!exited_) {
    int status = 0;
    pid_t done = waitpid(child_, &status, WNOHANG);
    if (done == child_) {
      exited_ = true;
      decodeStatus(status, exit_code_, signal_);
      break;
    }
    if (remainingMs(deadline) == 0) return -1;
    // Keeps emptying the terminal while waiting; a program blocked on a full terminal buffer could
    // never exit.
    readAvailable(20);
  }
  while (true) {  // collect what is still in the terminal
    // One read takes at most 4096 bytes, so this repeats until a read adds nothing.
    const size_t before = output_.size();
    readAvailable(0);
    if (output_.size() == before) break;
  }
  return exit_code_;
}

void TerminalSession::sendSignal(int signal_number) { kill(program_, signal_number); }

bool TerminalSession::stopped() const {
  std::ifstream stat("/proc/" + std::to_string(program_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name in parentheses may itself hold spaces or ")", so the last ")" is the one to look for.
  // In "12 (a) b) T 1" the state is the character two places after it.
  const auto state = text.rfind(')');
  return state != std::string::npos && state + 2 < text.size() && text[state + 2] == 'T';
}

std::uint64_t TerminalSession::peakAddressSpace() const {
  std::ifstream status("/proc/" + std::to_string(program_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The number ends before " kB", where stoull stops: "VmPeak: 2048 kB" gives 2097152.
    if (line.rfind("VmPeak:", 0) == 0) return std::stoull(line.substr(7)) * 1024;  // in kB
  }
  return 0;
}

struct termios TerminalSession::settings() const {
  struct termios current = {};
  // Read through slave_, which the parent keeps open until the destructor, so this works after the
  // program has ended too.
  tcgetattr(slave_, &current);
  return current;
}

}  // namespace testing
}  // namespace filterbench
