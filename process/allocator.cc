// The allocator's behaviour for a measuring process.
#include "process/allocator.h"

#include <malloc.h>

#include <climits>

namespace filterbench {

void setAllocator(AllocatorSetting setting) {
  if (setting != AllocatorSetting::fixed) return;
  // No mmap for any size, and no trimming of the heap's top: a buffer freed after a call is
  // reused by the next call without new page faults.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

std::string describeAllocator(AllocatorSetting setting) {
  return setting == AllocatorSetting::fixed ? "heap (glibc M_MMAP_MAX=0, M_TRIM_THRESHOLD=max)"
                                            : "system (glibc's defaults)";
}

}  // namespace filterbench
