// Where this program's executable lies, to find the files built beside it.
#pragma once

#include <string>

namespace filterbench {

// The folder of the running executable, or "." when it cannot be found.
std::string executableFolder();

}  // namespace filterbench
