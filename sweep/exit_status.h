// The statuses filterbench-sweep ends with, beside 0 (a sweep or comparison with results) and
// 128 + the signal that stopped it, and what ends it before anything is measured.
#pragma once

#include <string>

namespace filterbench {
namespace sweep {

constexpr int status_failed = 1;        // a picture, a device, a cell, a round or an output
constexpr int status_usage = 2;         // wrong options, clashing outputs, a file that is not a sweep's
constexpr int status_wrong_result = 3;  // a device's result differs from the processor's
constexpr int status_slower = 4;        // compare --fail-on-slower found a slower cell

// A problem that ends the command before anything is measured, with its message and status.
struct Refusal {
  std::string message;
  int status = status_failed;
};

}  // namespace sweep
}  // namespace filterbench
