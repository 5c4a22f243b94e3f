/*
 * Routes the calls waiting for one agent. A ProcessQueue pass either forwards a call by its caller
 * number or hands the call at the head to the agent's device through RouteAgentDDICall and
 * AssignAgentDDICall. The assigned call starts at once, or waits offline behind a voice message
 * until QueueOfflineProcessing resumes it; CallFinished then settles the device's state. The
 * call's RouteProcess ties these methods together: a pass takes only calls in
 * rpAwaitingAllocation, so a step that claims a call has to move it out of that state.
 */
#include "Server/Source/routing/TAgentQueue.h"

#include <mutex>

#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

// Codes that Describe writes to its type result: an agent queue gives 4, any other queue 3, a
// device or voice mail 2.
constexpr int32_t ICDRT_TYPE_DEVICE = 2;
constexpr int32_t ICDRT_TYPE_QUEUE = 3;
constexpr int32_t ICDRT_TYPE_AGENT = 4;

// A call without inbound data gives an empty number, so its lookup normally ends at a list's
// default entry.
std::string CLIOf(const TICDCallItem* call) { return call->InboundInfo ? call->InboundInfo->CallCLI : std::string(); }

}  // namespace

TAgentQueue::TAgentQueue(TQueueList* owner, std::string_view reference) : TBaseQueue(owner, reference, qtAgent) {}

TAgentQueue::~TAgentQueue() = default;

TCallRedirectionMode TAgentQueue::GetRedirectionMode() const
{
    return ConfiguredRedirectionMode(&TICDCfgDetails::HDRedirectionMode, crmDeflect);
}

bool TAgentQueue::ExternalVoiceOn() const
{
    const TICDEnvironment& env = Environment();
    const TICDStaticDetails* d = env.StaticDetails();
    // Static details and their configuration may both be null; voice then counts as off and
    // callers skip the message.
    return env.VoiceProcessingOn.load() && d && d->CfgDetails && d->CfgDetails->ExternalVoiceActivated;
}

void TAgentQueue::RouteDestinationCall(TRouteDestination& destination, TICDCallItem* call, TRouteOutcome& outcome,
                                       uint8_t reason)
{
    // Cut to 20 characters, and empty without an agent. The local string lives through both calls
    // below, since the prologue gets only a pointer into it.
    const std::string prefix = Agent ? Agent->External_Prefix.str().substr(0, 20) : std::string();
    RouteDestinationPrologue(destination, call, prefix.c_str(), Environment().VoiceMessages[1].get());
    TBaseQueue::RouteDestinationCall(destination, call, outcome, reason);
}

bool TAgentQueue::Forward(TRouteDestination& destination, TICDCallItem* call, uint8_t reason, const char* traceTag)
{
    if (call->Purge) return false;
    TICDEnvironment& env = Environment();
    if (env.RouterTraceOn())
        env.TraceRouter(TraceFields({traceTag, "TAgentQueue", "Processing", CallField(call), CallIndexField(call), QN(), QD()}));
    // Starts as not moved, so only a routing that reports rdoMoved makes the result true.
    TRouteOutcome outcome = rdoOfflinePending;
    RouteDestinationCall(destination, call, outcome, reason);
    return outcome == rdoMoved;
}

// One pass under the queue's lock. With a device, a configured immediate destination comes first,
// even when the device is idle, then delivery, then the busy list; without one only the no-agent
// list counts. A missing or unconfigured busy or no-agent destination ends the whole pass.
void TAgentQueue::ProcessQueue()
{
    TICDEnvironment& env = Environment();
    std::scoped_lock guard(Mutex());
    size_t i = 0;
    while (i < Calls.size()) {
        TICDCallItem* call = Calls[i];
        // Calls already allocated or offline keep their place in the list, so one at the head
        // still makes those behind it count as waiting behind a busy agent.
        if (call->RouteProcess != rpAwaitingAllocation) {
            ++i;
            continue;
        }
        const std::string cli = CLIOf(call);
        bool moved = false;
        if (AgentDevice) {
            TRouteDestination* immediate = ForwardImmediate.FindDestination(cli);
            if (immediate && immediate->IsConfigured()) {
                moved = Forward(*immediate, call, rsrFwdAlways, "Forward_Immediate");
            } else if (i == 0 && AgentDevice->IsAvailableForAgentCall(env.Now(), env.DeviceIdleWrapup())) {
                // Only the call at index 0 can reach the device. With A and B waiting and the
                // agent idle, A is routed here, while B at index 1 goes to the busy list in the
                // same pass.
                RouteAgentDDICall(call, 0);
            } else {
                TRouteDestination* busy = ForwardOnBusy.FindDestination(cli);
                if (!busy || !busy->IsConfigured()) return;
                moved = Forward(*busy, call, rsrFwdBusy, "Forward_Busy");
            }
        } else {
            TRouteDestination* noAgent = ForwardNoAgent.FindDestination(cli);
            if (!noAgent || !noAgent->IsConfigured()) {
                if (ExternalVoiceOn()) TerminateCallMessaging(call, env.VoiceMessages[4].get());
                return;
            }
            moved = Forward(*noAgent, call, rsrFwdNoLogin, "Forward_NoLogin");
        }
        // When the moved call has left the list, its successor now sits at index i and must not be
        // skipped: with A and B, moving A puts B at 0 and i stays 0. If the call is still there, i
        // advances, or the loop would never end.
        if (moved && (i >= Calls.size() || Calls[i] != call)) continue;
        ++i;
    }
}

