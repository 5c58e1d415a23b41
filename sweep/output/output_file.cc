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
#include <map>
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

// The file a path names once its symbolic links are followed, as a shell's redirection follows
// them, whether that file exists yet or not. False for a loop of links.
bool followLinks(const std::string& path, std::string& target) {
  target = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat status;
    if (lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
    std::vector<char> link(PATH_MAX + 1);
    const ssize_t length = readlink(target.c_str(), link.data(), PATH_MAX);
    if (length <= 0) return true;
    const std::string text(link.data(), static_cast<size_t>(length));
    target = text[0] == '/' ? text : folderOf(target) + "/" + text;
  }
  return false;
}

const char* const link_loop = "too many levels of symbolic links (do they make a loop?)";

// Whether `path` exists as something other than a regular file or a folder.
bool isSpecial(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// A new empty file beside `path`; its descriptor, or -1 with errno set. Its name is never longer
// than a file name may be, whatever the length of the output's own.
int createBeside(const std::string& path, std::string& temporary) {
  const std::string suffix = ".partial-XXXXXX";
  const std::string base = baseName(path).substr(0, NAME_MAX - 1 - suffix.size());
  temporary = folderOf(path) + "/." + base + suffix;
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

const char* const nobody_reads = "nothing reads from it (a FIFO: start what reads it first)";

bool isFifo(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

// FIFOs opened when they were checked, by path, until they are written.
std::map<std::string, int>& heldFifos() {
  static std::map<std::string, int> held;
  return held;
}

// A device, a FIFO or a pipe: opened (or taken as the check held it) and written in place. A
// FIFO nobody reads is refused rather than waited for.
std::string writeInPlace(const std::string& path, const std::string& content) {
  int fd = -1;
  const auto held = heldFifos().find(path);
  if (held != heldFifos().end()) {
    fd = held->second;
    heldFifos().erase(held);
  } else {
    fd = isStandardOutput(path) ? dup(STDOUT_FILENO) : open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) return errno == ENXIO ? nobody_reads : std::string("cannot open it: ") + std::strerror(errno);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const signals::BrokenPipesIgnored reader_may_be_gone;
  const bool written = writeAll(fd, content);
  const int write_error = errno;
  close(fd);
  return written ? "" : std::string("cannot write: ") + std::strerror(write_error);
}

// Writes `content` whole into a new file beside `path`, with the permissions (and, where this
// process may set it, the owner) of `like`, else the usual ones of a new file, then runs
// `place(temporary)` to put it where it goes; what is left of it beside is removed, at a second
// stop too. Returns "" or what went wrong.
template <typename Place>
std::string writeBesideThen(const std::string& path, const std::string& content, const struct stat* like, Place place) {
  std::string temporary;
  const int fd = createBeside(path, temporary);
  if (fd < 0) return "cannot create a file in " + folderOf(path) + ": " + std::strerror(errno);
  const signals::RemovedOnSecondStop partial(temporary);
  if (like != nullptr) {
    fchmod(fd, like->st_mode & 07777);
    const int kept_owner = fchown(fd, like->st_uid, like->st_gid);
    (void)kept_owner;
  } else {
    // Files made by mkstemp are private; a new output file gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  const bool written = writeAll(fd, content) && fsync(fd) == 0;
  const int write_error = errno;
  if (close(fd) != 0 || !written) {
    unlink(temporary.c_str());
    return std::string("cannot write: ") + std::strerror(written ? errno : write_error);
  }
  const std::string why_not = place(temporary);
  unlink(temporary.c_str());
  return why_not;
}

// Written beside and renamed over the old file, which keeps its permissions and owner, as a
// shell's redirection would leave them.
std::string writeBesideAndRename(const std::string& path, const std::string& content) {
  struct stat old_file;
  const bool exists = stat(path.c_str(), &old_file) == 0;
  return writeBesideThen(path, content, exists ? &old_file : nullptr, [&path](const std::string& temporary) {
    return rename(temporary.c_str(), path.c_str()) == 0
               ? std::string()
               : std::string("cannot replace the file: ") + std::strerror(errno);
  });
}

// `path` with "-N" before its extension, for N above 1.
std::string numbered(const std::string& path, int n) {
  if (n <= 1) return path;
  const size_t slash = path.rfind('/'), dot = path.rfind('.');
  const size_t at = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : path.size();
  return path.substr(0, at) + "-" + std::to_string(n) + path.substr(at);
}

// A regular file with other hard links: replacing it would leave them the old content, so it is
// rewritten in place, as a shell's redirection does.
bool hasOtherLinks(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink > 1;
}

std::string rewriteInPlace(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return std::string("cannot open it: ") + std::strerror(errno);
  const bool written = writeAll(fd, content);
  const int write_error = errno;
  close(fd);
  return written ? "" : std::string("cannot write: ") + std::strerror(write_error);
}

}  // namespace

std::string fileIdentity(const std::string& given) {
  if (isStandardOutput(given)) return "standard output";
  std::string path;
  if (!followLinks(given, path)) return given;
  struct stat status;
  if (stat(path.c_str(), &status) == 0) {
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  }
  char folder[PATH_MAX];
  if (realpath(folderOf(path).c_str(), folder) != nullptr) return std::string(folder) + "/" + baseName(path);
  return path;
}

std::string whyNotWritable(const std::string& path) {
  if (path.empty()) return "empty file name";
  if (isStandardOutput(path)) return "";
  std::string target;
  if (!followLinks(path, target)) return link_loop;
  struct stat status;
  if (stat(target.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return "it is a folder";
  if (isFifo(target)) {
    if (heldFifos().count(target) > 0) return "";
    const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENXIO ? nobody_reads : std::string("cannot open it: ") + std::strerror(errno);
    heldFifos()[target] = fd;
    return "";
  }
  if (isSpecial(target) || hasOtherLinks(target)) {
    return access(target.c_str(), W_OK) == 0 ? "" : std::string("cannot write to it: ") + std::strerror(errno);
  }
  std::string temporary;
  const int fd = createBeside(target, temporary);
  if (fd < 0) return "cannot create a file in " + folderOf(target) + ": " + std::strerror(errno);
  close(fd);
  unlink(temporary.c_str());
  return "";
}

std::string writeWhole(const std::string& path, const std::string& content) {
  if (isStandardOutput(path)) return writeInPlace(path, content);
  std::string target;
  if (!followLinks(path, target)) return link_loop;
  if (isSpecial(target)) return writeInPlace(target, content);
  if (hasOtherLinks(target)) return rewriteInPlace(target, content);
  return writeBesideAndRename(target, content);
}

std::string writeNewFile(const std::string& path, const std::string& content, std::string& written) {
  // Linked into place, which never replaces a file; where the file system has no hard links,
  // renamed into place by a rename that does not replace either.
  return writeBesideThen(path, content, nullptr, [&](const std::string& temporary) {
    for (int n = 1; n <= 1000; ++n) {
      const std::string name = numbered(path, n);
      bool placed = link(temporary.c_str(), name.c_str()) == 0;
      if (!placed && errno != EEXIST)
        placed = renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0;
      if (!placed && errno == EEXIST) continue;
      if (!placed) return std::string("cannot make the file: ") + std::strerror(errno);
      written = name;
      return std::string();
    }
    return std::string("a thousand files of its name are there already");
  });
}

std::string whyOutputsClash(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                            const std::string& store) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].empty()) continue;
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      if (!outputs[j].empty() && fileIdentity(outputs[i]) == fileIdentity(outputs[j])) {
        return outputs[i] + " and " + outputs[j] + " are one file: each output needs its own";
      }
    }
    for (const std::string& input : inputs) {
      if (!isStandardOutput(outputs[i]) && fileIdentity(outputs[i]) == fileIdentity(input)) {
        return "the output " + outputs[i] + " is the input " + input + ", which it would overwrite";
      }
    }
    if (!store.empty() && !isStandardOutput(outputs[i]) && fileIdentity(outputs[i]) == fileIdentity(store)) {
      return "the output " + outputs[i] + " is the store " + store +
             ", which it would overwrite with every sweep in it";
    }
  }
  return "";
}

}  // namespace sweep
}  // namespace filterbench
