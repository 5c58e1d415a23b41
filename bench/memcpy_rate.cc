// The machine's memcpy rate for a picture's bytes, the limit an upload or download on a device
// that shares the host's memory cannot beat: median MB/s over 29 copies into a buffer already
// touched, as the sweep's upload writes into a device buffer that already exists.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "process/allocator.h"

int main(int argc, char** argv) {
  filterbench::setAllocator(filterbench::default_allocator);
  if (argc != 2) {
    std::cerr << "usage: memcpy_rate BYTES" << std::endl;
    return 2;
  }
  const size_t bytes = std::strtoull(argv[1], nullptr, 10);
  std::vector<unsigned char> from(bytes, 7), to(bytes, 0);
  std::vector<double> rates;
  for (int copy = 0; copy < 29; ++copy) {
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    const auto end = std::chrono::steady_clock::now();
    rates.push_back(static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(end - start).count());
    from[copy % bytes] = to[(copy * 7) % bytes];
  }
  std::nth_element(rates.begin(), rates.begin() + 14, rates.end());
  std::cout << rates[14] << std::endl;
  return 0;
}
