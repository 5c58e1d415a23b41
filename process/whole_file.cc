// Reading a file whole, or a stream without ever blocking for good.
#include "process/whole_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace filterbench {
namespace {

// How long a stream may keep us waiting: for its first bytes, and between two pieces.
constexpr int first_bytes_wait_ms = 10'000;
constexpr int between_pieces_wait_ms = 30'000;

std::int64_t nowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Appends what `fd` has now; 0 at its end, -1 when nothing is there yet, -2 on an error.
int readAvailable(int fd, std::vector<unsigned char>& bytes, std::string& why_not) {
  bool got_any = false;
  for (;;) {
    unsigned char buffer[65536];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      bytes.insert(bytes.end(), buffer, buffer + got);
      got_any = true;
      if (bytes.size() > largest_whole_file) {
        why_not = "it holds more than 1 GiB";
        return -2;
      }
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) return got_any ? -1 : 0;
    if (errno == EAGAIN) return -1;
    why_not = std::strerror(errno);
    return -2;
  }
}

// A FIFO opened before its writer reads as ended at once: a writer is given time to come. A
// stream whose writer came and left (a pipe, <(...)) has ended, empty or not.
bool readStream(int fd, std::vector<unsigned char>& bytes, std::string& why_not) {
  std::int64_t waiting_since = nowMs();
  for (;;) {
    const size_t before = bytes.size();
    const int state = readAvailable(fd, bytes, why_not);
    if (state == -2) return false;
    if (bytes.size() > before) waiting_since = nowMs();
    struct pollfd stream = {fd, POLLIN, 0};
    // Read as ended, and still readable or hung up: its end (a FIFO without a writer yet reads as
    // ended too, but polls as neither).
    const bool writer_left = state == 0 && poll(&stream, 1, 0) > 0 && (stream.revents & (POLLHUP | POLLIN)) != 0;
    if (state == 0 && (!bytes.empty() || writer_left)) {
      if (bytes.empty()) why_not = "it is empty: its writer ended without writing anything";
      return !bytes.empty();
    }
    const int limit = bytes.empty() ? first_bytes_wait_ms : between_pieces_wait_ms;
    if (nowMs() - waiting_since >= limit) {
      why_not = bytes.empty() ? "nothing was written to it within " + std::to_string(limit / 1000) +
                                    " s (is a program writing to it?)"
                              : "its writer stopped for " + std::to_string(limit / 1000) + " s before the end";
      return false;
    }
    stream.revents = 0;
    if (poll(&stream, 1, 100) > 0 && state == 0 && (stream.revents & POLLIN) == 0) {
      // No writer yet, and poll does not wait for one: wait here instead.
      usleep(100'000);
    }
  }
}

}  // namespace

bool readWholeFile(const char* file_name, std::vector<unsigned char>& bytes, std::string& why_not) {
  struct stat status;
  const bool regular = stat(file_name, &status) == 0 && S_ISREG(status.st_mode);
  const int fd = open(file_name, O_RDONLY | O_CLOEXEC | (regular ? 0 : O_NONBLOCK));
  if (fd < 0) {
    why_not = std::strerror(errno);
    return false;
  }
  bool whole = false;
  if (regular) {
    const int state = readAvailable(fd, bytes, why_not);
    whole = state != -2;
  } else {
    whole = readStream(fd, bytes, why_not);
  }
  close(fd);
  return whole;
}

}  // namespace filterbench
