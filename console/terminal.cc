// The terminal services every screen uses: clearing the screen and waiting for a key.
#include "console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>

namespace filterbench {
namespace {

// Bytes that belong to the same key arrive together; anything later is a new key.
constexpr int continuation_wait_ms = 30;

// What a signal handler needs to put the terminal back before the program dies.
volatile sig_atomic_t raw_tty_fd = -1;
struct termios saved_settings;

constexpr int restoring_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restoreAndDie(int signal_number) {
  if (raw_tty_fd >= 0) tcsetattr(raw_tty_fd, TCSANOW, &saved_settings);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Puts one terminal into raw mode for its lifetime and restores it after.
class RawMode {
 public:
  RawMode(int fd, const struct termios& original) : fd_(fd) {
    saved_settings = original;
    struct sigaction restore = {};
    restore.sa_handler = restoreAndDie;
    sigemptyset(&restore.sa_mask);
    for (int i = 0; i < kSignals; ++i) sigaction(restoring_signals[i], &restore, &previous_[i]);
    raw_tty_fd = fd;

    struct termios raw = original;
    raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW keeps keys typed before the wait: they end it at once.
    tcsetattr(fd_, TCSANOW, &raw);
  }
  ~RawMode() {
    tcsetattr(fd_, TCSANOW, &saved_settings);
    raw_tty_fd = -1;
    for (int i = 0; i < kSignals; ++i) sigaction(restoring_signals[i], &previous_[i], nullptr);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  static constexpr int kSignals = sizeof(restoring_signals) / sizeof(restoring_signals[0]);
  int fd_;
  struct sigaction previous_[kSignals];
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

}  // namespace

void clearScreen() {
  if (!isatty(STDOUT_FILENO)) return;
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
