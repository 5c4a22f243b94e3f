// TICDCallItemLog: one event of a call or of an agent, written by the history
// journaling as one row of Call_Details_002 or Agent_Details_001. Every field
// is zero or empty at creation except ItemNo (-1); texts are of fixed
// capacity. A plain record: no lock, no events.
#pragma once

#include <cstdint>

#include "Server/Source/model/TFixedText.h"
#include "common/platform/TDateTime.h"

namespace server {

class TICDClientConn;

struct TICDCallItemLog {
    int32_t AgentRecordNo = 0;     // Agent_Details_001 record number of an agent event
    int32_t CallRecordNo = 0;      // Call_Details_002 record number of a call event
    TFixedText<16> CallIdentifier;
    int32_t ItemNo = -1;           // the event's sequence number within the call
    TFixedText<5> CallEvent;       // for example "ALERT"
    TFixedText<5> AgentEvent;      // "LOGON", "LOGOF", "ARDY", "ANRDY" ...
    common::TDateTime EventTime;
    TFixedText<5> DeviceKind;      // kind of Device ("ILNON" when there is none)
    TFixedText<40> Device;
    TFixedText<9> Agent_Unique_Ref;
    TFixedText<40> Extension;      // the device at which the agent's client is logged on
    TFixedText<40> CLI;
    TFixedText<40> DDI;
    TFixedText<5> ReasonType;
    TFixedText<9> ReasonUniqueRef;
    TFixedText<16> IPAddress;      // of the agent's client connection
    int32_t Duration = 0;
    TFixedText<13> Session_ID;     // client session number of the connection
    TFixedText<5> AgentCategory;
    // The agent's client connection; not owned, followed only while the row
    // is journalled, on the thread that made it. Taken from a device's or a
    // queue member's logon client under the routing lock (a logout clears
    // those under that lock before the connection can be logged out and
    // freed), from the logging-out connection itself, or held in use by the
    // maker (TClientConnUse) otherwise.
    TICDClientConn* Connection = nullptr;
};

}  // namespace server
