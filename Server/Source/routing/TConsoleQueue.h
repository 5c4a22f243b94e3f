// TConsoleQueue: the attendant console queue. Its calls wait until an
// operator takes one with a request (the consoles list the calls); its own
// pass only applies the overflow rules, answers waiting calls at the queue
// device unless they are to stay alerting, and plays in-queue messages.
// After an operator's call it runs the operator's wrap-up time.
//
// Owned by the environment's TQueueList; owns its destinations, its
// operator list and its voice messages. Routing thread under the routing
// lock; the queue's lock around each walk of Calls, the operator list's
// lock inside it.
#pragma once

#include <cstdint>
#include <string_view>

#include <memory>

#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TOutOfHoursObject.h"
#include "Server/Source/routing/TQueueConsoleDeviceList.h"
#include "Server/Source/routing/TVoiceMessageList.h"

namespace server {

class TConsoleQueue : public TBaseQueue {
public:
    TConsoleQueue(TQueueList* owner, std::string_view reference);
    ~TConsoleQueue() override;

    const char* ClassName() const override { return "TConsoleQueue"; }

    int32_t DefAgentAcceptTime = 0;
    int32_t DefAgentWrapUpTime = 0;
    int32_t DefAgentCompletionTime = 0;
    TRouteDestination OutOfServiceDestination;
    bool OutOfHours = false;
    TRouteDestination OutOfHoursDestination;
    std::unique_ptr<TOutOfHoursObject> OutOfHoursObject;
    int32_t MaxCallThreshold = 0;
    int32_t OverflowDelay = 0;  // seconds
    TRouteDestination MaxWaitDestination;
    TRouteDestination MaxLimitDestination;
    TRouteDestination NoAgentDestination;
    TRouteDestination NoServiceAgentDestination;
    bool Emergency = false;
    TRouteDestination EmergencyDestination;
    TQueueConsoleDeviceList Operators{this};
    bool InQueueMessageFailRetry = false;
    int32_t InQueueMessageFailRetryDelay = 2000;
    bool InternalVoiceCalls = false;
    bool ExternalVoiceCalls = false;
    bool HasVoiceMessages = false;
    TVoiceMessageList VoiceMessages{this};

    TCallRedirectionMode GetRedirectionMode() const override;
    int32_t GetAgentWrapUpTime() const override;
    int32_t GetAgentCompletionTime() const override;
    bool GetDeliveryAcceptTime(int32_t& milliseconds) const override;
    bool GetServiceState(const TRouteDestination*& outOfService, const TRouteDestination*& emergency, bool& emergencyOn,
                         const TRouteDestination*& outOfHours, bool& outOfHoursOn) const override;
    void SetOutOfHours(bool on, const TRouteDestination& destination) override
    {
        OutOfHours = on;
        destination.CopyTo(OutOfHoursDestination);
    }
    void RecountAvailable() override { Operators.RecountAvailable(); }

    void RouteDestinationCall(TRouteDestination& destination, TICDCallItem* call, TRouteOutcome& outcome,
                              uint8_t reason) override;
    void ProcessQueue() override;
    void QueueOfflineProcessing(TICDCallItem* call) override
    {
        OfflineProcessing(call, "TConsoleQueue", [this](TICDCallItem* c, TRouteCallType type) { CallFinished(c, type); });
    }
    void InQueueMessaging(TICDCallItem* call) override
    {
        QueueMessaging(call, "TConsoleQueue", VoiceMessages, InQueueMessageFailRetry, InQueueMessageFailRetryDelay);
    }
    void WrapupExpiry(TTimerEventQueueItem& event) override;
    void CompletionExpiry(TTimerEventQueueItem* event) override;
    // Gives the call to the operator of the node (an operator's accept).
    void AssignAgentCall(TICDCallItem* call, TQueueAgentDeviceNode* node);
    void CallFinished(TICDCallItem* call, TRouteCallType callType);
};

}  // namespace server
