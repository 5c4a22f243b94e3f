/*
 * Serves a date-time and a tick count that move when a test says so, guarded by one lock.
 */
#include "Server/Source/routing/testing/TManualClock.h"

namespace server::testing {

common::TDateTime TManualClock::Now()
{
    std::scoped_lock g(lock_);
    return now_;
}

uint64_t TManualClock::TickCountMs()
{
    std::scoped_lock g(lock_);
    return ticks_;
}

void TManualClock::Set(common::TDateTime dt)
{
    std::scoped_lock g(lock_);
    // The tick count stays as it is, so intervals measured in ticks do not see this jump.
    now_ = dt;
}

void TManualClock::AdvanceMs(int64_t ms)
{
    std::scoped_lock g(lock_);
    now_ = common::IncMilliSeconds(now_, ms);
    // A negative step wraps in unsigned arithmetic and so moves back: -500 takes 1000 to 500.
    ticks_ += static_cast<uint64_t>(ms);
}

}  // namespace server::testing
