#include "console/model/THeapGrowthAdvice.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace console {

namespace {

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
        // The allocator grows its heap by what it needs plus this padding.
        mallopt(M_TOP_PAD, HeapGrowthStep);
        return new THeapGrowthAdvice(ProgramBreak());
    }();
    advice->Advise(ProgramBreak());
}

}  // namespace console
