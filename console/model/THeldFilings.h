// THeldFilings: a directory list that holds its filings back while the
// directory's writer works (a download slice), to merge them into its
// sorted lists at once. The writer's lock takes every such list's held
// filings when it lets go: it merges them there, or, for a large batch on a
// machine with a second processor, hands them to its settling thread, which
// merges them while the writer goes on. Until that merge has run, every use
// of an index it fills waits for it, and no reader takes the lock.
#pragma once

#include <cstddef>
#include <functional>

namespace console {

// The merge of one list's held filings, taken out of the list.
struct THeldMerge {
    size_t Pairs = 0;
    std::function<void()> Run;
};

class THeldFilings {
public:
    // Files every pair held back (nothing when none is).
    virtual void Settle() const = 0;
    // Takes the pairs held back out of the list as one merge (none when
    // nothing is held), to be run once by the lock: from here until it has
    // run, a use of an index the merge fills waits for it.
    virtual THeldMerge TakeHeld() const = 0;

protected:
    THeldFilings() = default;
    ~THeldFilings() = default;
    THeldFilings(const THeldFilings&) = default;
    THeldFilings& operator=(const THeldFilings&) = default;
};

}  // namespace console
