// How long a thread woken on another processor waits to run: futex wakes timed pair by pair.
#include "process/wake_latency.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace filterbench {
namespace {

// Times futex wakes between two pinned threads, for each usable processor in turn, and reduces all
// the waits to three percentiles. measureWakeLatency walks the processors and calls timePair,
// which runs answerWakes in one thread and timeWakes in another, sharing a WakePair on its own
// stack. The waker sets the word to 1; the sleeper records its clock and sets the word back to 0.
// One failed pair leaves the whole result at -1.
constexpr std::int64_t unanswered_ns = 1'000'000'000;

std::int64_t monotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void pinTo(int processor) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

std::vector<int> usableProcessors() {
  cpu_set_t set;
  std::vector<int> processors;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) processors.push_back(cpu);
  }
  return processors;
}

struct WakePair {
  std::atomic<int> word{0};  // 1: woken; 0: answered
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> answered_at_ns{0};
};

void answerWakes(WakePair& pair, int processor) {
  pinTo(processor);
  while (true) {
    while (pair.word.load() == 0 && !pair.stop.load()) {
      // The kernel sleeps only while the word is still 0, so a wake stored just after the loop's
      // test is not slept through.
      syscall(SYS_futex, &pair.word, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }
    if (pair.word.load() == 0) return;
    // Stored before the word is cleared: the waker reads the time as soon as it sees 0, and in the
    // other order could take the previous wake's.
    pair.answered_at_ns.store(monotonicNs());
    pair.word.store(0);
  }
}

// False where a wake went unanswered.
bool timeWakes(WakePair& pair, int processor, int idle_us, int wakes, std::vector<std::int64_t>& into) {
  pinTo(processor);
  for (int i = 0; i < wakes; ++i) {
    usleep(static_cast<useconds_t>(idle_us));
    const std::int64_t woke_ns = monotonicNs();
    pair.word.store(1);
    syscall(SYS_futex, &pair.word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    // Spins rather than sleeps, so the waker's own wake-up never enters the figure.
    while (pair.word.load() != 0) {
      if (monotonicNs() - woke_ns > unanswered_ns) return false;
    }
    into.push_back(pair.answered_at_ns.load() - woke_ns);
  }
  return true;
}

// One processor woken from another; false where a thread could not start or a wake went unanswered.
bool timePair(int woken, int waker, int idle_us, int wakes, std::vector<std::int64_t>& into) {
  WakePair pair;
  std::thread answering;
  try {
    answering = std::thread([&] { answerWakes(pair, woken); });
  } catch (const std::system_error&) {
    return false;
  }
  bool answered = false;
  try {
    std::thread waking([&] { answered = timeWakes(pair, waker, idle_us, wakes, into); });
    waking.join();
  } catch (const std::system_error&) {
    answered = false;
  }
  pair.stop.store(true);
  syscall(SYS_futex, &pair.word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  // Both threads use locals of this function by reference, so neither may outlive it, even when
  // the waker could not start.
  answering.join();
  return answered;
}

}  // namespace

WakeLatency measureWakeLatency(int idle_us, int wakes_per_processor) {
  WakeLatency latency;
  const std::vector<int> processors = usableProcessors();
  if (processors.size() < 2 || wakes_per_processor < 1 || idle_us < 0) return latency;
  std::vector<std::int64_t> waits;
  for (size_t p = 0; p < processors.size(); ++p) {
    if (!timePair(processors[p], processors[(p + 1) % processors.size()], idle_us, wakes_per_processor, waits))
      return latency;
  }
  std::sort(waits.begin(), waits.end());
  const auto at = [&](double share) {
    // The index is rounded down: 4 processors at 40 wakes give 160 waits, so the median is
    // waits[79] and the ends are waits[15] and waits[143].
    return waits[static_cast<size_t>(share * static_cast<double>(waits.size() - 1))];
  };
  latency.median_ns = at(0.5);
  latency.low_ns = at(0.1);
  latency.high_ns = at(0.9);
  return latency;
}

std::int64_t wakeToRunNs() { return measureWakeLatency(100, 40).median_ns; }

}  // namespace filterbench
