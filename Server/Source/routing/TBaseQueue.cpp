/*
 * Holds the behaviour that queue types share: keeping a queue at its place in the priority order,
 * sending a call to another queue or a device, and leading the agent through the time after a
 * call. RouteDestinationCall acts at once or, when voice or a retry delay stands in the way,
 * stores the destination in the call as raeOffline for RouteDestinationCallOffline to carry out
 * later. After a call, StartAgentWrapUp posts a timer event, AgentWrapupExpiry hands over to
 * AssignCallCompletion, and AgentCompletionExpiry makes the agent ready. Between these steps the
 * device item keeps the call information and agent instance.
 */
#include "Server/Source/routing/TBaseQueue.h"

#include <algorithm>
#include <stdexcept>

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TQueueList.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

// Indexed by the numeric queue type, so the order must match TQueueType. A name missing at the end
// would leave a null pointer for QueueTypeName to turn into a string.
constexpr const char* kQueueTypeNames[kQueueTypeCount] = {"qtRouter",  "qtICD",     "qtAgent",   "qtScript",
                                                          "qtApplication", "qtConsole", "qtHolding", "qtHunt",
                                                          "qtService", "qtOutbound"};


// Reports an operation that the queue's own class does not override. ClassName is virtual, so the
// text names the real class: WrapupExpiry on an application queue gives "abstract operation
// TApplicationQueue.WrapupExpiry".
[[noreturn]] void Abstract(const TBaseQueue& queue, const char* operation)
{
    throw std::logic_error(std::string("abstract operation ") + queue.ClassName() + "." + operation);
}

}  // namespace

// A number outside the table still gives readable text: -1 becomes "qt[-1]".
std::string QueueTypeName(int32_t type)
{
    if (type >= 0 && type < kQueueTypeCount) return kQueueTypeNames[type];
    return "qt[" + std::to_string(type) + "]";
}

// The owner must not be null, since its environment supplies the clock here. Created later decides
// the order among queues of equal priority.
TBaseQueue::TBaseQueue(TQueueList* owner, std::string_view reference, TQueueType type)
    : Owner(owner), Created(owner->Environment.Now()), QueueType(type), QueueRef(reference)
{
}

TBaseQueue::~TBaseQueue() = default;

TICDEnvironment& TBaseQueue::Environment() const { return Owner->Environment; }

// Keeps the owner's list in ascending priority, older queues first among equals, by moving only
// this queue. Example: in A1, B3, C5, D7, raising A to 5 walks past B and the older C, stops at D
// and puts A after C, giving B3, C5, A5, D7.
void TBaseQueue::SetQueuePriority(int32_t value)
{
    if (value == QueuePrty) return;
    TQueueList& list = *Owner;
    const bool later = value > QueuePrty;
    QueuePrty = value;
    // A queue outside the list only takes the new number; there is no place to correct and no
    // change to announce.
    if (!IsLinked()) return;
    if (later) {
        TBaseQueue* q = NextQueue();
        while (q && !(q->QueuePrty > value || (q->QueuePrty == value && q->Created > Created))) q = q->NextQueue();
        if (q) {
            // When the walk stops at the direct neighbour, the queue already stands in the right
            // place.
            if (q != NextQueue()) list.MoveAfter(q->PrevQueue(), this);
        } else if (list.Tail() != this) {
            list.MoveAfter(list.Tail(), this);
        }
    } else {
        // Walking back, an equal priority ends the search only at a queue created no later than
        // this one, so younger equals end up behind it.
        TBaseQueue* q = PrevQueue();
        while (q && !(q->QueuePrty < value || (q->QueuePrty == value && q->Created <= Created))) q = q->PrevQueue();
        if (q) {
            if (PrevQueue() != q) list.MoveAfter(q, this);
        } else {
            // No queue has to stay in front, so this one goes to the head of the list.
            list.MoveAfter(nullptr, this);
        }
    }
    // Reached even when the queue kept its place, because its priority is different now.
    list.Changed();
}

// Index -1 stands for no call. The lock covers the search but not the caller's later use of the
// returned call, and an exception during the search counts as not found.
TICDCallItem* TBaseQueue::FindCallByIndex(int32_t callIndex)
{
    if (callIndex == -1) return nullptr;
    std::scoped_lock guard(lock_);
    try {
        for (TICDCallItem* call : Calls)
            if (call && call->InboundInfo && call->InboundInfo->CallIdentifier == callIndex) return call;
    } catch (...) {
    }
    return nullptr;
}

