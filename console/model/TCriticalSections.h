// TCriticalSections: the console's shared call-list locks, created once by
// the main window. Ranked in the console's lock order (LockOrder.h): the
// call event lock, then the queue list's locks, then CurrentCallListLock,
// then HeldCallListLock. A call list box holds back its selection notice
// while its lines change under these locks (TCallLists), so the window's
// handlers, which read the queued calls, run after they are let go.
#pragma once

#include "console/model/LockOrder.h"

namespace console {

class TCriticalSections {
public:
    // Taken by adding, clearing and deleting current calls.
    TRankedRecursiveMutex<TLockRank::CurrentCallList> CurrentCallListLock;
    // Taken by adding, clearing and deleting held calls.
    TRankedRecursiveMutex<TLockRank::HeldCallList> HeldCallListLock;
    // Serialises the processing of IP and CT call events.
    TRankedRecursiveMutex<TLockRank::CallEvent> CallEventLock;
};

}  // namespace console
