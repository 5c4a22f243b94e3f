// The clients' requests about a call present at a device (teDeviceRequest):
// pick it up to another device, attach or detach call data packets, release
// it at the device, or give a call of a service queue to a pool device (move
// or park). Every request that has a client is answered exactly once: at
// once, or (pickup) when the CT link confirms or refuses the deflection.
#include "Server/Source/model/TICDCallDataPacketList.h"
#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "common/platform/FireEvent.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/platform/cti/ttapi.h"

namespace server {

// Binds twelve timer event kinds to handler methods and implements the one for device requests.
// HandleDeviceRequest wraps the event and its request in a short-lived TDeviceRequestRun, whose
// Run finds the call at the event's device and branches on the request kind. The branches share
// the request's Client pointer, which doubles as the marker that a reply is still owed: whoever
// answers or hands the client on clears it. They also write the call and queue they found back
// into the event. Moving and parking share one method that reserves a pool device by linking call
// and device to each other.
void TICDEnvironment::RegisterDeviceHandlers()
{
    // Stores a closure that passes the event on by reference, so ownership stays with the caller
    // of the closure. It holds a raw this, so the environment has to outlive the registration.
    auto on = [this](TTimerEventType kind, void (TICDEnvironment::*handler)(TTimerEventQueueItem&)) {
        routeThread_->SetOfflineHandler(kind, [this, handler](std::unique_ptr<TTimerEventQueueItem>& e) { (this->*handler)(*e); });
    };
    on(teDeviceRequest, &TICDEnvironment::HandleDeviceRequest);
    on(teCallControlRequest, &TICDEnvironment::HandleCallControlRequest);
    on(teLostLinkEvent, &TICDEnvironment::HandleLostLinkEvent);
    on(teMediaEvent, &TICDEnvironment::HandleMediaEvent);
    on(teCallControl, &TICDEnvironment::HandleCallControl);
    on(teCTEnvironmentSettings, &TICDEnvironment::HandleCTEnvironmentSettings);
    on(teSystemStatus, &TICDEnvironment::HandleSystemStatus);
    on(teDeviceMonitoring, &TICDEnvironment::HandleDeviceMonitoring);
    on(teMonitorBLFDevices, &TICDEnvironment::HandleMonitorBLFDevices);
    on(teStopDeviceMonitoring, &TICDEnvironment::HandleStopDeviceMonitoring);
    on(teQueuedCalls, &TICDEnvironment::HandleQueuedCalls);
    on(teDeviceCalls, &TICDEnvironment::HandleDeviceCalls);
}

namespace {

constexpr int32_t kSuccess = -1;

const char* DeviceRequestName(int32_t kind)
{
    // Indexed directly by the request kind, so the order must follow the drt constants. Negative
    // kinds and those above drtRequestParkCall give the fallback name instead of reading outside
    // the table.
    static const char* const names[] = {"drtPickupCall",     "drtAttachDataPkt",   "drtDetachDataPkt",
                                        "drtDeallocateCall", "drtRequestMoveCall", "drtRequestParkCall"};
    return kind >= 0 && kind <= drtRequestParkCall ? names[kind] : "drtUnknown";
}

// One call information record of the call (or of its linked call) and the
// device it belongs to.
struct TRecord {
    // Both pointers are borrowed from the call, so a record must not be used after the call is
    // deleted.
    TICDCallInformation* Info;
    TDeviceQueueItem* Device;
};

// The call's two records and, with a linked call, that call's two.
std::vector<TRecord> RecordsOf(TICDCallItem* call)
{
    // The call's own records come before those of the linked call, inbound before outbound.
    // Missing ones are skipped, so positions are not fixed: a call with just an inbound record and
    // a linked call with both gives three entries.
    std::vector<TRecord> records;
    for (TICDCallItem* c : {call, call->CallLink}) {
        if (!c) continue;
        if (c->InboundInfo) records.push_back({c->InboundInfo.get(), c->InboundDevice});
        if (c->OutboundInfo) records.push_back({c->OutboundInfo.get(), c->OutboundDevice});
    }
    return records;
}

// Holds references to the event and its request, so it must not outlive the handling of that
// event.
class TDeviceRequestRun {
public:
    TDeviceRequestRun(TICDEnvironment& env, TTimerEventQueueItem& event, TDeviceEventRequest& request)
        : env_(env), event_(event), r_(request), device_(event.Device), trace_(env.RouterTraceOn())
    {
    }

