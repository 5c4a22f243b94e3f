// The progress of a system call (a data or state item the CT link never
// sees) at its agent: create, accept, reject, connected, completed; and the
// return of a call's agent to the queue when its delivery did not succeed.
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

// The first four values index kNames and kRequired in HandleCallStatusAssign, so their order must
// match both tables. scrCreate lies above scrCompleted on purpose: it is dispatched before the
// range check and has no entry in either table.
enum : uint8_t { scrAccept = 0, scrReject = 1, scrConnected = 2, scrCompleted = 3, scrCreate = 4 };

// The result codes given to AnswerRequest. Success is -1, not zero, so a result must not be tested
// for being nonzero.
constexpr int32_t kSuccess = -1;
constexpr int32_t kInvalidState = 11;
constexpr int32_t kInvalidType = 13;
constexpr int32_t kInvalidCallId = 50;

// Text for the trace lines only. A code without its own case is shown as an invalid call id, so a
// new result code needs a case here.
const char* ResultText(int32_t code)
{
    switch (code) {
    case kSuccess: return "CR:CRRSUCCESS";
    case kInvalidState: return "CR:ICDEC_INVALIDSTATE";
    case kInvalidType: return "CR:ICDEC_INVALIDTYPE";
    default: return "CR:ICDEC_INVALIDCALLID";
    }
}

}  // namespace

// Takes the agent off a call whose delivery failed. The instance, its device, its node and its
// flag are read into locals before DeliveryExpiry, so the later steps do not depend on what that
// leaves in the call.
void TICDEnvironment::SystemCallExpiryProcessing(TICDCallItem* call, uint8_t reason)
{
    if (!call) return;
    // Recorded before the queue is looked at, so a call without a queue still gets its reason
    // although nothing else is done for it.
    call->AgentReadyReason = reason;
    TBaseQueue* queue = call->Queue;
    if (!queue) return;
    TQueueAgentDeviceInstance* instance = call->AgentDevice.get();
    TDeviceQueueItem* agent = instance ? instance->Device : nullptr;
    switch (queue->QueueType) {
    case qtICD: {
        TQueueAgentDeviceNode* node = instance ? instance->Node : nullptr;
        const bool icdFlag = instance && instance->ICDFlag;
        queue->DeliveryExpiry(call, instance);
        // The call and the device let go of each other before the status turns ready. The final
        // true stamps IdleSince, so the agent's idle time starts now; a null agent only has the
        // call's side cleared.
        AgentCallPhysicalRouteUnassign(call, agent, true);
        SetACDStatus(agent, AG_READY);
        call->Distribution.AddAgentNodeToList(node);
        // Only reason 1 in a queue with DefAgentNoAnswer set comes here. CallStatusReject passes
        // 4, so a refusal by the agent does not run AgentReadyProcessing. The cast relies on a
        // qtICD queue being a TICDQueue.
        if (reason == 1 && static_cast<TICDQueue*>(queue)->DefAgentNoAnswer && icdFlag && agent) {
            if (RouterTraceOn())
                TraceRouter(TraceFields({"SystemCallExpiryProcessing", "AgentReadyProcessing", agent->Number(),
                                         "QN:" + queue->QueueRef, "QD:" + queue->QueueName}));
            queueEngine_->AgentReadyProcessing(agent, false, std::string(), 2);
        }
        break;
    }
    // An agent queue differs from the others in two ways: the idle time is not stamped, and the
    // location status is set ready instead of the ACD status.
    case qtAgent:
        queue->DeliveryExpiry(call, instance);
        AgentCallPhysicalRouteUnassign(call, agent, false);
        SetLocationStatus(agent, AG_READY);
        break;
    case qtConsole:
    case qtService:
        queue->DeliveryExpiry(call, instance);
        AgentCallPhysicalRouteUnassign(call, agent, true);
        SetACDStatus(agent, AG_READY);
        break;
    default: break;
    }
}

