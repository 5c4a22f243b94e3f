// The queue engine: the queue list and its filters, the resource pools and
// the access checks on them, the distribution devices, and the call timers
// of the timer list.
#include "Server/Source/routing/TQueueEngine.h"

#include <string>

#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TResourceAccessGroup.h"
#include "Server/Source/model/TResourceGroup.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDataFilterGroups.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDFilterGroups.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TQueueList.h"
#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

std::string Privilege(bool allowed) { return std::string("Privilege:") + (allowed ? "Y" : "N"); }

// Stands in when the configured recall refresh is zero or negative; it has to be positive, since
// HandleDeviceCompletionExpiry puts the same event back with this delay.
constexpr int32_t kDefaultRecallRefreshMs = 1000;

bool Ringing(int32_t e) { return e == DEVT_RINGINGIN || e == DEVT_RINGINGOUT; }

// The call forgets the timer when it is this event.
void ClearCallTimer(TICDCallItem* call, const TTimerEventQueueItem& event)
{
    if (call && call->TimerEvent == &event) {
        call->TimerEvent = nullptr;
        call->TimerEventType = teNone;
    }
}

// The device forgets its pending event only when it is this very one. The handlers call this after
// the queue's own expiry step, so an event which that step has newly made pending is left in
// place.
void ClearDevicePending(TDeviceQueueItem* device, const TTimerEventQueueItem& event)
{
    if (device && device->PendingEvent == &event) {
        device->PendingEvent = nullptr;
        device->PendingEventType.store(teNone);
    }
}

std::string QueueFields(const TBaseQueue* queue)
{
    // The text itself holds the quote, comma and quote between its two parts, so one element of
    // the trace reads as two fields: reference 12 and name Sales give QN:12","QD:Sales. Without a
    // queue both fields are present but empty.
    return queue ? "QN:" + queue->QueueRef + "\",\"QD:" + queue->QueueName : std::string("QN:\",\"QD:");
}

}  // namespace

TQueueEngine::TQueueEngine(TICDEnvironment& env)
    : env_(env),
      staticDetails_(env.StaticDetails()),
      DebugStep(env.DebugStep),
      timerEvents_(std::make_unique<TTimerEventQueueList>()),
      resourcePool_(std::make_unique<TResourcePool>(&env)),
      filterGroups_(std::make_unique<TICDFilterGroups>(env.Clock())),
      dataFilterGroups_(std::make_unique<TDataFilterGroups>(env.Clock())),
      queueList_(std::make_unique<TQueueList>(env))
{
}

TQueueEngine::~TQueueEngine() = default;

// Frees the timer list with the events it still owns. The methods here that arm or remove timers
// use the list without a null test, so none of them may run after this.
void TQueueEngine::ReleaseTimers() { timerEvents_.reset(); }

// Frees the filters and the queue list before the resource pools. Pool pointers handed out earlier
// by GroupPool, FindGroupPool or LocateResourcePool dangle from here on, and the global fallback
// of LocateResourcePool becomes null.
void TQueueEngine::ReleaseQueues()
{
    filterGroups_.reset();
    dataFilterGroups_.reset();
    queueList_.reset();
    groupPools_.clear();
    resourcePool_.reset();
}

bool TQueueEngine::RouterTraceOn() const { return env_.RouterTraceOn(); }

void TQueueEngine::TraceRouter(const std::string& text) noexcept { env_.TraceRouter(text); }

void TQueueEngine::ReportException(const std::string& subCode, const std::string& information) noexcept
{
    env_.ReportException(subCode, information);
}

common::TDateTime TQueueEngine::Now() const { return env_.Now(); }

// The first character of the priority indicator, or the character 0 when there are no static
// details or the indicator is empty; the empty test must come before the index.
char TQueueEngine::RoutingModeText() const
{
    if (!staticDetails_ || staticDetails_->Queue_Priority_Ind.empty()) return 0;
    return staticDetails_->Queue_Priority_Ind.str()[0];
}

// Creates a group's pool the first time it is asked for. Pools are keyed by the group's unique
// reference, so two group objects with the same reference share one. The map holds owning
// pointers, so the returned address stays valid while other pools are added; the engine keeps the
// ownership.
TResourcePool* TQueueEngine::GroupPool(TResourceGroup* group)
{
    if (!group) return nullptr;
    std::scoped_lock guard(groupPoolLock_);
    auto& pool = groupPools_[group->Resource_Group_Unique.str()];
    if (!pool) pool = std::make_unique<TResourcePool>(&env_);
    return pool.get();
}

// Looks without creating, unlike GroupPool: null means that no pool has been made yet for this
// reference, not that the resource group is unknown.
TResourcePool* TQueueEngine::FindGroupPool(const std::string& resourceGroup)
{
    std::scoped_lock guard(groupPoolLock_);
    const auto found = groupPools_.find(resourceGroup);
    return found != groupPools_.end() ? found->second.get() : nullptr;
}

// Tries three sources in turn: the group that the reference leads to, the default resource group,
// and at last the global pool. An empty reference skips the first. An exception gives null, so
// callers have to test the result, as GetGatewayDeviceList does.
TResourcePool* TQueueEngine::LocateResourcePool(const std::string& resourceGroup)
{
    const bool trace = RouterTraceOn();
    try {
        // The step marks tell an exception report how far the method came.
        // ResourceAccessPrivilegeForDestination uses some of the same values, so a mark has to be
        // read together with the report's sub-code: 7128 here, 7127 there.
        DebugStep.store(8000);
        TResourceGroupList* groups = staticDetails_ ? staticDetails_->ResourceGroupList.get() : nullptr;
        DebugStep.store(8100);
        if (!resourceGroup.empty() && groups) {
            if (TResourceGroup* group = groups->FindGroupOrDefault(resourceGroup)) {
                DebugStep.store(8120);
                if (trace)
                    TraceRouter(TraceFields({"TIEnv.LRP", "Found.Group", "RGU:" + group->Resource_Group_Unique.str(),
                                             "RGD:" + group->Resource_Group_Description.str()}));
                return GroupPool(group);
            }
        }
        DebugStep.store(8200);
        if (TResourceGroup* group = groups ? groups->DefaultGroup() : nullptr) {
            DebugStep.store(8210);
            if (trace)
                TraceRouter(TraceFields({"TIEnv.LRP", "Found.Default", "RGU:" + group->Resource_Group_Unique.str(),
                                         "RGD:" + group->Resource_Group_Description.str()}));
            return GroupPool(group);
        }
        DebugStep.store(8250);
        if (trace) TraceRouter(TraceFields({"TIEnv.LRP", "Found.Global", "RGU:" + resourceGroup}));
        DebugStep.store(8999);
        // Reached when there is no group list or it has no default group. The reference asked for
        // then plays no part in the choice: such requests share one pool.
        return resourcePool_.get();
    } catch (...) {
        ReportException("7128", "DebugCode=" + std::to_string(DebugStep.load()));
        if (trace)
            TraceRouter(TraceFields({"TIEnv.LRP", "RGU:" + resourceGroup, "Exception", common::CurrentExceptionText(),
                                     std::to_string(DebugStep.load())}));
        return nullptr;
    }
}

