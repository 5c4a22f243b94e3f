/*
 * Recovers calls whose request to the telephony driver failed. The constructor hooks
 * OfflineRecovery into the environment; it checks that the request still refers to the same live
 * calls at the device, and RunKind then hands it on by kind. Simple requests, dialling and
 * alternating are sent to the driver again, while transfers and deflections move the call back to
 * its queue, its redirection or its voice process. CallError counts each failure it is given and,
 * once the call's tries are used up, reports it and drops the connection, so handlers that pass it
 * the exhausted flag look the call up again afterwards.
 */
#include "Server/Source/telephony/ctlink/TICDCTRecovery.h"

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

// Used when the configuration is absent or its DeviceRecallFailRetry is zero or negative, so a
// retried action is never posted with an expiry of now or earlier.
constexpr int32_t kDefaultRecallFailRetryMs = 10000;
// The queued-call-change cause of a failed transfer back in its queue, and
// the data value a failed consultation transfer reports with it.
constexpr int32_t kQueuedCallChangeCause = 27;
constexpr int32_t kConsultationChangeData = 5;

// The result is null while the environment has no static details or these hold no configuration,
// so callers test it and fall back to a value of their own.
const TICDCfgDetails* Cfg(const TICDEnvironment& env)
{
    return env.StaticDetails() ? env.StaticDetails()->CfgDetails.get() : nullptr;
}

}  // namespace

// The hook captures this object, which must therefore outlive its registration; the destructor
// takes the hook out again. Both changes are made under the routing lock, so code holding that
// lock sees the hook either set or unset, never half changed.
TICDCTRecovery::TICDCTRecovery(TICDEnvironment& environment) : env_(environment)
{
    std::scoped_lock guard(env_.RouteThread()->RoutingLock());
    env_.Seams.OfflineRecovery = [this](TICDCTEventItem& item) { OfflineRecovery(item); };
}

// Clearing the hook under the routing lock means that whoever takes the lock afterwards finds no
// callback into the destroyed object.
TICDCTRecovery::~TICDCTRecovery()
{
    std::scoped_lock guard(env_.RouteThread()->RoutingLock());
    env_.Seams.OfflineRecovery = nullptr;
}

bool TICDCTRecovery::Tracing() const { return env_.RouterTraceOn(); }
void TICDCTRecovery::Trace(const std::string& line) { env_.TraceRouter(line); }

// The address alone does not identify a call, because it can be reused; the identifier is compared
// with it. The handlers repeat this check after CallError, which can end in the connection being
// dropped.
bool TICDCTRecovery::Live(TICDCallItem* call, int32_t callId) const { return env_.IsLiveCall(call, callId); }

// A null call or a null device gives null, so one test of the result covers a missing call, a
// missing device and a call that is no longer at the device.
TICDConnectionItem* TICDCTRecovery::ConnectionAt(TICDCallItem* call, TDeviceQueueItem* device) const
{
    return call && device ? device->Connections->FindByCall(call) : nullptr;
}

// The step is kept on the routing thread rather than here, and StepText reads it back when an
// exception is reported. Without a routing thread it is not recorded.
void TICDCTRecovery::SetStep(int32_t step)
{
    if (TICDRouteThread* thread = env_.RouteThread()) thread->SetDebugCode(step);
}

std::string TICDCTRecovery::StepText() const
{
    const TICDRouteThread* thread = env_.RouteThread();
    return "DebugCode=" + std::to_string(thread ? thread->DebugCode() : 0);
}

