// The allocator's behaviour for a measuring process.
#include "process/allocator.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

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

// Large enough that no small request is served from a freed block of this size before it
// is in place, so that it lies next to the piece it follows.
constexpr std::size_t heap_piece_apart = std::size_t{1} << 20;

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
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(pinned_mmap_threshold));
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  // One arena for every thread kept a worker's freed heap from being unmapped, but put OpenCV's
  // Canny workers behind one lock: 1.6 to 1.7 times the time of glibc's own arenas on 15 cores.
  if (setting == AllocatorSetting::one_arena || underAddressSpaceLimit()) mallopt(M_ARENA_MAX, 1);
}

std::size_t growHeap(AllocatorSetting setting, std::size_t bytes) {
  if (setting == AllocatorSetting::system || underAddressSpaceLimit()) return 0;
  const long page = sysconf(_SC_PAGESIZE), free_pages = sysconf(_SC_AVPHYS_PAGES);
  if (page <= 0 || free_pages <= 0) return 0;
  bytes = std::min(bytes, static_cast<std::size_t>(free_pages) * static_cast<std::size_t>(page) / 4);
  // Free pieces no larger than a long-running program's holes: each held apart from the next by
  // a small block kept for good, so that they never join into one free stretch that would serve
  // a buffer past the mmap threshold from the heap, which such a program maps afresh each call.
  static std::vector<void*> kept_apart;
  std::vector<char*> pieces;
  for (std::size_t grown = 0; grown + heap_piece <= bytes; grown += heap_piece) {
    char* memory = static_cast<char*>(std::malloc(heap_piece));
    void* apart = memory == nullptr ? nullptr : std::malloc(heap_piece_apart);
    if (apart == nullptr) {
      std::free(memory);
      break;
    }
    for (std::size_t at = 0; at < heap_piece; at += static_cast<std::size_t>(page))
      static_cast<volatile char*>(memory)[at] = 1;
    pieces.push_back(memory);
    kept_apart.push_back(apart);
  }
  for (char* memory : pieces) std::free(memory);
  return pieces.size() * heap_piece;
}

std::string describeAllocator(AllocatorSetting setting) {
  // growHeap grows nothing under an address-space limit, and the words say so by their absence.
  const std::string grown = underAddressSpaceLimit()
                                ? ""
                                : "; the heap grown first, before a device's Canny, to where a long-running program's "
                                  "settles";
  switch (setting) {
    case AllocatorSetting::pinned:
      return underAddressSpaceLimit()
                 ? "pinned (glibc M_MMAP_THRESHOLD=32 MiB, M_TRIM_THRESHOLD=max; M_ARENA_MAX=1 under the "
                   "address-space limit, which glibc's arenas' reservations would fill)"
                 : "pinned (glibc M_MMAP_THRESHOLD=32 MiB, M_TRIM_THRESHOLD=max, glibc's arenas" + grown + ")";
    case AllocatorSetting::one_arena:
      return "fixed (glibc M_MMAP_THRESHOLD=32 MiB, M_TRIM_THRESHOLD=max, M_ARENA_MAX=1" + grown + ")";
    case AllocatorSetting::system:
      break;
  }
  return "system (glibc's defaults)";
}

}  // namespace filterbench
