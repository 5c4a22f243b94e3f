// The server's lock order, as ranks of the generic ranked lock
// (common/RankedLock.h): a thread takes locks of a lower rank before locks of
// a higher rank, never the reverse; debug builds abort, naming both locks,
// when a blocking lock is taken against the order.
#pragma once

#include "common/RankedLock.h"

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

// The generic check, seen from the server's code under its own names.
namespace lockorder {
using common::lockorder::kChecked;
using common::lockorder::Refused;
using THeld = common::lockorder::THeld<TLockRank>;

inline common::lockorder::THeldBook<TLockRank>& HeldByThisThread() noexcept
{
    return common::lockorder::HeldByThisThread<TLockRank>();
}
inline bool HoldsRank(TLockRank rank) noexcept { return common::lockorder::HoldsRank(rank); }
}  // namespace lockorder

template <class TMutex, TLockRank Rank, bool Recursive>
using TRankedLock = common::TRankedLock<TMutex, Rank, Recursive>;
template <TLockRank Rank>
using TRankedMutex = common::TRankedMutex<Rank>;
template <TLockRank Rank>
using TRankedRecursiveMutex = common::TRankedRecursiveMutex<Rank>;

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
