// Where this program's executable lies, to find the files built beside it and to start it again.
#pragma once

#include <string>

namespace filterbench {

// The running executable's path, or "" when it cannot be found.
std::string executablePath();

// The folder of the running executable, or "." when it cannot be found.
std::string executableFolder();

// A folder of the user's by the XDG rule: the variable's value when it is an absolute path,
// else HOME/under_home; "" when neither names one.
std::string userFolder(const char* variable, const char* under_home);

// Where an installed program keeps the generated pictures: $XDG_CACHE_HOME/filterbench, else
// ~/.cache/filterbench; "" when neither variable names a folder.
std::string userPicturesFolder();

}  // namespace filterbench
