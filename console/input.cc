// Reading menu numbers from standard input.
#include "console/input.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <limits>

#include "process/failure.h"

namespace filterbench {

namespace {

// A read of standard input that a signal interrupted looks like its end to the stream; the
// C library's error flag tells them apart.
bool interruptedBySignal(std::istream& in) {
  if (&in != &std::cin || !std::ferror(stdin) || errno != EINTR) return false;
  std::clearerr(stdin);
  in.clear();
  return true;
}

}  // namespace

bool readNumber(std::istream& in, std::int32_t& target) {
  std::int32_t value = 0;
  while (!(in >> value) && interruptedBySignal(in)) {
  }
  if (in) {
    target = value;
    return true;
  }
  if (in.eof()) {
    throw Failure(
        "Vstup skoncil, aniz bylo zadano cislo volby. Spustte program znovu a zadejte "
        "cislo volby, nebo ho pripojte na standardni vstup (napr. printf '3\\n3\\n' | filterbench).");
  }
  in.clear();
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  return false;
}

bool readNumber(std::int32_t& target) { return readNumber(std::cin, target); }

}  // namespace filterbench
