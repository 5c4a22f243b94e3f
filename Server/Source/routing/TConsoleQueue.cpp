/*
 * Runs a queue whose calls are picked by operators. ProcessQueue makes one pass under the queue's
 * mutex: it first redirects waiting calls whose overflow conditions hold, then answers calls still
 * awaiting allocation, then starts in-queue messages. AssignAgentCall hands a picked call to an
 * operator's device, and CallFinished later decides whether that operator goes to wrap-up,
 * completion or straight back to ready. The two expiry handlers pass timer events to the shared
 * agent routines.
 */
#include "Server/Source/routing/TConsoleQueue.h"

#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/AgentCallAssignment.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {
// Turns seconds into fractions of a day: a delay of 60 becomes 0.00069 days.
constexpr double kMaxWaitDaysPerSecond = 1.15e-5;
constexpr uint8_t kCamAlerting = 1;

const TICDCfgDetails* Cfg(const TICDEnvironment& env)
{
    // Null when either the static details or their configuration is absent, so callers need test
    // only this one pointer.
    return env.StaticDetails() ? env.StaticDetails()->CfgDetails.get() : nullptr;
}
}  // namespace

// The redirection mode goes in as a pointer to member: it tells the base which setting to read,
// not its value at construction.
TConsoleQueue::TConsoleQueue(TQueueList* owner, std::string_view reference)
    : TStaffedQueue(owner, reference, qtConsole, &TICDCfgDetails::OperatorRedirectionMode)
{
    EnumerateCalls = true;  // the consoles list the calls; operators pick them
}

TConsoleQueue::~TConsoleQueue() = default;

void TConsoleQueue::RouteDestinationCall(TRouteDestination& destination, TICDCallItem* call, TRouteOutcome& outcome,
                                         uint8_t reason)
{
    TICDEnvironment& env = Environment();
    const TICDStaticDetails* d = env.StaticDetails();
    // The prefix text is obtained inside the call expression, so even a temporary string outlives
    // the prologue's use of it.
    RouteDestinationPrologue(destination, call, d ? d->External_Prefix.str().c_str() : nullptr, env.VoiceMessages[0].get());
    TBaseQueue::RouteDestinationCall(destination, call, outcome, reason);
}

void TConsoleQueue::ProcessQueue()
{
    TICDEnvironment& env = Environment();
    std::scoped_lock guard(Mutex());
    const bool trace = env.RouterTraceOn();
    auto all = [](const TICDCallItem*) { return true; };
    auto line = [&](const char* a, const char* b) {
        if (trace) env.TraceRouter(TraceFields({a, "ConsoleQueue", b, QN(), QD()}));
    };
    // The redirections are separate tests, not alternatives: several can run in one pass, in this
    // order.
    if (OutOfServiceDestination.IsConfigured()) {
        line("OutOfService", "Flag Set");
        RedirectWaiting(OutOfServiceDestination, rsrOutOfService, 0, all);
    }
    if (Emergency && EmergencyDestination.IsConfigured()) {
        line("Emergency", "Flag Set");
        RedirectWaiting(EmergencyDestination, 7, 0, all);
    }
    if (OutOfHours && OutOfHoursDestination.IsConfigured()) {
        line("OutOfHours", "Flag Set");
        RedirectWaiting(OutOfHoursDestination, rsrOutOfHours, 0, all);
    }
    if (Operators.AvailableCount.load() == 0 && NoAgentDestination.IsConfigured()) {
        line("Overflow", "No Operators Available");
        RedirectWaiting(NoAgentDestination, rsrOflowNoAgents, 0, all);
    }
    if (MaxWaitDestination.IsConfigured() && OverflowDelay > 0) {
        // Calls queued strictly before this moment have waited too long; one queued exactly at it
        // stays.
        const common::TDateTime limit(env.Now().Value - OverflowDelay * kMaxWaitDaysPerSecond);
        line("Overflow", "Overflow_Max_Wait");
        RedirectWaiting(MaxWaitDestination, rsrOflowMaxWait, 0,
                        [limit](const TICDCallItem* call) { return call->QueuedTime < limit; });
    }
    // The test for a positive threshold also keeps a negative one from becoming a huge size_t in
    // the cast below.
    if (MaxLimitDestination.IsConfigured() && MaxCallThreshold > 0) {
        line("Overflow", "Overflow_Limit Exceeded");
        RedirectWaiting(MaxLimitDestination, rsrOflowMaxLimit, static_cast<size_t>(MaxCallThreshold), all);
    }
    const TICDCfgDetails* cfg = Cfg(env);
    // With no configuration loaded, calls are answered here too; only the alerting mode leaves
    // them ringing.
    if (!cfg || cfg->CallArrivalMode != kCamAlerting) {
        for (size_t i = 0; i < Calls.size(); ++i) {
            TICDCallItem* call = Calls[i];
            if (call->RouteProcess == rpAwaitingAllocation && !call->Purge && !call->IsVoiceInProgress()) {
                if (trace) env.TraceRouter(TraceFields({"TConsoleQueue", "CA", CallField(call), CallIndexField(call), QN(), QD()}));
                env.CallAnswer(call);
            }
        }
    }
    if (env.VoiceProcessingOn.load() && HasVoiceMessages) {
        for (size_t i = 0; i < Calls.size(); ++i) {
            TICDCallItem* call = Calls[i];
            // A call with a voice action already set is passed over, so a later pass does not
            // start messaging on it again.
            if (call->RouteProcess != rpAwaitingAllocation || call->Purge || call->CallMedia != mptTelephony ||
                call->VoiceAction != vatNone)
                continue;
            const bool internal = call->InboundInfo->CallOrigin;
            if (internal ? InternalVoiceCalls : ExternalVoiceCalls) InQueueMessaging(call);
        }
    }
}

