// TManualClock: a clock for routing tests that stands still until told to
// move; thread-safe, so the routing thread and posting threads may read it.
#pragma once

#include <mutex>

#include "common/platform/TDateTime.h"

namespace server::testing {

class TManualClock : public common::IClock {
public:
    explicit TManualClock(common::TDateTime start = common::EncodeDate(2026, 3, 2)) : now_(start) {}
    common::TDateTime Now() override;
    uint64_t TickCountMs() override;
    void Set(common::TDateTime dt);
    void AdvanceMs(int64_t ms);

private:
    std::mutex lock_;
    common::TDateTime now_;
    uint64_t ticks_ = 1000;
};

}  // namespace server::testing
