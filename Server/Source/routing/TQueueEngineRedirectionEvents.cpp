// The queue engine's handlers (routing thread) of the events of a
// redirection call (the second call a consultation redirection makes) and of
// a call already deflected to an agent: they move the primary call's
// redirection on, give it back to its queue, retry it later or report the
// failure.
#include <string>

#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TQueueEngine.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

// Event.Data.Number is compared with these codes in the two handlers below. DevtName has a case
// for each of them, so a code added here needs one there too if the trace is to show it by name.
constexpr int32_t DEVT_ONHOOK = 1;
constexpr int32_t DEVT_OFFHOOK = 2;
constexpr int32_t DEVT_RINGINGIN = 3;
constexpr int32_t DEVT_RINGINGOUT = 4;
constexpr int32_t DEVT_CONNECTED = 5;
constexpr int32_t DEVT_FAIL = 11;
constexpr int32_t DEVT_CALLTONE_CHANGE = 14;
// Tone values that arrive in event.Value.Number with DEVT_CALLTONE_CHANGE. They choose between the
// FAC and the CMC code; a change to another tone is ignored.
constexpr int32_t kToneFAC = 39;
constexpr int32_t kToneCMC = 40;
constexpr uint8_t cosmNative = 3;

const char* AssignmentName(TRedirectionAssignment a)
{
    switch (a) {
        case raeNone: return "raeNone";
        case raeOffline: return "raeOffline";
        case raeCall: return "raeCall";
        case raeVoid: return "raeVoid";
    }
    return "rae?";
}

std::string DevtName(int32_t code)
{
    switch (code) {
        case DEVT_ONHOOK: return "DEVT_ONHOOK";
        case DEVT_OFFHOOK: return "DEVT_OFFHOOK";
        case DEVT_RINGINGIN: return "DEVT_RINGINGIN";
        case DEVT_RINGINGOUT: return "DEVT_RINGINGOUT";
        case DEVT_CONNECTED: return "DEVT_CONNECTED";
        case DEVT_FAIL: return "DEVT_FAIL";
        case DEVT_CALLTONE_CHANGE: return "DEVT_CALLTONE_CHANGE";
        default: return "DEVT_??" "?(" + std::to_string(code) + ")";
    }
}

}  // namespace

