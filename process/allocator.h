// The allocator's behaviour for a measuring process. By default glibc serves a large buffer
// either with fresh pages from mmap (page faults on every call) or from the heap, by a
// threshold that moves with what the process allocated before, and gives freed heap pages back
// past another; OpenCV's Canny allocates large buffers on every call, so the same block could
// take from one to two times as long depending on the process's history. Pinned, both
// thresholds stay where a long-running program's settle, from the first call on.
#pragma once

#include <string>
#include <vector>

namespace filterbench {

enum class AllocatorSetting {
  pinned,     // the mmap and trim thresholds pinned, glibc's own arenas: the default
  one_arena,  // pinned, and one arena for every thread ("fixed", the default before)
  system,     // glibc's own behaviour
};

constexpr AllocatorSetting default_allocator = AllocatorSetting::pinned;

// The settings as options and files name them: "pinned", "fixed" (one arena), "system".
const std::vector<std::string>& allocatorNames();
std::string allocatorName(AllocatorSetting setting);
// The setting a name names; the default for any other text.
AllocatorSetting allocatorSetting(const std::string& name);

// Sets the allocator for the rest of the process (nothing for `system`). Call at start,
// before the first large allocation.
void setAllocator(AllocatorSetting setting);

// What the setting is, in words, for the record.
std::string describeAllocator(AllocatorSetting setting);

}  // namespace filterbench
