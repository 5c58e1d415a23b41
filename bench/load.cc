// A load to measure beside: as many busy threads as asked (one a core, say), each either doing
// arithmetic in its registers or streaming through a buffer larger than the caches, until it is
// ended by a signal. Usage: load THREADS arithmetic|memory
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> running{true};

void arithmetic() {
  volatile double sink = 0;
  double x = 1.0;
  while (running.load(std::memory_order_relaxed)) {
    for (int i = 0; i < 1000000; ++i) x = x * 0.999999 + 0.5;
    sink = x;
  }
  (void)sink;
}

void memory() {
  std::vector<long> buffer(64 << 20 >> 3, 1);  // 64 MiB a thread
  volatile long sink = 0;
  while (running.load(std::memory_order_relaxed)) {
    long sum = 0;
    for (size_t i = 0; i < buffer.size(); i += 8) sum += buffer[i]++;
    sink = sum;
  }
  (void)sink;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "arithmetic") != 0 && std::strcmp(argv[2], "memory") != 0)) {
    std::fprintf(stderr, "usage: load THREADS arithmetic|memory\n");
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  const bool streaming = std::strcmp(argv[2], "memory") == 0;
  std::signal(SIGTERM, [](int) { running = false; });
  std::signal(SIGINT, [](int) { running = false; });
  std::vector<std::thread> busy;
  for (int t = 0; t < threads; ++t) busy.emplace_back(streaming ? memory : arithmetic);
  for (std::thread& thread : busy) thread.join();
  return 0;
}
