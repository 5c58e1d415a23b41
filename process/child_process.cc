// Running another program directly, never through a shell: the picture generator and gnuplot.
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

// Feeds `input` and collects both outputs at the same time, so that no side can block.
void exchange(int to_child, int from_out, int from_err, const std::string& input, ChildOutcome& outcome) {
  size_t written = 0;
  if (input.empty()) {
    close(to_child);
    to_child = -1;
  }
  int readers[2] = {from_out, from_err};
  std::string* targets[2] = {&outcome.output, &outcome.error_output};
  while (readers[0] >= 0 || readers[1] >= 0) {
    struct pollfd streams[3] = {{readers[0], POLLIN, 0}, {readers[1], POLLIN, 0}, {to_child, POLLOUT, 0}};
    if (poll(streams, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (to_child >= 0 && streams[2].revents != 0) {
      const ssize_t step = write(to_child, input.data() + written, input.size() - written);
      if (step > 0) written += static_cast<size_t>(step);
      if (step < 0 || written == input.size()) {
        close(to_child);
        to_child = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (readers[i] < 0 || streams[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(readers[i], buffer, sizeof buffer);
      if (got > 0) {
        targets[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(readers[i]);
        readers[i] = -1;
      }
    }
  }
  if (to_child >= 0) close(to_child);
}

}  // namespace

ChildOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& input) {
  ChildOutcome outcome;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return outcome;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return outcome;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawn_error = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (spawn_error != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    outcome.start_error = std::strerror(spawn_error);
    return outcome;
  }
  outcome.started = true;
  {
    const signals::BrokenPipesIgnored child_may_stop_reading;
    exchange(in[1], out[0], err[0], input, outcome);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

ChildOutcome runProgramPassingStops(const std::string& program, const std::vector<std::string>& arguments,
                                    const std::string& input,
                                    const std::function<void(const std::string&)>& on_line) {
  ChildOutcome outcome;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    outcome.start_error = std::strerror(errno);
    return outcome;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    outcome.start_error = std::strerror(errno);
    close(in[0]), close(in[1]);
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawn_error = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in[0]);
  close(out[1]);
  if (spawn_error != 0) {
    close(in[1]);
    close(out[0]);
    outcome.start_error = std::strerror(spawn_error);
    return outcome;
  }
  outcome.started = true;
  {
    // The child reads all of its input before it writes anything, so this cannot block for good.
    const signals::BrokenPipesIgnored child_may_have_ended;
    size_t written = 0;
    while (written < input.size()) {
      const ssize_t step = write(in[1], input.data() + written, input.size() - written);
      if (step < 0 && errno == EINTR) continue;
      if (step <= 0) break;
      written += static_cast<size_t>(step);
    }
    close(in[1]);
  }
  bool stop_passed = false;
  std::string pending;
  for (;;) {
    if (!stop_passed && signals::stopRequested() != 0) {
      kill(child, signals::stopRequested());
      stop_passed = true;
    }
    struct pollfd stream = {out[0], POLLIN, 0};
    const int ready = poll(&stream, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[65536];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      on_line(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  close(out[0]);
  if (!pending.empty()) on_line(pending);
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