// The reason selects the treatment: 0 delivers to the device, 1 forwards on no answer, 3 and 4
// forward on busy, and any other value can only play a message. The guard drops a call that is
// purged or already allocated, so a repeated request does not assign it twice.
void TAgentQueue::RouteAgentDDICall(TICDCallItem* call, int32_t reason)
{
    if (!call || call->Purge || call->RouteProcess != rpAwaitingAllocation) return;
    TICDEnvironment& env = Environment();
    const bool trace = env.RouterTraceOn();
    const std::string cli = CLIOf(call);
    // A configured destination wins over the message, which plays only with external voice on. The
    // outcome is not used, as no list position depends on it here.
    auto forwardOr = [&](TAgentForwardingList& list, uint8_t why, const char* tag, int32_t message) {
        TRouteDestination* destination = list.FindDestination(cli);
        if (destination && destination->IsConfigured()) {
            if (trace) env.TraceRouter(TraceFields({tag, "RouteAgentDDICall", "Processing", CallField(call), CallIndexField(call)}));
            TRouteOutcome outcome = rdoOfflinePending;
            RouteDestinationCall(*destination, call, outcome, why);
        } else if (ExternalVoiceOn()) {
            TerminateCallMessaging(call, env.VoiceMessages[message].get());
        }
    };
    switch (reason) {
        case 0: {
            const std::string number = AgentDevice ? AgentDevice->Number() : std::string();
            // Refused access leaves the call's state untouched, so it still awaits allocation and
            // a later pass tries it again.
            if (AgentDevice && env.Queues().ResourceAccessPrivilegeForDevice(call, call->Device, AgentDevice)) {
                if (trace) env.TraceRouter(TraceFields({"RouteAgentDDICall", "TAgentQueue", "Processing", number}));
                AssignAgentDDICall(call);
            } else if (trace) {
                env.TraceRouter(TraceFields({"TAgentQueue.RAC", "ceNone.AccessDenied", number, CallField(call), CallIndexField(call),
                                             QN(), QD()}));
            }
            return;
        }
        // No answer without a destination plays the busy message, as on busy.
        case 1: forwardOr(ForwardNoAnswer, rsrFwdNoAnswer, "Forward_NoAnswer", 3); return;
        case 3:
        case 4: forwardOr(ForwardOnBusy, rsrFwdBusy, "Forward_Busy", 3); return;
        default:
            if (ExternalVoiceOn()) TerminateCallMessaging(call, env.VoiceMessages[4].get());
            return;
    }
}