// Everything is checked here before a handler runs, so handlers may use the call and the device
// without testing them again, except for a make-call request, which passes unchecked. A request
// that fails the check ends silently: nothing is sent again and no client is answered.
void TICDCTRecovery::OfflineRecovery(TICDCTEventItem& item)
{
    const TICDCTEvent kind = item.Kind;
    SetStep(7901);
    if (Tracing())
        Trace(TraceFields({"teOfflineRecoveryEvent", "OfflineRecovery", "Processing", "I:" + std::to_string(item.InvokeID),
                           "RET:" + std::to_string(static_cast<int>(kind))}));
    // Guards: the request's call (and second call) must still be the same
    // call, at the device and not being purged. A call is matched by its
    // address and by the identifier copied into the request, so a newer call
    // at a reused address is never recovered in its place.
    auto standing = [&](TICDCallItem* call, int32_t id) {
        // The order matters: Live must pass before Purge is read, since the pointer may no longer
        // refer to the call. A request without a device fails here as well, because ConnectionAt
        // then finds nothing.
        return Live(call, id) && !call->Purge && ConnectionAt(call, item.Device);
    };
    // These two kinds work on a pair of calls, and their handlers read SecondCall's CallID
    // directly, so both calls must stand. A make-call request is let through because it concerns a
    // device and a destination, not an existing call.
    if (kind == cteTDirectTransfer || kind == cteTAlternateCall) {
        if (!standing(item.Call, item.CallIdentifier) || !standing(item.SecondCall, item.SecondCallIdentifier)) return;
    } else if (kind != cteTMakeCall) {
        if (!standing(item.Call, item.CallIdentifier)) return;
    }
    SetStep(7902);
    // The routing thread's step of each kind: 7910 ... 7970 for kinds 1 to
    // 10, 7980 for the blind transfer, 7990 for the call completion.
    static constexpr int32_t kKindSteps[] = {0, 7910, 7915, 7920, 7925, 7930, 7935, 7940, 7950, 7960, 7970};
    // The table is indexed by the value of the kind itself, so entry 0 is only a filler; kind 1
    // gives 7910 and kind 8 gives 7950. Widening the range of kinds needs a table entry for each
    // new value, or the index runs past the end. A kind matched by none of the branches stays at
    // 7902.
    if (kind >= cteTAnswerCall && kind <= cteTAlternateCall) SetStep(kKindSteps[kind]);
    else if (kind == cteTBlindTransfer) SetStep(7980);
    else if (kind == cteTCompleteCall) SetStep(7990);
    RunKind(item);
    if ((kind >= cteTAnswerCall && kind <= cteTAlternateCall) || kind == cteTBlindTransfer || kind == cteTCompleteCall)
        SetStep(7999);
}

// Each handler decides for itself whether the call is still in a state worth recovering, so
// reaching one does not mean that anything is changed. Kinds not listed are dropped.
void TICDCTRecovery::RunKind(TICDCTEventItem& item)
{
    const TICDCTEvent kind = item.Kind;
    switch (kind) {
        case cteTAnswerCall:
        case cteTClearCall:
        case cteTHoldCall:
        case cteTRetrieveCall:
        case cteTMakeCall:
        case cteTDialCall:
        case cteTAlternateCall:
        case cteTDialFAC:
        case cteTDialCMC:
            Repeat(item);
            return;
        case cteTBlindTransfer:
        // A deflection shares the blind transfer's handler, but the flag changes which connection
        // states are accepted and whether the call is sent through ProcessCallArrival at the end.
        case cteTDeflectCall:
            BlindTransfer(item, kind == cteTDeflectCall);
            return;
        case cteTCompleteCall:
            CompleteCall(item);
            return;
        case cteTDirectTransfer:
            DirectTransfer(item);
            return;
        case cteTConsultationTransfer:
            ConsultationTransfer(item);
            return;
        default:
            return;
    }
}

// Sends the failed request once more with the same call, device and destination. Only the four
// simple kinds are followed up: their result goes back into CTRecoveryDP, and a second failure
// arrives here with Repeated set and goes to RepeatFailed. For the other kinds the result is just
// traced.
void TICDCTRecovery::Repeat(TICDCTEventItem& item)
{
    const bool simple = item.Kind == cteTAnswerCall || item.Kind == cteTClearCall || item.Kind == cteTHoldCall ||
                        item.Kind == cteTRetrieveCall;
    // A simple request that failed again after its repeat is not sent a
    // third time: a call being delivered would wait for it for ever.
    if (simple && item.Repeated) return RepeatFailed(item);
    // The interface may be null; the request is then not made and its result counts as -1, which
    // for a simple kind is passed to CTRecoveryDP like any other result.
    ITTSAPI* api = env_.TTSAPI();
    TICDCallItem* call = item.Call;
    const std::string device = item.Device ? item.Device->Number() : std::string();
    const std::string destination = item.Destination.str();
    // Writes the request line, makes the request, then writes the response line with the same
    // fields and the result. The request is a callback so that the trace line comes before the
    // driver is called; an empty callback stops after the first line.
    auto traced = [&](const std::string& operation, std::initializer_list<std::string> fields,
                      const std::function<int32_t()>& request, const char* label) {
        std::vector<std::string> request_line{"teCTRecovery", label, operation + "(Request)"};
        request_line.insert(request_line.end(), fields);
        if (Tracing()) {
            std::string line = "CT>";
            for (size_t i = 0; i < request_line.size(); ++i) line += (i ? ",\"" : "\"") + request_line[i] + "\"";
            Trace(line);
        }
        if (!request) return;
        // The null test comes before the callback runs, so the callbacks below can use api without
        // testing it.
        const int32_t result = api ? request() : -1;
        // The repeat of a simple request is followed like the request
        // itself, so that its failure is known (RepeatFailed).
        if (simple) env_.CTRecoveryDP(result, item.Kind, 0, std::string(), item.Device, nullptr, call, true);
        if (Tracing()) {
            std::vector<std::string> response{"teCTRecovery", label, operation + "(Response)"};
            response.insert(response.end(), fields);
            response.push_back(operation + "() = " + std::to_string(result));
            std::string line = "CT>";
            for (size_t i = 0; i < response.size(); ++i) line += (i ? ",\"" : "\"") + response[i] + "\"";
            Trace(line);
        }
    };
    const std::string c = CallField(call), ci = CallIndexField(call);
    switch (item.Kind) {
        case cteTAnswerCall:
            traced("TAnswerCall", {c, ci, device}, [&] { return api->AnswerCall(call->CallID, device); }, "cteTAnswerCall");
            return;
        case cteTClearCall:
            traced("TClearCall", {c, ci, device}, [&] { return api->ClearCall(call->CallID, device); }, "cteTClearCall");
            return;
        case cteTHoldCall:
            traced("THoldCall", {c, ci, device}, [&] { return api->HoldCall(call->CallID, device); }, "cteTHoldCall");
            return;
        case cteTRetrieveCall:
            traced("TRetrieveCall", {c, ci, device}, [&] { return api->RetrieveCall(call->CallID, device); },
                   "cteTRetrieveCall");
            return;
        case cteTMakeCall:
            traced("TMakeCall", {device, destination}, [&] { return api->MakeCall(device, destination); }, "cteTMakeCall");
            return;
        case cteTDialCall:
            traced("TDialCall", {c, ci, device, destination},
                   [&] { return api->DialCall(call->CallID, device, destination); }, "TDialCall");
            return;
        case cteTAlternateCall:
            traced("TAlternateCall", {c, ci, CallField(item.SecondCall), CallIndexField(item.SecondCall), device},
                   [&] { return api->AlternateCall(item.SecondCall->CallID, call->CallID, device); }, "cteTAlternateCall");
            return;
        case cteTDialFAC:
        case cteTDialCMC:
            // Only traced; the code itself never reaches the trace.
            traced(item.Kind == cteTDialFAC ? "TDialFAC" : "TDialCMC", {c, ci, device, "****"}, nullptr,
                   item.Kind == cteTDialFAC ? "TDialFAC" : "TDialCMC");
            return;
        default:
            return;
    }
}

