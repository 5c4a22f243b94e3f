// TServiceQueue: the queue of calls and queued data items that the
// operators of a service take by request. Its pass applies the
// out-of-service, out-of-hours and overflow rules and sends calls away when
// the queue that hosts them has no agent left; it routes to nobody itself.
//
// Owned by the environment's TQueueList; owns (beyond TOverflowQueue's) its
// no-service-agent destination and its operator list. Routing thread under the
// routing lock; the queue's lock around a pass and offline processing, the
// operator list's lock inside it.
#pragma once

#include <cstdint>
#include <string_view>

#include "Server/Source/routing/TOverflowQueue.h"
#include "Server/Source/routing/TQueueConsoleDeviceList.h"

namespace server {

class TServiceQueue : public TOverflowQueue {
public:
    TServiceQueue(TQueueList* owner, std::string_view reference);
    ~TServiceQueue() override;

    const char* ClassName() const override { return "TServiceQueue"; }

    int32_t DefAgentAcceptTime = 0;
    TRouteDestination NoServiceAgentDestination;
    TQueueConsoleDeviceList Operators{this};

    // The operators' configured mode; deflect without a configuration.
    TCallRedirectionMode GetRedirectionMode() const override;
    void RecountAvailable() override { Operators.RecountAvailable(); }
    bool GetDeliveryAcceptTime(int32_t& milliseconds) const override
    {
        milliseconds = DefAgentAcceptTime;
        return true;
    }
    void ProcessQueue() override;
    void QueueOfflineProcessing(TICDCallItem* call) override;
    void InQueueMessaging(TICDCallItem* call) override { (void)call; }
    // Gives the call to the operator of the node (an operator's accept).
    void AssignAgentCall(TICDCallItem* call, TQueueAgentDeviceNode* node);
    void CallFinished(TICDCallItem* call, TRouteCallType callType);

private:
    // The destination of the host queue rule for the call, nullptr when the
    // rule does not apply; `host` is the host queue found.
    TRouteDestination* HostDestination(const TICDCallItem* call, TBaseQueue*& host) const;
};

}  // namespace server