// Binds call and device to each other, then either starts the route or holds it behind a voice
// message. The caller has already checked access and the call's state.
void TAgentQueue::AssignAgentDDICall(TICDCallItem* call)
{
    if (!call || !AgentDevice) return;
    TICDEnvironment& env = Environment();
    TDeviceQueueItem* device = AgentDevice;
    env.SetLocationStatus(device, AG_PROCESSING);
    call->AgentAssign = aatActive;
    auto instance = TQueueAgentDeviceInstance::Create();
    // The instance is filled from this queue, as the agent's device has no node in a member list
    // here.
    instance->SetFromAgentQueue(this, device);
    call->AgentDevice = std::move(instance);
    call->RouteProcess = rpSystemAllocation;
    device->AgentCallAssigned = true;
    device->LastCallMedia = call->CallMedia;
    device->AgentCall = call;
    TVoiceMessageItem* message = env.VoiceMessages[1].get();
    // The voice path needs external voice on, a device with remote support and a configured
    // message; if one is lacking, the call is routed directly.
    if (ExternalVoiceOn() && device->RemoteSupport.load() && message) {
        if (env.RouterTraceOn())
            env.TraceRouter(TraceFields({"TAgentQueue", "AssignAgentDDICall", "VoiceActivation", CallField(call), CallIndexField(call),
                                         "MR:" + message->Message}));
        call->VoiceControl = call->VoiceMessagePlayed ? 1 : 2;
        // Replaces the immediate allocation set above. The device keeps the call and stays in
        // AG_PROCESSING while the route waits for QueueOfflineProcessing.
        call->RouteStatus = rsPrepare;
        call->RouteProcess = rpCallRouteOffline;
        call->AgentAssign = aatOffline;
        call->VoiceMessage = message;
        // A scheduled voice event is ended first; a new voice step then starts only if none is in
        // progress.
        if (call->IsVoiceEventScheduled()) env.Queues().VoiceEventTerminate(call);
        if (!call->IsVoiceInProgress()) {
            call->VoiceAction = vatEvent;
            call->VoiceProcess = 0;
            if (env.Seams.ProcessCallVoice) env.Seams.ProcessCallVoice(call);
        }
        return;
    }
    call->RouteStatus = rsInitial;
    env.Queues().ProcessSystemCall(call);
}

// Takes a call up again after its offline step. The order of the tests matters: a pending
// redirection goes first, then a waiting agent assignment, then termination after a message. A
// call that fits none of them stays in rpAwaitingAllocation and is open to the next ProcessQueue
// pass.
void TAgentQueue::QueueOfflineProcessing(TICDCallItem* call)
{
    if (!call) return;
    TICDEnvironment& env = Environment();
    const bool trace = env.RouterTraceOn();
    std::scoped_lock guard(Mutex());
    if (call->Purge) {
        if (trace) env.TraceRouter(TraceFields({"TAgentQueue", "QOP", "Purged", CallField(call), CallIndexField(call)}));
        return;
    }
    if (trace) env.TraceRouter(TraceFields({"TAgentQueue", "QOP", CallField(call), CallIndexField(call)}));
    call->RouteProcess = rpAwaitingAllocation;
    if (call->RedirectionAssignment == raeOffline) {
        if (trace) env.TraceRouter(TraceFields({"TAgentQueue", "QOP.raeOffline", CallField(call), CallIndexField(call)}));
        RouteDestinationCallOffline(call);
        return;
    }
    TDeviceQueueItem* device = call->AgentDevice ? call->AgentDevice->Device : nullptr;
    if (call->AgentAssign == aatOffline) {
        if (trace)
            env.TraceRouter(TraceFields({"TAgentQueue", "QOP.aatOffline", device ? device->Number() : std::string(), CallField(call),
                                         CallIndexField(call)}));
        // Finishes what AssignAgentDDICall put off: allocation and assignment turn active
        // together, the device is linked again if there is one, and the route starts from
        // rsInitial.
        call->RouteProcess = rpSystemAllocation;
        call->AgentAssign = aatActive;
        if (device) {
            device->AgentCallAssigned = true;
            device->LastCallMedia = call->CallMedia;
            device->AgentCall = call;
        }
        call->RouteStatus = rsInitial;
        env.Queues().ProcessSystemCall(call);
        return;
    }
    if (call->VoiceCallHandling == 1) {
        if (trace) env.TraceRouter(TraceFields({"TAgentQueue", "QOP.VoiceTerminate", CallField(call), CallIndexField(call)}));
        // Takes the call out of rpAwaitingAllocation, so no pass routes it while the termination
        // timer runs.
        call->RouteProcess = rpCallRouteOffline;
        const TICDStaticDetails* d = env.StaticDetails();
        // Without configuration the delay is 0 and the timer is due at once; a value of 2000 puts
        // it two seconds after the current time.
        const int32_t delay = (d && d->CfgDetails) ? d->CfgDetails->TerminateCallDelay : 0;
        // The termination is the call's own timer, so that the call's
        // deletion takes it off the timer list with the call.
        if (call->TimerEvent) env.TimerEvents().RemoveEvent(call->TimerEvent);
        auto event = env.NewEvent(teLostLinkEvent);
        event->Call = call;
        event->Device = call->Device;
        event->Expiry = common::IncMilliSeconds(env.Now(), delay);
        // The raw pointer has to be taken before the move below hands the event over. It lets a
        // later termination remove this timer instead of adding a second one.
        call->TimerEvent = event.get();
        call->TimerEventType = teLostLinkEvent;
        env.PostTimerEvent(std::move(event));
    }
}

