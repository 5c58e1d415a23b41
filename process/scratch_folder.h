// A folder of the program's own under the system's temporary folder, removed with everything in
// it when it goes out of scope.
#pragma once

#include <string>

namespace filterbench {

class ScratchFolder {
 public:
  // Made as "<temporary folder>/<prefix>-XXXXXX"; throws Failure where it cannot be.
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace filterbench
