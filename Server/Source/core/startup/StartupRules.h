// The start-up's small rules, free of any component: the reason text of a
// database error code, the first statistics reset time, a router queue's
// priority and class defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/platform/TDateTime.h"

namespace server {

// The reason text of a connect or load result.
std::string DatabaseErrorText(int32_t code);

// The first statistics reset at or after now: today at the start time (a
// text "hh:mm" or "hh:mm:ss"; midnight when it does not read as a time),
// one day earlier when now is before it, then stepped by the interval in
// hours (24 when below 1).
common::TDateTime FirstResetTime(common::TDateTime now, std::string_view startTime, int32_t intervalHours);

// The next local midnight after now.
common::TDateTime NextMidnight(common::TDateTime now);

// A queue's router priority: the configured priority itself in priority
// mode "H" for priorities up to 1 (when the queue kind keeps it), else the
// priority + 10.
int32_t RouterQueuePriority(int32_t configured, std::string_view priorityMode, bool keepsPriority);

// The media set of a queue that serves no telephone calls: data (bit 1)
// and state (bit 2) calls only, so no device is ever its destination.
inline constexpr uint8_t kDataOnlyMediaSet = 6;

// The pause before the next attempt to connect a locked logging database:
// 1 s, doubling, at most 10 s.
int32_t LoggingRetryDelayMs(int32_t attempt);

}  // namespace server