// Null has several causes: the configuration is not there, the reference is unknown, or the record
// has no routing queue attached.
TBaseQueue* TBaseQueue::FindConfiguredQueue(std::string_view reference) const
{
    TICDStaticDetails* details = Environment().StaticDetails();
    if (!details || !details->QueueList) return nullptr;
    TICDQueueDetails* record = details->QueueList->FindQueue(reference);
    return record ? record->RoutingQueue : nullptr;
}

// Returns the position the call had, or -1 when it was not in the list. The calls behind it move
// down by one, which matters to a caller walking Calls by index. The call itself is not deleted.
int32_t TBaseQueue::RemoveCall(TICDCallItem* call)
{
    std::scoped_lock guard(lock_);
    auto it = std::find(Calls.begin(), Calls.end(), call);
    if (it == Calls.end()) return -1;
    auto position = static_cast<int32_t>(it - Calls.begin());
    Calls.erase(it);
    return position;
}

bool TBaseQueue::HoldsCalls()
{
    std::scoped_lock guard(lock_);
    return !Calls.empty();
}

// The field is a member pointer, so a queue type can read its own mode setting through the same
// null checks. The fallback applies while there is no configuration.
TCallRedirectionMode TBaseQueue::ConfiguredRedirectionMode(TRedirectionModeField field,
                                                          TCallRedirectionMode fallback) const
{
    const TICDStaticDetails* d = Environment().StaticDetails();
    return (d && d->CfgDetails) ? static_cast<TCallRedirectionMode>(d->CfgDetails.get()->*field) : fallback;
}

TCallRedirectionMode TBaseQueue::GetRedirectionMode() const
{
    return ConfiguredRedirectionMode(&TICDCfgDetails::CallRedirectionMode, crmDeflect);
}

void TBaseQueue::ProcessQueue() { Abstract(*this, "ProcessQueue"); }
void TBaseQueue::QueueOfflineProcessing(TICDCallItem*) { Abstract(*this, "QueueOfflineProcessing"); }
void TBaseQueue::InQueueMessaging(TICDCallItem*) { Abstract(*this, "InQueueMessaging"); }
void TBaseQueue::WrapupExpiry(TTimerEventQueueItem&) { Abstract(*this, "WrapupExpiry"); }
void TBaseQueue::CompletionExpiry(TTimerEventQueueItem*) { Abstract(*this, "CompletionExpiry"); }

// False makes UpdateServiceStatus return without storing or announcing anything. A queue type with
// service destinations overrides this, fills in the references and returns true.
bool TBaseQueue::GetServiceState(const TRouteDestination*&, const TRouteDestination*&, bool&,
                                 const TRouteDestination*&, bool&) const
{
    return false;
}

// Has to run before RouteDestinationCall: if a voice message starts here, that method finds voice
// in progress and stores the destination instead of redirecting at once. A given prefix replaces
// the name in the destination object itself, and that name is later copied into the call.
void TBaseQueue::RouteDestinationPrologue(TRouteDestination& destination, TICDCallItem* call, const char* prefix,
                                          TVoiceMessageItem* message)
{
    TICDEnvironment& env = Environment();
    if (env.RouterTraceOn()) env.TraceRouter(TraceFields({"RouteDestinationCall", ClassName(), "Processing"}));
    if (destination.Kind == rdtDevice || destination.Kind == rdtVoiceMail) {
        if (prefix) destination.DestinationName = prefix;
        RouteDeviceCallInteracted(call, destination, message);
    }
}

void TBaseQueue::RouteWithQueueMessage(TRouteDestination& destination, TICDCallItem* call, TRouteOutcome& outcome,
                                       uint8_t reason)
{
    RouteDestinationPrologue(destination, call, nullptr, Environment().VoiceMessages[0].get());
    // The qualified name bypasses the virtual call. Overrides such as TApplicationQueue's come
    // through this method, so a virtual call would lead back here without end.
    TBaseQueue::RouteDestinationCall(destination, call, outcome, reason);
}

// Resets the call to its starting state and announces it to the target with a teNewCall event; it
// is not put into the target's Calls here. The target must not be null, which RouteDestinationCall
// and RouteDestinationCallOffline both check first.
void TBaseQueue::MoveCallToQueue(TICDCallItem* call, TBaseQueue* target, uint8_t reason, const char* tracePrefix)
{
    TICDEnvironment& env = Environment();
    call->RouteUnassign();
    call->RouteAssigned = true;
    call->Queue = target;
    call->RouteProcess = rpNone;
    call->RouteStatus = rsInitial;
    auto event = env.NewEvent(teNewCall);
    event->Call = call;
    event->Queue = target;
    event->Data.Number = reason;
    event->Status = true;
    if (env.RouterTraceOn())
        env.TraceRouter(TraceFields({tracePrefix, "Generate(teNewCall)", CallField(call), CallIndexField(call),
                                     "QN:" + QueueRef + "->" + target->QueueRef,
                                     "QD:" + QueueName + "->" + target->QueueName,
                                     "RR:" + std::to_string(reason)}));
    env.PostEvent(std::move(event));
}

