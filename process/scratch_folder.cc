// A folder of the program's own, removed whole.
#include "process/scratch_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "process/failure.h"

namespace filterbench {

ScratchFolder::ScratchFolder(const std::string& prefix) {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  const std::string pattern = (base / (prefix + "-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr)
    throw Failure("cannot make a folder in " + base.string() + ": " + std::strerror(errno));
  path_ = name.data();
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;  // what cannot be removed stays in the temporary folder
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace filterbench
