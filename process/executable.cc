// Where this program's executable lies, to find the files built beside it and to start it again.
#include "process/executable.h"

#include <cstdlib>

#include <limits.h>
#include <unistd.h>

namespace filterbench {

std::string executablePath() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length; a
  // failure returns -1 and gives "".
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string executableFolder() {
  const std::string executable = executablePath();
  if (executable.empty()) return ".";
  // Cuts at the last slash: "/opt/fb/bin/run" gives "/opt/fb/bin".
  return executable.substr(0, executable.rfind('/'));
}

std::string userFolder(const char* variable, const char* under_home) {
  const char* set = std::getenv(variable);
  const char* home = std::getenv("HOME");
  // A relative value counts as unset, so "cache" falls through to HOME.
  if (set != nullptr && set[0] == '/') return set;
  if (home != nullptr && home[0] == '/') return std::string(home) + "/" + under_home;
  return "";
}

std::string userPicturesFolder() {
  const std::string cache = userFolder("XDG_CACHE_HOME", ".cache");
  // An empty folder stays empty; appending to it would name "/filterbench" at the root.
  return cache.empty() ? "" : cache + "/filterbench";
}

}  // namespace filterbench
