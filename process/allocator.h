// The allocator's behaviour for a measuring process. By default glibc serves a large buffer
// either with fresh pages from mmap (page faults on every call) or from the heap, by a
// threshold that moves with what the process allocated before, and gives freed heap pages back
// past another; OpenCV's Canny allocates large buffers on every call, so the same block could
// take from one to two times as long depending on the process's history. Pinned, both
// thresholds stay where a long-running program's settle, from the first call on.
#pragma once

#include <cstddef>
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

// Where pinned, a buffer up to this size comes from the heap; a larger one is mapped afresh.
constexpr std::size_t pinned_mmap_threshold = std::size_t{32} << 20;

// The free pieces growHeap leaves, each apart from the next: a buffer up to this size is
// served from them without a page fault.
constexpr std::size_t heap_piece = pinned_mmap_threshold / 2;

// Grows the heap by up to `bytes`, its pages touched, and leaves them free in it in pieces of
// heap_piece, where the setting keeps freed heap memory (pinned, fixed): a program that has run
// a while holds its heap at the size its calls' buffers settled to, which a young process
// reaches only by page faults in the calls it times. Less where free memory is short (a quarter
// of it at most) or an address-space limit is set; nothing for `system`. Returns the bytes grown.
std::size_t growHeap(AllocatorSetting setting, std::size_t bytes);

// What the setting is, in words, for the record.
std::string describeAllocator(AllocatorSetting setting);

}  // namespace filterbench
