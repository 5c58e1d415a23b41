// The terminal services every screen uses: clearing the screen and waiting for a key.
#include "console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>

#include "process/signals.h"

namespace filterbench {
namespace {

// Bytes that belong to the same key arrive together; anything later is a new key.
constexpr int continuation_wait_ms = 30;

// What a signal handler needs to put the terminal back before the program dies or stops.
volatile sig_atomic_t raw_tty_fd = -1;
struct termios saved_settings;
struct termios raw_settings;

void restoreAndDie(int signal_number) {
  if (raw_tty_fd >= 0) tcsetattr(raw_tty_fd, TCSANOW, &saved_settings);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);  // delivered with its default action once the handler returns
}

// Ctrl-Z during a key wait: give the shell a normal terminal, stop, and take raw mode back
// when the job is continued, as full-screen terminal programs do.
void restoreAndStop(int) {
  const int saved_errno = errno;
  if (raw_tty_fd >= 0) tcsetattr(raw_tty_fd, TCSANOW, &saved_settings);
  struct sigaction stop = {}, ours = {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &ours);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  std::raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);  // stops here until SIGCONT
  sigaction(SIGTSTP, &ours, nullptr);
  if (raw_tty_fd >= 0) tcsetattr(raw_tty_fd, TCSANOW, &raw_settings);
  errno = saved_errno;
}

// Puts one terminal into raw mode for its lifetime and restores it after. Every signal that
// would end the program restores the terminal first; one that is ignored stays ignored.
class RawMode {
 public:
  RawMode(int fd, const struct termios& original) : fd_(fd) {
    saved_settings = original;
    raw_settings = original;
    raw_settings.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    raw_settings.c_cc[VMIN] = 1;
    raw_settings.c_cc[VTIME] = 0;
    raw_tty_fd = fd;
    for (int signal_number : signals::endingSignals()) take(signal_number, restoreAndDie);
    take(SIGTSTP, restoreAndStop);
    // TCSANOW keeps keys typed before the wait: they end it at once.
    tcsetattr(fd_, TCSANOW, &raw_settings);
  }
  ~RawMode() {
    tcsetattr(fd_, TCSANOW, &saved_settings);
    raw_tty_fd = -1;
    for (const auto& entry : previous_) sigaction(entry.first, &entry.second, nullptr);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  void take(int signal_number, void (*handler)(int)) {
    struct sigaction current;
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    struct sigaction ours = {};
    ours.sa_handler = handler;
    sigemptyset(&ours.sa_mask);
    sigaction(signal_number, &ours, &previous_[signal_number]);
  }

  int fd_;
  std::map<int, struct sigaction> previous_;
};

class TerminalFile {
 public:
  TerminalFile() : fd_(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~TerminalFile() {
    if (fd_ >= 0) close(fd_);
  }
  TerminalFile(const TerminalFile&) = delete;
  TerminalFile& operator=(const TerminalFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Reads one byte; false at end of file or on an error other than an interruption.
bool readByte(int fd, unsigned char& byte) {
  for (;;) {
    ssize_t got = read(fd, &byte, 1);
    if (got == 1) return true;
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

// Reads one byte only if it arrives within the continuation wait.
bool readFollowingByte(int fd, unsigned char& byte) {
  struct pollfd ready = {fd, POLLIN, 0};
  if (poll(&ready, 1, continuation_wait_ms) != 1) return false;
  return readByte(fd, byte);
}

// Arrow and function keys send an escape sequence: ESC [ parameters final, or ESC O final.
void consumeEscapeSequence(int fd) {
  unsigned char byte;
  if (!readFollowingByte(fd, byte)) return;  // a lone Escape key
  if (byte != '[' && byte != 'O') return;    // Alt with a key
  bool single_final = byte == 'O';
  while (readFollowingByte(fd, byte)) {
    if (single_final || (byte >= 0x40 && byte <= 0x7E)) return;
  }
}

// A character outside ASCII arrives as a UTF-8 lead byte and its continuation bytes.
void consumeUtf8Continuation(int fd, unsigned char lead) {
  int following = (lead >= 0xF0) ? 3 : (lead >= 0xE0) ? 2 : (lead >= 0xC0) ? 1 : 0;
  unsigned char byte;
  for (int i = 0; i < following && readFollowingByte(fd, byte); ++i) {
  }
}

// A terminal that cannot clear (TERM unset or "dumb") would show the sequence as text.
bool terminalCanClear() {
  const char* type = std::getenv("TERM");
  return type != nullptr && *type != '\0' && std::strcmp(type, "dumb") != 0;
}

}  // namespace

void clearScreen() {
  if (!isatty(STDOUT_FILENO) || !terminalCanClear()) return;
  std::cout << "\x1b[H\x1b[2J" << std::flush;
}

void waitKey() {
  std::cout.flush();
  TerminalFile terminal;
  struct termios original;
  if (terminal.fd() < 0 || tcgetattr(terminal.fd(), &original) != 0) return;

  RawMode raw(terminal.fd(), original);
  unsigned char first;
  if (!readByte(terminal.fd(), first)) return;
  if (first == 0x1b) {
    consumeEscapeSequence(terminal.fd());
  } else if (first >= 0xC0) {
    consumeUtf8Continuation(terminal.fd(), first);
  }
}

}  // namespace filterbench
