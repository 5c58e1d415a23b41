// The controls' workloads on the processor and the copy between it and a device.
#include "blocks/control.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

#include <opencv2/core.hpp>

#include "process/resource_use.h"

namespace filterbench {
namespace {

constexpr int control_steps = 64;
constexpr int floats_a_line = 64 / sizeof(float);
constexpr std::size_t page_bytes = 4096;

void compute(float* data, int start, int end) {
  for (int i = start; i < end; ++i) {
    float x = data[i];
    for (int k = 0; k < control_steps; ++k) x = x * 0.999f + 0.25f;
    data[i] = x;
  }
}

}  // namespace

// The control's own threads, which wait for a run and each take their share of it. Small
// stacks, so that they take no room an address-space limit leaves for the operations.
struct ProcessorControl::Threads {
  std::mutex lock;
  std::condition_variable start, done;
  std::vector<pthread_t> threads;
  float* data = nullptr;
  int shares = 1;
  long run = 0;  // counts the runs started, so that each thread takes each run once
  int pending = 0;
  bool ending = false;

  struct Start {
    Threads* threads;
    int share;
  };
  std::vector<Start> starts;

  explicit Threads(float* buffer) : data(buffer), shares(usableCores()) {
    starts.reserve(static_cast<size_t>(shares));
    for (int share = 1; share < shares; ++share) {
      starts.push_back({this, share});
      pthread_attr_t attributes;
      pthread_attr_init(&attributes);
      pthread_attr_setstacksize(&attributes, 256 << 10);
      pthread_t thread;
      if (pthread_create(&thread, &attributes, &Threads::serve, &starts.back()) == 0) threads.push_back(thread);
      pthread_attr_destroy(&attributes);
    }
    shares = static_cast<int>(threads.size()) + 1;
  }

  ~Threads() {
    {
      std::lock_guard<std::mutex> held(lock);
      ending = true;
    }
    start.notify_all();
    for (pthread_t thread : threads) pthread_join(thread, nullptr);
  }

  void computeShare(int share) const {
    const int lines = elements / floats_a_line;
    const int begin = lines * share / shares * floats_a_line;
    const int end = lines * (share + 1) / shares * floats_a_line;
    compute(data, begin, end);
  }

  static void* serve(void* argument) {
    const Start& own = *static_cast<Start*>(argument);
    Threads& threads = *own.threads;
    long seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> held(threads.lock);
        threads.start.wait(held, [&] { return threads.ending || threads.run != seen; });
        if (threads.ending) return nullptr;
        seen = threads.run;
      }
      threads.computeShare(own.share);
      std::lock_guard<std::mutex> held(threads.lock);
      if (--threads.pending == 0) threads.done.notify_one();
    }
  }

  void runOnce() {
    {
      std::lock_guard<std::mutex> held(lock);
      pending = shares - 1;
      ++run;
    }
    start.notify_all();
    computeShare(0);
    std::unique_lock<std::mutex> held(lock);
    done.wait(held, [&] { return pending == 0; });
  }
};

void ProcessorControl::FreeBuffer::operator()(float* buffer) const { std::free(buffer); }

ProcessorControl::ProcessorControl()
    : buffer_(static_cast<float*>(
          std::aligned_alloc(page_bytes, (elements * sizeof(float) + page_bytes - 1) / page_bytes * page_bytes))) {
  if (!buffer_) throw std::bad_alloc();
  std::fill(buffer_.get(), buffer_.get() + elements, 1.0f);
}

ProcessorControl::~ProcessorControl() = default;

void ProcessorControl::run() {
  // Started at the first run, so that a process that never measures the control has no thread
  // of it.
  if (!threads_) threads_ = std::make_unique<Threads>(buffer_.get());
  threads_->runOnce();
}

CopyControl::CopyControl() : host_(rows, columns, CV_8UC1, cv::Scalar(7)) {}

void CopyControl::run() {
  on_device_.upload(host_);
  on_device_.download(back_);
}

}  // namespace filterbench
