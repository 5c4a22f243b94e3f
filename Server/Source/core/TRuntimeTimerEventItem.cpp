#include "Server/Source/core/TRuntimeTimerEventItem.h"

namespace server {

const char* RuntimeTimerEventTypeName(int type)
{
    static constexpr const char* kNames[] = {"rteBroadcast",  "rteOutOfHoursEvent", "rteSystemStatus",
                                             "rteSummaryLog", "rteEndOfDay",        "rteServiceStart",
                                             "rteDBTidyUp",   "rteRouter",          "rteResetStats",
                                             "rtePresence",   "rtethrottle",        "rteLogin"};
    if (type < 0 || type >= static_cast<int>(std::size(kNames))) return "rte???";
    return kNames[type];
}

// LastProcessed copies DueTime, so DueTime must be declared first in the class; both then hold the
// same instant.
TRuntimeTimerEventItem::TRuntimeTimerEventItem(TRuntimeTimerEventType eventType)
    : DueTime(common::Now()), EventType(eventType), LastProcessed(DueTime)
{
}

}  // namespace server
