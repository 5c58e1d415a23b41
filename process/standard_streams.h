// The standard streams as a benchmark needs them: results that cannot be written are a failure.
#pragma once

#include <string>

namespace filterbench {

// Points a closed standard input or error at /dev/null, so that no file a library opens later
// takes their place. Returns false when standard output is closed: results would go nowhere,
// or into whatever file took its number.
bool prepareStandardStreams();

// From now on a failed write to std::cout throws std::ios_base::failure.
void failOnLostOutput();

// The next line of standard input, without its newline; false at its end with nothing read, or
// when it cannot be read. The lines come as another process writes them, one at a time.
bool readInputLine(std::string& line);

// The width of the terminal on `fd` in columns, or 0 when it is no terminal or does not say.
int terminalColumns(int fd);

// Back to a quiet std::cout, so that the flush at exit cannot throw once the failure is told.
void keepLostOutputQuiet();

}  // namespace filterbench