// Ends the recovery of a simple request that failed twice. A queue call being delivered to an
// agent is taken from that agent and routed again; for any other call only the waiting client, if
// there is one, gets the error.
void TICDCTRecovery::RepeatFailed(TICDCTEventItem& item)
{
    TICDCallItem* call = item.Call;
    TDeviceQueueItem* device = item.Device;
    const std::string kind = item.Kind == cteTAnswerCall  ? "cteTAnswerCall"
                             : item.Kind == cteTClearCall ? "cteTClearCall"
                             : item.Kind == cteTHoldCall  ? "cteTHoldCall"
                                                          : "cteTRetrieveCall";
    const char* type = item.Kind == cteTAnswerCall  ? "System.Answer"
                       : item.Kind == cteTClearCall ? "System.Clear"
                       : item.Kind == cteTHoldCall  ? "System.Hold"
                                                    : "System.Retrieve";
    if (!call || !device) return;
    TraceStart(kind, item);
    try {
        // Only a call that the router is delivering to an agent waits for
        // the request; any other request ends with its client's answer.
        if (call->RouteProcess != rpSystemAllocation || call->CallType != rctQueueCall ||
            call->AgentAssign != aatActive) {
            AnswerClient(call, item.Result);
            return;
        }
        // The wrap-up is set before the call is given back, so it is already in place when
        // ProcessCallArrival runs.
        ExceptionWrapup(call, kind);
        if (Tracing())
            Trace(TraceFields({"teCTRecovery", kind, "rpSystemAllocation", CallField(call), CallIndexField(call),
                               device->Number()}));
        // Exhausted is evaluated before CallError runs and so before RetryCount goes up: the
        // decision rests on the failures counted earlier, not on this one.
        CallError(call, device, Exhausted(call), type);
        // On the last try CallError has the connection dropped, which may end the call; continuing
        // would then touch a call that is gone.
        if (!Live(call, item.CallIdentifier)) return;
        GiveBackFromAgent(call);
        AnswerClient(call, item.Result);
        if (ProcessCallArrival) ProcessCallArrival(call);
    } catch (const std::exception& e) {
        env_.ReportException("7190", StepText());
        if (Tracing()) Trace(TraceFields({"RepeatOfflineRecovery", "Exception", e.what()}));
    }
}

// Holds the call back for CallExceptionWrapup milliseconds from now; zero, a negative value or no
// configuration leaves it as it is.
void TICDCTRecovery::ExceptionWrapup(TICDCallItem* call, const std::string& kind)
{
    const int32_t wrapup = Cfg(env_) ? Cfg(env_)->CallExceptionWrapup : 0;
    if (wrapup <= 0) return;
    if (Tracing()) Trace(TraceFields({"teCTRecovery", kind, "ACW", CallField(call), CallIndexField(call), "CW:" + std::to_string(wrapup)}));
    const common::TDateTime until = common::IncMilliSeconds(env_.Now(), wrapup);
    // The time is only ever moved later. With a wrap-up of 2000 at 10:00:00 the limit is 10:00:02;
    // a call already held until 10:00:05 keeps that time.
    if (call->CallWrapup < until) call->CallWrapup = until;
}