// Picks one of two device lists inside the located pool. A service queue gets the service list;
// other queue types, and a null queue, get the gateway list. The result points into a pool the
// engine owns, so the caller must not free it.
TDeviceDistributionList* TQueueEngine::GetGatewayDeviceList(const std::string& resourceGroup, TBaseQueue* queue)
{
    TResourcePool* pool = LocateResourcePool(resourceGroup);
    if (!pool) return nullptr;
    if (queue && queue->QueueType == qtService) return &pool->Pool(TResourcePool::Service);
    if (RouterTraceOn()) TraceRouter(TraceFields({"TIEnv.AGDL", "Global.Gateway", "RGU:" + resourceGroup}));
    return &pool->Pool(TResourcePool::Gateway);
}

// Decides whether a source may reach a device, by the first access group found: the source
// device's own, then that of the source's resource group, then the default access group. The first
// one found settles the matter, so a refusal by the device's group is not softened by a later one.
// With no access group at all the answer is no.
bool TQueueEngine::ResourceAccessPrivilegeForDevice(TICDCallItem* call, TDeviceQueueItem* source,
                                                       TDeviceQueueItem* destination)
{
    const bool trace = RouterTraceOn();
    // Stays false until an access group has answered, which is what the exception path relies on.
    bool answer = false;
    try {
        DebugStep.store(9000);
        if (!destination) {
            if (trace)
                TraceRouter(TraceFields({"TIEnv.RAPFD", "Access.Denied", CallField(call), CallIndexField(call), "Destination:NULL",
                                         Privilege(false)}));
            return false;
        }
        const std::string defaultGroup = staticDetails_ ? staticDetails_->Resource_Group_Unique.str() : std::string();
        // An empty resource group counts as the system's own: with default group 10, a call that
        // carries no group is judged as coming from 10.
        auto orDefault = [&](const std::string& ref) { return ref.empty() ? defaultGroup : ref; };
        DebugStep.store(9005);
        // A destination without details is judged as a member of the default group with an empty
        // device reference.
        std::string destinationRef;
        std::string destinationGroup = defaultGroup;
        if (const TICDDeviceDetails* d = destination->DeviceDetails) {
            DebugStep.store(9010);
            destinationRef = d->Device_Unique_Ref.str();
            destinationGroup = d->Resource_Group_Unique.str();
        }
        const std::string shownDestination = "Destination:" + destination->Number();
        DebugStep.store(9100);
        std::string sourceGroup;
        if (!source) {
            DebugStep.store(9110);
            // With no source device the call speaks for itself: the group comes from its inbound
            // side, and from the default when there is no call either.
            sourceGroup = orDefault(call && call->InboundInfo ? call->InboundInfo->CallResourceGroup : std::string());
        } else if (!call) {
            DebugStep.store(9120);
            sourceGroup = source->DeviceDetails ? source->DeviceDetails->Resource_Group_Unique.str() : defaultGroup;
        } else {
            DebugStep.store(9140);
            // The call has two sides, each with its own information. The outbound one applies when
            // the source is the call's outbound device; a source that is any other device is taken
            // for the inbound side.
            const TICDCallInformation* info =
                source == call->OutboundDevice ? call->OutboundInfo.get() : call->InboundInfo.get();
            sourceGroup = orDefault(info ? info->CallResourceGroup : std::string());
            DebugStep.store(9150);
            // The device's own access group is consulted here alone, where both a call and a
            // source are given. A source without a call falls through to the rule of its resource
            // group.
            if (source->DeviceDetails && source->DeviceDetails->AccessGroup) {
                DebugStep.store(9160);
                const TResourceAccessGroup* ag = source->DeviceDetails->AccessGroup;
                answer = ag->HasAccess(sourceGroup, destinationGroup, destinationRef);
                if (trace)
                    TraceRouter(TraceFields({"TIEnv.RAPFD", "Access.Device", CallField(call), CallIndexField(call),
                                             "DUR:" + source->DeviceDetails->Device_Unique_Ref.str(),
                                             "AGU:" + ag->Access_Group_Unique.str(), shownDestination, Privilege(answer)}));
                return answer;
            }
        }
        DebugStep.store(9200);
        TResourceGroupList* groups = staticDetails_ ? staticDetails_->ResourceGroupList.get() : nullptr;
        TResourceGroup* group = groups ? groups->FindGroupOrDefault(sourceGroup) : nullptr;
        if (group) {
            DebugStep.store(9210);
            if (const TResourceAccessGroup* ag = group->AccessGroup) {
                DebugStep.store(9220);
                answer = ag->HasAccess(sourceGroup, destinationGroup, destinationRef);
                if (trace)
                    TraceRouter(TraceFields({"TIEnv.RAPFD", "Access.Resource", CallField(call), CallIndexField(call),
                                             "RGU:" + group->Resource_Group_Unique.str(),
                                             "AGU:" + ag->Access_Group_Unique.str(), shownDestination, Privilege(answer)}));
                return answer;
            }
            // A group was found, so the static details it came from cannot be null here. The
            // default access group is also tried only inside this branch: when no resource group
            // is found, the answer goes straight to the denial below.
            TResourceAccessGroupList* accessGroups = staticDetails_->ResourceAccessGroupList.get();
            if (const TResourceAccessGroup* ag = accessGroups ? accessGroups->DefaultGroup() : nullptr) {
                DebugStep.store(9250);
                answer = ag->HasAccess(sourceGroup, destinationGroup, destinationRef);
                if (trace)
                    TraceRouter(TraceFields({"TIEnv.RAPFD", "Access.Default", CallField(call), CallIndexField(call),
                                             "AGU:" + ag->Access_Group_Unique.str(), shownDestination, Privilege(answer)}));
                return answer;
            }
        }
        DebugStep.store(9300);
        if (trace) TraceRouter(TraceFields({"TIEnv.RAPFD", "Access.Denied", CallField(call), CallIndexField(call), shownDestination, Privilege(false)}));
        DebugStep.store(9999);
        return false;
    } catch (...) {
        ReportException("7124", "DebugCode=" + std::to_string(DebugStep.load()));
        if (trace) TraceRouter(TraceFields({"TIEnv.RAPFD", "Exception", common::CurrentExceptionText()}));
        // An exception before an access group has answered returns false; one raised afterwards,
        // while the result is being traced, keeps the answer already given.
        return answer;
    }
}