// What the steps of one call status request share: the request, its
// device and agent call, the event's time, the trace texts, and the answer,
// purge and event routines of every kind.
struct TICDEnvironment::TCallStatusAssign {
    TCallStatusAssign(TICDEnvironment& env, TTimerEventQueueItem& event, TSystemCallRequestEvent& request)
        : Env(env), Event(event), Request(request)
    {
    }

    TICDEnvironment& Env;
    TTimerEventQueueItem& Event;
    TSystemCallRequestEvent& Request;
    TDeviceQueueItem* Device = nullptr;
    TICDCallItem* Call = nullptr;
    // The creation time of the request event, not the time of handling. The deletion event and the
    // agent events carry it, so all the consequences of one request show the same moment.
    common::TDateTime Time;
    bool Trace = false;
    std::string TN, RC;
    // Set once the request matched the agent call: its kind's name and the
    // agent's device.
    const char* Kind = nullptr;
    // The device of the call's agent instance, or the requesting device when the call has no
    // instance. It is null when the instance names no device, so the steps test it before use.
    TDeviceQueueItem* Agent = nullptr;

    // A request without a client is traced but not answered; the state changes of its kind take
    // place all the same.
    void Answer(int32_t code, const char* word) const
    {
        if (Trace) Env.TraceRouter(TraceFields({"teCallStatusAssign", word, ResultText(code), TN, RC}));
        if (Request.Client) Env.AnswerRequest(Request, code);
    }
    void Purge(TICDCallItem* item, const char* word) const
    {
        // Once only; a detection event still in flight posts it instead.
        if (item->Purge) return;
        // Set even when detection events are pending and no deletion is posted here. From now on
        // HandleCallStatusAssign refuses the call, and a second Purge does nothing.
        item->Purge = true;
        if (!item->DetectEvents->IsEmpty()) return;
        if (Trace) Env.TraceRouter(TraceFields({word, "Generate(teDeleteCall)", CallField(item), CallIndexField(item)}));
        auto deletion = Env.NewEvent(teDeleteCall);
        deletion->Created = Time;
        deletion->Data.Number = item->CallID;
        deletion->Call = item;
        Env.PostEvent(std::move(deletion));
    }
    // Tells the gateway how a data call ended up: 1 when the agent connected, 2 when the call was
    // refused for good or abandoned. The number itself travels in the pointer argument and must
    // not be dereferenced. Calls of other media are skipped.
    void Gateway(TICDCallItem* item, intptr_t result) const
    {
        if (item->CallMedia == mptData)
            common::FireEvent(Env.OnRouteGatewayEvent, item->InboundInfo.get(), reinterpret_cast<void*>(result));
    }
    // callIndex is 1 for a call made by scrCreate and -1 for the steps of an offered call.
    void AgentEvent(TICDCallItem* item, TAgentCallEvent ace, int32_t callIndex) const
    {
        common::FireEvent(Env.OnAgentCallStateEvent, &Env, item->AgentDevice.get(), static_cast<int32_t>(item->CallMedia),
                          item->InboundInfo.get(), static_cast<int32_t>(ace), 0, callIndex, Time);
    }
    // A system call (not a telephone call) of the type in one of the states.
    bool InState(TRouteCallType type, std::initializer_list<TAgentRouteStatus> statuses) const
    {
        // Reads Call without a test, so it may be used only after the request has been matched to
        // an agent call.
        if (Call->CallMedia == mptTelephony || Call->CallType != type) return false;
        for (TAgentRouteStatus status : statuses)
            if (Call->RouteStatus == status) return true;
        return false;
    }
};

