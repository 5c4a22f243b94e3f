// TProcThreadInformation: priority and times of a thread of this process,
// read from the kernel's per-thread statistics (/proc/self/task/<tid>/stat).
// The server's and the directory service's status reports both read their
// thread blocks through it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace common {

// Four times as 100-ns counts: creation since 1 January 1601, exit (0 while
// the thread runs), and the time spent in the kernel and in user code.
struct TThreadTimes {
    uint64_t Creation = 0;
    uint64_t Exit = 0;
    uint64_t Kernel = 0;
    uint64_t User = 0;
};

class TProcThreadInformation {
public:
    // taskFolder: the folder of the process's threads.
    explicit TProcThreadInformation(std::string taskFolder = "/proc/self/task");
    // The thread's priority on the scale idle -15, lowest -2, below normal
    // -1, normal 0, above normal 1, highest 2, time-critical 15, from its
    // nice value (15 or more idle, -15 or less time-critical); throws when
    // the thread cannot be read.
    int32_t Priority(uint32_t threadId) const;
    // False when the times cannot be read.
    bool Times(uint32_t threadId, TThreadTimes& times) const;

private:
    std::string taskFolder_;
};

// The reports' 0..6 level of a priority of the scale above (0 idle up to 6
// time-critical; a value off the scale counts as normal).
int32_t PriorityLevel(int32_t priority);

// What identifies a running thread: its pthread_t value and the kernel's
// thread id; zeros for no thread.
struct TThreadIdentity {
    uint64_t Handle = 0;
    uint32_t ThreadId = 0;
    bool Present() const { return ThreadId != 0; }
};

// The calling thread's identity.
TThreadIdentity CurrentThreadIdentity();

// Where a thread leaves its identity while it runs, for a report read on
// another thread.
class TThreadIdentityCell {
public:
    // The calling thread's identity (at the start of its run).
    void SetCurrent();
    // No thread (at the end of its run).
    void Clear();
    TThreadIdentity Get() const;

    // Sets the calling thread's identity for the scope's life (a thread's
    // run, whichever way it ends).
    class TScope {
    public:
        explicit TScope(TThreadIdentityCell& cell) : cell_(cell) { cell_.SetCurrent(); }
        ~TScope() { cell_.Clear(); }
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;

    private:
        TThreadIdentityCell& cell_;
    };

private:
    mutable std::mutex lock_;
    TThreadIdentity identity_;
};

}  // namespace common