// Works through a series of gates, and the first that applies sets the outcome and ends the
// method: a redirection already pending, no access, voice in progress, a retry to a device that
// just failed, voice recovery. Only a call that passes them all is routed by the kind of
// destination.
void TBaseQueue::RouteDestinationCall(TRouteDestination& destination, TICDCallItem* call, TRouteOutcome& outcome,
                                      uint8_t reason)
{
    TICDEnvironment& env = Environment();
    // A destination stored earlier is kept; the new one is not written over it.
    if (call->RedirectionAssignment == raeOffline) {
        outcome = rdoOfflinePending;
        return;
    }
    if (call->RedirectionAssignment != raeNone || call->CompletionEvent) {
        outcome = rdoBusy;
        return;
    }
    const bool toDevice = destination.Kind == rdtDevice || destination.Kind == rdtVoiceMail;
    // Access is checked for devices and voice mail only; moves to a queue do not go through it.
    if (toDevice && !env.Queues().ResourceAccessPrivilegeForDestination(call, call->Device, destination.DestinationText())) {
        if (env.RouterTraceOn())
            env.TraceRouter(TraceFields({"TBaseQueue", "RouteDestinationCall.rdtDevice", "Error(roAccessDenied)", CallField(call),
                                         CallIndexField(call), QN(), QD(), "Destination:" + destination.DestinationText()}));
        outcome = rdoAccessDenied;
        return;
    }
    if (env.RouterTraceOn())
        env.TraceRouter(TraceFields({"TBaseQueue", "RouteDestinationCall", CallField(call), CallIndexField(call), QN(), QD(),
                                     "RR:" + std::to_string(reason)}));
    env.Queues().ActionAutomaticStop(call);

    if (call->IsVoiceInProgress()) {
        if (env.RouterTraceOn())
            env.TraceRouter(TraceFields({"TBaseQueue", "RouteDestinationCall.VoiceInProgress", CallField(call), CallIndexField(call)}));
        // The destination is stored before the stop is requested, so whatever the stop sets off
        // already finds raeOffline and the target in the call. Without StopFlag no stop is
        // requested here.
        RouteDestinationCallPendingOffline(destination, call, outcome, reason);
        if (call->VoiceMessage && call->VoiceMessage->StopFlag && env.Seams.VoiceCallStop) env.Seams.VoiceCallStop(call);
        return;
    }
    // The enquiry to this same device has just failed, so the redirection is stored and repeated
    // after a delay rather than at once. A different destination skips this and is tried
    // immediately.
    if (call->RedirectionStatus == rseEnquiryFailed && toDevice &&
        destination.DestinationText() == call->RedirectionDestination.str()) {
        const TICDStaticDetails* d = env.StaticDetails();
        int32_t delay = (d && d->CfgDetails) ? d->CfgDetails->DeviceRouteFailRetryDelay : 0;
        // A negative setting means the default: -1 gives 2000 milliseconds. Zero, also used when
        // there is no configuration, makes the timer due at once.
        if (delay < 0) delay = 2000;
        if (env.RouterTraceOn())
            env.TraceRouter(TraceFields({"TBaseQueue", "RouteDestinationCall.DeviceRetry", CallField(call), CallIndexField(call)}));
        RouteDestinationCallPendingOffline(destination, call, outcome, reason);
        auto event = env.NewEvent(teOfflineExpiry);
        event->Call = call;
        event->Queue = call->Queue;
        event->Expiry = common::IncMilliSeconds(env.Now(), delay);
        // The call borrows a pointer to its timer event. It must be taken before the event is
        // moved into PostTimerEvent, which leaves the local pointer empty.
        call->TimerEvent = event.get();
        call->TimerEventType = teOfflineExpiry;
        if (env.RouterTraceOn())
            env.TraceRouter(TraceFields({"TBaseQueue", "Generate(teOfflineExpiry)", CallField(call), CallIndexField(call),
                                         "ET:" + std::to_string(delay)}));
        env.PostTimerEvent(std::move(event));
        return;
    }
    // For a call in voice recovery a move to a queue is postponed. The scheduled voice event is
    // ended first, then the target is stored, and only then is the recovery reset, so the reset
    // finds the target in place.
    if (call->VoiceRecovery && destination.Kind == rdtQueue) {
        if (env.RouterTraceOn())
            env.TraceRouter(TraceFields({"TBaseQueue", "RouteDestinationCall.VoiceRecovery", CallField(call), CallIndexField(call)}));
        if (call->IsVoiceEventScheduled()) env.Queues().VoiceEventTerminate(call);
        RouteDestinationCallPendingOffline(destination, call, outcome, reason);
        if (env.Seams.VoiceRecoveryReset) env.Seams.VoiceRecoveryReset(call);
        return;
    }
    switch (destination.Kind) {
        case rdtQueue: {
            TBaseQueue* target = destination.Queue;
            // A null queue and a media number above 7 are ruled out before MediaBit is used; both
            // end as rdoInvalidMedia, like a medium the target does not take.
            const bool takesMedia = target && call->CallMedia <= 7 && (target->MediaSet & MediaBit(call->CallMedia)) != 0;
            if (!takesMedia) {
                if (env.RouterTraceOn())
                    env.TraceRouter(TraceFields({"TBaseQueue", "RouteDestinationCall.rdtQueue(roInvalidMedia)", CallField(call),
                                                 CallIndexField(call), QN(), QD()}));
                outcome = rdoInvalidMedia;
                return;
            }
            if (call->IsVoiceEventScheduled()) env.Queues().VoiceEventTerminate(call);
            MoveCallToQueue(call, target, reason, "TBaseQueue");
            outcome = rdoMoved;
            return;
        }
        case rdtDevice:
        case rdtVoiceMail: {
            if (env.RouterTraceOn())
                env.TraceRouter(TraceFields({"TBaseQueue", "RouteDestinationCall.rdtDevice", CallField(call), CallIndexField(call), QN(),
                                             QD(), "Destination:" + destination.DestinationText()}));
            // Only telephony calls can go to a device. The test comes before the voice event is
            // ended, so a refused call keeps its scheduled message.
            if (call->CallMedia != mptTelephony) {
                outcome = rdoInvalidMedia;
                return;
            }
            if (call->IsVoiceEventScheduled()) env.Queues().VoiceEventTerminate(call);
            // ProcessCallRedirection receives nothing but the call, so the whole target has to be
            // written into it first.
            call->RouteProcess = rpRedirectionAllocation;
            call->RedirectionStatus = rseInitial;
            call->RedirectionDestinationType = destination.Kind;
            call->RedirectionDestination = destination.DestinationText();
            call->RedirectionDestinationName = destination.NameText();
            call->RedirectionParameter = destination.ParameterText();
            call->RedirectionReason = static_cast<TRedirectionReason>(reason);
            call->RedirectionPrimaryDevice = call->Device;
            call->RedirectionOptions = destination.Options;
            call->RedirectionTargetDevice = env.DeviceList().FindDevice(destination.DestinationText().c_str());
            call->RedirectionCompletionActive = false;
            env.Queues().ProcessCallRedirection(call);
            // Tells the caller that the redirection was started, not that the device was reached.
            outcome = rdoDeviceStarted;
            return;
        }
        default:
            if (env.RouterTraceOn())
                env.TraceRouter(TraceFields({"TBaseQueue", "RouteDestinationCall.rdtUnknown(" +
                                                               std::to_string(destination.Kind) + ")",
                                             CallField(call), CallIndexField(call)}));
            outcome = rdoUnknownKind;
            return;
    }
}

