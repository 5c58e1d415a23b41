// The allocator's behaviour for a measuring process.
#include "process/allocator.h"

#include <malloc.h>

#include <climits>

namespace filterbench {

void setAllocator(AllocatorSetting setting) {
  if (setting != AllocatorSetting::fixed) return;
  // The largest threshold glibc takes, which also stops it from moving, and no trimming of the
  // heap's top: a buffer up to 32 MiB freed after a call is reused by the next call without new
  // page faults. Larger buffers are still mapped and given back when freed: serving them from
  // the heap too (M_MMAP_MAX 0) was measured to raise the comparison's peak memory on
  // 7680x4320 from 0.5 GB to 1.3 GB, with PoCL's buffers in the same heap.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

std::string describeAllocator(AllocatorSetting setting) {
  return setting == AllocatorSetting::fixed ? "fixed (glibc M_MMAP_THRESHOLD=32 MiB, M_TRIM_THRESHOLD=max)"
                                            : "system (glibc's defaults)";
}

}  // namespace filterbench
