// Snapshots of one internal telephone as the server's device call snapshot
// records describe it: a call on the device, or a page message pending on
// it. They travel in a snapshot transaction (TRuntimeEventsThread) to the
// internal device of their number, which keeps them.
#pragma once

#include "console/model/TRuntimeEventsThread.h"

#include <cstdint>
#include <string>

namespace console {

class TCustomDeviceSnapShot : public TRuntimeSnapShot {
public:
    std::string DeviceRef;  // the device number
    int32_t Value = 0;      // the call identifier or message priority carrier
    std::string DeviceNumber() const override { return DeviceRef; }
};

class TCallDeviceSnapShot : public TCustomDeviceSnapShot {
public:
    int32_t CallState = -1;
    int32_t Origin = -1, CallType = -1, Cause = -1;
    std::string Text1, Text2;
};

class TMessageDeviceSnapShot : public TCustomDeviceSnapShot {
public:
    std::string MessageText;
    int32_t MessageState = 0;
    int32_t Value1 = 0;
    int32_t Priority = 0;
    bool Urgent = false;
    std::string Text1, Text2;
    bool ReclaimAllowed = false;

    // The priority as two hexadecimal digits, then "00" for an urgent
    // message and "01" otherwise: urgent first among equal priorities.
    std::string GetSortKey() const;
    // Whether the status window may reclaim the message.
    bool CanReclaim() const;
};

}  // namespace console
