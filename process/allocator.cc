// The allocator's behaviour for a measuring process.
#include "process/allocator.h"

#include <malloc.h>

#include <climits>

namespace filterbench {

AllocatorSetting allocatorSetting(const std::string& name) {
  return name == "system" ? AllocatorSetting::system : AllocatorSetting::fixed;
}

void setAllocator(AllocatorSetting setting) {
  if (setting != AllocatorSetting::fixed) return;
  // The largest threshold glibc takes, which also stops it from moving, and no trimming of the
  // heap's top: a buffer up to 32 MiB freed after a call is reused by the next call without new
  // page faults. Larger buffers are still mapped and given back when freed: serving them from
  // the heap too (M_MMAP_MAX 0) was measured to raise the comparison's peak memory on
  // 7680x4320 from 0.5 GB to 1.3 GB, with PoCL's buffers in the same heap.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  // One arena for every thread. A thread's own arena lives in heaps of at most 64 MiB, and a
  // heap that becomes wholly free is unmapped whatever the trim threshold says; whether Canny's
  // 33 MB buffer on 7680x4320 got such a heap of its own depended on the cells measured before
  // it, and where it did, every call faulted in fresh pages (8,100 a call, 1.4 to 1.7 times the
  // time). With one arena the buffer stays in the heap; Canny was measured no slower for the lock.
  mallopt(M_ARENA_MAX, 1);
}

std::string describeAllocator(AllocatorSetting setting) {
  return setting == AllocatorSetting::fixed ? "fixed (glibc M_MMAP_THRESHOLD=32 MiB, M_TRIM_THRESHOLD=max, M_ARENA_MAX=1)"
                                            : "system (glibc's defaults)";
}

}  // namespace filterbench