    void Run();

private:
    void Answer(int32_t code)
    {
        // Without a client nothing is sent. Clearing the pointer afterwards turns a second Answer
        // for the same request into a no-op.
        if (r_.Client) env_.PostClientResponse(r_.Client, code, r_.TransactionNumber, event_.Created);
        r_.Client = nullptr;
    }
    void Trace(std::initializer_list<std::string> fields)
    {
        if (trace_) env_.TraceRouter(TraceFields(fields));
    }
    // Tells the other devices holding a record that its information changed.
    void InfoChanged(const TRecord& record)
    {
        // The requesting device is left out because it learns the outcome from the reply to its
        // client. Records without a HeaderLog or without a device raise no event either.
        if (!record.Info->HeaderLog || !record.Device || record.Device == device_) return;
        common::FireEvent(env_.OnCallInfoChangeEvent, &env_, record.Device, record.Info, event_.Created);
    }
    void Pickup(TICDCallItem* call);
    void Attach(TICDCallItem* call);
    void Detach(TICDCallItem* call);
    void Deallocate(TICDCallItem* call);
    void MoveOrPark(TICDCallItem* call, bool park);

    TICDEnvironment& env_;
    TTimerEventQueueItem& event_;
    TDeviceEventRequest& r_;
    TDeviceQueueItem* device_;
    const bool trace_;
};

void TDeviceRequestRun::Run()
{
    const int32_t kind = r_.RequestKind;
    Trace({"teDeviceRequest", "EventNotify", "CI:" + std::to_string(r_.CallIndex), device_ ? device_->Number() : "Nil"});
    // The index is looked up among this device's own connections, so a call that exists elsewhere
    // but not here is refused like an unknown one. An event without a device takes the same path.
    TICDCallItem* call = device_ ? device_->Connections->FindCallByIndex(r_.CallIndex) : nullptr;
    if (!call) {
        Trace({"teDeviceRequest", "E:" + std::to_string(kind), "Error(ICDEC_INVALIDCALLID)"});
        return Answer(common::ICDEC_INVALIDCALLID);
    }
    event_.Call = call;
    Trace({"teDeviceRequest", "EventNotify", DeviceRequestName(kind), CallField(call), CallIndexField(call)});
    switch (kind) {
        case drtPickupCall: return Pickup(call);
        case drtAttachDataPkt: return Attach(call);
        case drtDetachDataPkt: return Detach(call);
        case drtDeallocateCall: return Deallocate(call);
        case drtRequestMoveCall: return MoveOrPark(call, false);
        case drtRequestParkCall: return MoveOrPark(call, true);
        default:
            // Not a kind of this request: refused rather than left unanswered.
            Trace({"teDeviceRequest", "E:" + std::to_string(kind), "Error(ICDEC_INVALIDSTATE)"});
            return Answer(common::ICDEC_INVALIDSTATE);
    }
}

void TDeviceRequestRun::Pickup(TICDCallItem* call)
{
    // Pickup applies to a call that is still ringing, in or out; in any other state, or once
    // marked for purge, it is refused before the CT link is involved.
    if (call->Purge || (call->EventType != DEVT_RINGINGIN && call->EventType != DEVT_RINGINGOUT))
        return Answer(common::ICDEC_INVALIDSTATE);
    TDeviceQueueItem* destination = r_.DestinationDevice;
    if (!env_.Queues().ResourceAccessPrivilegeForDevice(call, device_, destination)) {
        Trace({"drtPickupCall", "Error(ICDEC_RESOURCEACCESSDENIED)",
               "Destination:" + (destination ? destination->Number() : std::string("Nil"))});
        return Answer(common::ICDEC_RESOURCEACCESSDENIED);
    }
    if (!destination->HasFreeConnections()) return Answer(common::ICDEC_NOTROUTED);
    // Copied once, as the number goes into the deflection, the recovery entry and both traces.
    const std::string number = destination->Number();
    if (trace_)
        env_.TraceRouter(CTTraceFields({"teDeviceRequest", "TDeflectCall(Request)", CallField(call), CallIndexField(call),
                                        number, "TDeflectCall(" + std::to_string(call->CallID) + ",'" + number + "')"}));
    ITTSAPI* api = env_.TTSAPI();
    const int32_t result = api ? api->DeflectCall(call->CallID, number) : -1;
    // The client is taken out of the request before being handed over with the transaction number,
    // so no Answer from this run can reach it as well.
    TICDClientConn* client = r_.Client;
    r_.Client = nullptr;  // answered when the CT link confirms or refuses
    env_.CTInlineRecoveryDP(client, r_.TransactionNumber, number, call->InboundDevice, nullptr, call, cteTDeflectCall,
                            result);
    if (trace_)
        env_.TraceRouter(CTTraceFields({"teDeviceRequest", "TDeflectCall(Response)", CallField(call), CallIndexField(call),
                                        number, "TDeflectCall() = " + std::to_string(result)}));
}

void TDeviceRequestRun::Attach(TICDCallItem* call)
{
    if (call->Purge) return Answer(common::ICDEC_INVALIDSTATE);
    // Nothing to attach: answered as a detach without packets is.
    if (!r_.Packets) return Answer(common::ICDEC_NODATAPACKETS);
    const std::vector<TRecord> records = RecordsOf(call);
    TICDCallDataPacketList* targets[4] = {nullptr, nullptr, nullptr, nullptr};
    // Two calls with two records each give at most four targets, which matches the four parameters
    // of DistributePackets. With three records the last target stays null.
    for (size_t i = 0; i < records.size() && i < 4; ++i) targets[i] = &records[i].Info->Packets();
    TICDCallDataPacketList::DistributePackets(*r_.Packets, targets[0], targets[1], targets[2], targets[3]);
    // The client gets its reply before the other devices are told of the change.
    Answer(kSuccess);
    for (const TRecord& record : records) InfoChanged(record);
}

void TDeviceRequestRun::Detach(TICDCallItem* call)
{
    if (call->Purge) return Answer(common::ICDEC_INVALIDSTATE);
    if (!r_.Packets) return Answer(common::ICDEC_NODATAPACKETS);
    for (const TRecord& record : RecordsOf(call)) {
        if (!record.Info->DataPackets) continue;
        // Devices are notified just for records where RemovePackets reports a change. The client
        // gets success even if no record held a matching packet.
        if (r_.Packets->RemovePackets(*record.Info->DataPackets)) InfoChanged(record);
    }
    Answer(kSuccess);
}

void TDeviceRequestRun::Deallocate(TICDCallItem* call)
{
    if (call->Purge) return Answer(common::ICDEC_INVALIDSTATE);
    // The call was found by its index, but the release works on the connection that ties it to
    // this device.
    TICDConnectionItem* connection = device_->Connections->FindByCall(call);
    if (!connection) return Answer(common::ICDEC_INVALIDSTATE);
    // Checked before anything is changed, so a refusal leaves the call and the device as they
    // were.
    if (!env_.Seams.DropConnection) {
        Trace({"teDeviceRequest", "drtDeallocateCall", "Error(ICDEC_NOTROUTED)", "NoConnectionRelease"});
        return Answer(common::ICDEC_NOTROUTED);
    }
    // The CT release, the tapping notice, the system call object, the on-hook
    // replay, the connection's and (its last) call's deletion.
    env_.Seams.DropConnection(connection, TraceFields({"teDeviceRequest", "EventNotify", "drtDeallocateCall"}));
    event_.Call = nullptr;  // may be gone with its last connection
    // Set after the drop, and before the agent state change is noted. From here on the call
    // pointer must not be used, since the drop may have deleted the call.
    device_->EventType = DEVT_ONHOOK;
    env_.NoteAgentStateChange();
    Answer(kSuccess);
}

void TDeviceRequestRun::MoveOrPark(TICDCallItem* call, bool park)
{
    // Built once, because nearly every trace below carries it.
    const std::string fields = CallField(call);
    if (call->Purge) {
        Trace({"teDeviceRequest", "Error(ICDEC_INVALIDSTATE)", "Call.Purge", fields});
        return Answer(common::ICDEC_INVALIDSTATE);
    }
    TBaseQueue* queue = r_.Queue;
    if (!queue) {
        Trace({"teDeviceRequest", "Error(ICDEC_INVALIDSTATE)", "Data.Nil", fields});
        return Answer(common::ICDEC_INVALIDSTATE);
    }
    // Recorded before the type check, so the event carries the queue even when the request is
    // refused.
    event_.Queue = queue;
    if (queue->QueueType != qtService) {
        Trace({"teDeviceRequest", "Error(ICDEC_INVALIDSTATE)", "QT:" + std::to_string(queue->QueueType), fields});
        return Answer(common::ICDEC_INVALIDSTATE);
    }
    // An earlier assignment is released before a new device is sought. It is not restored if this
    // request is then refused.
    if (call->DistributionRouteDevice) call->DistributionUnassign();
    // A group named in the request takes precedence; an empty one falls back to the resource group
    // of the call's inbound record.
    const std::string group = r_.ResourceGroup.empty() ? call->InboundInfo->CallResourceGroup : r_.ResourceGroup;
    TDeviceDistributionList* pool = nullptr;
    // Parking uses the park pool of the resource group, moving the gateway list for group and
    // queue. An unknown group leaves the pool null, which ends in the no-resource reply below.
    if (park) {
        if (TResourcePool* resources = env_.Queues().LocateResourcePool(group)) pool = &resources->Pool(TResourcePool::Park);
    } else {
        pool = env_.Queues().GetGatewayDeviceList(group, queue);
    }
    TDeviceQueueItem* device = nullptr;
    if (pool)
        device = r_.DestinationDevice ? pool->FindDevice(r_.DestinationDevice->Number().c_str()) : pool->AllocateFreeDevice(true);
    call->DistributionRouteDevice = device;
    if (!device) {
        Trace({"teDeviceRequest", "Error(ICDEC_NORESOURCE)", "Destination:Nil", fields});
        return Answer(common::ICDEC_NORESOURCE);
    }
    // Every refusal after this point must go through here, because the call already points at the
    // device and that link has to be undone.
    auto refuse = [&](const char* error, int32_t code) {
        Trace({"teDeviceRequest", error, fields, "Destination:" + device->Number()});
        call->DistributionRouteDevice = nullptr;
        Answer(code);
    };
    // A device named by the client was not chosen for being free, so parking tests it here. Moving
    // skips this test.
    if (park && !device->IsFreePoolDevice(env_.Now(), env_.DeviceIdleWrapup()))
        return refuse("Error(ICDEC_EXTENSIONINUSE)", common::ICDEC_EXTENSIONINUSE);
    // The device is already reserved for a distribution call, and overwriting the pointer would
    // break that reservation.
    if (device->DistributionCall) return refuse("Error(ICDEC_RESERVED)", common::ICDEC_RESERVED);
    if (!env_.Queues().ResourceAccessPrivilegeForDevice(call, device_, device))
        return refuse("Error(ICDEC_RESOURCEACCESSDENIED)", common::ICDEC_RESOURCEACCESSDENIED);
    call->RouteProcess = rpSystemAllocation;
    // Completes the pair with the call's DistributionRouteDevice. Both sides are set once all
    // checks have passed.
    device->DistributionCall = call;
    if (!park) call->AgentReadyReason = 0;
    // Created on first use and reused afterwards, so queue and agent device are overwritten on
    // each assignment.
    if (!device->AgentInstance) device->AgentInstance = TQueueAgentDeviceInstance::Create();
    device->AgentInstance->Queue = queue;
    device->AgentInstance->Device = r_.AgentDevice;
    Trace({"TICDCallItem.DistributionAssign", fields, CallIndexField(call), device->Number()});
    // Replies directly instead of through Answer because the client also needs the number of the
    // chosen device, which it may not have named. The client is then cleared just as Answer does.
    if (r_.Client) env_.PostClientDataResponse(r_.Client, kSuccess, device->Number(), r_.TransactionNumber, event_.Created);
    r_.Client = nullptr;
}

}  // namespace

void TICDEnvironment::HandleDeviceRequest(TTimerEventQueueItem& event)
{
    TDeviceEventRequest* request = event.Value.Get<TDeviceEventRequest>();
    // An event that carries no device request has no client to answer, so it is dropped silently.
    if (!request) return;
    TDeviceRequestRun(*this, event, *request).Run();
}

}  // namespace server