// Checks a client's request in stages and then hands it to the routine of its kind: first the
// device, then the kind, then the identity of the agent call, last its type and state. A request
// that fails a stage is answered with an error before the call is changed.
void TICDEnvironment::HandleCallStatusAssign(TTimerEventQueueItem& event)
{
    // Left in the event (freed with it): should a step raise, the dispatcher
    // still answers a client that was not answered yet.
    TSystemCallRequestEvent* request = event.Data.Get<TSystemCallRequestEvent>();
    TDeviceQueueItem* device = event.Device;
    const bool trace = RouterTraceOn();
    if (trace) TraceRouter(TraceFields({"OfflineEvent", "teCallStatusAssign", device ? device->Number() : std::string()}));
    if (!request) return;
    TCallStatusAssign s(*this, event, *request);
    s.Device = device;
    s.Trace = trace;
    s.TN = "TN:" + std::to_string(request->TransactionNumber);
    s.RC = "RC:" + std::to_string(request->ReasonCode);
    if (!device) {
        s.Answer(kInvalidCallId, "scr?(NoDevice)");
        return;
    }
    s.Call = device->AgentCall;
    event.Call = s.Call;
    s.Time = event.Created;

    // Handled ahead of the matching because there is no allocated system call yet. The call may
    // still be null here; CallStatusCreate checks that itself.
    if (request->RequestKind == scrCreate) return CallStatusCreate(s);

    // The other kinds must match the agent call.
    static const char* const kNames[] = {"scrAccept", "scrReject", "scrConnected", "scrCompleted"};
    // Keeps the two table lookups below in range: scrCreate (4) has already left, so this stops 5
    // and above.
    if (request->RequestKind > scrCompleted) {
        s.Answer(kInvalidState, "scr?");
        return;
    }
    s.Kind = kNames[request->RequestKind];
    TICDCallItem* call = s.Call;
    // The index comparison catches a late request: if the client still names index 7 while the
    // device has moved on to a call with index 8, the answer is 50 and the new call is left alone.
    if (!call || call->Purge || call->RouteProcess != rpSystemAllocation || call->CallIndex() != request->CallIndex) {
        if (trace)
            TraceRouter(TraceFields({"teCallStatusAssign", std::string("scr?(") + s.Kind + ")", "CR:ICDEC_INVALIDCALLID",
                                     s.TN, "CI:" + std::to_string(request->CallIndex)}));
        // Answered directly, as the trace line above already shows the result together with the
        // index the client sent.
        if (request->Client) AnswerRequest(*request, kInvalidCallId);
        return;
    }
    s.Agent = call->AgentDevice ? call->AgentDevice->Device : device;
    // Each kind takes a system call of its own type in one of (at most) two
    // states.
    struct TRequired {
        TRouteCallType Type;
        TAgentRouteStatus First, Second;
    };
    // One row per request kind, in enum order. An offered call starts as a dialing queue call;
    // accepting makes it alerting, so a second accept gets 11, and connecting is refused until the
    // accept. Connecting for reason 1 makes it a transferred agent call, the only state
    // scrCompleted takes. A kind with one valid state repeats it in both columns.
    static const TRequired kRequired[] = {{rctQueueCall, rsEnquiryDialing, rsEnquiryDialing},
                                          {rctQueueCall, rsEnquiryDialing, rsEnquiryAlerting},
                                          {rctQueueCall, rsEnquiryAlerting, rsEnquiryAlerting},
                                          {rctAgentCall, rsEnquiryTransferred, rsEnquiryTransferred}};
    const TRequired& required = kRequired[request->RequestKind];
    if (!s.InState(required.Type, {required.First, required.Second})) {
        s.Answer(kInvalidState, s.Kind);
        return;
    }

    switch (request->RequestKind) {
    case scrAccept: return CallStatusAccept(s);
    case scrReject: return CallStatusReject(s);
    case scrConnected: return CallStatusConnected(s);
    case scrCompleted: return CallStatusCompleted(s);
    default: return;
    }
}

