// IThreadInformation: what the server status report asks the operating
// system about one thread. The service uses TProcThreadInformation; tests
// give fixed answers.
#pragma once

#include "Server/Source/service/IMainServiceThread.h"
#include "common/platform/TProcThreadInformation.h"

#include <cstdint>

namespace server {

// Four times as 100-ns counts (see common::TThreadTimes).
using TThreadTimes = common::TThreadTimes;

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
