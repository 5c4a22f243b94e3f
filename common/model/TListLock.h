// The lock and the ThreadSafe switch shared by the generic lists. The lock is
// re-entrant: an operation that calls another locking operation of the same
// list, or a caller that holds Lock() across several operations, does not
// block itself.
#pragma once

#include <atomic>
#include <mutex>

namespace common {

class TListLock {
public:
    explicit TListLock(bool threadSafe = false) : threadSafe_(threadSafe) {}
    TListLock(const TListLock&) = delete;
    TListLock& operator=(const TListLock&) = delete;

    // Enter and leave the lock whatever ThreadSafe says.
    void Lock() const { mutex_.lock(); }
    void Unlock() const { mutex_.unlock(); }

    // When set, every locked operation of the list takes the lock.
    bool ThreadSafe() const { return threadSafe_.load(std::memory_order_relaxed); }
    void SetThreadSafe(bool on) { threadSafe_.store(on, std::memory_order_relaxed); }

protected:
    // Holds the lock for one operation when ThreadSafe is set.
    class TGuard {
    public:
        explicit TGuard(const TListLock& owner) : lock_(owner.mutex_, std::defer_lock)
        {
            if (owner.ThreadSafe()) lock_.lock();
        }

    private:
        std::unique_lock<std::recursive_mutex> lock_;
    };

    TGuard Guard() const { return TGuard(*this); }

private:
    mutable std::recursive_mutex mutex_;
    std::atomic<bool> threadSafe_;
};

}  // namespace common
