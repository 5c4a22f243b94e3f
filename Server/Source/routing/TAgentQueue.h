// TAgentQueue: the personal queue of one agent, holding the calls dialled to
// the agent directly. Its first waiting call goes to the agent's own device
// when the agent can take it; otherwise calls follow the agent's forwarding
// rules (not logged in, immediate, on busy, on no answer), or stay, or hear
// a terminating voice message. After the agent's call it sets the agent's
// personal (location) state, never the ACD state, with no wrap-up.
//
// Owned by the environment's TQueueList; owns its four forwarding lists.
// Routing thread under the routing lock; the queue's lock around a pass,
// offline processing and GetForwardDestination.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/routing/TAgentForwardingList.h"
#include "Server/Source/routing/TBaseQueue.h"

namespace server {

class TDeviceQueueItem;
class TICDAgentDetails;

class TAgentQueue : public TBaseQueue {
public:
    TAgentQueue(TQueueList* owner, std::string_view reference);
    ~TAgentQueue() override;

    const char* ClassName() const override { return "TAgentQueue"; }

    TAgentForwardingList ForwardNoAgent{this};
    TAgentForwardingList ForwardImmediate{this};
    TAgentForwardingList ForwardOnBusy{this};
    TAgentForwardingList ForwardNoAnswer{this};
    int32_t ForwardNoAnswerDelay = 5000;     // milliseconds; the accept time of a delivery
    TDeviceQueueItem* AgentDevice = nullptr;  // where the agent is logged in; nil: not logged in
    TICDAgentDetails* Agent = nullptr;        // the agent's configuration record

    TCallRedirectionMode GetRedirectionMode() const override;
    void RouteDestinationCall(TRouteDestination& destination, TICDCallItem* call, TRouteOutcome& outcome,
                              uint8_t reason) override;
    void ProcessQueue() override;
    void QueueOfflineProcessing(TICDCallItem* call) override;
    void InQueueMessaging(TICDCallItem* call) override;
    bool GetDeliveryAcceptTime(int32_t& milliseconds) const override
    {
        milliseconds = ForwardNoAnswerDelay;
        return true;
    }

    // Reason 0: to the agent; 1 no answer; 3 and 4 busy; others: the
    // default terminating message (with voice on).
    void RouteAgentDDICall(TICDCallItem* call, int32_t reason);
    void AssignAgentDDICall(TICDCallItem* call);
    void CallFinished(TICDCallItem* call, TRouteCallType callType);
    // Where a call from `cli` would go now: true with the destination's
    // type (ICDRT_TYPE_DEVICE 2, _QUEUE 3, _AGENT 4) and text when a
    // forwarding applies; false otherwise (also with type 2 and the agent's
    // device when the agent would take it).
    bool GetForwardDestination(std::string_view cli, int32_t& type, std::string& text);

private:
    // Voice processing and "External Voice Activated" both on.
    bool ExternalVoiceOn() const;
    // Redirects the call; true when it left Calls (the walk stays put).
    bool Forward(TRouteDestination& destination, TICDCallItem* call, uint8_t reason, const char* traceTag);
    static bool Describe(const TRouteDestination* destination, int32_t& type, std::string& text);
};

}  // namespace server
