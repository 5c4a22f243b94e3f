// The directory service's lock order, as ranks of the generic ranked lock
// (common/RankedLock.h): a thread takes locks of a lower rank before locks
// of a higher rank, never the reverse, and debug builds abort, naming both
// locks, when a blocking lock is taken against it.
//
// The rule beside the order: a component calls another component (its
// events, a sink, a callback) only after it has let its own locks go, so the
// order only has to describe the locks one component takes inside another
// through a direct call: the external server's event thread writes records
// through the server link (PSynchReq), a report walks the external server's
// sources, and the link's steps read its own lists.
#pragma once

#include "common/RankedLock.h"

namespace dirsync {

enum class TLockRank : int {
    // The manager's holders of its components (the external server, the
    // link, the databases), against the administration server's read
    // thread: one at a time, the component's own locks taken inside (the
    // figures, the link's report, the databases' state).
    ManagerHolder = 2,
    // The external server's thread lock: one pass of its event thread (a
    // timer event, a transaction's expiry, a source's destruction). The pass
    // takes the source list, a source and the link's lists inside, so it
    // comes first.
    ExternalServerPass = 10,
    // The external server component's holder of the running server: the
    // figures walk the source list and each source inside it, and a pass
    // hands a record's answer back through it (Server()), so it comes
    // between the two.
    ExternalServerHolder = 15,
    // The external server's source list against the status report: taken by
    // a pass that destroys a source and by the report, which walks each
    // source under it.
    ExternalServerList = 20,
    // One source's own lock, taken by its thread around each step and by the
    // report inside the source list. A source writes through the link under
    // it (PSynchReq takes the link's lists).
    Source = 30,
    // The server link's thread lock: one step of the link's worker (a timer
    // event, an expiry, a link client's event) and AbandonSynchRequests. The
    // link raises no event to another component under it (the step queues
    // them and raises them after), so only the link's own locks are taken
    // inside it; it comes after the external server's locks, whose holders
    // call into the link.
    LinkStep = 40,
    // The link's queue of events raised after a step: taken inside the step
    // to queue, and alone to raise.
    LinkRaise = 45,
    // The link's list of link clients; a link client's connection values
    // are read inside it (the report, the searches).
    LinkClients = 50,
    // The link's timer events, transactions, record changes and synch
    // requests in flight: never two of them together; a link client's values
    // are read inside the transactions' and timers' locks (the report).
    LinkQueue = 55,
    // One link client's connection values: a leaf.
    LinkClient = 60,
    // The link component's holder of the synch results' sink: a leaf, the
    // sink is called after it is let go.
    SynchSink = 70,
};

inline const char* LockRankName(TLockRank rank) noexcept
{
    switch (rank) {
    case TLockRank::ManagerHolder: return "a component holder's lock of the manager";
    case TLockRank::ExternalServerHolder: return "the external server holder's lock";
    case TLockRank::ExternalServerPass: return "the external server's thread lock";
    case TLockRank::ExternalServerList: return "the external server's source list lock";
    case TLockRank::Source: return "a source's lock";
    case TLockRank::LinkStep: return "the server link's thread lock";
    case TLockRank::LinkRaise: return "the server link's event queue lock";
    case TLockRank::LinkClients: return "the server link's client list lock";
    case TLockRank::LinkQueue: return "a server link's list lock";
    case TLockRank::LinkClient: return "a link client's lock";
    case TLockRank::SynchSink: return "the synch sink's lock";
    }
    return "an unranked lock";
}

template <TLockRank Rank>
using TRankedMutex = common::TRankedMutex<Rank>;
template <TLockRank Rank>
using TRankedRecursiveMutex = common::TRankedRecursiveMutex<Rank>;

}  // namespace dirsync
