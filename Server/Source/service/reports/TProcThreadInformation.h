// TProcThreadInformation: thread priority and times of a thread of this
// process from the kernel's per-thread statistics
// (/proc/self/task/<tid>/stat). The priority follows the nice value: 0 is
// normal, each step below or above is one level up or down, 15 or more is
// idle and -15 or less time-critical.
#pragma once

#include "Server/Source/service/reports/IThreadInformation.h"

#include <string>

namespace server {

class TProcThreadInformation final : public IThreadInformation {
public:
    // taskFolder: the folder of the process's threads.
    explicit TProcThreadInformation(std::string taskFolder = "/proc/self/task");
    int32_t Priority(const TReportThread& Thread) override;
    bool Times(const TReportThread& Thread, TThreadTimes& Times) override;

private:
    std::string taskFolder_;
};

}  // namespace server
