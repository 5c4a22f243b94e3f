// The lock and the ThreadSafe switch shared by the generic lists. The lock is
// re-entrant: an operation that calls another locking operation of the same
// list, or a caller that holds Lock() across several operations, does not
// block itself. A program ranks the lists it owns in its lock order
// (RankAs): the lists are shared by programs of different orders.
#pragma once

#include "common/RankedLock.h"

#include <atomic>
#include <mutex>

namespace common {

class TListLock {
public:
    explicit TListLock(bool threadSafe = false) : threadSafe_(threadSafe) {}
    TListLock(const TListLock&) = delete;
    TListLock& operator=(const TListLock&) = delete;

    // Enter and leave the lock whatever ThreadSafe says.
    void Lock() const
    {
        if constexpr (lockorder::kChecked)
            if (rank_ != nullptr) rank_->BeforeLock(this, true);
        mutex_.lock();
        if constexpr (lockorder::kChecked)
            if (rank_ != nullptr) rank_->Taken(this);
    }
    void Unlock() const
    {
        if constexpr (lockorder::kChecked)
            if (rank_ != nullptr) rank_->Released(this);
        mutex_.unlock();
    }

    // Places the list's lock in its program's order; set before the list is
    // shared between threads.
    template <auto Rank>
    void RankAs()
    {
        rank_ = &lockorder::kRankHooks<Rank>;
    }

    // When set, every locked operation of the list takes the lock.
    bool ThreadSafe() const { return threadSafe_.load(std::memory_order_relaxed); }
    void SetThreadSafe(bool on) { threadSafe_.store(on, std::memory_order_relaxed); }

protected:
    // Holds the lock for one operation when ThreadSafe is set.
    class TGuard {
    public:
        explicit TGuard(const TListLock& owner) : owner_(owner.ThreadSafe() ? &owner : nullptr)
        {
            if (owner_ != nullptr) owner_->Lock();
        }
        ~TGuard()
        {
            if (owner_ != nullptr) owner_->Unlock();
        }
        TGuard(const TGuard&) = delete;
        TGuard& operator=(const TGuard&) = delete;

    private:
        const TListLock* owner_;
    };

    TGuard Guard() const { return TGuard(*this); }

private:
    mutable std::recursive_mutex mutex_;
    std::atomic<bool> threadSafe_;
    const lockorder::TRankHooks* rank_ = nullptr;
};

// Holds a list's lock for a scope whatever ThreadSafe says: a walk, or the
// fields of its elements written or read together.
class THeldList {
public:
    explicit THeldList(const TListLock& list) : list_(list) { list_.Lock(); }
    ~THeldList() { list_.Unlock(); }
    THeldList(const THeldList&) = delete;
    THeldList& operator=(const THeldList&) = delete;

private:
    const TListLock& list_;
};

}  // namespace common
