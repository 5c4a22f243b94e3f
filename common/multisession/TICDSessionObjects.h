// The record objects of the multi-session client: what the receive walk of
// TICDQuarnMultiSession hands its owner in EventObject. They are the value
// types of the record codecs of common/protocol (one codec per record
// family), plus the few small objects the session fills itself.
//
// The session owns one object of each kind, overwrites it with every record
// of that kind, and points EventObject at it during the handler only: a
// handler copies what it keeps.
//
// Plain value types; no I/O, no locks.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "common/protocol/AgentQueueStatsRecord.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/CTEventRecords.h"
#include "common/protocol/CalendarRecords.h"
#include "common/protocol/ConfigDataRecords.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/DeviceStatusRecords.h"
#include "common/protocol/ServerItemRecords.h"
#include "common/protocol/StatisticsRecords.h"
#include "common/protocol/TICDAgentCallData.h"
#include "common/protocol/TICDUsrTxtMsg.h"

namespace common {

// The call information component of records 17 and 96.
using TICDClientCallData = TICDAgentCallData;

// Records 3 and 4: the logon and logoff replies.
struct TICDSessionInformation {
    uint8_t LoggedOn = 0;     // 1 after a logon record, 0 after a logoff record
    uint16_t Status = 0;      // 2: done for this connection
    std::string AgentReference;
    std::string StatusText;   // empty when the status is 2
    std::string FullName;
};

// Record 26: who sent a user message, its 16-bit value and its text.
struct TICDUserMessage {
    std::string SenderReference;
    uint16_t Value = 0;
    std::string Text;
};

// One row of a record set (76 to 78, 170, 213 to 219, 324, 325, 327): the
// set's header and the row's values in the layout's order.
struct TICDRecordSetItem {
    TRecordHeader Header;
    TSetRow Row;
};

// One entry of the contact properties record 171.
struct TICDContactPropertyItem {
    TRecordHeader Header;
    TContactPropertyEntry Entry;
};

// The realtime status objects (event 5), one per record kind.
struct TRealtimeObjects {
    TQueueStatusRecord QueueStatus;     // 82
    TAgentStatusRecord DeviceStatus;    // 83
    TCallRecord CallDetails;            // 84
    TDeliveryRecord CallDelivery;       // 85
    THandlingRecord CallHandling;       // 86
    TMonitorRecord CallMonitor;         // 88
    TQueueAgentRecord QueueAgents;      // 91
    TModuleRecord Module;               // 136
    TWallboardQueueRecord WallboardQueue;            // 87
    TAgentWallboardQueueRecord AgentWallboardQueue;  // 90
};

// What EventObject points at: nothing, or one of the session's objects.
using TICDEventObject = std::variant<std::monostate,
                                     const TDataRecord*,          // fixed configuration records (63 ... 610)
                                     const TFixedRecord*,         // 72, 73, 108, 116, 117, 326; 93
                                     const TICDRecordSetItem*,    // one row of a record set
                                     const TItemRecord*,          // 154, 310, 311, 316, 320, 323, 606, 607, 623 to 626
                                     const TICDContactPropertyItem*,  // 171
                                     const TICDSessionInformation*,   // 3, 4
                                     const TICDUserMessage*,      // 26
                                     const TAgentForwardRecord*,  // 24
                                     const TQueueStatusRecord*,   // 82
                                     const TAgentStatusRecord*,   // 83
                                     const TCallRecord*,          // 84
                                     const TDeliveryRecord*,      // 85
                                     const THandlingRecord*,      // 86
                                     const TMonitorRecord*,       // 88
                                     const TQueueAgentRecord*,    // 91
                                     const TModuleRecord*,        // 136
                                     const TWallboardQueueRecord*,       // 87
                                     const TAgentWallboardQueueRecord*,  // 90
                                     const TDeviceStatusRecord*,  // 92: its calls (19), its messages (36)
                                     const TAgentQueueStatsRecord*,      // 605
                                     const TCTEnvironmentRecord*,  // 224, kind 1
                                     const TCTCallRecord*,         // 224, kind 2
                                     const TCTMediaRecord*,        // 224, kind 4
                                     const TCalendarProfileItem*,  // 199, 202
                                     const TCalendarMeetingItem*,  // 200
                                     const TCalendarProfileMeetingItem*>;  // 201

}  // namespace common