// Checks a dialled number rather than a device item. An empty number is refused and a number in
// the device list goes through the full device check. A number that matches no listed device has
// no device record to test and is accepted. An exception gives false.
bool TQueueEngine::ResourceAccessPrivilegeForDestination(TICDCallItem* call, TDeviceQueueItem* source,
                                                            const std::string& destination)
{
    const bool trace = RouterTraceOn();
    try {
        DebugStep.store(8000);
        if (destination.empty()) {
            if (trace)
                TraceRouter(TraceFields({"TIEnv.RAPVD", "Access.Denied", call ? CallField(call) : "C:Nill",
                                         call ? CallIndexField(call) : "CI:Nill", "Destination:", Privilege(false)}));
            return false;
        }
        DebugStep.store(8100);
        if (TDeviceQueueItem* device = env_.DeviceList().FindDevice(destination.c_str())) {
            DebugStep.store(8110);
            return ResourceAccessPrivilegeForDevice(call, source, device);
        }
        DebugStep.store(8200);
        if (trace) TraceRouter(TraceFields({"TIEnv.RAPVD", "Access.Accepted", "Destination:" + destination, Privilege(true)}));
        DebugStep.store(8999);
        return true;
    } catch (...) {
        ReportException("7127", "DebugCode=" + std::to_string(DebugStep.load()));
        if (trace) TraceRouter(TraceFields({"TIEnv.RAPVD", "Exception", common::CurrentExceptionText()}));
        return false;
    }
}

// Cancels the completion timers of a call, of which there may be several, by taking the first from
// the call's list until none is left. Other timers, named by the call's TimerEvent, are not
// touched.
void TQueueEngine::ActionAutomaticStop(TICDCallItem* call)
{
    if (!call || call->CompletionEvents->IsEmpty()) return;
    if (RouterTraceOn()) {
        TraceRouter(TraceFields({"TIEnv", "ActionAutomaticStop", CallField(call), CallIndexField(call)}));
        if (call->RedirectionReason == rsrCampon)
            TraceRouter(TraceFields({"TIEnv", "ActionAutomaticStop.rsrCampon", CallField(call), CallIndexField(call)}));
    }
    while (TTimerEventQueueItem* event = call->CompletionEvents->First()) {
        // The call's list holds plain pointers and the timer list owns the events, so the event
        // leaves the call's list first; the other way round this line would be given a freed
        // event.
        call->CompletionEvents->Remove(event);
        timerEvents_->Remove(event);  // freed here when the timer list held it
    }
}

// Removes the call's timer only when it is a voice timer; one of another kind stays armed. The
// voice action is reset in either case, so that a voice expiry arriving later finds neither
// vatEvent nor vatIn and takes no step.
void TQueueEngine::VoiceEventTerminate(TICDCallItem* call)
{
    if (!call) return;
    if (call->TimerEventType == teVoiceExpiry && call->TimerEvent) {
        if (RouterTraceOn())
            TraceRouter(TraceFields({"TIEnv", "VoiceEventTerminate", "DeleteTimerObject(teVoiceExpiry)", CallField(call), CallIndexField(call)}));
        timerEvents_->Remove(call->TimerEvent);
        call->TimerEvent = nullptr;
        call->TimerEventType = teNone;
    }
    call->VoiceAction = vatNone;
}

// The plain form: the call whose wrap-up time is tested is also the one that carries the timer.
bool TQueueEngine::GenerateCallWrapup(int32_t action, TICDCallItem* call, TICDCallItem* value)
{
    return GenerateLinkedCallWrapup(action, call, call, value);
}

