// Output files written whole or not at all, never replacing what is not a regular file.
#include "sweep/output/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "process/signals.h"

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

bool isStandardOutput(const std::string& path) { return path == "-"; }

// Where a regular file is written: a link to one is followed, so that the link stays.
std::string resolved(const std::string& path) {
  char target[PATH_MAX];
  if (realpath(path.c_str(), target) != nullptr) return target;
  return path;
}

// Whether `path` exists as something other than a regular file or a folder.
bool isSpecial(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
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

// A device, a FIFO or a pipe: opened and written in place. A FIFO nobody reads is refused
// rather than waited for.
std::string writeInPlace(const std::string& path, const std::string& content) {
  const int fd = isStandardOutput(path) ? dup(STDOUT_FILENO) : open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENXIO ? "nothing reads from it" : std::string("cannot open it: ") + std::strerror(errno);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const signals::BrokenPipesIgnored reader_may_be_gone;
  const bool written = writeAll(fd, content);
  const int write_error = errno;
  close(fd);
  return written ? "" : std::string("cannot write: ") + std::strerror(write_error);
}

std::string writeBesideAndRename(const std::string& path, const std::string& content) {
  std::string temporary;
  const int fd = createBeside(path, temporary);
  if (fd < 0) return "cannot create a file in " + folderOf(path) + ": " + std::strerror(errno);
  const signals::RemovedOnSecondStop partial(temporary);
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

// What names a file: its device and inode where it exists, else its resolved path.
std::string identity(const std::string& path) {
  if (isStandardOutput(path)) return "standard output";
  struct stat status;
  if (stat(path.c_str(), &status) == 0) {
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  }
  char folder[PATH_MAX];
  if (realpath(folderOf(path).c_str(), folder) != nullptr) return std::string(folder) + "/" + baseName(path);
  return path;
}

}  // namespace

std::string whyNotWritable(const std::string& path) {
  if (path.empty()) return "empty file name";
  if (isStandardOutput(path)) return "";
  struct stat status;
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return "it is a folder";
  if (isSpecial(path)) return access(path.c_str(), W_OK) == 0 ? "" : std::string("cannot write to it: ") + std::strerror(errno);
  std::string temporary;
  const int fd = createBeside(resolved(path), temporary);
  if (fd < 0) return "cannot create a file in " + folderOf(resolved(path)) + ": " + std::strerror(errno);
  close(fd);
  unlink(temporary.c_str());
  return "";
}

std::string writeWhole(const std::string& path, const std::string& content) {
  if (isStandardOutput(path) || isSpecial(path)) return writeInPlace(path, content);
  return writeBesideAndRename(resolved(path), content);
}

std::string whyOutputsClash(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].empty()) continue;
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      if (!outputs[j].empty() && identity(outputs[i]) == identity(outputs[j])) {
        return outputs[i] + " and " + outputs[j] + " are one file: each output needs its own";
      }
    }
    for (const std::string& input : inputs) {
      if (!isStandardOutput(outputs[i]) && identity(outputs[i]) == identity(input)) {
        return "the output " + outputs[i] + " is the input " + input + ", which it would overwrite";
      }
    }
  }
  return "";
}

}  // namespace sweep
}  // namespace filterbench
