// Where this program's executable lies, to find the files built beside it and to start it again.
#pragma once

#include <string>

namespace filterbench {

// The running executable's path, or "" when it cannot be found.
std::string executablePath();

// The folder of the running executable, or "." when it cannot be found.
std::string executableFolder();

// Where an installed program keeps the generated pictures: $XDG_CACHE_HOME/filterbench, else
// ~/.cache/filterbench; "" when neither variable names a folder.
std::string userPicturesFolder();

}  // namespace filterbench
