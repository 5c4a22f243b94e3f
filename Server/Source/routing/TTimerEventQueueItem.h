// TTimerEventQueueItem: one routing event, the engine's unit of work. Whoever
// wants the engine to act creates one, fills the fields its kind uses and
// posts it into the environment's offline FIFO or timer list; from then on
// the engine owns it and what it carries (Value and Data objects), and frees
// both once, handled or not.
//
// Plain data; no lock. Written by the poster before posting and by the
// handler on the routing thread. Fires no events.
#pragma once

#include <cstdint>
#include <string>

#include "Server/Source/routing/TEventObject.h"
#include "common/platform/TDateTime.h"

namespace server {

class TBaseQueue;
class TDeviceQueueItem;
class TICDCallItem;
class TQueueAgentDeviceInstance;

enum TTimerEventType : uint8_t {
    teNone = 0,
    teNewCall = 1,
    teCallEvent = 2,
    teAgentCallEvent = 3,
    teDeleteCall = 4,
    teDeliveryExpiry = 5,
    teWrapUpExpiry = 6,
    teAgentReady = 7,
    teCTRecovery = 8,
    teRedirectCallEvent = 9,
    teLostLinkEvent = 10,
    teAgentInfoEvent = 11,
    teAgentCallInfoEvent = 12,
    teTransferDetect = 13,
    teVoiceCallEvent = 14,
    teVoiceExpiry = 15,
    teVoiceNotify = 16,
    teRemoteExpiry = 17,
    teMediaEvent = 18,
    teCallControl = 19,
    teCallRequest = 20,
    teDeviceRequest = 21,
    teQueuedCalls = 22,
    teRedirectedCallEvent = 23,
    teRedirectionDetect = 24,
    teDeviceMonitoring = 25,
    teSystemStatus = 26,
    teOfflineExpiry = 27,
    teCallWrapup = 28,
    teDeviceCompletionExpiry = 29,
    teCallControlRequest = 30,
    teCTResponseExpiry = 31,
    teCallStatusAssign = 32,
    teDeviceCalls = 33,
    teShutdown = 34,
    teAgentInitialize = 35,
    teCompletionExpiry = 36,
    teCTEnvironmentSettings = 37,
    teMessageRequest = 38,
    teTriggerEvent = 39,
    teAutoRedirect = 40,
    teMonitorBLFDevices = 41,
    teStopDeviceMonitoring = 42,
};

inline constexpr int kTimerEventTypeCount = 43;

// "teNewCall" ...; "te[n]" outside the enumeration.
std::string TimerEventTypeName(int kind);

enum TEventRequestType : uint8_t { rtNone = 0, rtInterface = 1, rtSystem = 2 };

class TTimerEventQueueItem {
public:
    // Every field as at creation; Created is the given moment (now).
    TTimerEventQueueItem(TTimerEventType eventType, common::TDateTime created);
    TTimerEventQueueItem(const TTimerEventQueueItem&) = delete;
    TTimerEventQueueItem& operator=(const TTimerEventQueueItem&) = delete;

    common::TDateTime Expiry;
    TTimerEventType EventType;
    common::TDateTime Created;
    TBaseQueue* Queue = nullptr;
    TICDCallItem* Call = nullptr;
    TICDCallItem* EnquiryCall = nullptr;
    TQueueAgentDeviceInstance* Agent = nullptr;
    TDeviceQueueItem* Device = nullptr;
    TEventRequestType RequestType = rtNone;
    TEventObject Value;
    TEventObject Data;
    bool Status = false;
    std::string Text = "\t";
    TTimerEventQueueItem* Next = nullptr;  // the FIFO's link

    // The client request that the event carries (in Value or Data), if any.
    TClientRequest* ClientRequest() const;
};

}  // namespace server
