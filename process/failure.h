// A failure that ends the program with a message of ours on standard error.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace filterbench {

// Carries a complete message for the user: what went wrong and what to do.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// Runs `step`. An OpenCV error or exhausted memory inside it becomes a Failure
// whose message names the step and keeps OpenCV's own text.
void runStep(const std::string& step_name, const std::function<void()>& step);

}  // namespace filterbench
