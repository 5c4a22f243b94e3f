// The console's lock order, as ranks of the generic ranked lock
// (common/RankedLock.h): a thread takes locks of a lower rank before locks of
// a higher rank, never the reverse; debug builds abort, naming both locks,
// when a blocking lock is taken against the order.
//
// The ranked locks are held while a thread takes another: the status
// dialog's around its actions (which act on the calls), the runtime events
// thread's state around its list's lock, the address probe's hold on its
// message loop while it posts to it, and the directory database link's
// connection while it writes its log and hands rows on. The call event
// lock, the two call lists' locks and the queue list's two locks are held
// with others too but are not ranked yet: taken on the main thread (as far
// as read), they are entered again through the window's signals in both
// orders (TCriticalSections.h). Every other lock of the console is a leaf,
// never held while another is taken; each says so where it is declared.
#pragma once

#include "common/RankedLock.h"

namespace console {

enum class TLockRank : int {
    StatusForm = 10,        // the status dialog, around its actions
    RuntimeEvents = 20,     // the runtime events thread's state
    RuntimeEventList = 30,  // the runtime events' list
    ProbeLoop = 40,         // the server address probe's hold on its loop
    DirectDB = 50,          // the directory database link's connection
};

inline const char* LockRankName(TLockRank rank) noexcept
{
    switch (rank) {
    case TLockRank::StatusForm: return "the status dialog's lock";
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