void TQueueEngine::RedirectCallHungUp(TTimerEventQueueItem& event, TICDCallItem* call, TICDCallItem* redirection,
                                      bool trace)
{
    // Both sides are unlinked before anything else. While the redirection stays at raeNone, a
    // further on-hook for it fails the raeCall test in HandleRedirectCallEvent and is only traced,
    // so the call is not returned to its queue twice.
    call->RedirectionAssignment = raeNone;
    redirection->RedirectionAssignment = raeNone;
    // Only the camp-on retry below clears this flag. Each other path, including a redirection that
    // was not in completion at all, runs on to the return to the queue.
    bool backToQueue = true;
    TBaseQueue* queue = call->Queue;
    if (call->RouteProcess == rpRedirectionCompletion) {
        if (call->HasPendingEvents() && call->RedirectionReason != rsrTransfer) {
            if (call->RedirectionReason == rsrCampon) {
                // The target hung up before the camp-on completed: retried later.
                call->RedirectionStatus = rseInitial;
                // Puts the call's trigger back to rseInitial. DeviceTriggerDP treats a trigger at
                // a later step as in progress and would not serve it again.
                ResetTriggerDP(call);
                const TICDCfgDetails* cfg = staticDetails_ ? staticDetails_->CfgDetails.get() : nullptr;
                // Without configuration the delay is 0, so the retry is due at once. The delay
                // counts from event.Created and not from the moment of handling: with a setting of
                // 5000, the expiry lies 5000 ms after the on-hook event was created.
                const int32_t delay = cfg ? cfg->DeviceRecallFailRetry : 0;
                if (trace)
                    TraceRouter(TraceFields({"teRedirectCallEvent", "Generate(teOfflineExpiry)", CallField(call),
                                             CallIndexField(call), "ET:" + std::to_string(delay)}));
                // The call keeps a single timer pointer. The old timer has to leave the timer
                // queue before the pointer is overwritten, or it would still be queued with the
                // call no longer able to cancel it.
                if (call->TimerEvent) TimerEvents().RemoveEvent(call->TimerEvent);
                auto timer = env_.NewEvent(teOfflineExpiry);
                timer->Call = call;
                timer->Queue = queue;
                timer->Expiry = common::IncMilliSeconds(event.Created, delay);
                // The raw pointer is taken while the smart pointer still holds the timer; the move
                // into PostTimerEvent two lines down gives ownership away.
                call->TimerEvent = timer.get();
                call->TimerEventType = teOfflineExpiry;
                env_.PostTimerEvent(std::move(timer));
                // The call keeps rpRedirectionCompletion and waits for its teOfflineExpiry timer,
                // so the allocation and answer steps at the end must not run.
                backToQueue = false;
            } else if (call->RedirectionReason == rsrPark) {
                if (trace) TraceRouter(TraceFields({"teRedirectCallEvent", "\"rsrPark(Reset)\""}));
                // A park ends here as a success: the hang-up leaves the call waiting, and
                // backToQueue stays true. A requesting client therefore gets two responses, -1
                // here and 51 further down.
                call->RedirectionStatus = rseEnquiryDial;
                if (call->RequestClient) env_.ProcessClientCallResponse(call, -1, event.Created);
            }
        } else {
            // Reached by a transfer, or by a completion whose call has no pending events left. The
            // automatic stop applies only to the first case, as it needs pending events.
            if (call->HasPendingEvents()) ActionAutomaticStop(call);
            // Queues that enumerate their calls are told of the change. The last number is the
            // stored error code if DEVT_FAIL left the status at rseEnquiryFailed, else 10: a
            // failure with value 17 is reported as 17, a plain hang-up as 10.
            if (queue && queue->EnumerateCalls)
                common::FireEvent(env_.OnQueueCallChangeEvent, queue, call->InboundInfo.get(), 27,
                                  call->RedirectionStatus == rseEnquiryFailed ? call->RedirectionErrorCode : 10,
                                  Now());
        }
    }
    if (!backToQueue) return;
    // An application queue takes the call back into system allocation. With another queue type, or
    // no queue, it waits for ordinary allocation.
    call->RouteProcess = (queue && queue->QueueType == qtApplication) ? rpSystemAllocation : rpAwaitingAllocation;
    env_.CallAnswer(call);
    if (call->RequestClient) env_.ProcessClientCallResponse(call, 51, event.Created);
    // Voice messaging is ended only for an agent queue with external voice activated, and only if
    // the destination is not an internal number by the configured digit sizes. Missing static or
    // configuration details skip the step.
    const TICDStaticDetails* d = staticDetails_;
    if (queue && queue->QueueType == qtAgent && env_.VoiceProcessingOn.load() && d && d->CfgDetails &&
        d->CfgDetails->ExternalVoiceActivated &&
        !IsInternalNumber(call->RedirectionDestination.str(), d->Min_Int_Device_Digit_Size,
                          d->Max_Int_Device_Digit_Size)) {
        if (trace) TraceRouter(TraceFields({"DEVT_ONHOOK", "TAgentQueue", CallField(call), CallIndexField(call)}));
        queue->TerminateCallMessaging(call, env_.VoiceMessages[3].get());
    }
}

