#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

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
//
// With `populate`, a helper thread of its own also faults each marked part
// in as soon as it is marked (the pages made present as if written, their
// contents untouched), so that the thread filling the heap finds them
// there: on a virtual machine whose host takes freed memory back, the
// first touch of fresh memory waits on the host, and that wait is most of
// the kernel's share of a directory load there. The helper's time is the same
// kernel work, done beside the filling thread instead of within it; so it
// is only worth it with a second processor to run on. A part the heap
// gives back before the helper reaches it is dropped; a kernel without the
// advice (before Linux 5.14) ends the helper's work, nothing else.
class THeapGrowthAdvice {
public:
    explicit THeapGrowthAdvice(std::uintptr_t base, bool populate = false);
    ~THeapGrowthAdvice();
    THeapGrowthAdvice(const THeapGrowthAdvice&) = delete;
    THeapGrowthAdvice& operator=(const THeapGrowthAdvice&) = delete;

    // Marks [marked end, top) (page-aligned) for huge pages, and hands it
    // to the helper when populating.
    void Advise(std::uintptr_t top);
    // The end of the part marked so far.
    std::uintptr_t MarkedEnd() const;

private:
    void Populate();

    mutable std::mutex mutex_;  // never held while another lock is taken
    std::uintptr_t markedEnd_;
    // The helper's parts still to fault in, oldest first; the generation
    // changes when the heap shrinks, so that a part it is working through
    // is left where the heap gave it back.
    bool populate_;
    std::deque<std::pair<std::uintptr_t, std::uintptr_t>> parts_;
    unsigned generation_ = 0;
    bool stopping_ = false;
    std::condition_variable wake_;
    std::thread helper_;
};

// The allocator's main heap (the one the program break bounds, where the
// main loop's small allocations go): the first call has the allocator grow
// it in steps of HeapGrowthStep, so that most of each step is still
// untouched when it is marked, and keep blocks below 32 MiB in it, then
// marks it; later calls mark what the heap grew by since, and on a machine
// that gives this process two processors or more, have it faulted in ahead
// (see THeapGrowthAdvice). Cheap when the heap has not grown (no system
// call). A sanitizer's allocator keeps no such heap: there it marks
// nothing. The step bounds what is faulted in and not yet used.
void AdviseMainHeapGrowth();
inline constexpr int HeapGrowthStep = 16 << 20;

// Whether this process may run on two processors or more (its affinity):
// work handed to a helper thread gains nothing on one.
bool MayRunOnTwoProcessors();

}  // namespace console