// scrCreate: the agent's client creates a system call for itself from the
// state item its device holds, queued or for the device alone.
void TICDEnvironment::CallStatusCreate(TCallStatusAssign& s)
{
    TDeviceQueueItem* device = s.Device;
    TICDCallItem* call = s.Call;
    const bool trace = s.Trace;
    if (trace)
        TraceRouter(TraceFields({"teCallStatusAssign", "scrCreate", "CI:" + std::to_string(s.Request.CallIndex), device->Number()}));
    // Only a ready agent may create a call for itself. This and the next check come before the
    // first change, so a refused request leaves device and call as they were.
    if (device->AgentICDStatus.load() != AG_READY) {
        s.Answer(kInvalidState, "scrCreate");
        return;
    }
    // Nothing to create from when the device holds no state item.
    if (!call || call->CallMedia != mptState) {
        s.Answer(kInvalidType, "scrCreate");
        return;
    }
    TICDCallList::SetCallID(call, AssignCallIndex(call));
    // These values stand only for a call without a queue. The queued branch below overwrites
    // process and status before the call goes to the gateway.
    call->RouteProcess = rpSystemAllocation;
    call->RouteStatus = rsEnquiryAlerting;
    call->AgentAssign = aatActive;
    // An instance the call already has is reused, but its device is always set to the requester,
    // since later requests find the agent through it.
    if (!call->AgentDevice) call->AgentDevice = TQueueAgentDeviceInstance::Create();
    call->AgentDevice->Device = device;
    SetACDStatus(device, AG_PROCESSING);
    device->AgentCallAssigned = true;
    device->LastCallMedia = call->CallMedia;
    device->AgentCall = call;
    if (TBaseQueue* queue = s.Event.Queue) {
        if (trace) TraceRouter(TraceFields({"teCallStatusAssign", "scrCreate(Queued)", CallField(call), CallIndexField(call)}));
        call->RouteAssigned = true;
        call->RouteProcess = rpNone;
        call->RouteStatus = rsInitial;
        call->CallType = rctQueueCall;
        call->Queue = queue;
        if (queue->QueueType == qtOutbound) {
            // No node of the device travels with the request: the
            // instance takes the queue's own times, as for a device the
            // queue does not list.
            std::scoped_lock queueGuard(queue->Mutex());
            call->AgentDevice->Queue = queue;
            call->AgentDevice->Node = nullptr;
            call->AgentDevice->WrapUpTime = queue->GetAgentWrapUpTime();
            call->AgentDevice->CompletionTime = queue->GetAgentCompletionTime();
            call->AgentDevice->ICDFlag = false;
            call->AgentDevice->Client = nullptr;
        }
        // Sent after the queue's lock has been released, so the gateway work does not run under
        // it.
        DataGatewaySend(call);
        s.AgentEvent(call, aceCallAccepted, 1);
    } else {
        if (trace) TraceRouter(TraceFields({"teCallStatusAssign", "scrCreate(Device)", CallField(call), CallIndexField(call)}));
        callStore_->KeepSystemCall(call);
    }
    // Answered last, unlike the other kinds: if a step above raises, the client has no success yet
    // and the dispatcher can still answer it.
    s.Answer(kSuccess, "scrCreate");
}

// scrAccept: the agent takes the offered queue call.
void TICDEnvironment::CallStatusAccept(TCallStatusAssign& s)
{
    TICDCallItem* call = s.Call;
    if (s.Trace) TraceRouter(TraceFields({"teCallStatusAssign", "scrAccept", CallField(call), CallIndexField(call)}));
    call->RouteStatus = rsEnquiryAlerting;
    if (s.Agent) s.Agent->AgentCallAssigned = true;
    s.Answer(kSuccess, s.Kind);
    // The delivery timer limits the offer. Left in place, it could expire a call the agent has
    // already accepted.
    queueEngine_->RemoveDeliveryTimer(call);
    s.AgentEvent(call, aceCallAccepted, -1);
}

