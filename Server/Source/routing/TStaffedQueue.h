// TStaffedQueue: what the two queues whose calls people answer share, the
// agent distribution queue (TICDQueue) and the attendant console queue
// (TConsoleQueue), beyond the overflow rules of TOverflowQueue: the agent
// times (accept, wrap-up, completion), the no-service-agent and emergency
// destinations, the in-queue voice messages, with the accessors the shared
// queue code reads. The two differ in who answers (an agent list or an
// operator list) and in the redirection mode the configuration gives them.
//
// Owns its destinations and its voice messages. Routing thread under the
// routing lock, as TBaseQueue.
#pragma once

#include <cstdint>
#include <string_view>

#include "Server/Source/routing/TOverflowQueue.h"
#include "Server/Source/routing/TVoiceMessageList.h"

namespace server {

class TStaffedQueue : public TOverflowQueue {
public:
    TStaffedQueue(TQueueList* owner, std::string_view reference, TQueueType type, TRedirectionModeField redirectionMode);
    ~TStaffedQueue() override;

    int32_t DefAgentAcceptTime = 0;
    int32_t DefAgentWrapUpTime = 0;
    int32_t DefAgentCompletionTime = 0;
    TRouteDestination NoServiceAgentDestination;
    // The indicator byte of the last emergency switch, as sent (0 off, any
    // other value on).
    uint8_t Emergency = 0;
    TRouteDestination EmergencyDestination;
    bool InQueueMessageFailRetry = false;
    int32_t InQueueMessageFailRetryDelay = 2000;
    bool InternalVoiceCalls = false;
    bool ExternalVoiceCalls = false;
    bool HasVoiceMessages = false;
    TVoiceMessageList VoiceMessages{this};

    // The configured mode of the queue's kind; transfer without a
    // configuration.
    TCallRedirectionMode GetRedirectionMode() const override;
    // The queue's own time, else the environment's default.
    int32_t GetAgentWrapUpTime() const override;
    int32_t GetAgentCompletionTime() const override;
    bool GetDeliveryAcceptTime(int32_t& milliseconds) const override;
    bool GetServiceState(const TRouteDestination*& outOfService, const TRouteDestination*& emergency, bool& emergencyOn,
                         const TRouteDestination*& outOfHours, bool& outOfHoursOn) const override;

private:
    const TRedirectionModeField redirectionMode_;
};

}  // namespace server
