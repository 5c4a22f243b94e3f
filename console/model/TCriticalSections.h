// TCriticalSections: the console's shared call-list locks, created once by
// the main window. Lock order where two are taken together: CallEventLock,
// then CurrentCallListLock, then HeldCallListLock. They and the queue
// list's two locks are held while others are taken but stay out of the
// ranked order (LockOrder.h): a call list's change fires the window's
// selection signals, which read the queues' calls, while the queue list,
// under its locks, removes a queue's line and so clears the call list.
#pragma once

#include <mutex>

namespace console {

class TCriticalSections {
public:
    // Taken by adding, clearing and deleting current calls.
    std::recursive_mutex CurrentCallListLock;
    // Taken by adding, clearing and deleting held calls.
    std::recursive_mutex HeldCallListLock;
    // Serialises the processing of IP and CT call events.
    std::recursive_mutex CallEventLock;
};

}  // namespace console
