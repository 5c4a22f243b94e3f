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

#include "common/protocol/AgentRecords.h"
#include "common/protocol/ConfigDataRecords.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/ServerItemRecords.h"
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

// One row of a record set (76 to 78, 170, 199 to 202, 213 to 219, 324, 325,
// 327): the set's header and the row's values in the layout's order.
struct TICDRecordSetItem {
    TRecordHeader Header;
    TSetRow Row;
};

// One entry of the contact properties record 171.
struct TICDContactPropertyItem {
    TRecordHeader Header;
    TContactPropertyEntry Entry;
};

// What EventObject points at: nothing, or one of the session's objects.
using TICDEventObject = std::variant<std::monostate,
                                     const TDataRecord*,          // fixed configuration records (63 ... 610)
                                     const TFixedRecord*,         // 72, 73, 108, 116, 117, 326
                                     const TICDRecordSetItem*,    // one row of a record set
                                     const TItemRecord*,          // 154, 310, 311, 316, 320, 323, 606, 607, 623 to 626
                                     const TICDContactPropertyItem*,  // 171
                                     const TICDSessionInformation*,   // 3, 4
                                     const TICDUserMessage*,      // 26
                                     const TAgentForwardRecord*>; // 24

}  // namespace common
