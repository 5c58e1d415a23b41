// The statuses filterbench-sweep ends with, beside 0 (a sweep or comparison with results) and
// 128 + the signal that stopped it, and the one error that ends a command early: a message of
// ours for the user and the status it ends with.
#pragma once

#include <stdexcept>
#include <string>

namespace filterbench {
namespace sweep {

constexpr int status_failed = 1;        // a picture, a device, a cell, a round, a store or an output
constexpr int status_usage = 2;         // wrong options, clashing outputs, a file that is not a sweep's or a store
constexpr int status_wrong_result = 3;  // a device's result differs from the processor's
constexpr int status_slower = 4;        // compare --fail-on-slower found a slower cell

// What ends a command before it could do its work: a refusal of options or files, a file that
// is not a sweep's, a store that cannot be used. Its message says what went wrong and what to do.
class Problem : public std::runtime_error {
 public:
  explicit Problem(const std::string& message, int status = status_failed)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// A line of the program's own on standard error.
void say(const std::string& message);

// Says the problem and gives its status: the one place a Problem becomes an exit status.
int statusOf(const Problem& problem);

}  // namespace sweep
}  // namespace filterbench
