#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace console {

// Advice to the kernel about a growing heap: each fresh part is marked for
// transparent huge pages (the system's "madvise" mode), so that filling it
// takes one page fault per 2 MiB instead of one per 4 KiB. A directory load
// grows the heap by about 5 KB per contact in small allocations, and on a
// virtual machine each first touch of a 4 KiB page traps to the host.
//
// The advice changes no contents and no allocation; the kernel may still
// give small pages (no huge page free, a range partly touched already). It
// tracks one range [base, top): Advise(top) marks what lies between the part
// marked so far and top; a top below that part (the heap gave memory back)
// starts the marking again from there, since the kernel's new range carries
// no advice. Thread-safe; used by the directory's writer as it takes its
// lock.
class THeapGrowthAdvice {
public:
    explicit THeapGrowthAdvice(std::uintptr_t base);

    // Marks [marked end, top) (page-aligned) for huge pages.
    void Advise(std::uintptr_t top);
    // The end of the part marked so far.
    std::uintptr_t MarkedEnd() const;

private:
    mutable std::mutex mutex_;
    std::uintptr_t markedEnd_;
};

// The allocator's main heap (the one the program break bounds, where the
// main loop's small allocations go): the first call has the allocator grow
// it in steps of HeapGrowthStep, so that most of each step is still
// untouched when it is marked, and keep blocks below 32 MiB in it, then
// marks it; later calls mark what the heap grew by since. Cheap when the
// heap has not grown (no system call). A sanitizer's allocator keeps no
// such heap: there it marks nothing.
void AdviseMainHeapGrowth();
inline constexpr int HeapGrowthStep = 64 << 20;

}  // namespace console
