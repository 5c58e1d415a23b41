// Where this program's executable lies, to find the files built beside it and to start it again.
#include "process/executable.h"

#include <limits.h>
#include <unistd.h>

namespace filterbench {

std::string executablePath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string executableFolder() {
  const std::string executable = executablePath();
  if (executable.empty()) return ".";
  return executable.substr(0, executable.rfind('/'));
}

}  // namespace filterbench