void TAgentQueue::InQueueMessaging(TICDCallItem* call)
{
    if (!call) return;
    TICDEnvironment& env = Environment();
    if (env.RouterTraceOn())
        env.TraceRouter(TraceFields({"TAgentQueue", "QueueMessaging", "vatEvent", CallField(call), CallIndexField(call),
                                     "MR:" + (call->VoiceMessage ? call->VoiceMessage->Message : std::string())}));
    call->VoiceAction = vatEvent;
    call->VoiceProcess = 0;
    // The handler is optional; without one the voice fields are set but no step runs.
    if (env.Seams.ProcessCallVoice) env.Seams.ProcessCallVoice(call);
}

void TAgentQueue::CallFinished(TICDCallItem* call, TRouteCallType callType)
{
    if (!call) return;
    TICDEnvironment& env = Environment();
    const bool trace = env.RouterTraceOn();
    // Owned by the call, and may be null; a non-null device therefore implies a non-null instance.
    TQueueAgentDeviceInstance* instance = call->AgentDevice.get();
    TDeviceQueueItem* device = instance ? instance->Device : nullptr;
    if (callType == rctAgentCall) {
        if (!device) return;
        if (device->RemoteSupport.load() && instance->ICDFlag) {
            if (trace) env.TraceRouter(TraceFields({"TAgentQueue.CallFinished", "rctAgentCall.Remote", CallField(call), CallIndexField(call)}));
            // The device receives its own copy of the call's data and a separate instance, because
            // the call keeps ownership of the originals.
            device->CallInformation->CopyFrom(*call->InboundInfo);
            auto copy = TQueueAgentDeviceInstance::Create();
            copy->CopyFrom(instance);
            device->AgentInstance = std::move(copy);
            if (trace)
                env.TraceRouter(TraceFields({"TAgentQueue.CallFinished", "Generate(teRemoteExpiry)", CallField(call), CallIndexField(call)}));
            // The device waits for the remote agent's own completion; no
            // timer stands for it (as at the ICD queue).
            device->PendingEvent = nullptr;
            device->PendingEventType.store(teRemoteExpiry);
            return;
        }
        if (trace) env.TraceRouter(TraceFields({"TAgentQueue.CallFinished", "rctAgentCall", CallField(call), CallIndexField(call)}));
        // The finish event goes out before the device turns AG_READY, so its handlers run while
        // the old status still stands.
        common::FireEvent(env.OnAgentCallStateEvent, &env, instance, static_cast<int32_t>(call->CallMedia),
                          call->InboundInfo.get(), static_cast<int32_t>(aceCallFinish), 0, -1, env.Now());
        env.SetLocationStatus(device, AG_READY);
        return;
    }
    FinishDeliveredCall(call, callType, "TAgentQueue.CallFinished", true);
}

// Turns a destination into a type code and text. On false both results keep their former values,
// as every refusal comes before the first write.
bool TAgentQueue::Describe(const TRouteDestination* destination, int32_t& type, std::string& text)
{
    if (!destination) return false;
    switch (destination->Kind) {
        case rdtQueue:
            if (!destination->Queue) return false;
            type = destination->Queue->QueueType == qtAgent ? ICDRT_TYPE_AGENT : ICDRT_TYPE_QUEUE;
            text = destination->Queue->QueueRef;
            return true;
        case rdtDevice:
        case rdtVoiceMail:
            type = ICDRT_TYPE_DEVICE;
            text = destination->DestinationText();
            return true;
        default: return false;
    }
}

// Tells where a call from this number would go, in the same order as ProcessQueue but without
// touching a call. An exception ends in false, so it does not reach the caller.
bool TAgentQueue::GetForwardDestination(std::string_view cli, int32_t& type, std::string& text)
{
    try {
        TICDEnvironment& env = Environment();
        std::scoped_lock guard(Mutex());
        if (!AgentDevice) return Describe(ForwardNoAgent.FindDestination(cli), type, text);
        if (Describe(ForwardImmediate.FindDestination(cli), type, text)) return true;
        if (AgentDevice->IsAvailableForAgentCall(env.Now(), env.DeviceIdleWrapup())) {
            // An available device is no forwarding, hence false, yet type and text still name it.
            // False alone therefore does not mean that the results are unset.
            type = ICDRT_TYPE_DEVICE;
            text = AgentDevice->Number();
            return false;
        }
        return Describe(ForwardOnBusy.FindDestination(cli), type, text);
    } catch (...) {
        return false;
    }
}

}  // namespace server
