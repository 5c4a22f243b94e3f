// TCriticalSections: the console's shared call-list locks, created once by
// the main window. Lock order where two are taken together: CallEventLock,
// then CurrentCallListLock, then HeldCallListLock.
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
