/*
 * Gives a routing event its kind and creation moment, finds the client request it carries, and
 * turns a kind number into text.
 */
#include "Server/Source/routing/TTimerEventQueueItem.h"

#include <array>

namespace server {

std::string TimerEventTypeName(int kind)
{
    // The index in this table is the enumerator's value, so a new kind needs its name at the same
    // place; one name too few would leave a null pointer at the end.
    static constexpr std::array<const char*, kTimerEventTypeCount> names = {
        "teNone",          "teNewCall",           "teCallEvent",           "teAgentCallEvent",
        "teDeleteCall",    "teDeliveryExpiry",    "teWrapUpExpiry",        "teAgentReady",
        "teCTRecovery",    "teRedirectCallEvent", "teLostLinkEvent",       "teAgentInfoEvent",
        "teAgentCallInfoEvent", "teTransferDetect", "teVoiceCallEvent",    "teVoiceExpiry",
        "teVoiceNotify",   "teRemoteExpiry",      "teMediaEvent",          "teCallControl",
        "teCallRequest",   "teDeviceRequest",     "teQueuedCalls",         "teRedirectedCallEvent",
        "teRedirectionDetect", "teDeviceMonitoring", "teSystemStatus",     "teOfflineExpiry",
        "teCallWrapup",    "teDeviceCompletionExpiry", "teCallControlRequest", "teCTResponseExpiry",
        "teCallStatusAssign", "teDeviceCalls",    "teShutdown",            "teAgentInitialize",
        "teCompletionExpiry", "teCTEnvironmentSettings", "teMessageRequest", "teTriggerEvent",
        "teAutoRedirect",  "teMonitorBLFDevices", "teStopDeviceMonitoring"};
    if (kind >= 0 && kind < kTimerEventTypeCount) return names[static_cast<size_t>(kind)];
    // 42 still gives "teStopDeviceMonitoring", while 43 gives "te[43]" and -1 gives "te[-1]".
    return "te[" + std::to_string(kind) + "]";
}

TTimerEventQueueItem::TTimerEventQueueItem(TTimerEventType eventType, common::TDateTime created)
    : EventType(eventType), Created(created)
{
}

TClientRequest* TTimerEventQueueItem::ClientRequest() const
{
    // Value is asked first, so its request wins when both hold one; the event keeps ownership.
    if (TClientRequest* r = Value.Request()) return r;
    return Data.Request();
}

}  // namespace server
