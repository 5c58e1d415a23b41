// The allocator's behaviour for a measuring process.
#include "process/allocator.h"

#include <malloc.h>

#include <climits>

#include "process/resource_use.h"

namespace filterbench {

const std::vector<std::string>& allocatorNames() {
  static const std::vector<std::string> names = {"pinned", "fixed", "system"};
  return names;
}

std::string allocatorName(AllocatorSetting setting) { return allocatorNames().at(static_cast<size_t>(setting)); }

AllocatorSetting allocatorSetting(const std::string& name) {
  for (size_t i = 0; i < allocatorNames().size(); ++i) {
    if (allocatorNames()[i] == name) return static_cast<AllocatorSetting>(i);
  }
  return default_allocator;
}

namespace {

// Each of glibc's arenas reserves 64 MiB of address space for its heap, an OpenCL runtime's
// thread a arena: 15 threads took OpenCL's start from 0.65 GB of address space to 1.4 GB, which
// an address-space limit (ulimit -v) counts whether used or not. Under one, one arena.
bool underAddressSpaceLimit() { return addressSpaceLimit() != 0; }

}  // namespace

void setAllocator(AllocatorSetting setting) {
  if (setting == AllocatorSetting::system) return;
  // The largest threshold glibc takes, which also stops it from moving, and no trimming of the
  // heap's top: a buffer up to 32 MiB freed after a call is reused by the next call without new
  // page faults, as in a program that has run a while (glibc raises its threshold past each
  // freed mapping, up to this). Larger buffers are still mapped and given back when freed:
  // serving them from the heap too (M_MMAP_MAX 0) was measured to raise the comparison's peak
  // memory on 7680x4320 from 0.5 GB to 1.3 GB, with PoCL's buffers in the same heap.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  // One arena for every thread kept a worker's freed heap from being unmapped, but put OpenCV's
  // Canny workers behind one lock: 1.6 to 1.7 times the time of glibc's own arenas on 15 cores.
  if (setting == AllocatorSetting::one_arena || underAddressSpaceLimit()) mallopt(M_ARENA_MAX, 1);
}

std::string describeAllocator(AllocatorSetting setting) {
  switch (setting) {
    case AllocatorSetting::pinned:
      return underAddressSpaceLimit()
                 ? "pinned (glibc M_MMAP_THRESHOLD=32 MiB, M_TRIM_THRESHOLD=max; M_ARENA_MAX=1 under the "
                   "address-space limit, which glibc's arenas' reservations would fill)"
                 : "pinned (glibc M_MMAP_THRESHOLD=32 MiB, M_TRIM_THRESHOLD=max, glibc's arenas)";
    case AllocatorSetting::one_arena:
      return "fixed (glibc M_MMAP_THRESHOLD=32 MiB, M_TRIM_THRESHOLD=max, M_ARENA_MAX=1)";
    case AllocatorSetting::system:
      break;
  }
  return "system (glibc's defaults)";
}

}  // namespace filterbench