// Gives a call whose current action still has a completion event another wait instead of a
// recovery. True means the event was posted again and the caller must stop; the failure is then
// neither counted by CallError nor answered to the client.
bool TICDCTRecovery::RetryCurrentAction(TICDCallItem* call, const std::string& kind)
{
    if (!call->CompletionEvent) return false;
    int32_t retry = Cfg(env_) ? Cfg(env_)->DeviceRecallFailRetry : 0;
    if (retry <= 0) retry = kDefaultRecallFailRetryMs;
    if (Tracing())
        Trace(TraceFields({"teCTRecovery", kind, "CurrentAction", "Generate(teDeviceCompletionExpiry)",
                           "ET:" + std::to_string(retry)}));
    call->DistributionUnassign();
    // The event leaves the call, so CompletionEvent is null from here on. If another failure
    // arrives before it is set again, this method returns false and the normal recovery runs.
    std::unique_ptr<TTimerEventQueueItem> action = std::move(call->CompletionEvent);
    // The list gets a plain pointer while the timer queue takes ownership below. Both the pointer
    // and the expiry must be used before the move, after which action is empty.
    call->CompletionEvents->Add(action.get());
    action->Expiry = common::IncMilliSeconds(env_.Now(), retry);
    env_.PostTimerEvent(std::move(action));
    return true;
}

// The driver's code is mapped to the environment's own error code first. A call without a waiting
// client needs no answer, so callers need not test for one.
void TICDCTRecovery::AnswerClient(TICDCallItem* call, int32_t result)
{
    if (call->RequestClient) env_.ProcessClientCallResponse(call, TICDEnvironment::MapCTErrorCode(result), env_.Now());
}

// A call in an application queue returns to system allocation; one in another kind of queue, or in
// none, waits for allocation. Only the process state changes, and the caller has to start the
// routing again where that is wanted.
void TICDCTRecovery::BackToQueue(TICDCallItem* call)
{
    call->RouteProcess = call->Queue && call->Queue->QueueType == qtApplication ? rpSystemAllocation : rpAwaitingAllocation;
}

// A call may only be recovered while it is connected or on hold at the device. Ringing in counts
// as well for a deflection, which can be asked for before the call is answered.
bool TICDCTRecovery::Standing(TICDCallItem* call, TDeviceQueueItem* device, bool ringing) const
{
    const TICDConnectionItem* c = ConnectionAt(call, device);
    return !call->Purge && c &&
           (c->State == DEVT_CONNECTED || c->State == DEVT_ONHOLD || (ringing && c->State == DEVT_RINGINGIN));
}

void TICDCTRecovery::TraceStart(const std::string& kind, const TICDCTEventItem& item)
{
    if (Tracing())
        Trace(TraceFields({"teCTRecovery", kind, CallField(item.Call), CallIndexField(item.Call), item.Device->Number(),
                           "CTError:" + std::to_string(item.Result)}));
}

// Without a configuration the iteration limit is passed as 0, and IsRecoveryExhausted decides what
// that means. Take the result before CallError, which raises RetryCount.
bool TICDCTRecovery::Exhausted(TICDCallItem* call) const
{
    const TICDCfgDetails* cfg = Cfg(env_);
    return call->IsRecoveryExhausted(cfg ? cfg->CallExpiryIterations : 0, env_.Now());
}

void TICDCTRecovery::TraceVoiceInProgress(const std::string& kind, TICDCallItem* call, TDeviceQueueItem* device)
{
    if (Tracing())
        Trace(TraceFields({"teCTRecovery", kind, "VoiceInProgress", CallField(call), CallIndexField(call), device->Number(),
                           "VA:" + std::to_string(static_cast<int>(call->VoiceAction))}));
}

// Undoes a delivery to an agent and leaves the call waiting for allocation with its route status
// reset. It does not start the next selection; callers run ProcessCallArrival afterwards where the
// call should be routed at once.
void TICDCTRecovery::GiveBackFromAgent(TICDCallItem* call)
{
    call->DistributionUnassign();
    TBaseQueue* queue = call->Queue;
    // Every queue kind ends its call as at the end of an agent call.
    env_.FinishAgentCall(call, queue);
    // The agent's device and node are read before the route is unassigned, so that the list of
    // agents already offered still receives the one that was tried. Either may be null when the
    // call has no agent device.
    TDeviceQueueItem* agent = call->AgentDevice ? call->AgentDevice->Device : nullptr;
    TQueueAgentDeviceNode* node = call->AgentDevice ? call->AgentDevice->Node : nullptr;
    // The agent's idle wrap-up starts again from now, as the failed delivery had occupied the
    // device.
    if (agent) agent->IdleWrapupStart = env_.Now();
    env_.AgentCallPhysicalRouteUnassign(call, agent, true);
    // The agent goes into the call's list of agents already offered it, as
    // after a delivery that failed: the next selection passes it over.
    if (queue && queue->QueueType == qtICD) call->Distribution.AddAgentNodeToList(node);
    call->RouteProcess = rpAwaitingAllocation;
    call->RouteStatus = rsInitial;
}

