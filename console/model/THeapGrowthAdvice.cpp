#include "console/model/THeapGrowthAdvice.h"

#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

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

THeapGrowthAdvice::THeapGrowthAdvice(std::uintptr_t base, bool populate)
    : markedEnd_(PageDown(base)), populate_(populate)
{
}

THeapGrowthAdvice::~THeapGrowthAdvice()
{
    {
        std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (helper_.joinable()) helper_.join();
}

void THeapGrowthAdvice::Advise(std::uintptr_t top)
{
    std::scoped_lock lock(mutex_);
    top = PageDown(top);
    if (top < markedEnd_) {
        markedEnd_ = top;
        // What lies above went back to the kernel.
        while (!parts_.empty() && parts_.back().first >= top) parts_.pop_back();
        if (!parts_.empty()) parts_.back().second = std::min(parts_.back().second, top);
        ++generation_;
        return;
    }
    if (top == markedEnd_) return;
    // Advisory only: on failure (an old kernel, no huge page support) the
    // memory is used with small pages exactly as before.
    madvise(reinterpret_cast<void*>(markedEnd_), top - markedEnd_, MADV_HUGEPAGE);
    if (populate_) {
        parts_.emplace_back(markedEnd_, top);
        // Started with the first part: a process whose heap never grows
        // under the advice runs no helper, nor one that cannot start it.
        if (!helper_.joinable()) {
            try {
                helper_ = std::thread([this] { Populate(); });
            } catch (const std::system_error&) {
                populate_ = false;
                parts_.clear();
            }
        }
        wake_.notify_one();
    }
    markedEnd_ = top;
}

void THeapGrowthAdvice::Populate()
{
    // Huge-page sized pieces: each is one fault where the kernel can give a
    // huge page, and a shrink is noticed between them.
    constexpr std::uintptr_t Piece = std::uintptr_t{2} << 20;
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || (populate_ && !parts_.empty()); });
        if (stopping_) return;
        auto [from, to] = parts_.front();
        parts_.pop_front();
        const unsigned generation = generation_;
        while (from < to && !stopping_ && generation == generation_) {
            const std::uintptr_t end = std::min(to, from + Piece);
            lock.unlock();
            const int result = madvise(reinterpret_cast<void*>(from), end - from, MADV_POPULATE_WRITE);
            const int error = result == 0 ? 0 : errno;
            lock.lock();
            if (error == EINVAL) {
                // This kernel does not know the advice: nothing more to do.
                populate_ = false;
                parts_.clear();
                break;
            }
            // Else (ENOMEM, EFAULT) the part is no longer all mapped: the
            // heap gave it back; a later growth hands its new part over.
            if (error != 0) break;
            from = end;
        }
    }
}

std::uintptr_t THeapGrowthAdvice::MarkedEnd() const
{
    std::scoped_lock lock(mutex_);
    return markedEnd_;
}

bool MayRunOnTwoProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) >= 2;
}

void AdviseMainHeapGrowth()
{
    // Never freed: the advice serves the heap to the process's end, and its
    // helper waits until then.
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
        return new THeapGrowthAdvice(ProgramBreak(), MayRunOnTwoProcessors());
    }();
    advice->Advise(ProgramBreak());
}

}  // namespace console