// scrReject: refused for good (reason 1: the call goes), or not now (2 to
// 4: the agent is released and the call offered again after the delay, or
// abandoned after the attempts).
void TICDEnvironment::CallStatusReject(TCallStatusAssign& s)
{
    TICDCallItem* call = s.Call;
    const bool trace = s.Trace;
    if (trace) TraceRouter(TraceFields({"teCallStatusAssign", "scrReject", CallField(call), CallIndexField(call), s.RC}));
    const int32_t code = s.Request.ReasonCode;
    // No new offer is made: the call leaves its queue, the agent turns ready and the call is
    // purged. The gateway can still be given the call's information after the purge, because Purge
    // only marks the call and posts its deletion.
    if (code == 1) {
        call->RouteStatus = rsEnquiryFailed;
        s.Answer(kSuccess, s.Kind);
        DeleteQueuedCallProcessing(call, s.Time);
        SetACDStatus(s.Agent, AG_READY);
        s.Purge(call, "scrCompleted");
        s.Gateway(call, 2);
        return;
    }
    // For example 0 or 5: refused while the call is still in its offered state, so the client may
    // send a valid reason afterwards.
    if (code < 2 || code > 4) {
        s.Answer(kInvalidState, s.Kind);
        return;
    }
    call->RouteStatus = rsEnquiryFailed;
    s.Answer(kSuccess, s.Kind);
    // Removed before the expiry processing, so the timer cannot release the same delivery a second
    // time.
    queueEngine_->RemoveDeliveryTimer(call);
    SystemCallExpiryProcessing(call, 4);
    call->RejectCount += 1;
    const TICDCfgDetails* cfg = staticDetails_ ? staticDetails_->CfgDetails.get() : nullptr;
    const int32_t attempts = cfg ? cfg->DataCallReallocationAttempts : 3;
    // The count includes the present refusal. With 3 attempts, also the value used without
    // settings, the first two refusals lead to a new offer and the third abandons the call. A
    // setting of 0 means no limit.
    if (attempts != 0 && call->RejectCount >= attempts) {
        if (trace) TraceRouter(TraceFields({"teCallStatusAssign", "scrReject", "Abandon", CallField(call), CallIndexField(call)}));
        DeleteQueuedCallProcessing(call, s.Time);
        s.Purge(call, "scrCompleted");
        s.Gateway(call, 2);
        return;
    }
    // In milliseconds. Reason 3 takes the no-answer delay, 4 the busy delay and 2 the default one;
    // without settings it stays 0 and the new offer is due at once.
    int32_t delay = 0;
    if (cfg) {
        delay = code == 3   ? cfg->DataCallNoAnswerReallocationDelay
                : code == 4 ? cfg->DataCallBusyReallocationDelay
                            : cfg->DataCallDefaultReallocationDelay;
    }
    auto timer = NewEvent(teNewCall);
    timer->Expiry = common::IncMilliSeconds(Now(), delay);
    timer->Queue = call->Queue;
    timer->Call = call;
    timer->Status = false;
    if (trace)
        TraceRouter(TraceFields({"teCallStatusAssign", "scrReject", "Generate(teNewCall)", CallField(call), CallIndexField(call),
                                 "ETDS:" + common::FormatDateTime("hh:nn:ss.zzz", timer->Expiry)}));
    // An earlier timer must go before the pointer to it is overwritten, or it would still fire
    // with the call no longer knowing of it.
    if (call->TimerEventType != teNone && call->TimerEvent) TimerEvents().RemoveEvent(call->TimerEvent);
    // The raw pointer has to be taken before the move, which leaves timer empty. The posted event
    // is owned elsewhere; the call only keeps the pointer to be able to remove it.
    call->TimerEvent = timer.get();
    call->TimerEventType = teNewCall;
    PostTimerEvent(std::move(timer));
}

