// The objects that the CT line-event processing hands to the routing thread
// with the events it posts. The subtype of a posted event (the DEVT code, or
// a call identifier for teDeleteCall) is in Data.Number, a plain value in
// Value.Number; events that carry more than one value carry one of these
// objects in Value.
//
// Plain data; owned by the event that carries them.
#pragma once

#include <cstdint>

namespace server {

class TDeviceQueueItem;
class TICDCallInformation;

// teAgentCallInfoEvent and teAgentInfoEvent: the driver's state value, the
// event cause and the agent information record sent with the event (not
// owned; the connection's or the call's).
struct TCTLineEventValues {
    int32_t State = 0;
    int32_t Cause = 0;
    TICDCallInformation* Information = nullptr;
};

// teTransferDetect: the consultation that a party ended by going on-hook twice.
struct TTransferEvent {
    uint8_t Completed = 0;     // 1 when the second party was connected or held
    uint8_t Kind = 3;          // 0 gateway to agent, 1 gateway/voice, 2 redirected, 3 ordinary
    uint8_t PrimaryType = 0;   // the primary call's type before detection
    uint8_t SecondaryType = 0; // the secondary call's type before detection
};

// teRedirectionDetect: a call that reappeared at another device.
struct TRedirectionEvent {
    int32_t Event = 0;         // the DEVT code at the target device
    int32_t SourceState = 0;   // the source call's state at the instigating device
    uint8_t Kind = 6;          // 0 gateway to voice ... 6 other
    int32_t Cause = 0;
    uint8_t SourceType = 0;
    uint8_t RedirectedType = 0;
    TDeviceQueueItem* Target = nullptr;  // the device where the call reappeared
};

}  // namespace server