// Tells listeners that the call is back in its queue, with the given data value. A call with
// pending events is passed over unless it is being redirected as a transfer; in that case its
// automatic actions are stopped first. No event is raised for a call without a queue or in a queue
// that does not enumerate its calls.
void TICDCTRecovery::PendingEventsAndQueuedCallChange(TICDCallItem* call, int32_t data)
{
    if (call->HasPendingEvents() && call->RedirectionReason != rsrTransfer) return;
    if (call->HasPendingEvents()) env_.Queues().ActionAutomaticStop(call);
    if (call->Queue && call->Queue->EnumerateCalls)
        common::FireEvent(env_.OnQueueCallChangeEvent, call->Queue, call->InboundInfo.get(), data, kQueuedCallChangeCause,
                          env_.Now());
}

// Three situations are tried in order: a voice process in progress, a redirection whose enquiry
// was being dialled, and a delivery to an agent. The first match decides, and a call in none of
// them keeps its routing state, with at most a longer wrap-up.
void TICDCTRecovery::ConsultationTransfer(TICDCTEventItem& item)
{
    TICDCallItem* call = item.Call;
    TDeviceQueueItem* device = item.Device;
    const std::string kind = "cteTConsultationTransfer";
    if (!Standing(call, device, false)) return;
    TraceStart(kind, item);
    try {
        ExceptionWrapup(call, kind);
        // Read once, before CallError changes RetryCount, and shared by the branches below.
        const bool exhausted = Exhausted(call);
        auto live = [&] { return Live(call, item.CallIdentifier); };
        if (call->IsVoiceInProgress()) {
            TraceVoiceInProgress(kind, call, device);
            CallError(call, device, exhausted, "Voice.Consult");
            if (!live()) return;
            if (call->VoiceAction == vatOut || call->VoiceAction == vatIn) {
                // Both directions go to the tidy-up, but only an inward voice action is marked for
                // recovery here; a failed blind transfer marks the outward one too.
                if (call->VoiceAction == vatIn) call->VoiceRecovery = true;
                call->VoiceAction = vatTidyUp;
                if (env_.Seams.ProcessCallVoice) env_.Seams.ProcessCallVoice(call);
            }
            return;
        }
        const bool allocation = call->RouteProcess == rpRedirectionAllocation;
        const bool completion = call->RouteProcess == rpRedirectionCompletion;
        if ((allocation || completion) && call->RedirectionStatus == rseEnquiryDial &&
            call->RedirectionAssignment == raeNone) {
            if (Tracing())
                Trace(TraceFields({"teCTRecovery", kind, allocation ? "rpRedirectionAllocation" : "rpRedirectionCompletion",
                                   CallField(call), CallIndexField(call), device->Number()}));
            CallError(call, device, exhausted, "Redirect.Consult");
            if (!live()) return;
            // The queue change is reported only for a redirection that had reached completion; one
            // still in allocation goes back without it.
            if (completion) PendingEventsAndQueuedCallChange(call, kConsultationChangeData);
            // The process state must be set before ProcessCallArrival, which would otherwise find
            // the call still in its redirection.
            BackToQueue(call);
            AnswerClient(call, item.Result);
            if (ProcessCallArrival) ProcessCallArrival(call);
            return;
        }
        if (call->RouteProcess == rpSystemAllocation && call->CallType == rctQueueCall && call->AgentAssign == aatActive) {
            if (Tracing())
                Trace(TraceFields({"teCTRecovery", kind, "rpSystemAllocation", CallField(call), CallIndexField(call),
                                   device->Number()}));
            CallError(call, device, exhausted, "System.Consult");
            if (!live()) return;
            GiveBackFromAgent(call);
            if (ProcessCallArrival) ProcessCallArrival(call);
            AnswerClient(call, item.Result);
        }
    } catch (const std::exception& e) {
        env_.ReportException("7109", StepText());
        if (Tracing()) Trace(TraceFields({"ConsultationTransferOfflineRecovery", "Exception", e.what()}));
    }
}