void TQueueEngine::HandleRedirectCallEvent(TTimerEventQueueItem& event)
{
    TICDCallItem* redirection = event.EnquiryCall;
    TICDCallItem* call = event.Call;
    const int32_t code = static_cast<int32_t>(event.Data.Number);
    const bool trace = RouterTraceOn();
    if (trace)
        TraceRouter(TraceFields({"teRedirectCallEvent", "EventNotify", CallField(call), CallIndexField(call),
                                 CallField(redirection), CallIndexField(redirection), "E:" + std::to_string(code),
                                 std::string("RS:") + (redirection ? AssignmentName(redirection->RedirectionAssignment) : "Nil")}));
    if (!redirection) return;
    // The test includes a null primary call, so past a !isVoid check the code may use call without
    // testing it again. The alerting lambda relies on this and must not be called for a void
    // redirection.
    const bool isVoid = redirection->RedirectionAssignment == raeVoid || !call || call->Purge || redirection->Purge;
    // Stricter than !isVoid, since the assignment must be raeCall. Failure, tone change and
    // on-hook require it, whereas off-hook, ringing and connected also act on a redirection that
    // is raeNone or raeOffline.
    const bool linked = redirection->RedirectionAssignment == raeCall && call;
    auto codeLine = [&](const std::string& word) {
        if (!trace) return;
        if (isVoid)
            TraceRouter(TraceFields({"teRedirectCallEvent", word, CallField(redirection), CallIndexField(redirection)}));
        else
            TraceRouter(TraceFields({"teRedirectCallEvent", word, CallField(call), CallIndexField(call), CallField(redirection),
                                     CallIndexField(redirection)}));
    };
    // Alerting or answered at the destination: the redirection goes on,
    // unless a completion has lost its recall meanwhile.
    auto alerting = [&](bool carryOn) {
        // The test uses the order of the status values. Once the call is past rseEnquiryDial, a
        // repeated ringing event has no effect, so the redirection is not processed a second time
        // for the same alert.
        if (call->RedirectionStatus > rseEnquiryDial) return;
        call->RedirectionStatus = rseEnquiryAlerting;
        // This check comes before carryOn: a completion without pending events is stopped even
        // when the caller of the lambda asked only for the status change.
        if (call->RouteProcess == rpRedirectionCompletion && !call->HasPendingEvents())
            StopRedirectionCompletion(call);
        else if (carryOn)
            ProcessCallRedirection(call);
    };
    switch (code) {
        case DEVT_OFFHOOK:
            codeLine("DEVT_OFFHOOK");
            // Off-hook matters only while the call is still at rsePrepare, where the redirection
            // call is cleared. At other steps it is just traced.
            if (!isVoid && call->RedirectionStatus == rsePrepare) env_.ClearRedirectionCall(redirection);
            return;
        case DEVT_RINGINGIN:
            codeLine("DEVT_RINGINGIN");
            if (!isVoid) alerting(true);
            return;
        case DEVT_RINGINGOUT:
            codeLine("DEVT_RINGINGOUT");
            // With roeConsult set, ringing out only moves the status to rseEnquiryAlerting and the
            // redirection pauses there. The later DEVT_CONNECTED finds that status and carries on
            // with ProcessCallRedirection.
            if (!isVoid) alerting((call->RedirectionOptions & RedirectionOptionBit(roeConsult)) == 0);
            return;
        case DEVT_CONNECTED:
            codeLine("DEVT_CONNECTED");
            if (isVoid) return;
            // An answer can arrive with no ringing event before it. The alerting step is then made
            // up here, so the status and the lost-recall check are the same as for a call that
            // rang first.
            if (call->RedirectionStatus <= rseEnquiryDial)
                alerting(true);
            else if (call->RedirectionStatus == rseEnquiryAlerting)
                ProcessCallRedirection(call);
            return;
        case DEVT_FAIL: {
            codeLine("DEVT_FAIL");
            if (isVoid || !linked) return;
            call->RedirectionStatus = rseEnquiryFailed;
            // Kept for RedirectCallHungUp, which reports it to the queue's listeners when the
            // redirection call goes on-hook with the status still rseEnquiryFailed.
            call->RedirectionErrorCode = static_cast<int32_t>(event.Value.Number);
            const TICDCfgDetails* cfg = staticDetails_ ? staticDetails_->CfgDetails.get() : nullptr;
            // Only a camp-on completion in cosmNative mode with events still pending goes on after
            // a failure. In the other cases the redirection call is cleared, and the primary call
            // is given back when its on-hook is handled.
            if (call->RouteProcess == rpRedirectionCompletion && call->RedirectionReason == rsrCampon && cfg &&
                cfg->CamponSetupMode == cosmNative && call->HasPendingEvents())
                ProcessCallRedirection(call);
            else
                env_.ClearRedirectionCall(redirection);
            return;
        }
        case DEVT_CALLTONE_CHANGE: {
            // The primary call may be null here, which is why the trace reads its fields behind a
            // test and prints 0 instead.
            if (isVoid || !linked) {
                if (trace)
                    TraceRouter(TraceFields({"teRedirectCallEvent", "DEVT_CALLTONE_CHANGE", CallField(redirection),
                                             "RProcess:" + std::to_string(call ? call->RouteProcess : 0),
                                             "RReason:" + std::to_string(call ? call->RedirectionReason : 0),
                                             std::string("RAssign:") + AssignmentName(redirection->RedirectionAssignment)}));
                return;
            }
            codeLine("DEVT_CALLTONE_CHANGE");
            // Codes are dialled only while a redirection is being allocated or completed; a tone
            // in another route process is left alone.
            if (call->RouteProcess != rpRedirectionAllocation && call->RouteProcess != rpRedirectionCompletion) return;
            const int32_t tone = static_cast<int32_t>(event.Value.Number);
            if (tone != kToneFAC && tone != kToneCMC) return;
            // A tab stands for "no code", both when there are no static details and when the
            // configured code is empty, so ICDDialFAC_CMC is not handed an empty string.
            std::string codeText = "\t";
            if (staticDetails_) codeText = tone == kToneFAC ? staticDetails_->FAC_Code.str() : staticDetails_->CMC_Code.str();
            if (codeText.empty()) codeText = "\t";
            env_.ICDDialFAC_CMC(call->RedirectionPrimaryDevice, redirection, tone, codeText);
            return;
        }
        case DEVT_ONHOOK: {
            if (isVoid || !linked) {
                if (trace)
                    TraceRouter(TraceFields({"teRedirectCallEvent", std::string("DEVT_ONHOOK.InvalidState(") +
                                                                        AssignmentName(redirection->RedirectionAssignment) + ")",
                                             CallField(redirection), CallIndexField(redirection)}));
                return;
            }
            codeLine("DEVT_ONHOOK");
            // Both calls are known to exist, to be linked and not to be purged at this point;
            // RedirectCallHungUp uses them without checking.
            RedirectCallHungUp(event, call, redirection, trace);
            return;
        }
        default:
            if (trace)
                TraceRouter(TraceFields({"teRedirectCallEvent", DevtName(code), CallField(call), CallIndexField(call),
                                         CallField(redirection), CallIndexField(redirection)}));
            return;
    }
}