// Puts an action off until the tested call's wrap-up time. False means there is nothing to wait
// for: no time is set or it has passed. True means that a timer is pending, armed now or earlier.
// For a wrap-up time of 10:00:05, a request at 10:00:03 arms an event due at 10:00:05, while one
// at exactly 10:00:05 returns false.
bool TQueueEngine::GenerateLinkedCallWrapup(int32_t action, TICDCallItem* testedCall, TICDCallItem* timerCall,
                                               TICDCallItem* value)
{
    if (testedCall->CallWrapup.IsZero()) return false;
    const common::TDateTime now = Now();
    if (now >= testedCall->CallWrapup) return false;
    const bool trace = RouterTraceOn();
    if (testedCall->TimerEventType == teCallWrapup) {
        if (trace) TraceRouter(TraceFields({"GCW", "Event", "Already", CallField(testedCall), CallIndexField(testedCall)}));
        return true;
    }
    // The tested call names a single timer, and one of another kind already has that place. It is
    // left alone and no wrap-up event is made, so the action asked for is not queued although the
    // result is true.
    if (testedCall->TimerEventType != teNone) {
        if (trace)
            TraceRouter(TraceFields({"GCW", "Event", "Cancelled", CallField(testedCall), CallIndexField(testedCall),
                                     "ET:" + std::to_string(testedCall->TimerEventType)}));
        return true;
    }
    if (trace)
        TraceRouter(TraceFields({"GCW", "Event", "Generate(teCallWrapup)", CallField(timerCall), CallIndexField(timerCall),
                                 "CWT:" + std::to_string(action),
                                 "ETDS:" + common::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", testedCall->CallWrapup)}));
    // The due time comes from the tested call, but the event and its bookkeeping go to the timer
    // call. The action number travels in Data.Number, where HandleCallWrapup picks the step by it.
    auto event = env_.NewEvent(teCallWrapup);
    event->Expiry = testedCall->CallWrapup;
    event->Call = timerCall;
    event->Data.Number = action;
    // The value (a second call) travels as the event's enquiry call.
    event->EnquiryCall = value;
    timerCall->TimerEventType = teCallWrapup;
    // The plain pointer is taken before the move on the next line; afterwards the local owner is
    // empty and the timer list owns the event.
    timerCall->TimerEvent = event.get();
    timerEvents_->AddEvent(std::move(event));
    return true;
}

// Arms the recall of a call that was held, transferred, camped on or parked. It settles the delay,
// rejects one that is zero or less, then checks that the call is still in a state that can be
// recalled. The result is true only when an event was armed.
bool TQueueEngine::GenerateDeviceCompletionTimer(int32_t completionType, TICDCallItem* call, common::TDateTime time,
                                                    int32_t recallTime, TBaseQueue* queue, TDeviceQueueItem* device)
{
    (void)time;
    try {
        const int32_t deviceRecall = (staticDetails_ && staticDetails_->CfgDetails) ? staticDetails_->CfgDetails->DeviceRecall : 0;
        int32_t recall = recallTime;
        // A positive time from the caller wins. Otherwise the queue's setting for the type is
        // used: 0 and 3 take the hold time, 1 transfer, 2 camp-on, 4 and 5 park. Without a queue,
        // or for a type above 5, the system-wide value applies.
        if (recall <= 0) {
            if (!queue || completionType > 5) {
                recall = deviceRecall;
            } else {
                switch (completionType) {
                    case 0:
                    case 3: recall = queue->Hold_Recall_Timer; break;
                    case 1: recall = queue->Transfer_Recall_Timer; break;
                    case 2: recall = queue->Campon_Recall_Timer; break;
                    default: recall = queue->Park_Recall_Timer; break;
                }
            }
        }
        const bool trace = RouterTraceOn();
        // Zero or less switches the recall off. That includes a queue whose own timer is 0: it
        // does not fall back to the system-wide value, because that was a choice made above, not a
        // default.
        if (recall <= 0) {
            if (trace)
                TraceRouter(TraceFields({"GDCTimer", "Recall->Disabled", CallField(call), CallIndexField(call), "CT:" + std::to_string(recall),
                                         "DCT:" + std::to_string(completionType)}));
            return false;
        }
        const int32_t state = call->EventType;
        // The call may have moved on since the recall was asked for. A timer is armed only for a
        // call that is not being purged and whose event type is one of these four values.
        if (!call->Purge && (state == 3 || state == 4 || state == 5 || state == 10)) {
            if (trace)
                TraceRouter(TraceFields({"TIEnv", "GDCTimer", "Generate(teDeviceCompletionExpiry)", CallField(call), CallIndexField(call),
                                         "DCT:" + std::to_string(completionType), "ET:" + std::to_string(recall)}));
            auto event = env_.NewEvent(teDeviceCompletionExpiry);
            // The delay runs from the event's creation and is in milliseconds: 30000 makes it due
            // 30 seconds after it was made.
            event->Expiry = common::IncMilliSeconds(event->Created, recall);
            event->Queue = queue;
            event->Call = call;
            event->Device = device;
            event->Data.Number = completionType;
            // The call's list takes a plain pointer, so that ActionAutomaticStop can find the
            // event later; the timer list becomes its owner on the next line. Both entries must
            // exist, or the recall could not be cancelled with the call.
            call->CompletionEvents->Add(event.get());
            timerEvents_->AddEvent(std::move(event));
            return true;
        }
        if (trace)
            TraceRouter(TraceFields({"TIEnv", "GDCTimer", "Call State Changed - Recall Rejected", CallField(call), CallIndexField(call),
                                     "CT:" + std::to_string(recall), "DCT:" + std::to_string(completionType)}));
        return false;
    } catch (...) {
        ReportException("7113", "DebugCode=" + std::to_string(DebugStep.load()));
        if (RouterTraceOn()) TraceRouter(TraceFields({"GDCTimer", "Exception", common::CurrentExceptionText()}));
        return false;
    }
}

// Restarts the first completion timer of a call so that it runs for the given time from now;
// further completion events keep their due time. The same event object is taken out and put back,
// so the pointer in the call's own list stays valid throughout.
void TQueueEngine::ActionAutomaticReset(TICDCallItem* call, int32_t timeoutMs)
{
    try {
        if (!call || call->CompletionEvents->IsEmpty()) return;
        TTimerEventQueueItem* first = call->CompletionEvents->First();
        std::unique_ptr<TTimerEventQueueItem> event = timerEvents_->Remove(first);
        // Null means the timer list did not hold the event. There is then nothing to put back, and
        // the event keeps its old due time.
        if (!event) {
            if (RouterTraceOn()) TraceRouter(TraceFields({"TIEnv.ActionAutomaticReset.Error(Unlink)", CallField(call), CallIndexField(call)}));
            return;
        }
        event->Expiry = common::IncMilliSeconds(Now(), timeoutMs);
        timerEvents_->AddEvent(std::move(event));
        if (RouterTraceOn())
            TraceRouter(TraceFields({"TIEnv.RDCTimer", CallField(call), CallIndexField(call), "TO:" + std::to_string(timeoutMs)}));
    } catch (...) {
        ReportException("7113.R", "Reset, DC=" + std::to_string(DebugStep.load()));
        if (RouterTraceOn())
            TraceRouter(TraceFields({"RDCTimer", "Exception",
                                     common::CurrentExceptionText() + ",DC=" + std::to_string(DebugStep.load())}));
    }
}

// Binds a call to one particular device of a pool. A call with no device gets it if the pool knows
// it; a call already bound to that same device succeeds again without change; a call bound
// elsewhere is refused. The true result therefore means that call and device point at each other.
bool TQueueEngine::ReserveDeviceDistribution(TDeviceDistributionList* pool, TICDCallItem* call,
                                                TDeviceQueueItem* device)
{
    const bool trace = RouterTraceOn();
    try {
        DebugStep.store(185);
        if (!pool || !call || !device) return false;
        if (!call->DistributionRouteDevice) {
            DebugStep.store(186);
            TLockHold poolHold(*pool);
            // Compares the item and not just the number: the pool must hold this very device
            // object. The pool stays locked until the link is made, so that it cannot change
            // between the test and the assignment.
            const bool bound = pool->FindDevice(device->Number().c_str()) == device;
            if (bound) {
                DebugStep.store(187);
                if (trace) TraceRouter(TraceFields({"TIEnv", "RDDistribution", "Routed", CallField(call), CallIndexField(call), device->Number()}));
                call->DistributionRouteDevice = device;
                device->DistributionCall = call;
                if (trace) TraceRouter(TraceFields({"TICDCallItem.DistributionAssign", CallField(call), CallIndexField(call), device->Number()}));
            } else if (trace) {
                DebugStep.store(188);
                TraceRouter(TraceFields({"TIEnv", "RDDistribution", "Rejected", CallField(call), CallIndexField(call), device->Number()}));
            }
            return bound;
        }
        DebugStep.store(190);
        // Both directions have to agree. If the device meanwhile points at another call, the
        // call's own pointer is not enough and the request is refused.
        if (call->DistributionRouteDevice == device && device->DistributionCall == call) {
            if (trace) TraceRouter(TraceFields({"TIEnv", "RDDistribution", "Rerouted", CallField(call), CallIndexField(call), device->Number()}));
            return true;
        }
        DebugStep.store(192);
        if (trace) TraceRouter(TraceFields({"TIEnv", "RDDistribution", "Already", CallField(call), CallIndexField(call)}));
        return false;
    } catch (...) {
        if (trace) {
            const std::string dots(52, '.');
            TraceRouter(TraceFields({dots}));
            TraceRouter(TraceFields({"RDD", "E:" + common::CurrentExceptionText()}));
            TraceRouter("\"RDD,\"Exp\",\"FDC:" + std::to_string(DebugStep.load()) + "\"");
            TraceRouter(TraceFields({dots}));
        }
        return false;
    }
}

// Binds a call to whichever free device the pool offers, where ReserveDeviceDistribution wants a
// given one. The call must not be null. False also covers a call that already has a device, so a
// caller that wants a new one has to unassign first, as the transfer recall does.
bool TQueueEngine::AllocateDeviceDistribution(TDeviceDistributionList* pool, TICDCallItem* call)
{
    const bool trace = RouterTraceOn();
    if (call->DistributionRouteDevice) {
        if (trace) TraceRouter(TraceFields({"TIEnv", "ADDistribution", "Already", CallField(call), CallIndexField(call)}));
        return false;
    }
    if (!pool) return false;
    TLockHold poolHold(*pool);
    TDeviceQueueItem* device = pool->AllocateFreeDevice(false);
    // Assigned before the test on purpose or not, the effect is that a blocked call ends with a
    // null route device, so callers can read the outcome from the call as well as from the result.
    call->DistributionRouteDevice = device;
    if (device) {
        if (trace) TraceRouter(TraceFields({"TIEnv", "ADDistribution", "Routed", CallField(call), CallIndexField(call), device->Number()}));
        device->DistributionCall = call;
        if (trace) TraceRouter(TraceFields({"TICDCallItem.DistributionAssign", CallField(call), CallIndexField(call), device->Number()}));
    } else if (trace) {
        TraceRouter(TraceFields({"TIEnv", "ADDistribution", "Blocked", CallField(call), CallIndexField(call)}));
    }
    return device != nullptr;
}

// ---- the delivery timer

int32_t TQueueEngine::DeliveryTime(const TBaseQueue* queue)
{
    // The result is 0 without a queue, and also when the queue reports that it has no accept time;
    // whatever that query left in the variable is then overwritten.
    int32_t milliseconds = 0;
    if (queue && !queue->GetDeliveryAcceptTime(milliseconds)) milliseconds = 0;
    return milliseconds;
}

// Acts on the delivery timer alone; a voice, wrap-up or other timer in the same place stays. The
// event is removed while the call still points at it, and pointer and type are then reset
// together.
void TQueueEngine::RemoveDeliveryTimer(TICDCallItem* call)
{
    if (!call || call->TimerEventType != teDeliveryExpiry) return;
    if (call->TimerEvent) TimerEvents().RemoveEvent(call->TimerEvent);
    call->TimerEvent = nullptr;
    call->TimerEventType = teNone;
}

// Gives the call a delivery timer, due the stated milliseconds after a starting time chosen by the
// caller. From 12:00:00 with 20000 it is due at 12:00:20, even if the method runs some seconds
// later. A timer of any kind that the call already names is removed first.
void TQueueEngine::ArmDeliveryTimer(TICDCallItem* call, TBaseQueue* queue, TICDCallItem* enquiry,
                                       TQueueAgentDeviceInstance* agent, common::TDateTime from, int32_t ms)
{
    // The call names one timer; one armed before would be forgotten here
    // and fire after the call is gone.
    if (call->TimerEventType != teNone && call->TimerEvent) {
        if (RouterTraceOn())
            TraceRouter(TraceFields({"TIEnv", "DeliveryTimer", "Replace(" + TimerEventTypeName(call->TimerEventType) + ")",
                                     CallField(call), CallIndexField(call)}));
        TimerEvents().RemoveEvent(call->TimerEvent);
    }
    auto event = env_.NewEvent(teDeliveryExpiry);
    event->Expiry = common::IncMilliSeconds(from, ms);
    event->Queue = queue;
    event->Call = call;
    event->EnquiryCall = enquiry;
    event->Agent = agent;
    // The enquiry call's identifier: the handler acts on the enquiry call
    // only while that call still lives.
    event->Data.Number = enquiry ? enquiry->CallID : -1;
    // Pointer and type are set as a pair while the event is still owned here; the move below hands
    // it over, and ClearCallTimer later recognises it by this address.
    call->TimerEvent = event.get();
    call->TimerEventType = teDeliveryExpiry;
    env_.PostTimerEvent(std::move(event));
}

// ---- teDeliveryExpiry

void TQueueEngine::HandleDeliveryExpiry(TTimerEventQueueItem& event)
{
    // Handles a call that was not taken within its delivery time. What happens depends on the type
    // of the enquiry call, which may be the queued call itself; each case then checks that the
    // call is still dialling or ringing before it acts.
    TICDCallItem* call = event.Call;
    TICDCallItem* enquiry = event.EnquiryCall;
    const bool trace = RouterTraceOn();
    if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeliveryExpiry", CallField(call), CallIndexField(call)}));
    if (!call) return;
    // An enquiry call may end before the queued call's timer: act on it
    // only while it still lives.
    if (enquiry && enquiry != call && !env_.IsLiveCall(enquiry, static_cast<int32_t>(event.Data.Number))) {
        if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeliveryExpiry", "Enquiry Call Gone", CallField(call), CallIndexField(call)}));
        ClearCallTimer(call, event);
        return;
    }
    // Without an enquiry call there is nothing to end, so the call merely forgets the timer.
    if (!enquiry) {
        ClearCallTimer(call, event);
        return;
    }
    const TICDCfgDetails* cfg = staticDetails_ ? staticDetails_->CfgDetails.get() : nullptr;
    // The enquiry call's agent is preferred, with the queued call's as the fallback. Either may be
    // missing, and then the agent number is empty and no agent is made not ready.
    TQueueAgentDeviceInstance* instance = enquiry->AgentDevice ? enquiry->AgentDevice.get() : call->AgentDevice.get();
    TDeviceQueueItem* agent = instance ? instance->Device : nullptr;
    const std::string agentNumber = agent ? agent->Number() : std::string();
    // The agent who let the call ring is made not ready when the queue asks for it.
    auto agentNoAnswer = [&] {
        TBaseQueue* queue = event.Queue;
        // The queue type is tested before the cast, since the no-answer setting belongs to ICD
        // queues; the order of these conditions must stay.
        if (!queue || queue->QueueType != qtICD || !static_cast<TICDQueue*>(queue)->DefAgentNoAnswer) return;
        if (!instance || !instance->ICDFlag || !agent) return;
        if (trace)
            TraceRouter(TraceFields({"TICDQueue", "AgentCallDeliveryExpiry", "Generate(teAgentReady)", agentNumber,
                                     "QN:" + queue->QueueRef, "QD:" + queue->QueueName}));
        env_.PostDeviceEvent(teAgentReady, agent, false, rtSystem, 2);
    };
    switch (enquiry->CallType) {
    case rctQueueCall:
        if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeliveryExpiry", "rctQueueCall", CallField(call), CallIndexField(call)}));
        // A call that is not telephony is marked as failed, processed, and then put back to await
        // allocation. The route process is set last, so it holds whatever value the processing
        // before it left. A telephone call goes to the voice stop hook instead, and only while it
        // rings.
        if (call->CallMedia != mptTelephony) {
            call->RouteStatus = rsEnquiryFailed;
            env_.SystemCallExpiryProcessing(call, 1);
            call->RouteProcess = rpAwaitingAllocation;
        } else if (Ringing(call->EventType)) {
            call->VoiceProcess = 7;
            if (trace) TraceRouter(TraceFields({"TIEnv", "VCAS", CallField(call), CallIndexField(call)}));
            if (env_.Seams.VoiceCallStop) env_.Seams.VoiceCallStop(call);
        }
        break;
    case rctAgentEnquiryCall: {
        if (trace)
            TraceRouter(TraceFields({"TimerEvent", "teDeliveryExpiry", "rctAgentEnquiryCall", CallField(call), CallIndexField(call),
                                     agentNumber}));
        // Mode 1 acts while the enquiry is still dialling, mode 2 while it rings, and other values
        // do not act at all. With no configuration mode 2 applies. So in mode 1 an enquiry that
        // has begun to ring is left to ring and the expiry is ignored.
        const uint8_t mode = cfg ? cfg->CallDeliveryMode : 2;
        const bool acts = (mode == 1 && enquiry->EventType == DEVT_DIALING) || (mode == 2 && Ringing(enquiry->EventType));
        if (!acts) {
            if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeliveryExpiry", "Ignore Delivery Expiry", CallField(call), CallIndexField(call)}));
            break;
        }
        call->RouteStatus = rsEnquiryFailed;
        call->AgentReadyReason = 1;
        agentNoAnswer();
        env_.ClearSystemCall(enquiry);
        break;
    }
    case rctVoiceEnquiryCall:
        if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeliveryExpiry", "rctVoiceEnquiryCall", CallField(call), CallIndexField(call)}));
        // A voice enquiry is ended while ringing and also once connected, unlike the agent enquiry
        // above, which is left alone after it is answered.
        if (Ringing(enquiry->EventType) || enquiry->EventType == DEVT_CONNECTED) {
            call->VoiceProcess = 7;
            env_.ClearVoiceCall(enquiry);
        }
        break;
    case rctRedirectedCall: {
        if (trace)
            TraceRouter(TraceFields({"TimerEvent", "teDeliveryExpiry", "rctRedirectedCall", CallField(call), CallIndexField(call),
                                     agentNumber}));
        // Here the state of the queued call decides, not that of the enquiry call: once it no
        // longer rings, the redirection has moved on and the expiry is ignored.
        if (!Ringing(call->EventType)) {
            if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeliveryExpiry", "Ignore Delivery Expiry", CallField(call), CallIndexField(call)}));
            break;
        }
        call->RouteStatus = rsEnquiryFailed;
        call->AgentReadyReason = 1;
        const bool cleared = env_.ClearSystemCall(enquiry);
        const int32_t delay = cfg ? cfg->DeviceRouteFailRetryDelay : 0;
        // If the enquiry call could not be cleared and a retry delay is configured, the same timer
        // is armed again and this case runs once more: a delay of 500 tries again half a second
        // from now. Without a delay the agent step follows at once. A call being purged gets no
        // retry.
        if (cleared || delay <= 0) {
            agentNoAnswer();
        } else if (!call->Purge) {
            if (trace)
                TraceRouter(TraceFields({"TimerEvent", "teDeliveryExpiry", "Generate(teDeliveryExpiry)", CallField(call),
                                         CallIndexField(call), "ET:" + std::to_string(delay)}));
            // The call must forget this event before the new one is armed, or ArmDeliveryTimer
            // would take it for an older timer and try to remove the event being handled.
            ClearCallTimer(call, event);
            ArmDeliveryTimer(call, event.Queue, enquiry, instance, Now(), delay);
        }
        break;
    }
    default: break;
    }
    // Compares addresses, so a timer armed again in the redirected case is not lost here.
    ClearCallTimer(call, event);
}

// ---- the end of an agent's wrap-up or completion period

void TQueueEngine::HandleWrapUpExpiry(TTimerEventQueueItem& event)
{
    // Passes the end of the wrap-up period to the queue the agent's device is working for now. The
    // queue stored in the event serves only when the device has no agent instance. With no queue
    // at all, the pending event is still cleared.
    TDeviceQueueItem* device = event.Device;
    if (RouterTraceOn())
        TraceRouter(TraceFields({"TimerEvent", "teWrapUpExpiry", "Automatic",
                                 "CI:" + std::to_string(device ? device->CallInformation->CallIdentifier : -1),
                                 device ? device->Number() : std::string()}));
    if (!device) return;
    TBaseQueue* queue = device->AgentInstance ? device->AgentInstance->Queue : event.Queue;
    if (queue) queue->WrapupExpiry(event);
    // Runs after the queue's step, which may still look at the pending event or replace it; a
    // replacement has another address and stays.
    ClearDevicePending(device, event);
}

// Takes the same path as the wrap-up expiry, with the queue's completion step in its place: the
// agent instance's queue first, the event's queue otherwise, and the pending mark cleared last.
void TQueueEngine::HandleCompletionExpiry(TTimerEventQueueItem& event)
{
    TDeviceQueueItem* device = event.Device;
    if (RouterTraceOn())
        TraceRouter(TraceFields({"TimerEvent", "teCompletionExpiry",
                                 "CI:" + std::to_string(device ? device->CallInformation->CallIdentifier : -1),
                                 device ? device->Number() : std::string()}));
    if (!device) return;
    TBaseQueue* queue = device->AgentInstance ? device->AgentInstance->Queue : event.Queue;
    if (queue) queue->CompletionExpiry(&event);
    ClearDevicePending(device, event);
}

// ---- voice and offline steps

void TQueueEngine::HandleVoiceExpiry(TTimerEventQueueItem& event)
{
    TICDCallItem* call = event.Call;
    const bool trace = RouterTraceOn();
    if (trace)
        TraceRouter(TraceFields({"TimerEvent", "teVoiceExpiry", "Automatic", CallField(call), CallIndexField(call),
                                 QueueFields(call ? call->Queue : event.Queue)}));
    if (!call) return;
    // The step may arm the next voice timer: this one is forgotten first.
    ClearCallTimer(call, event);
    // The voice action set on the call selects the step. An event action starts the voice process
    // again from 0. An input action moves on to 3 only if the process is still at 0, so input that
    // has already progressed is not disturbed. Other actions do nothing.
    if (call->VoiceAction == vatEvent) {
        if (trace) TraceRouter(TraceFields({"TimerEvent", "teVoiceExpiry", "vatEvent", CallField(call), CallIndexField(call)}));
        call->VoiceProcess = 0;
        if (trace) TraceRouter(TraceFields({"TIEnv", "CVP", CallField(call), CallIndexField(call)}));
        if (env_.Seams.ProcessCallVoice) env_.Seams.ProcessCallVoice(call);
    } else if (call->VoiceAction == vatIn) {
        if (trace)
            TraceRouter(TraceFields({"TimerEvent", "teVoiceExpiry", "vatIn", CallField(call), CallIndexField(call),
                                     "VP:" + std::to_string(call->VoiceProcess)}));
        if (call->VoiceProcess == 0) {
            call->VoiceProcess = 3;
            if (env_.Seams.ProcessCallVoice) env_.Seams.ProcessCallVoice(call);
        }
    }
}

// Resumes a call whose offline step was delayed. The timer is forgotten first, so that the step
// may arm another. A call in redirection completion goes on with its redirection; otherwise its
// queue, if it has one, continues the offline processing.
void TQueueEngine::HandleOfflineExpiry(TTimerEventQueueItem& event)
{
    TICDCallItem* call = event.Call;
    if (RouterTraceOn()) TraceRouter(TraceFields({"TimerEvent", "teOfflineExpiry", "Delayed", CallField(call), CallIndexField(call)}));
    if (!call) return;
    ClearCallTimer(call, event);
    if (call->RouteProcess == rpRedirectionCompletion) {
        if (RouterTraceOn()) TraceRouter(TraceFields({"TIEnv", "CR", CallField(call), CallIndexField(call)}));
        if (env_.Seams.ProcessCallRedirection) env_.Seams.ProcessCallRedirection(call);
    } else if (call->Queue) {
        call->Queue->QueueOfflineProcessing(call);
    }
}

// ---- a delayed call action

void TQueueEngine::HandleCallWrapup(TTimerEventQueueItem& event)
{
    // Carries out an action that GenerateLinkedCallWrapup put off; its number comes back in
    // Data.Number. A call being purged skips the action but still has its timer fields cleared.
    TICDCallItem* call = event.Call;
    const int32_t action = static_cast<int32_t>(event.Data.Number);
    const bool trace = RouterTraceOn();
    if (trace)
        TraceRouter(TraceFields({"TimerEvent", "teCallWrapup", "Delayed", CallField(call), CallIndexField(call),
                                 "CWT:" + std::to_string(action)}));
    if (!call) return;
    // The type is reset before the action and the pointer after it. With the type at teNone, an
    // action that arms a new timer is not held back by this one, and ArmDeliveryTimer does not try
    // to remove the event in hand.
    if (call->TimerEvent == &event) call->TimerEventType = teNone;
    if (!call->Purge) {
        auto tag = [&](const char* name) {
            if (trace) TraceRouter(TraceFields({"TIEnv", name, CallField(call), CallIndexField(call)}));
        };
        switch (action) {
        case 0: tag("CA"); env_.CallAnswer(call); break;
        case 1: env_.ClearRedirectionCall(call); break;
        case 2:
            tag("CR");
            if (env_.Seams.ProcessCallRedirection) env_.Seams.ProcessCallRedirection(call);
            break;
        case 3: env_.CallHolding(call); break;
        case 4: env_.ClearSystemCall(call); break;
        case 5: tag("PSC"); ProcessSystemCall(call); break;
        case 6: {
            tag("CSC");
            // The second call is used only while it is still this call's
            // related call (it may have ended meanwhile).
            TICDCallItem* second = event.EnquiryCall;
            // The stored pointer is only compared, not followed, until it proves to be the current
            // related call, because the call it names may already be gone.
            if (second && call->RelatedCall == second) CompleteSystemCall(call, second);
            break;
        }
        case 7: env_.ClearVoiceCall(call); break;
        case 8:
            tag("CVP");
            if (env_.Seams.ProcessCallVoice) env_.Seams.ProcessCallVoice(call);
            break;
        default: break;
        }
    }
    // If the action armed another timer the pointer has changed by now, and the test leaves the
    // new one in place.
    if (call->TimerEvent == &event) call->TimerEvent = nullptr;
}

// ---- device completion recall

void TQueueEngine::HandleDeviceCompletionExpiry(std::unique_ptr<TTimerEventQueueItem>& held)
{
    // The event comes in its owner so that a branch can keep it: a recall gives it to the call,
    // and a retry gives it back to the timer list. In both cases the caller's pointer is left
    // empty. Otherwise it stays with the caller and just leaves the call's list.
    TTimerEventQueueItem& event = *held;
    TICDCallItem* call = event.Call;
    const int32_t type = static_cast<int32_t>(event.Data.Number);
    const bool trace = RouterTraceOn();
    if (trace)
        TraceRouter(TraceFields({"TimerEvent", "teDeviceCompletionExpiry", CallField(call), CallIndexField(call),
                                 "DCT:" + std::to_string(type)}));
    if (!call) return;
    // The recall deflects the call; the event then belongs to the call.
    auto recall = [&](const std::string& number) {
        // Once this has run the owner is empty, though the event itself lives on in the call. It
        // leaves the completion list first, so that ActionAutomaticStop will not find it there.
        // The number is cut to 63 characters before the deflection is requested.
        call->CompletionEvents->Remove(&event);
        call->CompletionEvent = std::move(held);
        env_.DeviceNumberBuffer = number.substr(0, 63);
        CallRequest("TimerEvent", cteTDeflectCall, call, call->InboundDevice, env_.DeviceNumberBuffer.str());
    };
    switch (type) {
    case dctHold:
    case dctPark:
    case dctExtPark:
        if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeviceCompletionExpiry", "dctHold", CallField(call), CallIndexField(call)}));
        // A held or parked call is not moved: listeners are told and the next reminder is armed.
        // The time passed is 0, so the queue's or system's setting is looked up afresh; with 30000
        // for this type the reminder comes every 30 seconds until the call is purged, loses its
        // route or changes state.
        if (!call->Purge && call->RouteAssigned) {
            if (call->Queue && call->Queue->EnumerateCalls)
                common::FireEvent(env_.OnQueueCallChangeEvent, call->Queue, call->InboundInfo.get(), -1, 27, event.Created);
            if (trace) TraceRouter(TraceFields({"TIEnv", "GDCTimer", CallField(call), CallIndexField(call)}));
            GenerateDeviceCompletionTimer(type, call, Now(), 0, call->Queue, event.Device);
        }
        break;
    case dctTransfer:
    case dctCampon: {
        if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeviceCompletionExpiry", "dctTransfer", CallField(call), CallIndexField(call)}));
        if (call->Purge) break;
        // A queue call still completing its redirection is not deflected; the trigger and the
        // completion are stopped instead, and the event is dropped at the end of the method.
        if (call->CallType == rctQueueCall && call->RouteProcess == rpRedirectionCompletion) {
            if (call->HasTriggerEvent() && env_.Seams.StopTrigger) env_.Seams.StopTrigger(call);
            if (call->RedirectionCompletionActive) CloseRC(call);
            StopRedirectionCompletion(call);
            break;
        }
        // From here on only a ringing call of unknown type is recalled. Any other has been
        // answered or has changed its role, and its event is dropped.
        if (call->CallType != rctUnknownCall || !Ringing(call->EventType)) break;
        if (TBaseQueue* queue = event.Queue) {
            if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeviceCompletionExpiry", "Recall->Queue", CallField(call), CallIndexField(call)}));
            // The old device must be released first, because AllocateDeviceDistribution refuses a
            // call that still has one.
            call->DistributionUnassign();
            AllocateDeviceDistribution(GetGatewayDeviceList(call->InboundInfo->CallResourceGroup, queue), call);
            if (TDeviceQueueItem* device = call->DistributionRouteDevice) {
                // The distribution device is made to carry the queue and the device that the
                // recall concerns, so both are in place before the call is deflected to it.
                if (!device->AgentInstance) device->AgentInstance = TQueueAgentDeviceInstance::Create();
                device->AgentInstance->Queue = queue;
                device->AgentInstance->Device = event.Device;
                recall(device->Number());
                return;
            }
        } else if (event.Device && event.Device->HasFreeConnections()) {
            if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeviceCompletionExpiry", "Recall->Device", CallField(call), CallIndexField(call)}));
            // Without a queue the call goes back to the event's own device, provided it has a free
            // connection; if not, the retry below applies.
            recall(event.Device->Number());
            return;
        }
        const TICDCfgDetails* cfg = staticDetails_ ? staticDetails_->CfgDetails.get() : nullptr;
        // Neither a distribution device nor a free connection was found, so the recall is tried
        // again later. A setting of 250 waits 250 ms, while 0 becomes 1000 ms.
        int32_t refresh = cfg ? cfg->DeviceRecallStatusRefresh : 0;
        // Due at once, the event would be taken again by this very timer
        // loop without end.
        if (refresh <= 0) refresh = kDefaultRecallRefreshMs;
        if (trace)
            TraceRouter(TraceFields({"TimerEvent", "teDeviceCompletionExpiry", "Generate(teDeviceCompletionExpiry)",
                                     event.Device ? event.Device->Number() : std::string(), "ET:" + std::to_string(refresh)}));
        // The same event is used again with a new due time. It was not taken out of the call's
        // completion list, so it can still be cancelled there, and the return skips the removal at
        // the end.
        event.Expiry = common::IncMilliSeconds(Now(), refresh);
        TimerEvents().AddEvent(std::move(held));
        return;
    }
    case dctIVR:
        if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeviceCompletionExpiry", "dctIVR", CallField(call), CallIndexField(call)}));
        // Applies only while the redirection is still dialling its enquiry; at any later status
        // the digits have had their effect and the expiry changes nothing.
        if (!call->Purge && call->CallType == rctQueueCall && call->RouteProcess == rpRedirectionCompletion &&
            call->RedirectionStatus == rseEnquiryDial) {
            if (trace) TraceRouter(TraceFields({"TimerEvent", "teDeviceCompletionExpiry", "dctIVR(DigitTerminator)", CallField(call), CallIndexField(call)}));
            // The spent event leaves the list and the failure is recorded before the redirection
            // step runs, so that the step sees both.
            call->CompletionEvents->Remove(&event);
            call->RedirectionStatus = rseEnquiryFailed;
            if (env_.Seams.ProcessCallRedirection) env_.Seams.ProcessCallRedirection(call);
        }
        break;
    default:
        if (trace)
            TraceRouter(TraceFields({"TimerEvent", "teDeviceCompletionExpiry", "UnknownType=" + std::to_string(type), CallField(call),
                                     CallIndexField(call)}));
        break;
    }
    // The call's list does not own its entries. The pointer has to go before the caller's owner
    // frees the event, or a later ActionAutomaticStop would meet a dangling one.
    if (held) call->CompletionEvents->Remove(held.get());
}

}  // namespace server