// Recovers a failed blind transfer or deflection, trying in order: a repeat of the current action,
// the voice process, a deflecting redirection, an IVR redirection and finally system allocation.
// The flag also selects the suffix in error texts, such as Voice.Deflect or Voice.Blind.
void TICDCTRecovery::BlindTransfer(TICDCTEventItem& item, bool deflection)
{
    TICDCallItem* call = item.Call;
    TDeviceQueueItem* device = item.Device;
    const std::string kind = deflection ? "cteTDeflectCall" : "cteTBlindTransfer";
    const char* suffix = deflection ? ".Deflect" : ".Blind";
    if (!Standing(call, device, deflection)) return;
    TICDConnectionItem* c = ConnectionAt(call, device);
    TraceStart(kind, item);
    try {
        ExceptionWrapup(call, kind);
        // This comes before the failure is counted, so an action that is simply posted again uses
        // up none of the call's tries.
        if (RetryCurrentAction(call, kind)) return;
        const bool exhausted = Exhausted(call);
        auto live = [&] { return Live(call, item.CallIdentifier); };
        if (call->IsVoiceInProgress()) {
            TraceVoiceInProgress(kind, call, device);
            CallError(call, device, exhausted, std::string("Voice") + suffix);
            if (!live()) return;
            // An outward voice action that fails to deflect moves on to its next step instead of
            // being tidied up. An inward one is tidied up after a deflection only if the call was
            // still ringing in; after a blind transfer its connection state does not matter.
            if (deflection && call->VoiceAction == vatOut) {
                if (AdvanceVoiceAction) AdvanceVoiceAction(call);
            } else if (call->VoiceAction == vatOut ||
                       (call->VoiceAction == vatIn && (!deflection || c->State == DEVT_RINGINGIN))) {
                call->VoiceRecovery = true;
                call->VoiceAction = vatTidyUp;
                if (env_.Seams.ProcessCallVoice) env_.Seams.ProcessCallVoice(call);
            }
            return;
        }
        const bool allocation = call->RouteProcess == rpRedirectionAllocation;
        const bool completion = call->RouteProcess == rpRedirectionCompletion;
        if ((allocation || completion) && call->RedirectionStatus == rseDeflection) {
            if (Tracing())
                Trace(TraceFields({"teCTRecovery", kind, allocation ? "rpRedirectionAllocation" : "rpRedirectionCompletion",
                                   CallField(call), CallIndexField(call), device->Number()}));
            // Passing false keeps CallError from reporting the error and dropping the connection,
            // even when the tries are used up. The failure is still counted, and the call needs no
            // second look-up here.
            CallError(call, device, false, std::string("Redirect") + suffix);
            call->RedirectionAssignment = raeNone;
            call->RedirectionStatus = rseEnquiryFailed;
            call->RedirectionErrorCode = TICDEnvironment::MapCTErrorCode(item.Result);
            // The mapped error code is the event's data here, unlike the fixed value of a
            // consultation transfer, so it must be stored before this call.
            if (completion) PendingEventsAndQueuedCallChange(call, call->RedirectionErrorCode);
            BackToQueue(call);
            AnswerClient(call, item.Result);
            if (!deflection && ProcessCallArrival) ProcessCallArrival(call);
            return;
        }
        if (completion && call->RedirectionStatus == rseEnquiryPendingTransfer && call->RedirectionReason == rsrIVR) {
            if (Tracing())
                Trace(TraceFields({"teCTRecovery", kind, "rpRedirectionCompletion(rsrIVR)", CallField(call),
                                   CallIndexField(call), device->Number()}));
            if (!deflection) call->RedirectionDestinationName = "";  // the IVR digits collected so far
            // A failed deflection keeps the destination name and starts the redirection over,
            // whereas a failed blind transfer marks the enquiry as failed. ProcessCallRedirection
            // then acts on the new status, so it has to be set first.
            call->RedirectionStatus = deflection ? rseInitial : rseEnquiryFailed;
            if (env_.Seams.ProcessCallRedirection) env_.Seams.ProcessCallRedirection(call);
            return;
        }
        // What follows applies to calls in system allocation; a call in any other process is left
        // where it is, with no error counted and no client answered.
        if (call->RouteProcess != rpSystemAllocation) return;
        if (call->CallType == rctQueueCall && call->AgentAssign == aatActive) {
            if (Tracing())
                Trace(TraceFields({"teCTRecovery", kind, "rpSystemAllocation", CallField(call), CallIndexField(call),
                                   device->Number()}));
            CallError(call, device, exhausted, std::string("System") + suffix);
            if (!live()) return;
            GiveBackFromAgent(call);
            AnswerClient(call, item.Result);
            // After a deflection the call is left awaiting allocation, and its arrival is not
            // processed from here.
            if (!deflection && ProcessCallArrival) ProcessCallArrival(call);
        } else if (deflection && call->CallType == rctRedirectedCall && call->AgentAssign == aatActive) {
            CallError(call, device, exhausted, "Agent.Deflect");
            // The call must still be live before its route status is read. Only a failed enquiry
            // becomes a deflected route; with any other status the distribution stays assigned.
            if (live() && call->RouteStatus == rsEnquiryFailed) {
                call->RouteStatus = rsDeflected;
                call->DistributionUnassign();
            }
        } else if (deflection && call->CallType == rctHeldCall) {
            CallError(call, device, exhausted, "Held.Deflect");
            if (!live()) return;
            // The device is read before the distribution is unassigned, and its idle wrap-up
            // starts again from now. A held call without such a device just returns to waiting.
            if (TDeviceQueueItem* pool = call->DistributionRouteDevice) {
                pool->IdleWrapupStart = env_.Now();
                call->DistributionUnassign();
            }
            call->RouteProcess = rpAwaitingAllocation;
        }
    } catch (const std::exception& e) {
        env_.ReportException(deflection ? "7101" : "7115", StepText());
        if (Tracing())
            Trace(TraceFields({deflection ? "ICDDeflectionOfflineRecovery" : "ICDBlindTransferOfflineRecovery",
                               "Exception", e.what()}));
    }
}