// Copies all that the later step needs into the call, so RouteDestinationCallOffline works without
// the destination object. raeOffline is the mark that links the two: RouteDestinationCall answers
// rdoOfflinePending while it is set, and the offline step refuses to run without it.
void TBaseQueue::RouteDestinationCallPendingOffline(TRouteDestination& destination, TICDCallItem* call,
                                                    TRouteOutcome& outcome, uint8_t reason)
{
    TICDEnvironment& env = Environment();
    if (env.RouterTraceOn()) env.TraceRouter(TraceFields({"TBaseQueue", "RDCPO", CallField(call), CallIndexField(call), QN(), QD()}));
    call->RouteProcess = rpCallRouteOffline;
    call->RedirectionDestinationType = destination.Kind;
    call->RedirectionReason = static_cast<TRedirectionReason>(reason);
    call->RedirectionQueue = destination.Queue;
    call->RedirectionDestination = destination.DestinationText();
    call->RedirectionDestinationName = destination.NameText();
    call->RedirectionParameter = destination.ParameterText();
    call->RedirectionOptions = destination.Options;
    if (destination.Kind == rdtDevice || destination.Kind == rdtVoiceMail)
        call->RedirectionTargetDevice = env.DeviceList().FindDevice(destination.DestinationText().c_str());
    call->RedirectionCompletionActive = false;
    call->RedirectionAssignment = raeOffline;
    outcome = rdoStoredOffline;
}

