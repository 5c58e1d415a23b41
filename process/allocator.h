// The allocator's behaviour for a measuring process. By default glibc serves a large buffer
// either with fresh pages from mmap (page faults on every call) or from the heap, by a
// threshold that moves with what the process allocated before; OpenCV's Canny allocates large
// buffers on every call, so the same block then took from one to two times as long depending
// on the process's history. Fixed, the threshold stays at its largest, freed heap pages stay,
// and every thread allocates from the one heap, so that they do.
#pragma once

#include <string>

namespace filterbench {

enum class AllocatorSetting { fixed, system };

// The setting an option or a file names ("fixed", "system"); `fixed` for any other text.
AllocatorSetting allocatorSetting(const std::string& name);

// Sets the allocator for the rest of the process (nothing for `system`). Call at start,
// before the first large allocation.
void setAllocator(AllocatorSetting setting);

// What the setting is, in words, for the record.
std::string describeAllocator(AllocatorSetting setting);

}  // namespace filterbench