void TConsoleQueue::AssignAgentCall(TICDCallItem* call, TQueueAgentDeviceNode* node)
{
    TICDEnvironment& env = Environment();
    // Set ahead of each stage so that the handler can trace how far the assignment got: 3 means
    // the device step failed for a call with voice in progress, 6 the same step for one without.
    // The exception ends here and does not reach the caller.
    int32_t step = 1;
    try {
        TDeviceQueueItem* device = node->Device;
        auto instance = AgentInstanceFor(node);
        step = 2;
        if (call->IsVoiceInProgress()) {
            // The instance is moved away here, so the later steps work from the device pointer
            // read earlier.
            AllocateAgentCall(call, std::move(instance), false);
            step = 3;
            DeviceTakesAgentCall(env, device, call, false);
            step = 4;
            if (env.Seams.VoiceCallStop) env.Seams.VoiceCallStop(call);
        } else {
            step = 5;
            env.Queues().VoiceEventTerminate(call);
            AllocateAgentCall(call, std::move(instance), true);
            step = 6;
            DeviceTakesAgentCall(env, device, call, true);
            step = 7;
            env.Queues().ProcessSystemCall(call);
        }
        step = 11;
    } catch (...) {
        TraceAssignmentException(env, "TCONQ.AAC", step);
    }
}

void TConsoleQueue::CallFinished(TICDCallItem* call, TRouteCallType callType)
{
    TICDEnvironment& env = Environment();
    const bool trace = env.RouterTraceOn();
    TQueueAgentDeviceInstance* instance = call->AgentDevice.get();
    TDeviceQueueItem* device = instance ? instance->Device : nullptr;
    // Tested before the device check below, so an offer is also wound up when the call has no
    // agent device.
    if (callType == rctQueueCall || callType == rctRedirectedCall) {
        // A call offered to the operator but not delivered: the offer ends
        // as at the ICD queue and the operator is made ready again.
        FinishDeliveredCall(call, callType, "TConsoleQueue.CallFinished", false);
        return;
    }
    if (callType != rctAgentCall || !device) return;
    const int32_t media = static_cast<int32_t>(call->CallMedia);
    const int32_t wrapUp = GetAgentWrapUpTime();
    // Any non-zero time starts wrap-up and returns, leaving the operator not yet set ready here.
    if (wrapUp != 0) {
        if (trace) env.TraceRouter(TraceFields({"TConsoleQueue.CallFinished", "rctAgentCall.Wrapup", CallField(call), CallIndexField(call)}));
        StartAgentWrapUp(call, instance, device, wrapUp, "TConsoleQueue.CallFinished");
        return;
    }
    if (AssignCallCompletion(call, call->InboundInfo.get(), instance)) {
        if (trace) env.TraceRouter(TraceFields({"TConsoleQueue.CallFinished", "rctAgentCall.Completion", CallField(call), CallIndexField(call)}));
        return;
    }
    if (trace) env.TraceRouter(TraceFields({"TConsoleQueue.CallFinished", "rctAgentCall.NoWrapup", CallField(call), CallIndexField(call)}));
    // Reached only when neither wrap-up nor completion took over; the finish event is fired before
    // the device turns ready, so listeners hear of the ended call first.
    common::FireEvent(env.OnAgentCallStateEvent, &env, instance, media, call->InboundInfo.get(),
                      static_cast<int32_t>(aceCallFinish), 0, -1, env.Now());
    env.SetACDStatus(device, AG_READY);
}

void TConsoleQueue::WrapupExpiry(TTimerEventQueueItem& event)
{
    AgentWrapupExpiry(event, {"TConsoleQueue.WrapupExpiry", nullptr}, {"TConsoleQueue.WrapupExpiry", nullptr});
}

void TConsoleQueue::CompletionExpiry(TTimerEventQueueItem* event)
{
    AgentCompletionExpiry(event, "TConsoleQueue.CompletionExpiry");
}

}  // namespace server
