// TProcThreadInformation: the status report's thread information from the
// kernel's per-thread statistics, read by the shared reader of
// common/platform.
#pragma once

#include "Server/Source/service/reports/IThreadInformation.h"
#include "common/platform/TProcThreadInformation.h"

#include <string>

namespace server {

class TProcThreadInformation final : public IThreadInformation {
public:
    // taskFolder: the folder of the process's threads.
    explicit TProcThreadInformation(std::string taskFolder = "/proc/self/task") : reader_(std::move(taskFolder)) {}
    int32_t Priority(const TReportThread& Thread) override { return reader_.Priority(Thread.ThreadId); }
    bool Times(const TReportThread& Thread, TThreadTimes& Times) override { return reader_.Times(Thread.ThreadId, Times); }

private:
    common::TProcThreadInformation reader_;
};

}  // namespace server
