// Running another program directly, never through a shell: the picture generator and gnuplot.
#include "sweep/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Starts a program by posix_spawnp's search, with its standard input and error on pipes and its
// output discarded, feeds it a text and waits for it to end. runProgram makes the pipes, spawns
// the child, closes the child's ends on this side and hands the other two to exchange, which
// closes the input once it is written and reads the errors until they end. The outcome tells a
// program that never started from one that ran and failed.
extern char** environ;

namespace filterbench {
namespace sweep {
namespace {

// Feeds `input` and collects the error output at the same time, so neither side can block.
void exchange(int to_child, int from_child, const std::string& input, std::string& collected) {
  size_t written = 0;
  // With nothing to write, closing at once gives the child the end of its input; -1 marks a pipe
  // as closed, here and below.
  if (input.empty()) {
    close(to_child);
    to_child = -1;
  }
  while (from_child >= 0) {
    struct pollfd streams[2] = {{from_child, POLLIN, 0}, {to_child, POLLOUT, 0}};
    if (poll(streams, to_child >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (to_child >= 0 && streams[1].revents != 0) {
      const ssize_t step = write(to_child, input.data() + written, input.size() - written);
      if (step > 0) written += static_cast<size_t>(step);
      if (step < 0 || written == input.size()) {
        close(to_child);
        to_child = -1;
      }
    }
    if (streams[0].revents != 0) {
      char buffer[4096];
      const ssize_t got = read(from_child, buffer, sizeof buffer);
      if (got > 0) {
        collected.append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(from_child);
        from_child = -1;
      }
    }
  }
  if (to_child >= 0) close(to_child);
}

}  // namespace

ChildOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& input) {
  ChildOutcome outcome;
  int in[2], err[2];
  // Close-on-exec keeps the pipe ends themselves out of the child: the dup2 copies made below lack
  // the flag and survive its exec.
  if (pipe2(in, O_CLOEXEC) != 0) return outcome;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawn_error = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // While this copy stayed open, exchange would never read the end of the child's errors.
  close(err[1]);
  if (spawn_error != 0) {
    close(in[1]);
    close(err[0]);
    outcome.start_error = std::strerror(spawn_error);
    return outcome;
  }
  outcome.started = true;
  // A child that stops reading early must not end us with SIGPIPE.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  exchange(in[1], err[0], input, outcome.error_output);
  sigaction(SIGPIPE, &previous, nullptr);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // -1 stands for a child ended by a signal, which has no exit code.
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace sweep
}  // namespace filterbench
