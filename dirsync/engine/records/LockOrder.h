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
    // The databases' offline thread: one event at a time (a reconnection, a
    // record written straight into both databases). Its events end in the
    // external server: a write's answer and a link's change are handed to it
    // under this lock, which therefore comes before every lock of the
    // external server. The shut-down takes it to unbind the events.
    DatabasesPass = 5,
    // The marker of the direct writes (TPendingWrites): held for one write's
    // two commits or one repair, on the offline thread inside its pass; the
    // connections' locks are taken inside it.
    PendingWrites = 6,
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
    // The list of the external server's sources: walked by the figures and
    // the reports, which take each source's lock inside.
    SourceList = 25,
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
    // The lists of a source configuration (the sources' headers, a header's
    // properties, mappings and rules, a rule's items and groups, the contact
    // properties): walked by a source's steps under its lock and by the
    // link's configuration answers under its step, which read a link
    // client's values and queue the link's events inside. One list may be
    // walked inside another of them.
    SourceConfiguration = 42,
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
    // The external server's timer events and transactions and a source's
    // lists of statements: filled under a source's lock, emptied by the
    // event thread's pass; two statement lists are taken together when
    // statements move between them.
    TimedList = 64,
    // A component's holder of a handler another component set (the synch
    // results' sink, the databases' link-status receiver): the handler is
    // copied under it and called after it is let go.
    HandlerSlot = 70,
    // The administration server's live link records: an answer to a link
    // client is sent under it, so that the record cannot go meanwhile.
    AdminClients = 75,
    // The realtime figures: the sources' statistics blocks and the
    // administration clients' records, read by the reports under the lists'
    // locks, written by whatever counts.
    Realtime = 80,
    // Leaves, taken last and never around a call into another component: the
    // databases' event list, the making of a connection and the offline
    // thread's wake-up; the direct writes' count in flight; the configuration
    // values; the hunt devices; a directory source's deferred work and
    // pending notifications; the administration server's connection list and
    // the service's loop state; the duplicate-key lists.
    Leaf = 90,
};

inline const char* LockRankName(TLockRank rank) noexcept
{
    switch (rank) {
    case TLockRank::ManagerHolder: return "a component holder's lock of the manager";
    case TLockRank::DatabasesPass: return "the databases' offline thread lock";
    case TLockRank::PendingWrites: return "the direct writes' marker lock";
    case TLockRank::ExternalServerHolder: return "the external server holder's lock";
    case TLockRank::ExternalServerPass: return "the external server's thread lock";
    case TLockRank::ExternalServerList: return "the external server's source list lock";
    case TLockRank::SourceList: return "the list of sources' lock";
    case TLockRank::Source: return "a source's lock";
    case TLockRank::LinkStep: return "the server link's thread lock";
    case TLockRank::LinkRaise: return "the server link's event queue lock";
    case TLockRank::LinkClients: return "the server link's client list lock";
    case TLockRank::LinkQueue: return "a server link's list lock";
    case TLockRank::LinkClient: return "a link client's lock";
    case TLockRank::SourceConfiguration: return "a source configuration list's lock";
    case TLockRank::TimedList: return "a timer event, transaction or statement list's lock";
    case TLockRank::HandlerSlot: return "a handler slot's lock";
    case TLockRank::AdminClients: return "the administration link records' lock";
    case TLockRank::Realtime: return "a realtime figures' lock";
    case TLockRank::Leaf: return "a leaf lock";
    }
    return "an unranked lock";
}

template <TLockRank Rank>
using TRankedMutex = common::TRankedMutex<Rank>;
template <TLockRank Rank>
using TRankedRecursiveMutex = common::TRankedRecursiveMutex<Rank>;
using TLeafMutex = TRankedMutex<TLockRank::Leaf>;

}  // namespace dirsync