// Second half of a postponed route. A call whose assignment is not raeOffline is traced and left
// alone, so a repeated run does not route it twice.
void TBaseQueue::RouteDestinationCallOffline(TICDCallItem* call)
{
    TICDEnvironment& env = Environment();
    if (call->RedirectionAssignment != raeOffline) {
        if (env.RouterTraceOn())
            env.TraceRouter(TraceFields({"TBaseQueue", "RDCO.InvalidState(" +
                                                           std::to_string(call->RedirectionAssignment) + ")",
                                         CallField(call), CallIndexField(call)}));
        return;
    }
    if (env.RouterTraceOn()) env.TraceRouter(TraceFields({"TBaseQueue", "RDCO", CallField(call), CallIndexField(call), QN(), QD()}));
    // Cleared before routing; otherwise the next RouteDestinationCall for this call would still be
    // answered with rdoOfflinePending.
    call->RedirectionAssignment = raeNone;
    switch (call->RedirectionDestinationType) {
        case rdtQueue:
            if (env.RouterTraceOn())
                env.TraceRouter(TraceFields({"TBaseQueue", "RDCO.rdtQueue", CallField(call), CallIndexField(call)}));
            if (call->RedirectionQueue)
                MoveCallToQueue(call, call->RedirectionQueue, call->RedirectionReason,
                                "TBaseQueue\",\"RouteDestinationCallOffline");
            break;
        case rdtDevice:
        case rdtVoiceMail:
            if (env.RouterTraceOn())
                env.TraceRouter(TraceFields({"TBaseQueue", "RDCO.rdtDevice", CallField(call), CallIndexField(call)}));
            call->RouteProcess = rpRedirectionAllocation;
            call->RedirectionStatus = rseInitial;
            // Read now and not when the destination was stored, since the call's device may have
            // changed while it waited.
            call->RedirectionPrimaryDevice = call->Device;
            env.Queues().ProcessCallRedirection(call);
            break;
        default: break;
    }
}

// The event carries the call's AgentReadyReason, so a caller has to set the reason before calling
// this.
void TBaseQueue::DeliveryExpiry(TICDCallItem* call, TQueueAgentDeviceInstance* instance)
{
    TICDEnvironment& env = Environment();
    if (env.RouterTraceOn())
        env.TraceRouter(TraceFields({"TBaseQueue.DeliveryExpiry", "aceCallExpired", CallField(call), CallIndexField(call), QN(), QD()}));
    common::FireEvent(env.OnAgentCallStateEvent, &env, instance, static_cast<int32_t>(call->CallMedia),
                      call->InboundInfo.get(), static_cast<int32_t>(aceCallExpired),
                      static_cast<int32_t>(call->AgentReadyReason), -1, env.Now());
}

