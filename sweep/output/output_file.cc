// Output files written whole or not at all, and checked as writable before a long sweep.
#include "sweep/output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace filterbench {
namespace sweep {
namespace {

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new empty file beside `path`; its descriptor, or -1 with errno set.
int createBeside(const std::string& path, std::string& temporary) {
  temporary = folderOf(path) + "/." + baseName(path) + ".partial-XXXXXX";
  std::vector<char> pattern(temporary.begin(), temporary.end());
  pattern.push_back('\0');
  const int fd = mkstemp(pattern.data());
  temporary = pattern.data();
  return fd;
}

bool writeAll(int fd, const std::string& content) {
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t step = write(fd, content.data() + written, content.size() - written);
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) return false;
    written += static_cast<size_t>(step);
  }
  return true;
}

}  // namespace

std::string whyNotWritable(const std::string& path) {
  if (path.empty()) return "empty file name";
  struct stat status;
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return "it is a folder";
  std::string temporary;
  const int fd = createBeside(path, temporary);
  if (fd < 0) return "cannot create a file in " + folderOf(path) + ": " + std::strerror(errno);
  close(fd);
  unlink(temporary.c_str());
  return "";
}

std::string writeWhole(const std::string& path, const std::string& content) {
  std::string temporary;
  const int fd = createBeside(path, temporary);
  if (fd < 0) return "cannot create a file in " + folderOf(path) + ": " + std::strerror(errno);
  // Files made by mkstemp are private; an output file gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  const bool written = writeAll(fd, content) && fsync(fd) == 0;
  const int write_error = errno;
  if (close(fd) != 0 || !written) {
    unlink(temporary.c_str());
    return std::string("cannot write: ") + std::strerror(written ? errno : write_error);
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int rename_error = errno;
    unlink(temporary.c_str());
    return std::string("cannot replace the file: ") + std::strerror(rename_error);
  }
  return "";
}

}  // namespace sweep
}  // namespace filterbench
