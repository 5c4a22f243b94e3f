/*
 * Applies redirect rules to the queued calls in a fixed order and, partway through, starts the
 * script message for calls that still wait. ProcessQueue hands those calls to InQueueMessaging,
 * which marks a call as offered and posts a timer event for it. QueueOfflineProcessing later turns
 * the result of the voice step into call state. Both report to the pass through RouteProcess and
 * VoiceAction: an error set by either is picked up by the last rule of a pass.
 */
#include "Server/Source/routing/TScriptQueue.h"

#include <mutex>

#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDQueue.h"

namespace server {

namespace {

// Waiting, or offered with its voice event scheduled; not purged.
bool InPlay(const TICDCallItem* call)
{
    // A call in rpSystemAllocation whose VoiceAction is no longer vatEvent fails this test, so the
    // wait and limit rules leave it alone.
    return !call->Purge && (call->RouteProcess == rpAwaitingAllocation ||
                            (call->RouteProcess == rpSystemAllocation && call->VoiceAction == vatEvent));
}

}  // namespace

TScriptQueue::TScriptQueue(TQueueList* owner, std::string_view reference)
    : TOverflowQueue(owner, reference, qtScript)
{
}

TScriptQueue::~TScriptQueue() = default;

void TScriptQueue::ProcessQueue()
{
    TICDEnvironment& env = Environment();
    const bool trace = env.RouterTraceOn();
    std::scoped_lock guard(Mutex());
    auto line = [&](const char* a, const char* c, const TICDCallItem* call) {
        if (trace) env.TraceRouter(TraceFields({a, "ScriptQueue", c, CallField(call), CallIndexField(call), QN(), QD()}));
    };
    if (OutOfServiceDestination.IsConfigured())
        RedirectWaiting(OutOfServiceDestination, rsrOutOfService, 0, [&](const TICDCallItem* call) {
            line("OutOfService", "Flag Set", call);
            return true;
        });
    if (OutOfHours && OutOfHoursDestination.IsConfigured())
        RedirectWaiting(OutOfHoursDestination, rsrOutOfHours, 0, [&](const TICDCallItem* call) {
            line("OutOfHours", "Flag Set", call);
            return true;
        });
    if (MaxWaitDestination.IsConfigured() && OverflowDelay > 0) {
        // OverflowDelay is in seconds and the time in days. With a delay of 30 at 12:00:00 the
        // limit is about 11:59:30; the comparison is strict, so a call queued exactly at the limit
        // stays.
        const common::TDateTime limit(env.Now().Value - OverflowDelay * TICDQueue::kMaxWaitDaysPerSecond);
        RedirectCalls(MaxWaitDestination, rsrOflowMaxWait, 0, [&](const TICDCallItem* call) {
            if (!InPlay(call) || !(call->QueuedTime < limit)) return false;
            line("Overflow", "Overflow_Max_Wait", call);
            return true;
        });
    }
    if (env.VoiceProcessingOn.load() && HasScriptMessage) {
        for (size_t i = 0; i < Calls.size(); ++i) {
            TICDCallItem* call = Calls[i];
            // The vatNone test keeps a call from being offered twice: once InQueueMessaging has
            // set vatEvent or vatError, later passes skip it here.
            if (call->RouteProcess == rpAwaitingAllocation && !call->Purge && call->VoiceAction == vatNone)
                InQueueMessaging(call);
        }
    } else if (NoAgentDestination.IsConfigured()) {
        RedirectWaiting(NoAgentDestination, rsrOflowNoVoice, 0, [&](const TICDCallItem* call) {
            line("Overflow", "No Voice Server Available", call);
            return true;
        });
    }
    // The threshold must be positive before the cast, as a negative value would become a huge
    // size_t.
    if (MaxLimitDestination.IsConfigured() && MaxCallThreshold > 0)
        RedirectCalls(MaxLimitDestination, rsrOflowMaxLimit, static_cast<size_t>(MaxCallThreshold), [&](const TICDCallItem* call) {
            if (!InPlay(call)) return false;
            line("Overflow", "Overflow_Limit Exceeded", call);
            return true;
        });
    TRouteDestination* failed = FailedRouteDestination.IsConfigured() ? &FailedRouteDestination
                                : NoAgentDestination.IsConfigured()   ? &NoAgentDestination
                                                                      : nullptr;
    if (failed)
        RedirectCalls(*failed, rsrOflowRouteError, 0, [&](const TICDCallItem* call) {
            // InPlay would not do here: it rejects a call in rpSystemAllocation with vatError, the
            // state a played message can leave behind.
            if (call->VoiceAction != vatError || call->Purge ||
                (call->RouteProcess != rpAwaitingAllocation && call->RouteProcess != rpSystemAllocation))
                return false;
            line("Overflow", "Route_Error", call);
            return true;
        });
}

void TScriptQueue::InQueueMessaging(TICDCallItem* call)
{
    if (!call) return;
    TICDEnvironment& env = Environment();
    if (!ScriptMessage) {
        // RouteProcess stays rpAwaitingAllocation, so the route error rule accepts the call later
        // in the same pass.
        call->VoiceAction = vatError;
        return;
    }
    if (env.RouterTraceOn())
        env.TraceRouter(TraceFields({"TScriptQueue", "VSM", "Generate(teVoiceExpiry)", CallField(call), CallIndexField(call),
                                     "MR:" + ScriptMessage->Message, "ET:?"}));
    call->RouteProcess = rpSystemAllocation;
    call->VoiceAction = vatEvent;
    // The call gets its own clone once, and a later offer reuses it. The list is cleared first, so
    // the clone is at index 0.
    if (!call->VoiceMessage) {
        call->VoiceMessages->Clear();
        call->VoiceMessages->AddMessage(ScriptMessage->Clone());
        call->VoiceMessage = call->VoiceMessages->GetMessage(0);
    }
    // The earlier event has to go before TimerEvent is overwritten, or it would stay posted with
    // no pointer to it on the call.
    if (call->TimerEvent) env.TimerEvents().RemoveEvent(call->TimerEvent);
    auto event = env.NewEvent(teVoiceExpiry);
    event->Call = call;
    event->Queue = this;
    event->Expiry = common::IncMilliSeconds(env.Now(), VoiceRetryDelay);
    // The raw pointer is taken before the move below, which leaves the local pointer empty.
    call->TimerEvent = event.get();
    call->TimerEventType = teVoiceExpiry;
    env.PostTimerEvent(std::move(event));
}

void TScriptQueue::QueueOfflineProcessing(TICDCallItem* call)
{
    if (!call) return;
    TICDEnvironment& env = Environment();
    const bool trace = env.RouterTraceOn();
    std::scoped_lock guard(Mutex());
    // After playback, handling 2 gives vatDisabled, which neither the offer loop nor the route
    // error rule accepts; other values give vatError and so the failure destination. Without
    // playback the call waits again. This state is set even for a purged call.
    if (call->VoiceMessagePlayed)
        call->VoiceAction = call->VoiceCallHandling == 2 ? vatDisabled : vatError;
    else
        call->RouteProcess = rpAwaitingAllocation;
    if (call->Purge) {
        if (trace) env.TraceRouter(TraceFields({"TScriptQueue", "QOP", "Purged", CallField(call), CallIndexField(call)}));
        return;
    }
    if (trace) env.TraceRouter(TraceFields({"TScriptQueue", "QOP", CallField(call), CallIndexField(call)}));
    if (call->RedirectionAssignment == raeOffline) {
        if (trace) env.TraceRouter(TraceFields({"TScriptQueue", "QOP.raeOffline", CallField(call), CallIndexField(call)}));
        RouteDestinationCallOffline(call);
    }
}

}  // namespace server