// Acts in one case only: a camp-on redirection still dialling its enquiry, whose consultation call
// has failed. That consultation call is cleared; otherwise the failure is traced and at most the
// call's wrap-up is extended.
void TICDCTRecovery::CompleteCall(TICDCTEventItem& item)
{
    TICDCallItem* call = item.Call;
    TDeviceQueueItem* device = item.Device;
    const std::string kind = "cteTCompleteCall";
    try {
        const std::string number = device ? device->Number() : std::string();
        if (Tracing())
            Trace(TraceFields({"teCTRecovery", kind, CallField(call), CallIndexField(call), number,
                               "CTError:" + std::to_string(item.Result)}));
        // Returning this lambda's result ends the method, so the trace line is all that remains of
        // a request that cannot be recovered. With tracing off it does nothing.
        auto error = [&](const char* what, const std::string& extra = {}) {
            if (!Tracing()) return;
            std::string line = TraceFields({"teCTRecovery", kind, what, CallField(call), CallIndexField(call), number});
            if (!extra.empty()) line += "," + TraceFields({extra});
            Trace(line);
        };
        if (call->Purge) return error("Error(CallPurged)");
        TICDConnectionItem* c = ConnectionAt(call, device);
        if (!c) return error("Error(NoConnection)");
        // Completion makes sense only while the call is dialling, proceeding, ringing out, on hold
        // or failed at the device. A connected call, for example, stops here with
        // Error(InvalidCState).
        const int32_t s = c->State;
        if (s != DEVT_RINGINGOUT && s != DEVT_ONHOLD && s != DEVT_FAIL && s != DEVT_DIALING && s != DEVT_PROCEEDING)
            return error("Error(InvalidCState)", "CState:" + std::to_string(s));
        ExceptionWrapup(call, kind);
        TICDCallItem* consult = call->RedirectionCall;
        if ((call->RouteProcess == rpRedirectionAllocation || call->RouteProcess == rpRedirectionCompletion) &&
            call->RedirectionAssignment == raeCall && consult) {
            if (Tracing())
                Trace(TraceFields({"teCTRecovery", kind, "rpRedirectionAllocation", CallField(call), CallIndexField(call),
                                   CallField(consult), CallIndexField(consult), number}));
            if (call->RedirectionReason == rsrCampon && call->RedirectionStatus == rseEnquiryDial &&
                consult->EventType == DEVT_FAIL) {
                consult->RedirectionStatus = rseEnquiryFailed;
                call->RedirectionErrorCode = TICDEnvironment::MapCTErrorCode(item.Result);
                if (ClearRedirectionCall) ClearRedirectionCall(consult);
            }
        }
    } catch (const std::exception& e) {
        env_.ReportException("7115", StepText());
        if (Tracing()) Trace(TraceFields({"ICDCompleteCallOfflineRecovery", "Exception", e.what()}));
    }
}

