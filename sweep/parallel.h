// Work shared by threads, its failures carried back to the caller.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

#include "sweep/exit_status.h"

namespace filterbench {
namespace sweep {

// Runs `work(i)` for every i below `count` on up to `threads` threads at once, the calling one
// among them (after it has started the others), each taking the next i as it is done. Once all
// have ended, the failure of the lowest i is thrown again: a Problem as it was, with its status,
// anything else as a Problem of `status`.
template <typename Work>
void onThreads(int threads, size_t count, Work work, int status = status_usage) {
  std::atomic<size_t> next{0};
  std::vector<std::exception_ptr> failures(count);
  auto run = [&] {
    for (size_t i = next++; i < count; i = next++) {
      try {
        work(i);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> workers;
  for (int t = 1; t < threads && static_cast<size_t>(t) < count; ++t) workers.emplace_back(run);
  run();
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure == nullptr) continue;
    try {
      std::rethrow_exception(failure);
    } catch (const Problem&) {
      throw;
    } catch (const std::exception& error) {
      throw Problem(error.what(), status);
    }
  }
}

}  // namespace sweep
}  // namespace filterbench
