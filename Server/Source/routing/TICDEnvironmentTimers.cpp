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
    thread.SetOfflineHandler(teAgentCallEvent, [this](TEvent& e) { queueEngine_->HandleAgentCallEvent(*e); });
    thread.SetOfflineHandler(teCallStatusAssign, [this](TEvent& e) { HandleCallStatusAssign(*e); });
    thread.SetOfflineHandler(teTransferDetect, [this](TEvent& e) { HandleTransferDetect(*e); });
    thread.SetOfflineHandler(teRedirectionDetect, [this](TEvent& e) { HandleRedirectionDetect(*e); });
    thread.SetTimerHandler(teDeliveryExpiry, [this](TEvent& e) { queueEngine_->HandleDeliveryExpiry(*e); });
    thread.SetTimerHandler(teWrapUpExpiry, [this](TEvent& e) { queueEngine_->HandleWrapUpExpiry(*e); });
    thread.SetTimerHandler(teCompletionExpiry, [this](TEvent& e) { queueEngine_->HandleCompletionExpiry(*e); });
    thread.SetTimerHandler(teVoiceExpiry, [this](TEvent& e) { queueEngine_->HandleVoiceExpiry(*e); });
    thread.SetTimerHandler(teOfflineExpiry, [this](TEvent& e) { queueEngine_->HandleOfflineExpiry(*e); });
    thread.SetTimerHandler(teCallWrapup, [this](TEvent& e) { queueEngine_->HandleCallWrapup(*e); });
    thread.SetTimerHandler(teDeviceCompletionExpiry, [this](TEvent& e) { queueEngine_->HandleDeviceCompletionExpiry(e); });
}

}  // namespace server
