// How long a thread woken on another processor takes to run, as the sweep measures it at its start
// and end, here with the idleness before each wake and the wakes a processor to choose, at the
// lowest real-time priority where the system permits it (as the sweep's rounds run).
// Usage: wake_latency [IDLE_US] [WAKES_A_PROCESSOR]
#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>

#include "process/wake_latency.h"

int main(int argc, char** argv) {
  const int idle_us = argc > 1 ? std::atoi(argv[1]) : 100;
  const int wakes = argc > 2 ? std::atoi(argv[2]) : 40;
  if (argc > 3 || idle_us < 0 || wakes < 1) {
    std::fprintf(stderr, "usage: wake_latency [IDLE_US] [WAKES_A_PROCESSOR (1 or more)]\n");
    return 2;
  }
  sched_param lowest{sched_get_priority_min(SCHED_FIFO)};
  const bool realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest) == 0;
  const filterbench::WakeLatency latency = filterbench::measureWakeLatency(idle_us, wakes);
  if (latency.median_ns < 0) {
    std::fprintf(stderr, "wake_latency: not measured (it needs two processors to run on)\n");
    return 1;
  }
  std::printf("wake to run after %d us idle, %s: median %.1f us (10%% %.1f, 90%% %.1f)\n", idle_us,
              realtime ? "real-time" : "normal priority", latency.median_ns / 1e3, latency.low_ns / 1e3,
              latency.high_ns / 1e3);
  return 0;
}
