// TApplicationQueue: offers its calls to an application client connected to
// the server, numbering each offer; overflows by its rules when no
// application is there.
//
// Owned by the environment's TQueueList; owns its destinations; refers to
// the application's client connection. Routing thread under the routing
// lock; the queue's lock around a pass, offline processing and
// ResetOfferedCalls.
#pragma once

#include <cstdint>
#include <string_view>

#include "Server/Source/routing/TBaseQueue.h"

namespace server {

class TICDClientConn;

class TApplicationQueue : public TBaseQueue {
public:
    TApplicationQueue(TQueueList* owner, std::string_view reference) : TBaseQueue(owner, reference, qtApplication) {}

    const char* ClassName() const override { return "TApplicationQueue"; }

    TRouteDestination OutOfServiceDestination;
    int32_t MaxCallThreshold = 0;
    int32_t OverflowDelay = 0;  // seconds
    TRouteDestination MaxWaitDestination;
    TRouteDestination MaxLimitDestination;
    TRouteDestination NoAgentDestination;
    TICDClientConn* ApplicationConnection = nullptr;  // not owned
    int32_t TransactionSequence = 0;                  // number of the last offer

    void RouteDestinationCall(TRouteDestination& destination, TICDCallItem* call, TRouteOutcome& outcome,
                              uint8_t reason) override
    {
        RouteWithQueueMessage(destination, call, outcome, reason);
    }
    void ProcessQueue() override;
    void QueueOfflineProcessing(TICDCallItem* call) override;
    void InQueueMessaging(TICDCallItem* call) override { (void)call; }
    // Offered calls wait again (the application's connection changed).
    void ResetOfferedCalls();
};

}  // namespace server