void TQueueEngine::HandleRedirectedCallEvent(TTimerEventQueueItem& event)
{
    TICDCallItem* call = event.Call;
    TBaseQueue* queue = event.Queue;
    const int32_t code = static_cast<int32_t>(event.Data.Number);
    const bool trace = RouterTraceOn();
    if (trace)
        TraceRouter(TraceFields({"teRedirectedCallEvent", "EventNotify", "E:" + std::to_string(code),
                                 "QT:" + std::to_string(queue ? queue->QueueType : -1),
                                 "QN:" + (queue ? queue->QueueRef : std::string()),
                                 "QD:" + (queue ? queue->QueueName : std::string())}));
    // The queue may be null throughout this handler, but without a call there is nothing to act
    // on.
    if (!call) return;
    if (code == DEVT_ONHOOK) {
        if (trace) TraceRouter(TraceFields({"teRedirectedCallEvent", "DEVT_ONHOOK", CallField(call), CallIndexField(call)}));
        env_.DeleteRedirectionCallProcessing(call);
        env_.DeleteQueuedCallProcessing(call, event.Created);
        return;
    }
    // An answer matters only for an agent call. Codes other than on-hook and connected end here
    // without effect.
    if (code != DEVT_CONNECTED || call->CallType != rctAgentCall) return;
    if (trace) TraceRouter(TraceFields({"teRedirectedCallEvent", "DEVT_CONNECTED", CallField(call), CallIndexField(call)}));
    call->RouteQueueCallUnassign();
    // Only a delivery timer is cancelled, because the agent has answered and the delivery must no
    // longer expire. A timer of another type stays in place.
    if (call->TimerEventType == teDeliveryExpiry && call->TimerEvent) {
        TimerEvents().RemoveEvent(call->TimerEvent);
        call->TimerEvent = nullptr;
        call->TimerEventType = teNone;
    }
    call->DistributionUnassign();
    // This test follows the clean-up on purpose of order: the queue assignment, the delivery timer
    // and the distribution are released for an answered agent call whatever its route status, and
    // only the agent events below need rsEnquiryTransferred.
    if (call->RouteStatus != rsEnquiryTransferred) return;
    call->AgentReadyReason = 0;
    // Listeners get accepted first and connected second, both with the creation time of the same
    // event, so the two states carry no delay between them.
    for (int32_t ace : {aceCallAccepted, aceCallConnected})
        common::FireEvent(env_.OnAgentCallStateEvent, &env_, event.Agent, static_cast<int32_t>(call->CallMedia),
                          call->InboundInfo.get(), ace, 0, static_cast<int32_t>(event.Value.Number), event.Created);
    // Only console and service queues set the agent's device to AG_READY here; for other queue
    // types the ACD status is not touched.
    if (queue && (queue->QueueType == qtConsole || queue->QueueType == qtService) && event.Agent && event.Agent->Device)
        env_.SetACDStatus(event.Agent->Device, AG_READY);
}

}  // namespace server
