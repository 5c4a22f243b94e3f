/*
 * Hands waiting calls to free devices. A pass walks the queue's calls, and for each one that is
 * due RouteHoldingCall finds the pool of its resource group, allocates a device, ties call and
 * device to each other and passes the call to the environment. A pool's lock is taken while the
 * queue's lock is held, so code holding a pool's lock must not then take the queue's.
 */
#include "Server/Source/routing/THoldingQueue.h"

#include <mutex>

#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"

namespace server {

void THoldingQueue::ProcessQueue()
{
    TICDEnvironment& env = Environment();
    const bool trace = env.RouterTraceOn();
    std::scoped_lock guard(Mutex());
    // With a wrap-up of 5000 ms at 12:00:10 the limit is 12:00:05. A call queued at 12:00:04 is
    // due; one queued exactly at 12:00:05 waits, since the comparison is strict.
    const common::TDateTime limit = common::IncMilliSeconds(env.Now(), -env.DeviceIdleWrapup());
    // A moved call stays in Calls until its events take it out; copy the
    // order so the walk is not disturbed.
    const std::vector<TICDCallItem*> calls = Calls;
    for (TICDCallItem* call : calls) {
        if (call->RouteProcess != rpAwaitingAllocation || call->Purge || !(call->QueuedTime < limit)) continue;
        // Preset because RouteHoldingCall leaves the reason untouched for a nil call.
        int32_t error = sroError;
        if (RouteHoldingCall(call, error)) continue;
        // A missing pool or free device ends the pass, so later calls, even of other resource
        // groups, wait for the next one. After any other reason the walk goes on.
        if (error == sroNoResource) {
            if (trace) env.TraceRouter(TraceFields({"THoldingQueue.QP", "Error(sroNoResource)", CallField(call), CallIndexField(call)}));
            return;
        }
        if (trace)
            env.TraceRouter(error == sroAccessDenied
                                ? TraceFields({"THoldingQueue.QP", "Error(sroAccessDenied)", CallField(call), CallIndexField(call)})
                                : TraceFields({"THoldingQueue.QP", "Error(sroError)", std::to_string(error), CallField(call),
                                               CallIndexField(call)}));
    }
}

bool THoldingQueue::RouteHoldingCall(TICDCallItem* call, int32_t& error)
{
    if (!call) return false;
    if (call->DistributionRouteDevice) {
        error = sroAssigned;
        return false;
    }
    TICDEnvironment& env = Environment();
    const std::string group = call->InboundInfo ? call->InboundInfo->CallResourceGroup : std::string();
    TDeviceDistributionList* pool = env.Queues().GetGatewayDeviceList(group, call->Queue);
    if (!pool) {
        error = sroNoResource;
        return false;
    }
    TDeviceQueueItem* device = nullptr;
    {
        // The pool stays locked until call and device name each other, so nobody else under this
        // lock sees a half-made assignment. Tracing and CallHolding come after its release.
        TLockHold poolHold(*pool);
        device = pool->AllocateFreeDevice(false);
        if (!device) {
            error = sroNoResource;
            return false;
        }
        // Set provisionally and taken back if access is denied; the device's own side is filled in
        // only after the check, so a refusal has nothing to undo there.
        call->DistributionRouteDevice = device;
        if (!env.Queues().ResourceAccessPrivilegeForDevice(call, call->Device, device)) {
            call->DistributionRouteDevice = nullptr;
            error = sroAccessDenied;
            return false;
        }
        // Leaving rpAwaitingAllocation makes later passes skip this call while it is still listed
        // in Calls.
        call->RouteProcess = rpSystemAllocation;
        device->DistributionCall = call;
    }
    if (env.RouterTraceOn()) {
        env.TraceRouter(TraceFields({"TICDCallItem.DistributionAssign", CallField(call), CallIndexField(call), device->Number()}));
        env.TraceRouter(TraceFields({"THoldingQueue", "RouteHoldingCall", CallField(call), CallIndexField(call), device->Number()}));
    }
    env.CallHolding(call);
    return true;
}

// Only traces; neither the queue nor the call is changed.
void THoldingQueue::QueueOfflineProcessing(TICDCallItem* call)
{
    TICDEnvironment& env = Environment();
    if (!env.RouterTraceOn()) return;
    env.TraceRouter(call && call->Purge
                        ? TraceFields({"THoldingQueue", "QueueOfflineProcessing", "Purged", CallField(call), CallIndexField(call)})
                        : TraceFields({"THoldingQueue", "QueueOfflineProcessing", CallField(call), CallIndexField(call)}));
}

}  // namespace server