// scrConnected: the agent works the system call itself (reason 1), or it
// became the telephone call now current at the agent's device (reason 2),
// which takes its place.
void TICDEnvironment::CallStatusConnected(TCallStatusAssign& s)
{
    TICDCallItem* call = s.Call;
    TDeviceQueueItem* device = s.Device;
    TDeviceQueueItem* agent = s.Agent;
    if (s.Trace) TraceRouter(TraceFields({"teCallStatusAssign", "scrConnected", CallField(call), CallIndexField(call), s.RC}));
    if (s.Request.ReasonCode == 1) {
        call->RouteStatus = rsEnquiryConnected;
        s.Answer(kSuccess, s.Kind);
        queueEngine_->RemoveDeliveryTimer(call);
        call->CallType = rctAgentCall;
        // Type and status together are what scrCompleted requires later; the connected status set
        // above lasts only for the steps in between.
        call->RouteStatus = rsEnquiryTransferred;
        if (agent) agent->AgentCallAssigned = false;
        call->RouteQueueCallUnassign();
        s.AgentEvent(call, aceCallConnected, -1);
        s.Gateway(call, 1);
        return;
    }
    if (s.Request.ReasonCode != 2) {
        s.Answer(kInvalidState, s.Kind);
        return;
    }
    // The telephone call is looked up at the requesting device, not at the agent of the instance.
    // It must still be of unknown type, so a call that already has a role is not taken over.
    TICDConnectionItem* connection = device->Connections->FindLastActive();
    TICDCallItem* ctCall = connection ? connection->Call : nullptr;
    if (!ctCall || ctCall->CallType != rctUnknownCall) {
        s.Answer(kInvalidCallId, s.Kind);
        return;
    }
    s.Event.EnquiryCall = ctCall;
    // The events go out while the system call still has its own information, and the pointer is
    // then cleared so that the same information is not reported again.
    if (connection->PendingInformation) {
        if (s.Trace)
            TraceRouter(TraceFields({"teCallStatusAssign.Merge", "scrConnected", s.TN, "System", CallIndexField(call), "CTI",
                                     CallField(ctCall)}));
        common::FireEvent(OnCallRedirectionEvent, static_cast<TICDCallInformation*>(nullptr),
                          connection->PendingInformation, device, call->InboundInfo.get(),
                          static_cast<TDeviceQueueItem*>(nullptr), 5, s.Time);
        common::FireEvent(OnAgentCallInfoEvent, device, 1, connection->PendingInformation, 0, 5, s.Time);
        connection->PendingInformation = nullptr;
    }
    call->RouteStatus = rsEnquiryConnected;
    s.Answer(kSuccess, s.Kind);
    queueEngine_->RemoveDeliveryTimer(call);
    ctCall->CallType = rctAgentCall;
    ctCall->CallOrientation = rotOutbound;
    ctCall->RouteStatus = rsEnquiryTransferred;
    ctCall->Queue = call->Queue;
    // Queue, information and assignment are taken over before the system call is stripped below;
    // in the other order the telephone call would receive the emptied values.
    ctCall->InboundInfo->CopyFrom(*call->InboundInfo);
    ctCall->AgentAssign = call->AgentAssign;
    if (call->AgentDevice) {
        // A separate copy, so that the system call keeps its own instance until it is deleted.
        auto copy = TQueueAgentDeviceInstance::Create();
        copy->CopyFrom(call->AgentDevice.get());
        ctCall->AgentDevice = std::move(copy);
    }
    call->CallType = rctUnknownCall;
    call->InboundInfo->HeaderLog = nullptr;
    // The device must point to the telephone call before the system call is purged; otherwise it
    // would go on holding a call that is about to be deleted.
    if (agent) {
        agent->AgentCallAssigned = false;
        agent->AgentCall = ctCall;
        agent->LastCallMedia = ctCall->CallMedia;
    }
    call->RouteQueueCallUnassign();
    s.Purge(call, "scrConnected");
    s.AgentEvent(ctCall, aceCallConnected, -1);
    // The gateway is told about the system call, the item it knows, while the agent event above
    // reports the telephone call that replaced it.
    s.Gateway(call, 1);
}

// scrCompleted: the agent finished the call it worked.
void TICDEnvironment::CallStatusCompleted(TCallStatusAssign& s)
{
    TICDCallItem* call = s.Call;
    if (s.Trace) TraceRouter(TraceFields({"teCallStatusAssign", "scrCompleted", CallField(call), CallIndexField(call)}));
    s.Answer(kSuccess, s.Kind);
    // Runs before the purge, so the agent's side is finished before the deletion event is posted.
    DeleteAgentCallProcessing(call, s.Time);
    s.Purge(call, "scrCompleted");
}

}  // namespace server
