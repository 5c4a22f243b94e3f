// TRankedMutex: a mutex that carries its place in the server's lock order.
// The order is stated once, in TLockRank below: a thread takes locks of a
// lower rank before locks of a higher rank, never the reverse. Locks of one
// rank (two queues) may be held together; their order among themselves is
// not checked. A thread may enter again a recursive lock it holds whatever
// it took since, as that cannot block.
//
// Debug builds (NDEBUG unset, every test build) keep, per thread, the ranked
// locks the thread holds and abort with a line naming both locks when a
// blocking lock() is taken against the order, before it can block. A
// try_lock cannot deadlock and is only recorded. Release builds compile the
// wrapper down to the plain mutex. Lives on no thread of its own; fires no
// events.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <vector>

#if !defined(NDEBUG) || defined(BRENVO_LOCK_ORDER_CHECK)
#define BRENVO_LOCK_ORDER_CHECKED 1
#else
#define BRENVO_LOCK_ORDER_CHECKED 0
#endif

namespace server {

// The server's lock order, outermost first. A queue's agent or operator
// list comes after the realtime lock: the statistics runs read it inside the
// realtime lock, so nothing that holds it may raise an event whose handler
// takes the realtime lock (the routing thread lets the list go before it
// gives a call to an agent). The extension directory is taken inside the
// routing lock and looks devices up inside its own; its change and request
// handlers take none of the ranked locks (the presence manager defers its
// routing-lock work to its own queue). The client connection locks come
// after a queue's agent list (a queue's clients are collected under the
// list) and before the pools: the handle of the connection list (a running
// deferred destroy), then the list, then one connection. Nothing that holds
// them takes the routing, realtime or an agent list's lock: a broadcast to
// the realtime details' subscribers waits until the list is let go.
enum class TLockRank : int {
    LogonLogout = 10,  // the main service thread's logon/logout lock
    Routing = 20,      // the routing lock, held by each routing pass
    Queue = 30,        // a queue's own lock
    Realtime = 40,     // the realtime details (subscribers, statistics)
    AgentList = 50,    // a queue's agent or operator list
    ClientHandle = 52,      // the client connection list's destroy handle
    ClientList = 54,        // the client connection list
    ClientConnection = 56,  // one client connection
    Pool = 60,         // a pool of devices the engine allocates from
    Directory = 65,    // the extension directory
    DeviceList = 70,   // the engine's device list: a leaf
};

inline const char* LockRankName(TLockRank rank) noexcept
{
    switch (rank) {
    case TLockRank::LogonLogout: return "the logon/logout lock";
    case TLockRank::Routing: return "the routing lock";
    case TLockRank::Queue: return "a queue's lock";
    case TLockRank::Realtime: return "the realtime details' lock";
    case TLockRank::AgentList: return "a queue's agent list lock";
    case TLockRank::ClientHandle: return "the client list's handle lock";
    case TLockRank::ClientList: return "the client list's lock";
    case TLockRank::ClientConnection: return "a client connection's lock";
    case TLockRank::Pool: return "a device pool's lock";
    case TLockRank::Directory: return "the extension directory's lock";
    case TLockRank::DeviceList: return "the device list's lock";
    }
    return "an unranked lock";
}

namespace lockorder {

inline constexpr bool kChecked = BRENVO_LOCK_ORDER_CHECKED != 0;

struct THeld {
    const void* Mutex;
    TLockRank Rank;
    int Depth;  // entries of a recursive lock by this thread
};

// The ranked locks this thread holds, in the order it took them.
inline std::vector<THeld>& HeldByThisThread()
{
    thread_local std::vector<THeld> held;
    return held;
}

[[noreturn]] inline void Violated(TLockRank taking, TLockRank holding) noexcept
{
    std::fprintf(stderr, "lock order violated: %s taken while this thread holds %s\n", LockRankName(taking),
                 LockRankName(holding));
    std::fflush(stderr);
    std::abort();
}

// Before a blocking lock: aborts when the lock would be taken against the
// order (or, not recursive, taken again by its holder).
inline void CheckBeforeLock(const void* mutex, TLockRank rank, bool recursive) noexcept
{
    const auto& held = HeldByThisThread();
    for (const THeld& h : held) {
        if (h.Mutex == mutex) {
            if (recursive) return;
            std::fprintf(stderr, "lock order violated: %s taken again by the thread that holds it\n",
                         LockRankName(rank));
            std::fflush(stderr);
            std::abort();
        }
    }
    for (const THeld& h : held)
        if (h.Rank > rank) Violated(rank, h.Rank);
}

// Whether this thread holds a ranked lock of the rank.
inline bool HoldsRank(TLockRank rank) noexcept
{
    for (const THeld& h : HeldByThisThread())
        if (h.Rank == rank) return true;
    return false;
}

// A use that the order forbids though it takes no lock against the ranks.
[[noreturn]] inline void Refused(const char* what) noexcept
{
    std::fprintf(stderr, "lock order violated: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

inline void Taken(const void* mutex, TLockRank rank)
{
    auto& held = HeldByThisThread();
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if (it->Mutex == mutex) {
            ++it->Depth;
            return;
        }
    }
    held.push_back({mutex, rank, 1});
}

inline void Released(const void* mutex) noexcept
{
    auto& held = HeldByThisThread();
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if (it->Mutex == mutex) {
            if (--it->Depth == 0) held.erase(std::next(it).base());
            return;
        }
    }
}

}  // namespace lockorder

// Meets the standard's Lockable requirements, so std::scoped_lock and
// std::unique_lock take it as they take the mutex it wraps.
template <class TMutex, TLockRank Rank, bool Recursive>
class TRankedLock {
public:
    TRankedLock() = default;
    TRankedLock(const TRankedLock&) = delete;
    TRankedLock& operator=(const TRankedLock&) = delete;

    static constexpr TLockRank kRank = Rank;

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
        if constexpr (lockorder::kChecked) lockorder::Released(this);
        mutex_.unlock();
    }

private:
    TMutex mutex_;
};

template <TLockRank Rank>
using TRankedMutex = TRankedLock<std::mutex, Rank, false>;
template <TLockRank Rank>
using TRankedRecursiveMutex = TRankedLock<std::recursive_mutex, Rank, true>;

// The ranked locks of the server, by what they guard.
using TLogonLogoutMutex = TRankedRecursiveMutex<TLockRank::LogonLogout>;
using TRoutingMutex = TRankedRecursiveMutex<TLockRank::Routing>;
using TQueueMutex = TRankedRecursiveMutex<TLockRank::Queue>;
using TRealtimeMutex = TRankedRecursiveMutex<TLockRank::Realtime>;
using TAgentListMutex = TRankedRecursiveMutex<TLockRank::AgentList>;
using TClientHandleMutex = TRankedMutex<TLockRank::ClientHandle>;
using TClientListMutex = TRankedMutex<TLockRank::ClientList>;
using TClientConnectionMutex = TRankedMutex<TLockRank::ClientConnection>;
using TPoolMutex = TRankedRecursiveMutex<TLockRank::Pool>;
using TDirectoryMutex = TRankedRecursiveMutex<TLockRank::Directory>;
using TDeviceListMutex = TRankedRecursiveMutex<TLockRank::DeviceList>;

}  // namespace server
