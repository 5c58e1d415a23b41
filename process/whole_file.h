// Reading a file whole, or a stream (a FIFO, a pipe such as <(cat file)) without ever blocking
// for good: a stream nobody writes to is given up after a while, with the reason.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace filterbench {

// The largest file or stream read whole.
constexpr size_t largest_whole_file = size_t{1} << 30;

// Reads `file_name` whole into `bytes`: a regular file at once, anything else as a stream.
// Returns false with `why_not` in English when it cannot.
bool readWholeFile(const char* file_name, std::vector<unsigned char>& bytes, std::string& why_not);

}  // namespace filterbench
