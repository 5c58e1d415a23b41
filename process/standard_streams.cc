// The standard streams as a benchmark needs them: results that cannot be written are a failure.
#include "process/standard_streams.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace filterbench {
namespace {

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// What was read of standard input beyond the last line handed out.
std::string input_read_ahead;

}  // namespace

bool readInputLine(std::string& line) {
  for (;;) {
    const size_t end = input_read_ahead.find('\n');
    if (end != std::string::npos) {
      line = input_read_ahead.substr(0, end);
      input_read_ahead.erase(0, end + 1);
      return true;
    }
    char buffer[65536];
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      line = input_read_ahead;
      input_read_ahead.clear();
      return !line.empty();
    }
    input_read_ahead.append(buffer, static_cast<size_t>(got));
  }
}

bool prepareStandardStreams() {
  for (int fd : {STDIN_FILENO, STDERR_FILENO}) {
    if (isOpen(fd)) continue;
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  return isOpen(STDOUT_FILENO);
}

void failOnLostOutput() { std::cout.exceptions(std::ios::badbit); }

void keepLostOutputQuiet() { std::cout.exceptions(std::ios::goodbit); }

int terminalColumns(int fd) {
  struct winsize size = {};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace filterbench