// A redirection waiting to join its consultation call gives up: it is marked as failed and the
// consultation call is cleared. Any other call, including a redirection in a different state, has
// the transfer requested again.
void TICDCTRecovery::DirectTransfer(TICDCTEventItem& item)
{
    TICDCallItem* call = item.Call;
    TDeviceQueueItem* device = item.Device;
    const std::string kind = "cteTDirectTransfer";
    if (!Standing(call, device, false)) return;
    try {
        TraceStart(kind, item);
        ExceptionWrapup(call, kind);
        const bool allocation = call->RouteProcess == rpRedirectionAllocation;
        if (allocation || call->RouteProcess == rpRedirectionCompletion) {
            const char* process = allocation ? "rpRedirectionAllocation" : "rpRedirectionCompletion";
            TICDCallItem* consult = call->RedirectionCall;
            if (call->RedirectionStatus == rseEnquiryPendingTransfer && call->RedirectionAssignment == raeCall && consult) {
                if (Tracing())
                    Trace(TraceFields({"teCTRecovery", kind, process, CallField(call), CallIndexField(call),
                                       CallField(consult), CallIndexField(consult), device->Number()}));
                // Status and error code are set on the call before its consultation call is
                // cleared, so that whatever the clearing sets off finds the redirection already
                // failed.
                call->RedirectionStatus = rseEnquiryFailed;
                call->RedirectionErrorCode = TICDEnvironment::MapCTErrorCode(item.Result);
                if (ClearRedirectionCall) ClearRedirectionCall(consult);
                return;
            }
            if (Tracing())
                Trace(TraceFields({"teCTRecovery.Error(InvalidState)", kind, process, CallField(call),
                                   CallIndexField(call), device->Number()}));
        }
        TICDCallItem* second = item.SecondCall;
        const std::string fields = TraceFields({CallField(call), CallIndexField(call), CallField(second),
                                                CallIndexField(second), device->Number()});
        if (Tracing()) Trace(CTTraceFields({"teCTRecovery", kind, "TDirectTransfer(Request)"}) + "," + fields);
        // OfflineRecovery has checked the second call, so its CallID can be read directly. Without
        // a telephony interface the result is -1, and the result goes to the trace alone.
        const int32_t result = env_.TTSAPI() ? env_.TTSAPI()->DirectTransfer(call->CallID, second->CallID, device->Number()) : -1;
        if (Tracing())
            Trace(CTTraceFields({"teCTRecovery", kind, "TDirectTransfer(Response)"}) + "," + fields + ",\"TDirectTransfer() = " +
                  std::to_string(result) + "\"");
    } catch (const std::exception& e) {
        env_.ReportException("7115DTfr", StepText());
        if (Tracing()) Trace(TraceFields({"DirectTransferOfflineRecovery", "Exception", e.what()}));
    }
}

// Counts a failure and, when the caller says the tries are exhausted, raises the error event and
// drops the call's connection at the device. Exceptions are reported here and do not reach the
// caller, which carries on with its own recovery.
void TICDCTRecovery::CallError(TICDCallItem* call, TDeviceQueueItem* device, bool exhausted, const std::string& type)
{
    try {
        const TICDCallInformation* in = call->InboundInfo.get();
        const TICDStaticDetails* details = env_.StaticDetails();
        // True for an external call in an ICD queue whose caller number does not pass as an
        // internal one; without static details the digit limits are 1 and 4. It only decides
        // between Error=Yes and Error=No in the description, not whether the event is raised.
        const bool error = call->Queue && !in->CallOrigin && call->Queue->QueueType == qtICD &&
                           !IsInternalNumber(in->CallCLI, details ? details->Min_Int_Device_Digit_Size : 1,
                                             details ? details->Max_Int_Device_Digit_Size : 4);
        std::string description = "Call=" + std::to_string(call->CallID) + " (CI=" + std::to_string(call->CallIndex()) +
                                  ")" + ",CLI=" + in->CallCLI + ",DDI=" + in->CallDDI;
        if (call->Queue) description += ",Queue=" + call->Queue->QueueName;
        description += ",DBCall=" + in->CallApplicationID;
        description += in->CallOrigin ? ",Origin=Internal" : ",Origin=External";
        description += ",Trunk=" + in->CallTrunk + ",Type=" + type + ",Event=" + std::to_string(call->EventType);
        if (device) description += ",Device=" + device->Number();
        description += error ? ",Error=Yes" : ",Error=No";
        if (Tracing()) Trace(TraceFields({"CallError", "Exception", description}));
        // Every failure counts, also one that is not yet exhausted, and the increment comes before
        // the early return for that reason.
        ++call->RetryCount;
        if (!exhausted) return;
        common::FireEvent(env_.OnErrorEvent, &env_, std::string("6001"), std::string("CTFCO"), std::string("CEI"), description);
        // The connection is looked up only now, after the error event has been raised. If the call
        // has none at the device, there is nothing to drop and that is traced.
        TICDConnectionItem* c = ConnectionAt(call, device);
        const std::string number = device ? device->Number() : std::string();
        if (!c) {
            if (Tracing()) Trace(TraceFields({"CallError", "Exception", "ConnectionError", CallField(call), CallIndexField(call), number}));
            return;
        }
        if (DropConnection)
            DropConnection(c, TraceFields({"CallError", "Exception"}),
                           TraceFields({"teDeviceRequest", "EventNotify", "drtDeallocateCall"}));
    } catch (const std::exception& e) {
        env_.ReportException("7116", StepText());
        if (Tracing()) Trace(TraceFields({"CallError.Exception", e.what()}));
    }
}

}  // namespace server
