// The start-up's part of the voice server handling.
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/TVoiceServerHandlers.h"
#include "Server/Source/core/VoiceServerWiring.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/core/startup/TRouterVoiceAdapter.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "common/platform/IMessageLoop.h"

namespace server {

void TICDSystemStartup::CreateVoiceHandling(TICDMainServiceThread& thread)
{
    // Also without a voice server name: the client then stops at its start
    // (state 4), and a restart once a name is set starts it.
    if (voiceHandlers_) return;
    voiceAdapter_ = std::make_unique<TRouterVoiceAdapter>([this] { return router_.get(); },
                                                          [this] { return ctLink_.get(); },
                                                          [&thread] { return thread.RealtimeDetails.get(); });
    voiceHandlers_ = CreateVoiceServerHandlers(thread, thread.ApplicationLoop(), voiceAdapter_.get());
    TRouterVoiceAdapter* adapter = voiceAdapter_.get();
    // The estimated answer message reads the queue's waits; a granted port a
    // call cannot use is taken back from the queue's count.
    router_->QueueWaitStatistics = [adapter](TBaseQueue* queue, int64_t& callsLeft, int64_t& waitSeconds) {
        return adapter->QueueWaitStatistics(queue, callsLeft, waitSeconds);
    };
    router_->CountQueueVoicePort = [adapter](TBaseQueue* queue, int32_t delta) {
        adapter->CountQueueVoicePort(queue, delta);
    };
    TVoiceServerHandlers* handlers = voiceHandlers_.get();
    router_->OnVoiceRequestEvent = [handlers](TICDCallItem* call, TDeviceQueueItem* device, int32_t type, int64_t value,
                                              common::TDateTime) {
        handlers->VoiceRequestEvent(reinterpret_cast<voicerouter::TCall*>(call),
                                    reinterpret_cast<voicerouter::TDevice*>(device), static_cast<uint32_t>(value), type);
    };
}

void TICDSystemStartup::DetachVoiceHandling(TICDMainServiceThread& thread)
{
    if (!voiceAdapter_) return;
    TRouterVoiceAdapter* adapter = voiceAdapter_.get();
    // On the thread that runs the voice handling, so that no voice event is
    // halfway through the router when it goes; a loop that no longer runs
    // runs no voice event either.
    common::IMessageLoop* loop = thread.ApplicationLoop();
    if (loop == nullptr || loop->IsOwnerThread() || !loop->Send([adapter] { adapter->Detach(); })) adapter->Detach();
}

}  // namespace server