// True means the agent's time after the call is dealt with here; false leaves it to the caller, as
// when CompletionTime is 0. Without ICDFlag, or with the agent logged out, completion is reported
// and the agent finished at once. Otherwise the agent goes to AG_WORK_READY until a timer runs
// out. The call may be null after a wrap-up; the medium then comes from the device's last call.
bool TBaseQueue::AssignCallCompletion(TICDCallItem* call, TICDCallInformation* information,
                                      TQueueAgentDeviceInstance* instance)
{
    TICDEnvironment& env = Environment();
    try {
        if (!instance || instance->CompletionTime == 0 || !instance->Device) return false;
        TDeviceQueueItem* device = instance->Device;
        const int32_t media = call ? static_cast<int32_t>(call->CallMedia) : static_cast<int32_t>(device->LastCallMedia);
        auto finish = [&]() {
            common::FireEvent(env.OnAgentCallStateEvent, &env, instance, media, information,
                              static_cast<int32_t>(aceCallFinish), 0, -1, env.Now());
            // The idle time is set before the status, so anything the ready status sets off sees
            // the new time.
            device->IdleSince = env.Now();
            env.SetACDStatus(device, AG_READY);
        };
        if (!instance->ICDFlag) {
            if (env.RouterTraceOn()) env.TraceRouter(TraceFields({"TICDQueue", "rctAgentCall.Completion.Auto", QN(), QD()}));
            common::FireEvent(env.OnCompletionEvent, static_cast<int32_t>(cctNoCapability), 0, instance, nullptr);
            finish();
            return true;
        }
        if (!device->Ready && device->NotReadyType == 3) {
            if (env.RouterTraceOn())
                env.TraceRouter(TraceFields({"TICDQueue", "rctAgentCall.Completion.Logout", QN(), QD()}));
            common::FireEvent(env.OnCompletionEvent, static_cast<int32_t>(cctLoggedOut), 0, instance, nullptr);
            finish();
            return true;
        }
        if (env.RouterTraceOn())
            env.TraceRouter(TraceFields({"TICDQueue", "rctAgentCall.Completion", QN(), QD(),
                                         "CT:" + std::to_string(instance->CompletionTime)}));
        common::FireEvent(env.OnAgentCallStateEvent, &env, instance, media, information,
                          static_cast<int32_t>(aceCallCompletion), instance->CompletionTime, -1, env.Now());
        env.SetACDStatus(device, AG_WORK_READY);
        // After a wrap-up there is no call, and the device already holds the information and
        // instance that StartAgentWrapUp saved.
        if (call) {
            if (information) device->CallInformation->CopyFrom(*information);
            if (call->AgentDevice) {
                // The device gets its own copy, because the expiry reads the instance from the
                // device after the call may be gone.
                auto copy = TQueueAgentDeviceInstance::Create();
                copy->CopyFrom(call->AgentDevice.get());
                device->AgentInstance = std::move(copy);
            }
        }
        auto event = env.NewEvent(teCompletionExpiry);
        event->Device = device;
        event->Expiry = common::IncMilliSeconds(env.Now(), instance->CompletionTime);
        event->Status = true;
        event->RequestType = rtSystem;
        // AgentCompletionExpiry passes this number on as the completion type, so a timer that runs
        // out is reported as cctExpired.
        event->Value.Number = cctExpired;
        device->PendingEvent = event.get();
        device->PendingEventType.store(teCompletionExpiry);
        if (env.RouterTraceOn())
            env.TraceRouter(TraceFields({"TICDQueue", "Generate(teCompletionExpiry)", QN(), QD(), device->Number(),
                                         "ET:" + std::to_string(instance->CompletionTime)}));
        env.PostTimerEvent(std::move(event));
        return true;
    } catch (...) {
        // An exception counts as no completion; AgentWrapupExpiry then finishes the call itself.
        return false;
    }
}

// Without a message nothing changes, not even the route state. InQueueMessaging comes last because
// it gets only the call, and it is virtual: TApplicationQueue's version does nothing.
void TBaseQueue::TerminateCallMessaging(TICDCallItem* call, TVoiceMessageItem* item)
{
    if (!item) return;
    TICDEnvironment& env = Environment();
    if (env.RouterTraceOn())
        env.TraceRouter(TraceFields({"TBaseQueue", "TerminateCallMessaging", CallField(call), CallIndexField(call), "MR:" + item->Message}));
    call->RouteProcess = rpCallRouteOffline;
    call->VoiceControl = 2;
    call->VoiceCallHandling = 1;
    call->VoiceMessage = item;
    InQueueMessaging(call);
}

// Prepares a message for a call on its way out to an external number. It needs a message, voice
// processing and the external voice setting; a destination that IsInternalNumber accepts under the
// configured digit limits gets none.
void TBaseQueue::RouteDeviceCallInteracted(TICDCallItem* call, TRouteDestination& destination, TVoiceMessageItem* item)
{
    TICDEnvironment& env = Environment();
    const TICDStaticDetails* d = env.StaticDetails();
    if (!item || !env.VoiceProcessingOn.load() || !d || !d->CfgDetails || !d->CfgDetails->ExternalVoiceActivated) return;
    if (IsInternalNumber(destination.DestinationText(), d->Min_Int_Device_Digit_Size, d->Max_Int_Device_Digit_Size))
        return;
    if (env.RouterTraceOn())
        env.TraceRouter(TraceFields({"TBaseQueue", "RouteDeviceCallInteracted", "VoiceActivation", CallField(call), CallIndexField(call),
                                     "MR:" + item->Message}));
    call->VoiceControl = call->VoiceMessagePlayed ? 1 : 2;
    call->VoiceMessage = item;
    // Only a scheduled event is cancelled: the cancelling clears the voice
    // state, which would drop an interaction under way (its port and moves)
    // and start a new one on top of it.
    if (call->IsVoiceEventScheduled()) env.Queues().VoiceEventTerminate(call);
    // If an interaction is still under way no second one is started, but the call already refers
    // to the new message, whose StopFlag RouteDestinationCall then reads.
    if (!call->IsVoiceInProgress()) {
        call->VoiceAction = vatEvent;
        call->VoiceProcess = 0;
        if (env.Seams.ProcessCallVoice) env.Seams.ProcessCallVoice(call);
    }
}

