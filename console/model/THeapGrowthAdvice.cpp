#include "console/model/THeapGrowthAdvice.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace console {

namespace {

// glibc's default ceiling for its adaptive threshold on 64-bit systems.
constexpr int MmapThresholdCeiling = 32 << 20;

std::uintptr_t PageDown(std::uintptr_t address)
{
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    return address & ~(page - 1);
}

std::uintptr_t ProgramBreak()
{
    // sbrk(0) reads the break the C library keeps; it makes no system call.
    return reinterpret_cast<std::uintptr_t>(sbrk(0));
}

}  // namespace

THeapGrowthAdvice::THeapGrowthAdvice(std::uintptr_t base) : markedEnd_(PageDown(base)) {}

void THeapGrowthAdvice::Advise(std::uintptr_t top)
{
    std::scoped_lock lock(mutex_);
    top = PageDown(top);
    if (top < markedEnd_) {
        markedEnd_ = top;
        return;
    }
    if (top == markedEnd_) return;
    // Advisory only: on failure (an old kernel, no huge page support) the
    // memory is used with small pages exactly as before.
    madvise(reinterpret_cast<void*>(markedEnd_), top - markedEnd_, MADV_HUGEPAGE);
    markedEnd_ = top;
}

std::uintptr_t THeapGrowthAdvice::MarkedEnd() const
{
    std::scoped_lock lock(mutex_);
    return markedEnd_;
}

void AdviseMainHeapGrowth()
{
    static THeapGrowthAdvice* const advice = [] {
        // Setting the padding fixes the size from which the allocator maps
        // a block of its own at its start value (128 KiB) instead of raising
        // it as large blocks come and go; it is set to the ceiling that
        // raising would reach, so that large blocks (a search's results)
        // keep being reused from the heap rather than mapped and faulted in
        // afresh each time.
        mallopt(M_MMAP_THRESHOLD, MmapThresholdCeiling);
        // The allocator grows its heap by what it needs plus this padding.
        mallopt(M_TOP_PAD, HeapGrowthStep);
        return new THeapGrowthAdvice(ProgramBreak());
    }();
    advice->Advise(ProgramBreak());
}

}  // namespace console
