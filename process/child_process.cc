// Running another program directly, never through a shell.
#include "process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "process/signals.h"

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
  static void closeOne(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, const ChildSettings& settings,
            Pipes& pipes, ChildOutcome& outcome) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes.in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes.out[1], STDOUT_FILENO);
  if (pipes.err[1] >= 0) posix_spawn_file_actions_adddup2(&actions, pipes.err[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (settings.own_group_with_stops_passed) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  const int error = posix_spawnp(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  pipes.closeChildEnds();
  if (error != 0) {
    outcome.start_error = std::strerror(error);
    return -1;
  }
  outcome.started = true;
  return child;
}

// Feeds the input and reads both outputs at once, a line at a time where the settings ask.
void exchange(pid_t child, const ChildSettings& settings, Pipes& pipes, ChildOutcome& outcome) {
  const signals::BrokenPipesIgnored child_may_stop_reading;
  const std::string& input = settings.input;
  size_t written = 0;
  if (input.empty()) Pipes::closeOne(pipes.in[1]);
  std::string* targets[2] = {&outcome.output, &outcome.error_output};
  bool stop_passed = false;
  while (pipes.out[0] >= 0 || pipes.err[0] >= 0) {
    if (settings.own_group_with_stops_passed && !stop_passed && signals::stopRequested() != 0) {
      kill(child, signals::stopRequested());
      stop_passed = true;
    }
    struct pollfd streams[3] = {{pipes.out[0], POLLIN, 0}, {pipes.err[0], POLLIN, 0}, {pipes.in[1], POLLOUT, 0}};
    if (poll(streams, 3, 100) < 0 && errno != EINTR) break;
    if (pipes.in[1] >= 0 && streams[2].revents != 0) {
      const ssize_t step = write(pipes.in[1], input.data() + written, input.size() - written);
      if (step > 0) written += static_cast<size_t>(step);
      if ((step < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) Pipes::closeOne(pipes.in[1]);
    }
    int* readers[2] = {&pipes.out[0], &pipes.err[0]};
    for (int i = 0; i < 2; ++i) {
      if (*readers[i] < 0 || streams[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(*readers[i], buffer, sizeof buffer);
      if (got > 0) {
        targets[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        Pipes::closeOne(*readers[i]);
      }
    }
    if (settings.on_line) {
      for (size_t end; (end = outcome.output.find('\n')) != std::string::npos;) {
        settings.on_line(outcome.output.substr(0, end));
        outcome.output.erase(0, end + 1);
      }
    }
  }
  if (settings.on_line && !outcome.output.empty()) settings.on_line(outcome.output);
  if (settings.on_line) outcome.output.clear();
}

}  // namespace

ChildOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                        const ChildSettings& settings) {
  ChildOutcome outcome;
  Pipes pipes;
  if (!pipes.open(!settings.error_passed_through)) {
    outcome.start_error = std::strerror(errno);
    pipes.closeAll();
    return outcome;
  }
  const pid_t child = spawn(program, arguments, settings, pipes, outcome);
  if (child > 0) exchange(child, settings, pipes, outcome);
  pipes.closeAll();
  if (child <= 0) return outcome;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.end_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return outcome;
}

bool endWithParent() {
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  return getppid() == parent && parent != 1;
}

}  // namespace filterbench
