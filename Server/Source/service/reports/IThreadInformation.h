// IThreadInformation: what the server status report asks the operating
// system about one thread. The service uses TProcThreadInformation; tests
// give fixed answers.
#pragma once

#include "Server/Source/service/IMainServiceThread.h"

#include <cstdint>

namespace server {

// Four times as 100-ns counts: creation since 1 January 1601, exit (0 while
// the thread runs), and the time spent in the kernel and in user code.
struct TThreadTimes {
    uint64_t Creation = 0;
    uint64_t Exit = 0;
    uint64_t Kernel = 0;
    uint64_t User = 0;
};

class IThreadInformation {
public:
    virtual ~IThreadInformation() = default;
    // The thread's priority on the scale idle -15, lowest -2, below normal
    // -1, normal 0, above normal 1, highest 2, time-critical 15; throws when
    // it cannot be told.
    virtual int32_t Priority(const TReportThread& Thread) = 0;
    // False when the times cannot be read.
    virtual bool Times(const TReportThread& Thread, TThreadTimes& Times) = 0;
};

}  // namespace server
