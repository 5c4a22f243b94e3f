// The administration library's lock order, as ranks of the generic ranked
// lock (common/RankedLock.h): a thread takes locks of a lower rank before
// locks of a higher rank, never the reverse, and debug builds abort, naming
// both locks, when a blocking lock is taken against it.
//
// A request runs whole under the request executor's lock; the database
// server client's synchronous request runs inside it; the shared objects'
// reader/writer locks are taken inside both; an exception anywhere is
// written to the run file. The handler slots, the creators' slots, the
// system initializer's slot and the small queues are leaves: their handler,
// creator, reference or contents are copied under the lock and used after
// it is let go.
#pragma once

#include "common/RankedLock.h"

namespace admin {

enum class TLockRank : int {
    // The request executor's lock: one request at a time, held across the
    // whole request (it reaches every client's synchronous request).
    RequestServe = 10,
    // The database server client's lock of one synchronous request at a
    // time, held across its statements: inside a request.
    SyncRequest = 20,
    // A shared object's reader/writer lock (a client's, a collection's, the
    // settings manager's): readers and writers alike, held across the
    // object's operation, which may read another object under it (one
    // object's lock inside another's is not ordered).
    ObjectLock = 30,
    // The run file of exception records (re-entrant: loading its settings
    // may write a record): written under any of the locks above.
    RunFile = 40,
    // Leaves, taken last and never around a call: a client's or the
    // environment controller's event handler slot, the controller parts' and
    // the execution controller's creators, the system initializer's slot,
    // the configuration manager's synchronous request state, a service
    // client's queue, and the kept exception records.
    Leaf = 50,
};

inline const char* LockRankName(TLockRank rank) noexcept
{
    switch (rank) {
    case TLockRank::RequestServe: return "the request executor's lock";
    case TLockRank::SyncRequest: return "the database server client's synchronous request lock";
    case TLockRank::ObjectLock: return "a shared object's reader/writer lock";
    case TLockRank::RunFile: return "the run file's lock";
    case TLockRank::Leaf: return "a leaf lock (handler or creator slot, initializer slot, request state, queue or exception records)";
    }
    return "an unranked lock";
}

template <TLockRank Rank>
using TRankedMutex = common::TRankedMutex<Rank>;
template <TLockRank Rank>
using TRankedRecursiveMutex = common::TRankedRecursiveMutex<Rank>;
using TLeafMutex = TRankedMutex<TLockRank::Leaf>;

}  // namespace admin