// The first configured reason wins: out of service, then emergency, then out of hours. Out of
// service has no flag, as a configured destination is enough. A flag without a destination falls
// through: emergency on but unconfigured, with out of hours on and configured, gives
// oosOutOfHours.
void TBaseQueue::UpdateServiceStatus(TQueueServiceStatus& status)
{
    const TRouteDestination* outOfService = nullptr;
    const TRouteDestination* emergency = nullptr;
    const TRouteDestination* outOfHours = nullptr;
    bool emergencyOn = false;
    bool outOfHoursOn = false;
    if (!GetServiceState(outOfService, emergency, emergencyOn, outOfHours, outOfHoursOn)) return;
    const TRouteDestination* target = nullptr;
    if (outOfService && outOfService->IsConfigured()) {
        status.Indicator = oosInactive;
        target = outOfService;
    } else if (emergencyOn && emergency && emergency->IsConfigured()) {
        status.Indicator = oosEmergency;
        target = emergency;
    } else if (outOfHoursOn && outOfHours && outOfHours->IsConfigured()) {
        status.Indicator = oosOutOfHours;
        target = outOfHours;
    } else {
        status.Indicator = oosActive;
        status.RedirectionType = 1;
        status.Destination = "";
    }
    if (target) {
        // Type 3 goes with a queue reference and type 2 with the destination's text; type 1 above
        // stands for no redirection.
        if (target->Kind == rdtQueue) {
            status.RedirectionType = 3;
            status.Destination = target->Queue ? target->Queue->QueueRef : std::string();
        } else {
            status.RedirectionType = 2;
            status.Destination = target->DestinationText();
        }
    }
    // The status is stored before the event is fired, so a listener that looks it up finds the new
    // one.
    if (Environment().StoreQueueServiceStatus) Environment().StoreQueueServiceStatus(this, status);
    common::FireEvent(Environment().OnQueueStatusEvent, Details);
}

}  // namespace server

