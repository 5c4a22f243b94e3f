// TRuntimeTimerEventItem: one runtime event of the main service thread: what
// is due, when, and about which object. Posted by any thread into the main
// service thread's TRuntimeTimerEventList, which then owns it; popped and run
// by the main service thread alone. A plain record: no lock, no events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Server/Source/model/TPresenceEventRequest.h"
#include "common/platform/TDateTime.h"

namespace server {

enum TRuntimeTimerEventType : uint8_t {
    rteBroadcast = 0,
    rteOutOfHoursEvent = 1,
    rteSystemStatus = 2,
    rteSummaryLog = 3,
    rteEndOfDay = 4,
    rteServiceStart = 5,
    rteDBTidyUp = 6,
    rteRouter = 7,
    rteResetStats = 8,
    rtePresence = 9,
    rtethrottle = 10,
    rteLogin = 11,
};

// The sub-kinds of rteBroadcast.
enum TBroadcastEventType : int32_t {
    betStatusSummary = 0,
    betDeviceStatus = 1,
    betAgent = 2,
    betWallboard = 3,
    betFullSummary = 4,
};

// The only sub-kind of rteRouter.
inline constexpr int32_t retLogout = 0;

// "rteBroadcast" ... "rteLogin"; "rte???" for any other value.
const char* RuntimeTimerEventTypeName(int type);

class TRuntimeTimerEventItem {
public:
    // Due now, last processed now, sub-type 0, no references.
    explicit TRuntimeTimerEventItem(TRuntimeTimerEventType eventType);

    common::TDateTime DueTime;
    TRuntimeTimerEventType EventType;
    int32_t SubType = 0;
    // The object the event is about (a queue, a client connection, the logon
    // request); not owned.
    void* EventObject = nullptr;
    common::TDateTime LastProcessed;
    void* EventData = nullptr;  // the client connection of rteLogin; not owned
    int32_t EventValue = 0;     // the invoke identifier of rteLogin
    // The presence change of rtePresence; freed with the item.
    std::unique_ptr<TPresenceEventRequest> PresenceRequest;
};

}  // namespace server
