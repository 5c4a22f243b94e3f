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

#include "Server/Source/routing/TQueueConsoleDeviceList.h"
#include "Server/Source/routing/TStaffedQueue.h"

namespace server {

class TConsoleQueue : public TStaffedQueue {
public:
    TConsoleQueue(TQueueList* owner, std::string_view reference);
    ~TConsoleQueue() override;

    const char* ClassName() const override { return "TConsoleQueue"; }

    TQueueConsoleDeviceList Operators{this};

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