namespace server {

// Starts the wrap-up, given in milliseconds. The timer event carries the device and queue but not
// the call, so the call information, medium and agent instance are copied to the device, where
// AgentWrapupExpiry reads them.
void TBaseQueue::StartAgentWrapUp(TICDCallItem* call, TQueueAgentDeviceInstance* instance, TDeviceQueueItem* device,
                                  int32_t wrapUpTime, const char* tag)
{
    TICDEnvironment& env = Environment();
    common::FireEvent(env.OnAgentCallStateEvent, &env, instance, static_cast<int32_t>(call->CallMedia),
                      call->InboundInfo.get(), static_cast<int32_t>(aceCallWorkNotReady), wrapUpTime, -1, env.Now());
    env.SetACDStatus(device, AG_WORK_NOT_READY);
    device->LastCallMedia = call->CallMedia;
    device->CallInformation->CopyFrom(*call->InboundInfo);
    auto copy = TQueueAgentDeviceInstance::Create();
    copy->CopyFrom(instance);
    device->AgentInstance = std::move(copy);
    auto event = env.NewEvent(teWrapUpExpiry);
    event->Device = device;
    event->Queue = this;
    event->Expiry = common::IncMilliSeconds(env.Now(), wrapUpTime);
    event->Status = true;
    event->RequestType = rtSystem;
    // Both pending fields are set before the event is posted, as the pointer can no longer be read
    // from the local variable afterwards.
    device->PendingEvent = event.get();
    device->PendingEventType.store(teWrapUpExpiry);
    if (env.RouterTraceOn())
        env.TraceRouter(TraceFields({tag, "Generate(teWrapUpExpiry)", CallField(call), CallIndexField(call),
                                     "ET:" + std::to_string(wrapUpTime)}));
    env.PostTimerEvent(std::move(event));
}

// Ends the wrap-up. With a CompletionTime of 5000 and ICDFlag set, a logged-in agent moves on to
// five seconds of completion; with 0 the call is finished and the agent is ready at once.
void TBaseQueue::AgentWrapupExpiry(TTimerEventQueueItem& event, TTraceTag tag, TTraceTag notReadyTag)
{
    TICDEnvironment& env = Environment();
    TDeviceQueueItem* device = event.Device;
    if (!device) return;
    if (env.RouterTraceOn()) {
        const std::string ci = "CI:" + std::to_string(device->CallInformation->CallIdentifier);
        env.TraceRouter(tag.Second ? TraceFields({tag.First, tag.Second, ci, QN(), QD(), device->Number()})
                                   : TraceFields({tag.First, ci, QN(), QD(), device->Number()}));
    }
    // The agent may have left the wrap-up before the timer ran out; a late expiry must not change
    // the newer status.
    if (device->AgentICDStatus.load() != AG_WORK_NOT_READY) return;
    if (AssignCallCompletion(nullptr, device->CallInformation.get(), device->AgentInstance.get())) return;
    if (env.RouterTraceOn())
        env.TraceRouter(notReadyTag.Second
                            ? TraceFields({notReadyTag.First, notReadyTag.Second, "AG_WORK_NOT_READY", device->Number()})
                            : TraceFields({notReadyTag.First, "AG_WORK_NOT_READY", device->Number()}));
    common::FireEvent(env.OnAgentCallStateEvent, &env, device->AgentInstance.get(),
                      static_cast<int32_t>(device->LastCallMedia), device->CallInformation.get(),
                      static_cast<int32_t>(aceCallFinish), 0, -1, env.Now());
    device->IdleSince = env.Now();
    env.SetACDStatus(device, AG_READY);
}

// Serves both the timer and a client that completes the call itself. The request type tells them
// apart: rtInterface brings the client's request in Value, otherwise Value holds the completion
// type.
void TBaseQueue::AgentCompletionExpiry(TTimerEventQueueItem* event, const char* tag)
{
    if (!event) return;
    TICDEnvironment& env = Environment();
    TDeviceQueueItem* device = event->Device;
    if (device) {
        if (env.RouterTraceOn())
            env.TraceRouter(TraceFields({tag,
                                         "CI:" + std::to_string(device->CallInformation->CallIdentifier), QN(), QD(),
                                         device->Number()}));
        // Only an agent still in completion is finished; any other status shows that the agent has
        // moved on.
        if (device->AgentICDStatus.load() == AG_WORK_READY) {
            if (env.RouterTraceOn()) env.TraceRouter(TraceFields({tag, "AG_WORK_READY"}));
            if (event->RequestType == rtInterface)
                // The client's completion request (not a client request
                // record: taken by its own type).
                common::FireEvent(env.OnCompletionEvent, static_cast<int32_t>(cctUserDefined), 0,
                                  device->AgentInstance.get(),
                                  static_cast<void*>(event->Value.Get<TCompletionEventRequest>()));
            else
                common::FireEvent(env.OnCompletionEvent, static_cast<int32_t>(event->Value.Number), 0,
                                  device->AgentInstance.get(), nullptr);
            common::FireEvent(env.OnAgentCallStateEvent, &env, device->AgentInstance.get(),
                              static_cast<int32_t>(device->LastCallMedia), device->CallInformation.get(),
                              static_cast<int32_t>(aceCallFinish), 0, -1, env.Now());
            device->IdleSince = env.Now();
            env.SetACDStatus(device, AG_READY);
        }
    }
    // Released only after the completion event has used the raw pointer, and also when the device
    // is missing or its status has changed.
    if (event->RequestType == rtInterface) event->Value.Reset();
}

// Settles the agent when a delivered call ends. The location flag chooses which status is set to
// ready: the agent's personal one or the ACD one.
void TBaseQueue::FinishDeliveredCall(TICDCallItem* call, TRouteCallType callType, const char* tag, bool location)
{
    TICDEnvironment& env = Environment();
    const bool trace = env.RouterTraceOn();
    TQueueAgentDeviceInstance* instance = call->AgentDevice.get();
    TDeviceQueueItem* device = instance ? instance->Device : nullptr;
    auto ready = [&]() {
        if (location)
            env.SetLocationStatus(device, AG_READY);
        else
            env.SetACDStatus(device, AG_READY);
    };
    switch (callType) {
        case rctQueueCall:
            if (trace)
                env.TraceRouter(TraceFields({tag, "rctQueueCall", CallField(call), CallIndexField(call),
                                             "ARS:" + std::to_string(call->RouteStatus)}));
            // Relies on the order of the route status values. While the enquiry is dialling up to
            // connected, the delivery is reported as expired and the agent is not made ready here;
            // at rsEnquiryDial or before, the agent just becomes ready; later statuses change
            // nothing.
            if (call->RouteStatus >= rsEnquiryDialing && call->RouteStatus <= rsEnquiryConnected) {
                call->AgentReadyReason = 2;
                DeliveryExpiry(call, instance);
            } else if (call->RouteStatus <= rsEnquiryDial) {
                ready();
            }
            return;
        case rctRedirectedCall:
            if (trace) env.TraceRouter(TraceFields({tag, "rctRedirectedCall", CallField(call), CallIndexField(call)}));
            // The reason is set first because DeliveryExpiry puts it in the event. Unlike a queue
            // call, a redirected one also makes the agent ready, whatever its route status.
            call->AgentReadyReason = 2;
            DeliveryExpiry(call, instance);
            ready();
            return;
        default: return;
    }
}

}  // namespace server
