// TScriptQueue: plays a script message (auto attendant, IVR) to each
// waiting call through the voice server and overflows calls that wait too
// long, that find no voice server, or whose voice step failed.
//
// Owned by the environment's TQueueList; owns (beyond TOverflowQueue's) its
// failed-route destination and its script message. Routing thread under the
// routing lock; the queue's lock around a pass and offline processing.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "Server/Source/routing/TOverflowQueue.h"
#include "Server/Source/routing/TVoiceMessageList.h"

namespace server {

class TScriptQueue : public TOverflowQueue {
public:
    TScriptQueue(TQueueList* owner, std::string_view reference);
    ~TScriptQueue() override;

    const char* ClassName() const override { return "TScriptQueue"; }

    TRouteDestination FailedRouteDestination;
    int32_t VoiceRetryDelay = 2000;  // milliseconds
    bool HasScriptMessage = false;
    std::unique_ptr<TVoiceMessageItem> ScriptMessage;

    void RouteDestinationCall(TRouteDestination& destination, TICDCallItem* call, TRouteOutcome& outcome,
                              uint8_t reason) override
    {
        RouteWithQueueMessage(destination, call, outcome, reason);
    }
    void ProcessQueue() override;
    void QueueOfflineProcessing(TICDCallItem* call) override;
    void InQueueMessaging(TICDCallItem* call) override;
};

}  // namespace server
