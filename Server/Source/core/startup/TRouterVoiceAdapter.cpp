#include "Server/Source/core/startup/TRouterVoiceAdapter.h"

#include "Server/Source/model/TLockHold.h"

#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/TResourcePool.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"

namespace server {

namespace {

TDeviceQueueItem* Dev(voicerouter::TDevice* device) { return reinterpret_cast<TDeviceQueueItem*>(device); }
voicerouter::TDevice* Opaque(TDeviceQueueItem* device) { return reinterpret_cast<voicerouter::TDevice*>(device); }
TBaseQueue* Que(voicerouter::TQueue* queue) { return reinterpret_cast<TBaseQueue*>(queue); }
voicerouter::TQueue* Opaque(TBaseQueue* queue) { return reinterpret_cast<voicerouter::TQueue*>(queue); }

TDeviceDistributionList* PoolOf(TICDEnvironment* router, TResourcePool::TPoolKind kind)
{
    return router ? &router->ResourcePool().Pool(kind) : nullptr;
}

// The routing thread reads a device's class and voice mark while it routes,
// so they change there (under the routing lock), and the notifications go
// the same way so that each finds the changes made before it.
void OnRoutingThread(TICDEnvironment& router, std::function<void()> change)
{
    if (TICDRouteThread* thread = router.RouteThread())
        thread->PostCTMessage(std::move(change));
    else
        change();  // no routing thread yet: nothing reads them
}

}  // namespace

void TRouterVoiceAdapter::ProcessVoiceServerResponse(voicerouter::TVoiceNotification n)
{
    TICDEnvironment* router = router_();
    if (!router) return;
    // A script's result: the flags of its result code, where it sends the
    // call (kind 1 a queue, kind 2 a device) and its data packets.
    std::unique_ptr<TVoiceEventOutcome> outcome;
    if (n.Outcome) {
        outcome = std::make_unique<TVoiceEventOutcome>();
        outcome->Terminate = n.Outcome->Terminate;
        outcome->Ignore = n.Outcome->Stopped;
        outcome->Failed = n.Outcome->Failed;
        if (const voicerouter::TRouteDestination* d = n.Outcome->RouteDestination.get()) {
            if (d->Kind == 1 && d->Queue) {
                outcome->Destination.Kind = rdtQueue;
                outcome->Destination.Queue = Que(d->Queue);
            } else if (d->Kind == 2 && !d->Destination.empty()) {
                outcome->Destination.Kind = rdtDevice;
                outcome->Destination.SetDestination(d->Destination);
            }
        }
        if (n.Outcome->CallDataPackets) n.Outcome->CallDataPackets->MovePackets(*outcome->DataPackets);
    }
    auto held = std::make_shared<std::unique_ptr<TVoiceEventOutcome>>(std::move(outcome));
    OnRoutingThread(*router, [router, code = static_cast<int32_t>(n.Status), call = reinterpret_cast<TICDCallItem*>(n.Call),
                              device = Dev(n.Device), valueDevice = Dev(n.ValueDevice), value = n.Value, held] {
        router->Queues().ProcessVoiceServerResponse(code, call, device, valueDevice, value, std::move(*held));
    });
}

void TRouterVoiceAdapter::SetVoiceEnabled(bool enabled)
{
    if (TICDEnvironment* router = router_()) router->VoiceProcessingOn.store(enabled);
}

voicerouter::TCallDetails TRouterVoiceAdapter::CallDetails(voicerouter::TCall* opaque)
{
    voicerouter::TCallDetails details;
    const auto* call = reinterpret_cast<TICDCallItem*>(opaque);
    if (!call || !router_()) return details;
    details.CallIdentifier = call->CallID;
    details.CallIndex = call->CallIndex();
    details.Queue = Opaque(call->Queue);
    return details;
}

// The devices, calls and queues named here belong to the router: once it
// has gone (the voice client's release at the program's stop comes after
// it), none of them is read or written.
std::string TRouterVoiceAdapter::DeviceNumber(voicerouter::TDevice* device)
{
    return device && router_() ? Dev(device)->Number() : std::string();
}

voicerouter::TDevice* TRouterVoiceAdapter::FindDevice(const std::string& number)
{
    TICDEnvironment* router = router_();
    return router ? Opaque(router->DeviceList().FindDevice(number.c_str())) : nullptr;
}

voicerouter::TDevice* TRouterVoiceAdapter::GetDevice(const std::string& number)
{
    TICDEnvironment* router = router_();
    return router ? Opaque(router->DeviceList().GetDevice(number.c_str())) : nullptr;
}

bool TRouterVoiceAdapter::DeviceMonitored(voicerouter::TDevice* device) { return device && router_() && Dev(device)->MonitorInd; }

int32_t TRouterVoiceAdapter::RuntimeMonitorDevice(voicerouter::TDevice* device, int32_t kind)
{
    TICDCTLink* link = link_();
    if (!link || !device) return -1;
    // Posted: the monitoring request goes onto the routing thread's FIFO at once.
    return link->RuntimeMonitorDevice(Dev(device), static_cast<server::TDeviceClass>(kind), true);
}

voicerouter::TDeviceClass TRouterVoiceAdapter::DeviceClass(voicerouter::TDevice* device)
{
    return device && router_() ? static_cast<voicerouter::TDeviceClass>(Dev(device)->DeviceClass)
                               : voicerouter::TDeviceClass::dcUnknown;
}

void TRouterVoiceAdapter::SetDeviceClass(voicerouter::TDevice* device, voicerouter::TDeviceClass deviceClass)
{
    TICDEnvironment* router = router_();
    if (!device || !router) return;
    OnRoutingThread(*router, [d = Dev(device), deviceClass] { d->DeviceClass = static_cast<server::TDeviceClass>(deviceClass); });
}

void TRouterVoiceAdapter::SetVoicePort(voicerouter::TDevice* device, bool inService)
{
    TICDEnvironment* router = router_();
    if (!device || !router) return;
    OnRoutingThread(*router, [d = Dev(device), inService] {
        d->VoiceEnabled = inService;
        d->DeviceKinds = static_cast<uint8_t>(inService ? (d->DeviceKinds | dtVoice) : (d->DeviceKinds & ~dtVoice));
    });
}

std::string TRouterVoiceAdapter::QueueDescription(voicerouter::TQueue* queue)
{
    return queue && router_() ? Que(queue)->QueueName : std::string();
}

bool TRouterVoiceAdapter::WithQueueEntry(const TBaseQueue* queue,
                                         const std::function<void(TRealtimeDeliveryItem&)>& change)
{
    TICDRealtimeDetails* realtime = realtime_ ? realtime_() : nullptr;
    if (!queue || !realtime) return false;
    TLockHold guard(*realtime);
    for (const auto& list : realtime->DeliveryLists) {
        if (!list) continue;
        for (int i = 0; i < list->Count(); ++i) {
            TRealtimeDeliveryItem* item = list->Items(i);
            if (!item || item->Queue != queue) continue;
            change(*item);
            return true;
        }
    }
    return false;
}

// A port granted to one of the queue's calls is a voice request processed,
// a refused or unsent allocation one not processed: the queue's realtime
// entry keeps both for the in-queue voice summary. The queue is only
// compared, never read: it may have gone since the request was made.
void TRouterVoiceAdapter::CountVoiceAllocation(voicerouter::TQueue* queue, bool failed)
{
    WithQueueEntry(Que(queue), [failed](TRealtimeDeliveryItem& item) {
        ++(failed ? item.Counters.Voice_Requests_Not_Processed : item.Counters.Voice_Requests_Processed);
    });
}

// The waits measured in the queue: each call that left it (answered or
// abandoned) adds one to the count and its wait to the total.
bool TRouterVoiceAdapter::QueueWaitStatistics(TBaseQueue* queue, int64_t& callsLeft, int64_t& waitSeconds)
{
    return WithQueueEntry(queue, [&](TRealtimeDeliveryItem& item) {
        callsLeft = item.Counters.Average_Wait_Total;
        waitSeconds = item.Counters.Average_Wait_Time;
    });
}

// A granted port counts as a processed voice request; a call that cannot use
// the port it was granted takes that count back.
void TRouterVoiceAdapter::CountQueueVoicePort(TBaseQueue* queue, int32_t delta)
{
    WithQueueEntry(queue, [delta](TRealtimeDeliveryItem& item) { item.Counters.Voice_Requests_Processed += delta; });
}

voicerouter::TQueue* TRouterVoiceAdapter::FindQueue(const std::string& reference)
{
    TICDEnvironment* router = router_();
    return router ? Opaque(router->QueueList().FindQueue(reference)) : nullptr;
}

int32_t TRouterVoiceAdapter::QueueType(voicerouter::TQueue* queue) { return queue && router_() ? Que(queue)->QueueType : -1; }

bool TRouterVoiceAdapter::QueueFirstFlag(voicerouter::TQueue* queue)
{
    // The flag is set on every new queue and the engine never clears it.
    return queue != nullptr;
}

size_t TRouterVoiceAdapter::GatewayDeviceCount()
{
    TDeviceDistributionList* pool = PoolOf(router_(), TResourcePool::Gateway);
    if (!pool) return 0;
    TLockHold guard(*pool);
    return static_cast<size_t>(pool->Count());
}

void TRouterVoiceAdapter::ForEachGatewayDevice(const std::function<void(voicerouter::TDevice*)>& each)
{
    TDeviceDistributionList* pool = PoolOf(router_(), TResourcePool::Gateway);
    if (!pool) return;
    TLockHold guard(*pool);
    for (int32_t i = 0; i < pool->Count(); ++i) each(Opaque(pool->Item(i)));
}

void TRouterVoiceAdapter::AddVoicePort(voicerouter::TDevice* device)
{
    if (TDeviceDistributionList* pool = PoolOf(router_(), TResourcePool::Voice)) pool->AddDevice(Dev(device));
}

void TRouterVoiceAdapter::RemoveVoicePort(voicerouter::TDevice* device)
{
    if (TDeviceDistributionList* pool = PoolOf(router_(), TResourcePool::Voice); pool && device)
        pool->RemoveDevice(Dev(device));
}

void TRouterVoiceAdapter::ClearVoicePorts(const std::function<void(voicerouter::TDevice*)>& each)
{
    TDeviceDistributionList* pool = PoolOf(router_(), TResourcePool::Voice);
    if (!pool) return;
    TLockHold guard(*pool);
    for (int32_t i = 0; i < pool->Count(); ++i) each(Opaque(pool->Item(i)));
    pool->Clear();
}

}  // namespace server
