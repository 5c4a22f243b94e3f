// The console's lock order, as ranks of the generic ranked lock
// (common/RankedLock.h): a thread takes locks of a lower rank before locks of
// a higher rank, never the reverse; debug builds abort, naming both locks,
// when a blocking lock is taken against the order.
//
// The ranked locks are held while a thread takes another: the status
// dialog's around its actions (which act on the calls), the call event lock
// around one event, the queue list's two locks and the two call lists'
// locks (taken on the main thread), the runtime events thread's state
// around its list's lock, the address probe's hold on its message loop
// while it posts to it, and the directory database link's connection while
// it writes its log and hands rows on. A change of the queue list redraws
// and refills the call lists under its locks, so they come first; a call
// list holds back its selection notice until its lock is let go (the
// window's handlers read the queued calls). Every other lock of the console
// is a leaf, never held while another is taken; each says so where it is
// declared.
#pragma once

#include "common/RankedLock.h"

namespace console {

enum class TLockRank : int {
    StatusForm = 10,        // the status dialog, around its actions
    CallEvent = 12,         // one IP or CT call event being processed
    QueueList = 13,         // the queue list's queues
    QueuedCalls = 14,       // the queue list's calls
    CurrentCallList = 15,   // the current (and queued) call list boxes
    HeldCallList = 16,      // the held call list box
    RuntimeEvents = 20,     // the runtime events thread's state
    RuntimeEventList = 30,  // the runtime events' list
    ProbeLoop = 40,         // the server address probe's hold on its loop
    DirectDB = 50,          // the directory database link's connection
};

inline const char* LockRankName(TLockRank rank) noexcept
{
    switch (rank) {
    case TLockRank::StatusForm: return "the status dialog's lock";
    case TLockRank::CallEvent: return "the call event lock";
    case TLockRank::QueueList: return "the queue list's lock";
    case TLockRank::QueuedCalls: return "the queued calls' lock";
    case TLockRank::CurrentCallList: return "the current call list's lock";
    case TLockRank::HeldCallList: return "the held call list's lock";
    case TLockRank::RuntimeEvents: return "the runtime events thread's lock";
    case TLockRank::RuntimeEventList: return "the runtime event list's lock";
    case TLockRank::ProbeLoop: return "the address probe's loop lock";
    case TLockRank::DirectDB: return "the directory database link's lock";
    }
    return "an unranked lock";
}

template <TLockRank Rank>
using TRankedMutex = common::TRankedMutex<Rank>;
template <TLockRank Rank>
using TRankedRecursiveMutex = common::TRankedRecursiveMutex<Rank>;

}  // namespace console
