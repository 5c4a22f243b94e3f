// The registration of this engine's delivery, detection and system call
// handlers, and the timer loop's handlers (delivery not taken in time, the
// end of an agent's wrap-up or completion, a voice step, an offline step, a
// delayed call action, a device completion recall), which the queue engine
// runs.
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"

namespace server {

void TICDEnvironment::RegisterDeliveryHandlers()
{
    using TEvent = std::unique_ptr<TTimerEventQueueItem>;
    TICDRouteThread& thread = *routeThread_;
    thread.SetOfflineHandler(teAgentCallEvent, [this](TEvent& e) { HandleAgentCallEvent(*e); });
    thread.SetOfflineHandler(teCallStatusAssign, [this](TEvent& e) { HandleCallStatusAssign(*e); });
    thread.SetOfflineHandler(teTransferDetect, [this](TEvent& e) { HandleTransferDetect(*e); });
    thread.SetOfflineHandler(teRedirectionDetect, [this](TEvent& e) { HandleRedirectionDetect(*e); });
    thread.SetTimerHandler(teDeliveryExpiry, [this](TEvent& e) { HandleDeliveryExpiry(*e); });
    thread.SetTimerHandler(teWrapUpExpiry, [this](TEvent& e) { HandleWrapUpExpiry(*e); });
    thread.SetTimerHandler(teCompletionExpiry, [this](TEvent& e) { HandleCompletionExpiry(*e); });
    thread.SetTimerHandler(teVoiceExpiry, [this](TEvent& e) { HandleVoiceExpiry(*e); });
    thread.SetTimerHandler(teOfflineExpiry, [this](TEvent& e) { HandleOfflineExpiry(*e); });
    thread.SetTimerHandler(teCallWrapup, [this](TEvent& e) { HandleCallWrapup(*e); });
    thread.SetTimerHandler(teDeviceCompletionExpiry, [this](TEvent& e) { HandleDeviceCompletionExpiry(e); });
}

// ---- the timer handlers (the queue engine's)

void TICDEnvironment::HandleDeliveryExpiry(TTimerEventQueueItem& event) { queueEngine_->HandleDeliveryExpiry(event); }

void TICDEnvironment::HandleWrapUpExpiry(TTimerEventQueueItem& event) { queueEngine_->HandleWrapUpExpiry(event); }

void TICDEnvironment::HandleCompletionExpiry(TTimerEventQueueItem& event) { queueEngine_->HandleCompletionExpiry(event); }

void TICDEnvironment::HandleVoiceExpiry(TTimerEventQueueItem& event) { queueEngine_->HandleVoiceExpiry(event); }

void TICDEnvironment::HandleOfflineExpiry(TTimerEventQueueItem& event) { queueEngine_->HandleOfflineExpiry(event); }

void TICDEnvironment::HandleCallWrapup(TTimerEventQueueItem& event) { queueEngine_->HandleCallWrapup(event); }

void TICDEnvironment::HandleDeviceCompletionExpiry(std::unique_ptr<TTimerEventQueueItem>& event)
{
    queueEngine_->HandleDeviceCompletionExpiry(event);
}

}  // namespace server
