// Reading menu numbers from standard input.
#pragma once

#include <cstdint>
#include <istream>

namespace filterbench {

// Reads one signed 32-bit decimal number, skipping white space and newlines; the rest of
// the line stays for the next read. On success stores it in `target` and returns true.
// On an entry that is no number, or one out of range, `target` keeps its value, the rest of
// that line is dropped so that the next read takes new input, and the result is false.
// Throws Failure at the end of input: a menu could never be answered.
bool readNumber(std::istream& in, std::int32_t& target);
bool readNumber(std::int32_t& target);

}  // namespace filterbench
