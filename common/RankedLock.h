// TRankedLock: a mutex that carries its place in its program's lock order.
// Each program states its order once, as an enumeration of ranks (a scoped
// enum over int) with a function `const char* LockRankName(TRank)` beside it
// naming the lock of each rank. A thread takes locks of a lower rank before
// locks of a higher rank, never the reverse. Locks of one rank may be held
// together; their order among themselves is not checked. A thread may enter
// again a recursive lock it holds whatever it took since, as that cannot
// block. The orders of two enumerations are independent: a thread's locks of
// one are not compared with its locks of another.
//
// Debug builds (NDEBUG unset, every test build) keep, per thread and
// enumeration, the ranked locks the thread holds and abort with a line
// naming both locks when a blocking lock() is taken against the order,
// before it can block. A try_lock cannot deadlock and is only recorded.
// Release builds compile the wrapper down to the plain mutex. Lives on no
// thread of its own; fires no events.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <type_traits>

#if !defined(NDEBUG) || defined(BRENVO_LOCK_ORDER_CHECK)
#define BRENVO_LOCK_ORDER_CHECKED 1
#else
#define BRENVO_LOCK_ORDER_CHECKED 0
#endif

namespace common {

namespace lockorder {

inline constexpr bool kChecked = BRENVO_LOCK_ORDER_CHECKED != 0;

template <class TRank>
struct THeld {
    const void* Mutex;
    TRank Rank;
    int Depth;  // entries of a recursive lock by this thread
};

// A use that the order forbids though it takes no lock against the ranks.
[[noreturn]] inline void Refused(const char* what) noexcept
{
    std::fprintf(stderr, "lock order violated: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// The ranked locks of one enumeration a thread holds, in the order it took
// them. A fixed book with nothing to construct or destroy, so that a lock
// taken while the thread ends (a library unloaded after the thread's own
// storage went) still finds it.
template <class TRank>
class THeldBook {
public:
    static constexpr size_t kCapacity = 32;

    size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    THeld<TRank>* begin() noexcept { return entries_; }
    THeld<TRank>* end() noexcept { return entries_ + count_; }
    const THeld<TRank>* begin() const noexcept { return entries_; }
    const THeld<TRank>* end() const noexcept { return entries_ + count_; }

    void push_back(const THeld<TRank>& held) noexcept
    {
        if (count_ == kCapacity) Refused("more ranked locks held by one thread than the check can book");
        entries_[count_++] = held;
    }
    void erase(THeld<TRank>* at) noexcept
    {
        std::move(at + 1, end(), at);
        --count_;
    }

private:
    THeld<TRank> entries_[kCapacity];
    size_t count_ = 0;
};

template <class TRank>
THeldBook<TRank>& HeldByThisThread() noexcept
{
    static_assert(std::is_enum_v<TRank>, "a lock rank is an enumeration");
    static_assert(std::is_trivially_destructible_v<THeldBook<TRank>>);
    thread_local THeldBook<TRank> held;
    return held;
}

template <class TRank>
[[noreturn]] void Violated(TRank taking, TRank holding) noexcept
{
    std::fprintf(stderr, "lock order violated: %s taken while this thread holds %s\n", LockRankName(taking),
                 LockRankName(holding));
    std::fflush(stderr);
    std::abort();
}

// Before a blocking lock: aborts when the lock would be taken against the
// order (or, not recursive, taken again by its holder).
template <class TRank>
void CheckBeforeLock(const void* mutex, TRank rank, bool recursive) noexcept
{
    const auto& held = HeldByThisThread<TRank>();
    for (const auto& h : held) {
        if (h.Mutex == mutex) {
            if (recursive) return;
            std::fprintf(stderr, "lock order violated: %s taken again by the thread that holds it\n",
                         LockRankName(rank));
            std::fflush(stderr);
            std::abort();
        }
    }
    for (const auto& h : held)
        if (h.Rank > rank) Violated(rank, h.Rank);
}

// Whether this thread holds a ranked lock of the rank.
template <class TRank>
bool HoldsRank(TRank rank) noexcept
{
    for (const auto& h : HeldByThisThread<TRank>())
        if (h.Rank == rank) return true;
    return false;
}

template <class TRank>
void Taken(const void* mutex, TRank rank) noexcept
{
    auto& held = HeldByThisThread<TRank>();
    for (auto* h = held.end(); h != held.begin();) {
        if ((--h)->Mutex == mutex) {
            ++h->Depth;
            return;
        }
    }
    held.push_back({mutex, rank, 1});
}

template <class TRank>
void Released(const void* mutex) noexcept
{
    auto& held = HeldByThisThread<TRank>();
    for (auto* h = held.end(); h != held.begin();) {
        if ((--h)->Mutex == mutex) {
            if (--h->Depth == 0) held.erase(h);
            return;
        }
    }
}

// The rank of a lock chosen when the lock is made rather than by its type:
// generic code (the model's lists) serves programs of different orders, and
// each program ranks the instances it owns. A lock without hooks is not
// checked.
struct TRankHooks {
    void (*BeforeLock)(const void* lock, bool recursive) noexcept;
    void (*Taken)(const void* lock) noexcept;
    void (*Released)(const void* lock) noexcept;
};

template <auto Rank>
inline constexpr TRankHooks kRankHooks{
    [](const void* lock, bool recursive) noexcept { CheckBeforeLock(lock, Rank, recursive); },
    [](const void* lock) noexcept { Taken(lock, Rank); },
    [](const void* lock) noexcept { Released<decltype(Rank)>(lock); },
};

}  // namespace lockorder

// Meets the standard's Lockable requirements, so std::scoped_lock and
// std::unique_lock take it as they take the mutex it wraps.
template <class TMutex, auto Rank, bool Recursive>
class TRankedLock {
public:
    using TRank = decltype(Rank);
    static_assert(std::is_enum_v<TRank>, "a lock rank is an enumeration");

    TRankedLock() = default;
    TRankedLock(const TRankedLock&) = delete;
    TRankedLock& operator=(const TRankedLock&) = delete;

    static constexpr TRank kRank = Rank;

    void lock()
    {
        if constexpr (lockorder::kChecked) lockorder::CheckBeforeLock(this, Rank, Recursive);
        mutex_.lock();
        if constexpr (lockorder::kChecked) lockorder::Taken(this, Rank);
    }

    bool try_lock()
    {
        if (!mutex_.try_lock()) return false;
        if constexpr (lockorder::kChecked) lockorder::Taken(this, Rank);
        return true;
    }

    void unlock()
    {
        if constexpr (lockorder::kChecked) lockorder::Released<TRank>(this);
        mutex_.unlock();
    }

private:
    TMutex mutex_;
};

// The ranked form of a reader/writer lock: TShared offers lock(), unlock(),
// lock_shared() and unlock_shared() (what they return is handed on). A
// reader books the rank as a writer does: a reader waits for a writer, so a
// read taken against the order deadlocks as surely as a write. Recursive
// when TShared lets a holder enter again (a reader reading again, a writer
// reading, a reader that becomes the writer); the check then lets a thread
// that holds it in either way take it again.
template <class TShared, auto Rank, bool Recursive>
class TRankedSharedLock {
public:
    using TRank = decltype(Rank);
    static_assert(std::is_enum_v<TRank>, "a lock rank is an enumeration");
    static constexpr TRank kRank = Rank;

    TRankedSharedLock() = default;
    TRankedSharedLock(const TRankedSharedLock&) = delete;
    TRankedSharedLock& operator=(const TRankedSharedLock&) = delete;

    decltype(auto) lock() { return Take([this]() -> decltype(auto) { return shared_.lock(); }); }
    decltype(auto) lock_shared() { return Take([this]() -> decltype(auto) { return shared_.lock_shared(); }); }
    // The book is cleared first: the release may throw for a thread that
    // does not hold the lock, and then it held nothing to book out.
    decltype(auto) unlock()
    {
        if constexpr (lockorder::kChecked) lockorder::Released<TRank>(this);
        return shared_.unlock();
    }
    decltype(auto) unlock_shared()
    {
        if constexpr (lockorder::kChecked) lockorder::Released<TRank>(this);
        return shared_.unlock_shared();
    }

    // The lock itself, for what it offers besides locking.
    TShared& Shared() noexcept { return shared_; }

private:
    template <class TTake>
    decltype(auto) Take(TTake take)
    {
        if constexpr (lockorder::kChecked) lockorder::CheckBeforeLock(this, Rank, Recursive);
        if constexpr (std::is_void_v<decltype(take())>) {
            take();
            if constexpr (lockorder::kChecked) lockorder::Taken(this, Rank);
        } else {
            auto result = take();
            if constexpr (lockorder::kChecked) lockorder::Taken(this, Rank);
            return result;
        }
    }

    TShared shared_;
};

template <auto Rank>
using TRankedMutex = TRankedLock<std::mutex, Rank, false>;
template <auto Rank>
using TRankedRecursiveMutex = TRankedLock<std::recursive_mutex, Rank, true>;

}  // namespace common
