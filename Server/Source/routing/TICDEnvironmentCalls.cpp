// The queue rules that start a new call in its queue, the handlers of
// teNewCall, teCallEvent and teDeleteCall with the three end-of-call
// routines, and the single answer, hold and clear operations on a call.
#include <algorithm>

#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "Server/Source/routing/TApplicationQueue.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TDataFilterGroups.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDFilterGroups.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TServiceQueue.h"
#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

// These codes are compared with the CT event's Event, a call's EventType and the Data.Number of
// teCallEvent. The three must share one numbering, because ProcessQueueRules copies EventType
// straight into Data.Number.
constexpr int32_t kDevtOnHook = 1;
constexpr int32_t kDevtOffHook = 2;
constexpr int32_t kDevtRingingIn = 3;
constexpr int32_t kDevtRingingOut = 4;
constexpr int32_t kDevtConnected = 5;
constexpr int32_t kDevtOnHold = 10;

// Values of three separate settings: kCam goes with CallArrivalMode, the kCdm pair with
// CallDeliveryMode and kRdm with ReallocationDeliveryMode. Equal numbers among them are not
// interchangeable.
constexpr uint8_t kCamHeld = 2;
constexpr uint8_t kCdmAgentToPort = 1;
constexpr uint8_t kCdmPortToAgent = 2;
constexpr uint8_t kRdmDevice = 2;

// Returns null both when there are no static details and when they hold no configuration, so
// callers need one test and fall back to their defaults. The pointer is borrowed from the details.
const TICDCfgDetails* CfgOf(const TICDStaticDetails* details)
{
    return details ? details->CfgDetails.get() : nullptr;
}

std::string DeviceText(const TDeviceQueueItem* device) { return device ? device->Number() : std::string(); }

// Reads RouteProcess only, so it has to be asked before a step that resets the route. The call
// must not be null.
bool InRedirection(const TICDCallItem* call)
{
    return call->RouteProcess == rpRedirectionAllocation || call->RouteProcess == rpRedirectionCompletion;
}

// Queue kinds whose calls move on to delivery on a connection event.
bool IsDeliveringQueue(const TBaseQueue* queue)
{
    return queue && (queue->QueueType == qtICD || queue->QueueType == qtAgent || queue->QueueType == qtConsole ||
                     queue->QueueType == qtService);
}

// The level a call state is stored at.
uint8_t StateLevel(TCallState state) { return state == csCreate ? 1 : static_cast<uint8_t>(state); }

}  // namespace

// ---- queue rules

bool TICDEnvironment::ProcessQueuedCalls()
{
    // collided_ is a second result beside the return value. False with collided_ set means the
    // call has to wait for the device; false with it clear means there is nothing more to do for
    // this event.
    collided_ = false;
    try {
        const TCTEventContext& context = CTEventContext;
        TICDCallItem* call = context.Call;
        const int32_t code = context.Event ? context.Event->Event : 0;
        // The call was answered or held at the device that is the pivot of its own redirection. It
        // is not a new arrival, so the rules stop here, and collided_ stays false so that it is
        // not kept as waiting.
        if ((code == kDevtConnected || code == kDevtOnHold) && call && call->RedirectionAssignment == raeCall &&
            call->RedirectionPrimaryDevice == context.Device)
            return false;
        const TICDCfgDetails* cfg = CfgOf(staticDetails_);
        // The rules may go on if the configuration allows queued call processing, if there is no
        // device, or if the device holds no system call. Without a configuration only the device
        // tests count. Everything below handles a device that is already taken.
        if ((cfg && cfg->QueuedCallProcessing) || !context.Device || !context.Device->SystemCall) return true;
        if (RouterTraceOn()) {
            const int32_t callId = context.Event ? context.Event->CallID : -1;
            TraceRouter(TraceFields(
                {"ProcessQueuedCalls", "Error", "DA", "C:" + std::to_string(callId),
                 "RA:" + std::to_string(call ? call->RedirectionAssignment : 0),
                 call && call->RedirectionPrimaryDevice ? "Pivot=" + call->RedirectionPrimaryDevice->Number() : "",
                 call && call->RedirectionCall ? "Call=" + std::to_string(call->RedirectionCall->CallID) : ""}));
            TraceRouter(TraceFields({"ProcessQueuedCalls", "Error", "Double Allocation", DeviceText(context.Device)}));
        }
        // Mode 1 hands the collision to a teCallControl event and forgets it here; other modes, or
        // no configuration, only flag it, and ProcessQueueRules then keeps the call for a retry.
        if (cfg && cfg->QueuedCallCollisionMode == 1) {
            if (RouterTraceOn()) TraceRouter(TraceFields({"TIEnv", "ProcessQueuedCalls", "Generate(teCallControl)"}));
            auto event = NewEvent(teCallControl);
            event->Call = call;
            event->Device = context.Device;
            event->Data.Number = 2;
            PostEvent(std::move(event));
        } else {
            if (RouterTraceOn()) TraceRouter(TraceFields({"TIEnv", "ProcessQueuedCalls", "qccmNone"}));
            collided_ = true;
        }
        return false;
    } catch (...) {
        ReportException("7126", "DebugCode=" + std::to_string(DebugStep.load()));
        if (RouterTraceOn()) TraceRouter(TraceFields({"ProcessQueuedCalls", "Exception", common::CurrentExceptionText()}));
        // A failure in the check does not hold the call back: the caller goes on and routes it.
        return true;
    }
}

// Copies what the matched filter says about a call into its inbound information. The filter must
// not be null but its ConfigItem may be; tag1 and tag2 serve only the trace line.
void TICDEnvironment::StampFilter(TICDCallItem* call, TFilterItem* filter, bool copyTag, const char* tag1,
                                  const char* tag2)
{
    TICDCallInformation& info = *call->InboundInfo;
    const TICDQueueFilterItem* config = filter->ConfigItem;
    // Without a config item the filter reference is emptied and the priority falls to the default,
    // while the routing tag and resource group keep what an earlier match gave them.
    info.CallFilterUnique = config ? config->Filter_Item_Unique_Ref.str() : std::string();
    if (copyTag && config) info.CallRoutingTag = config->Route_Tag.str();
    const int32_t priority = config ? config->Filter_Priority : 0;
    // Only 1 to 999 counts as a priority: 250 is kept, while 0 or 1000 gives way to
    // Default_Filter_Priority, or to 0 when there are no static details.
    info.CallPriority = (priority >= 1 && priority <= 999)
                            ? priority
                            : (staticDetails_ ? staticDetails_->Default_Filter_Priority : 0);
    // An empty text or a single tab means that the filter names no resource group, and the call
    // keeps the one it has.
    if (config && !config->Resource_Group_Unique.str().empty() && config->Resource_Group_Unique.str() != "\t") {
        if (RouterTraceOn())
            TraceRouter(TraceFields({tag1, tag2, "Resource.Assign", "FIU:" + config->Filter_Item_Unique_Ref.str(),
                                     "RGU:" + config->Resource_Group_Unique.str(),
                                     "CP:" + std::to_string(info.CallPriority)}));
        info.CallResourceGroup = config->Resource_Group_Unique.str();
    }
}

void TICDEnvironment::ProcessQueueRules()
{
    try {
        // DebugStep marks progress: the catch blocks report the last value stored, so each store
        // has to stay ahead of the step it stands for. Called methods store their own values over
        // it.
        DebugStep.store(3000);
        if (!ProcessQueuedCalls()) {
            // Only a collision is kept for later; the other refusals end here.
            if (collided_) KeepCollidedCall();
            return;
        }
        const TCTEventContext& context = CTEventContext;
        TICDCallItem* call = context.Call;
        TDeviceQueueItem* device = context.Device;
        if (!call) return;
        const bool trace = RouterTraceOn();
        // Held to the end of the method, posting of events included, because the filter and its
        // config item are read until then.
        std::scoped_lock filterGuard(FilterGroups().Mutex());
        TFilterItem* filter = FilterGroups().FindFilter(context.Event, call->InboundInfo->CallOrigin);
        if (!filter) {
            if (trace) TraceRouter(TraceFields({"TIEnv", "PQRules", "No Match", CallField(call), DeviceText(device)}));
            return;
        }
        TBaseQueue* queue = filter->Queue;
        const std::string fiu = "FIU:" + (filter->ConfigItem ? filter->ConfigItem->Filter_Item_Unique_Ref.str() : std::string());
        auto queueFields = [&](const char* kind) {
            TraceRouter(TraceFields({"TIEnv", "PQRules.Match", kind, CallField(call), CallIndexField(call), DeviceText(device),
                                     "QN:" + (queue ? queue->QueueRef : std::string()),
                                     "QD:" + (queue ? queue->QueueName : std::string()), fiu}));
        };
        // A script queue leaves the call's routing tag as it was. A filter without a queue still
        // copies its tag.
        const bool copyTag = !queue || queue->QueueType != qtScript;
        DebugStep.store(3005);
        // At a queuing device the call is only held: a teCallEvent goes out but no teNewCall, so
        // HandleNewCall does not put it in the matched queue. With EventType 3, HandleCallEvent
        // adds it to HoldingQueue and marks it as awaiting allocation.
        if (device && device->DeviceClass == dcQueuing) {
            DebugStep.store(3006);
            if (trace) queueFields("rctHeldCall");
            StampFilter(call, filter, copyTag, "teMaintainCall", "PQRules");
            call->RouteProcess = rpNone;
            call->Queue = queue;
            call->Device = device;
            call->CallType = rctHeldCall;
            DebugStep.store(3007);
            if (trace) TraceRouter(TraceFields({"TIEnv", "PQRules", "Generate(teCallEvent)"}));
            auto event = NewEvent(teCallEvent);
            event->Data.Number = call->EventType;
            event->Call = call;
            event->Queue = queue;
            event->Device = device;
            PostEvent(std::move(event));
            DebugStep.store(3008);
            return;
        }
        DebugStep.store(3010);
        // A voice filter neither stamps the call nor gives it a queue; the event goes on as a
        // voice event instead.
        if (filter->FilterType == cftVoiceLocation) {
            if (trace) TraceRouter(TraceFields({"TIEnv", "PQRules", "Voice DDI Match", "Updates", CallField(call), DeviceText(device)}));
            ProcessVoiceCallEvent();
            return;
        }
        if (context.Event) {
            // The filter was not a voice one, but the other party named by the event may still be
            // a voice device. Such a call takes the same voice path and must be caught before it
            // is stamped and queued below.
            const std::string other(PartyText(context.Event->IDevice, sizeof context.Event->IDevice));
            TDeviceQueueItem* otherDevice = other.empty() ? nullptr : deviceList_->FindDevice(other.c_str());
            if (otherDevice && otherDevice->DeviceClass == dcVoice) {
                if (trace) TraceRouter(TraceFields({"TIEnv", "PQRules", "Voice Indirect Match", "Updates", "VP:" + other}));
                ProcessVoiceCallEvent();
                return;
            }
        }
        DebugStep.store(302);
        if (trace) queueFields("rctQueueCall");
        DebugStep.store(3021);
        StampFilter(call, filter, copyTag, "teMaintainCall", "PQRules");
        // Queue and Device have to be set before QueueRulesNewCall, which reads both from the call
        // for its events and for CallPort.
        call->Queue = queue;
        call->Device = device;
        call->CallType = rctQueueCall;
        DebugStep.store(3022);
        // Takes the device before the new call is announced, so that the next call arriving there
        // is seen as a collision by ProcessQueuedCalls.
        AssignSystemCall(context.Connection);
        DebugStep.store(3023);
        QueueRulesNewCall(call, call->EventType);
        DebugStep.store(303);
    } catch (...) {
        ReportException("8330", "DebugCode=" + std::to_string(DebugStep.load()));
        if (RouterTraceOn()) TraceRouter(TraceFields({"QueueRules", "Exception", common::CurrentExceptionText()}));
    }
}

// Resets the route to its starting point and posts two events: teCallEvent, whose handler raises
// the first call state, and then teNewCall, whose handler puts the call in its queue. RouteProcess
// must be rpNone, or HandleNewCall would stop after queueing the call.
void TICDEnvironment::QueueRulesNewCall(TICDCallItem* call, int32_t eventCode)
{
    // DeleteQueuedCallProcessing undoes voice, agent and route state only for calls with this flag
    // set.
    call->RouteAssigned = true;
    call->RouteProcess = rpNone;
    call->RouteStatus = rsInitial;
    call->CallType = rctQueueCall;
    call->InboundInfo->CallPort = DeviceText(call->Device);
    const bool trace = RouterTraceOn();
    if (trace) TraceRouter(TraceFields({"TIEnv", "PQRules", "Generate(teCallEvent)"}));
    auto callEvent = NewEvent(teCallEvent);
    callEvent->Data.Number = eventCode;
    callEvent->Call = call;
    callEvent->Queue = call->Queue;
    callEvent->Device = call->Device;
    PostEvent(std::move(callEvent));
    if (trace) TraceRouter(TraceFields({"TIEnv", "PQRules", "Generate(teNewCall)"}));
    auto newCall = NewEvent(teNewCall);
    newCall->Call = call;
    newCall->Queue = call->Queue;
    PostEvent(std::move(newCall));
}

// Does for a call without a CT event what ProcessQueueRules does for one with it, but looks the
// filter up from the call itself and posts nothing. True means that the call has been stamped and
// given the filter's queue; DataGatewaySend then posts its events.
bool TICDEnvironment::DataGatewayRules(TICDCallItem* call)
{
    if (!call) return false;
    try {
        DebugStep.store(3100);
        // The index doubles as the call's id and is assigned before the filter is sought, so a
        // call that matches nothing has an id too.
        TICDCallList::SetCallID(call, AssignCallIndex(call));
        std::scoped_lock filterGuard(DataFilterGroups().Mutex());
        TFilterItem* filter = DataFilterGroups().FindFilter(call);
        const bool trace = RouterTraceOn();
        if (!filter) {
            DebugStep.store(3170);
            if (trace) TraceRouter(TraceFields({"TIEnv", "DataGatewayRules", "No Match", CallIndexField(call)}));
            return false;
        }
        DebugStep.store(3110);
        TBaseQueue* queue = filter->Queue;
        if (trace)
            TraceRouter(TraceFields({"TIEnv", "DataGatewayRules", "Match", "Updates", CallIndexField(call),
                                     "QN:" + (queue ? queue->QueueRef : std::string()),
                                     "QD:" + (queue ? queue->QueueName : std::string())}));
        DebugStep.store(3120);
        // The routing tag is copied for script queues as well here, unlike in ProcessQueueRules.
        StampFilter(call, filter, true, "TIEnv", "DataGatewayRules");
        call->RouteAssigned = true;
        call->RouteProcess = rpNone;
        call->RouteStatus = rsInitial;
        call->CallType = rctQueueCall;
        call->Queue = queue;
        DebugStep.store(3190);
        return true;
    } catch (...) {
        ReportException("8330", "DebugCode=" + std::to_string(DebugStep.load()));
        if (RouterTraceOn()) TraceRouter(TraceFields({"TIEnv", "DataGatewayRules", "Exception", common::CurrentExceptionText()}));
        return false;
    }
}

// Announces the call with the same pair of events, in the same order, as QueueRulesNewCall. The
// queue is read from the call, so DataGatewayRules has to run first.
void TICDEnvironment::DataGatewaySend(TICDCallItem* call)
{
    if (!call) return;
    const bool trace = RouterTraceOn();
    if (trace) TraceRouter(TraceFields({"TIEnv", "DataGatewaySend", "Generate(teCallEvent)"}));
    auto callEvent = NewEvent(teCallEvent);
    callEvent->Call = call;
    callEvent->Queue = call->Queue;
    // No PBX event supplies a code, so one is chosen: a call in an outbound queue starts as off
    // hook, which HandleCallEvent raises as csCreate, and other calls, also those without a queue,
    // as ringing in, raised as csAlerting.
    callEvent->Data.Number = (call->Queue && call->Queue->QueueType == qtOutbound) ? kDevtOffHook : kDevtRingingIn;
    PostEvent(std::move(callEvent));
    if (trace) TraceRouter(TraceFields({"TIEnv", "DataGatewaySend", "Generate(teNewCall)"}));
    auto newCall = NewEvent(teNewCall);
    newCall->Call = call;
    newCall->Queue = call->Queue;
    PostEvent(std::move(newCall));
}

// A call that collides at a busy device is left ringing there by the PBX; it
// would never be routed if nothing else happened to it, so it waits here
// until the device has let its system call go.
void TICDEnvironment::KeepCollidedCall()
{
    const TCTEventContext& context = CTEventContext;
    // A waiting call is found again by its id and its device number, so without these, or without
    // the event to replay, there is nothing to keep.
    if (!context.Call || !context.Device || !context.Event || context.Event->CallID == -1) return;
    const int32_t callId = context.Event->CallID;
    const std::string device = context.Device->Number();
    // A call already waiting keeps its order number and so its place. If order 7 waits at device
    // 201 and collides again at 305, 7 moves from the set of 201 to that of 305, and only the
    // stored event is renewed.
    if (const auto known = collidedByCall_.find(callId); known != collidedByCall_.end()) {
        TCollidedCall& entry = collidedCalls_.at(known->second);
        if (entry.Device != device) {
            auto at = collidedAtDevice_.find(entry.Device);
            if (at != collidedAtDevice_.end()) {
                at->second.erase(known->second);
                // Empty sets must go: RetryCollidedCalls reads the first element of each set it
                // finds without testing for emptiness.
                if (at->second.empty()) collidedAtDevice_.erase(at);
            }
            collidedAtDevice_[device].insert(known->second);
            entry.Device = device;
        }
        // Stored by value, since the context only points at an event owned elsewhere, which need
        // not last until the retry.
        entry.Event = *context.Event;
        return;
    }
    // A call that collides during its own retry gets its old number back instead of a new one at
    // the end of the line.
    const uint64_t order = callId == retryingCallId_ ? retryingOrder_ : nextCollidedOrder_++;
    // Three indexes describe one waiting call: order to entry, call id to order, and device number
    // to the orders waiting there. They have to be changed together.
    collidedCalls_.emplace(order, TCollidedCall{callId, device, *context.Event});
    collidedByCall_[callId] = order;
    collidedAtDevice_[device].insert(order);
    if (RouterTraceOn())
        TraceRouter(TraceFields({"TIEnv", "PQRules", "Collision(Wait)", CallField(context.Call), DeviceText(context.Device)}));
}

// Takes one waiting call out of all three indexes; an order that is not known does nothing.
void TICDEnvironment::ForgetCollidedCall(uint64_t Order)
{
    const auto entry = collidedCalls_.find(Order);
    if (entry == collidedCalls_.end()) return;
    // The id entry goes only if it still names this order, so that a newer entry for the same call
    // id survives.
    if (const auto byCall = collidedByCall_.find(entry->second.CallId);
        byCall != collidedByCall_.end() && byCall->second == Order)
        collidedByCall_.erase(byCall);
    if (auto at = collidedAtDevice_.find(entry->second.Device); at != collidedAtDevice_.end()) {
        at->second.erase(Order);
        if (at->second.empty()) collidedAtDevice_.erase(at);
    }
    // Erased last, because the two lookups above read the call id and the device number from this
    // entry.
    collidedCalls_.erase(entry);
}

void TICDEnvironment::RetryCollidedCalls()
{
    // This runs on every event, so the usual case of nothing waiting costs one test.
    if (collidedCalls_.empty()) return;
    // Only a device that has let its system call go can take one of its
    // waiting calls; a pass runs on every event and a busy gateway can have
    // thousands waiting, so a pass looks at each such device once, and a
    // freed device at its own calls from the oldest: those that went
    // meanwhile are forgotten, the first still waiting is queued, and the
    // walk of that device stops once it holds a system call again.
    std::vector<std::string> free;
    for (const auto& [number, orders] : collidedAtDevice_) {
        const TDeviceQueueItem* device = deviceList_->FindDevice(number.c_str());
        // A device that can no longer be found counts as free too, so that its waiting calls are
        // picked up below and dropped for want of a connection.
        if (!device || !device->SystemCall) free.push_back(number);
    }
    if (free.empty()) return;
    // Calls that collide during this walk wait for a later pass, as does a
    // retried call that collides again (it keeps its place).
    const uint64_t end = nextCollidedOrder_;
    // Orders tried in this pass. Without it, a call that collides again and returns under its old
    // number would be picked endlessly.
    std::set<uint64_t> retried;
    // ProcessQueueRules takes its input from CTEventContext, so each retry replaces the context
    // and puts this copy back afterwards.
    const TCTEventContext saved = CTEventContext;
    while (!free.empty()) {
        // The oldest waiting call of the free devices goes first.
        bool picked = false;
        size_t pick = 0;
        uint64_t order = 0;
        // The index does not advance after a removal, because the last device has been moved into
        // the gap and still has to be looked at.
        for (size_t i = 0; i < free.size();) {
            const auto at = collidedAtDevice_.find(free[i]);
            // The sets are sorted, so the first order is the oldest. Once that one is new since
            // the pass began, or was already tried, the device is done for this pass. With orders
            // 4 and 9 waiting, a 4 that collides again returns to the front and 9 stays behind it.
            if (at == collidedAtDevice_.end() || *at->second.begin() >= end || retried.count(*at->second.begin())) {
                free[i] = std::move(free.back());
                free.pop_back();
                continue;
            }
            if (!picked || *at->second.begin() < order) {
                picked = true;
                pick = i;
                order = *at->second.begin();
            }
            ++i;
        }
        // Nothing was picked, so every free device has been dropped from the list.
        if (!picked) break;
        // A copy, because the next line destroys the stored entry and the context set further down
        // points at this entry's event.
        TCollidedCall entry = collidedCalls_.at(order);
        // Taken out before the retry, so that a new collision makes KeepCollidedCall insert the
        // call afresh under its old order.
        ForgetCollidedCall(order);
        try {
            TDeviceQueueItem* device = deviceList_->FindDevice(entry.Device.c_str());
            TICDCallItem* call = callStore_->FindCall(entry.CallId);
            // Looked up from the call's few connections: a busy gateway
            // holds as many as there are calls waiting at it.
            TICDConnectionItem* connection = device && call ? call->Connections->FindByDevice(device) : nullptr;
            // Cleared, moved on, or started by a later event of its own.
            if (!connection || connection->Call != call || call->CallType != rctUnknownCall) continue;
            // An earlier retry in this pass may have given the device a system call since the list
            // of free devices was built.
            if (device->SystemCall) {
                // Busy again: this call and those behind it keep waiting.
                collidedCalls_.emplace(order, std::move(entry));
                // The id and the device are read back from the map because entry has just been
                // moved from.
                collidedByCall_[collidedCalls_.at(order).CallId] = order;
                collidedAtDevice_[collidedCalls_.at(order).Device].insert(order);
                free[pick] = std::move(free.back());
                free.pop_back();
                continue;
            }
            if (RouterTraceOn())
                TraceRouter(TraceFields({"TIEnv", "PQRules", "Collision(Retry)", CallField(call), DeviceText(device)}));
            retried.insert(order);
            // Tells KeepCollidedCall which call is being retried and which order to give back to
            // it.
            retryingCallId_ = entry.CallId;
            retryingOrder_ = order;
            // Rebuilds the context of the original event. The connection is part of it, since
            // AssignSystemCall takes the device through it.
            CTEventContext = {&entry.Event, device, call, connection};
            ProcessQueueRules();
        } catch (...) {
            ReportException("8330", "DebugCode=" + std::to_string(DebugStep.load()));
        }
        // Runs after an exception as well. KeepCollidedCall refuses id -1, so this value matches
        // no call.
        retryingCallId_ = -1;
        // Must happen before the iteration ends, because the context still points into entry,
        // which is destroyed there.
        CTEventContext = saved;
    }
}

// Registers the connection's call at its device. A null connection, or one without a device, is
// ignored.
void TICDEnvironment::AssignSystemCall(TICDConnectionItem* connection)
{
    if (!connection || !connection->Device) return;
    TDeviceQueueItem* device = connection->Device;
    // Each connection gets one object at most, so calling this twice for the same connection adds
    // nothing.
    if (!connection->SystemCallObject) {
        auto* item = new TSystemCallObjectItem(connection);
        device->SystemCalls->AddItem(item);
        connection->SystemCallObject = item;
    }
    // The first call keeps the device: a later one is listed in SystemCalls but does not replace
    // SystemCall.
    if (!device->SystemCall) device->SystemCall = connection->Call;
}

void TICDEnvironment::ProcessVoiceCallEvent()
{
    // The context's call is the voice enquiry call; the event names the
    // queued call it serves, as the CT link's own voice events do.
    auto event = NewEvent(teVoiceCallEvent);
    event->EnquiryCall = CTEventContext.Call;
    // VoiceCall may be null, in which case the event goes out without a queued call. The other
    // fields likewise fall back to null or 0 when the context lacks them.
    event->Call = CTEventContext.Call ? CTEventContext.Call->VoiceCall : nullptr;
    event->Queue = CTEventContext.Call ? CTEventContext.Call->Queue : nullptr;
    event->Device = CTEventContext.Device;
    event->Data.Number = CTEventContext.Event ? CTEventContext.Event->Event : 0;
    PostEvent(std::move(event));
}

// ---- call states

void TICDEnvironment::RaiseCallState(TICDCallItem* call, TCallState state, common::TDateTime time)
{
    // States only move up. With level 3 stored, an event for level 2 or a second one for 3 is
    // dropped, so listeners hear of each level once. csCreate is stored as 1 because 0 means that
    // no state was raised yet, which HandleCallEvent tests.
    const uint8_t level = StateLevel(state);
    if (call->CallEventState >= level) return;
    // Stored before the event fires, so that a listener that leads back here sees the new level
    // and the state is not raised twice.
    call->CallEventState = level;
    common::FireEvent(OnCallStateEvent, this, static_cast<int32_t>(call->CallMedia), call->InboundInfo.get(),
                      static_cast<int32_t>(state), time);
}

// ---- teNewCall

void TICDEnvironment::HandleNewCall(TTimerEventQueueItem& event)
{
    // Puts the call in the event's queue and, if its route has not begun, starts it at once or
    // after the configured arrival delay. An event without a call or a queue does nothing but the
    // trace.
    TICDCallItem* call = event.Call;
    TBaseQueue* queue = event.Queue;
    const bool trace = RouterTraceOn();
    if (trace) TraceRouter(TraceFields({"teNewCall", "EventNotify", CallField(call), CallIndexField(call)}));
    if (!call || !queue) return;
    TICDCallInformation& info = *call->InboundInfo;
    // Router and holding queues are left out of the call's record, as are calls already in a route
    // process. CallSource is filled only once, while CallDestination follows each further queue.
    if (call->RouteProcess == rpNone && queue->QueueType != qtRouter && queue->QueueType != qtHolding) {
        // The current queue; the first one the call met; the last ICD or
        // console queue that held it.
        info.CallDestinationUnique = queue->QueueRef;
        info.CallDestinationData = queue->QueueName;
        if (info.CallSourceUnique.empty()) {
            info.CallSourceUnique = queue->QueueRef;
            info.CallSourceData = queue->QueueName;
        }
        if (queue->QueueType == qtICD || queue->QueueType == qtConsole) info.CallLastSystemQueue = queue->QueueRef;
    }
    // Listeners get only the low byte of Data.Number: 0x103 arrives as 3.
    common::FireEvent(OnQueueRoutedEvent, this, queue, &info, static_cast<int32_t>(event.Data.Number & 0xFF),
                      event.Created);
    if (event.Status) call->RedirectionAssignment = raeNone;
    // Voice and distribution state belong to the previous stay in a queue, so they are cleared
    // before the call is offered in this one.
    call->VoiceAction = vatNone;
    call->VoiceMessageIndex = -1;
    call->VoiceMessage = nullptr;
    call->VoiceCallHandling = 0;
    call->Distribution.Clear();
    {
        // A call stands at most once in a queue's Calls, and in no other
        // queue's: a second entry would outlive the call item.
        if (call->Queue && call->Queue != queue) call->Queue->RemoveCall(call);
        // Held over both the search and the insertion, so that two threads cannot each find the
        // call absent and add it twice.
        std::scoped_lock queueGuard(queue->Mutex());
        if (std::find(queue->Calls.begin(), queue->Calls.end(), call) == queue->Calls.end()) queue->Calls.push_back(call);
    }
    call->Queue = queue;
    call->QueuedTime = Now();
    if (call->RequestClient) ProcessClientCallResponse(call, -1, event.Created);
    // A call that is already in a route process only changes queue here; starting it again would
    // overwrite the RouteProcess it is in.
    if (call->RouteProcess != rpNone) return;

    // The delay is for telephone calls only, and not for events with Status set, queues with
    // EnumerateCalls or application queues.
    if (!event.Status && call->CallMedia == mptTelephony && !queue->EnumerateCalls &&
        queue->QueueType != qtApplication) {
        const TICDCfgDetails* cfg = CfgOf(staticDetails_);
        // A nonzero CallOrigin selects the internal delay and zero the external one. Without a
        // configuration there is no delay.
        const int32_t delay = cfg ? (info.CallOrigin ? cfg->InternalCallArrivalDelay : cfg->ExternalCallArrivalDelay) : 0;
        if (delay > 0) {
            auto timer = NewEvent(teNewCall);
            // TDateTime counts in days and the delay is in milliseconds, so it is divided by the
            // 86,400,000 milliseconds of a day: 1500 ms becomes about 0.0000174.
            timer->Expiry = common::TDateTime(Now().Value + delay / 86400000.0);
            timer->Queue = queue;
            timer->Call = call;
            timer->Data.Number = event.Data.Number;
            timer->Status = event.Status;
            if (trace)
                TraceRouter(TraceFields({"teNewCall", "Delayed", "Generate(teNewCall)", CallField(call),
                                         event.Status ? "True" : "False", "ETDS:" + common::FormatDateTime("hh:nn:ss.zzz", timer->Expiry)}));
            // The pointer has to be taken before the event is moved away. It lets HandleDeleteCall
            // withdraw the timer, and HandleNewCallExpiry clears it once the timer fires.
            call->TimerEvent = timer.get();
            call->TimerEventType = teNewCall;
            PostTimerEvent(std::move(timer));
            // RouteProcess stays rpNone during the delay, so a connect event arriving meanwhile
            // does not lead HandleCallEvent to CallAnswer.
            return;
        }
    }
    StartQueuedCall(call, queue);
}

void TICDEnvironment::HandleNewCallExpiry(TTimerEventQueueItem& event)
{
    TICDCallItem* call = event.Call;
    if (!call) return;
    // Cleared only if the call still names this very event, since a later timer may have taken its
    // place.
    if (call->TimerEvent == &event) {
        call->TimerEvent = nullptr;
        call->TimerEventType = teNone;
    }
    if (RouterTraceOn())
        TraceRouter(TraceFields({"TimerEvent", "teNewCall", "Delayed", CallField(call), CallIndexField(call),
                                 "CES:" + std::to_string(call->CallEventState)}));
    // The call may have moved on while the delay ran. From state level 4 it is no longer started,
    // the same bound at which DeleteAgentCallProcessing does nothing.
    if (call->CallEventState >= 4) return;
    StartQueuedCall(call, event.Queue);
}

// Moves a queued call to rpAwaitingAllocation, the state that CallAnswer insists on, and then lets
// it be answered or held.
void TICDEnvironment::StartQueuedCall(TICDCallItem* call, TBaseQueue* queue)
{
    if (queue && queue->QueueType == qtService) {
        // A park pickup starts here; any other call waits in the queue.
        queueEngine_->SetupIVRC(call);
        // For a service queue SetupIVRC decides: unless it left the call awaiting allocation, the
        // call stays in the queue unanswered.
        if (call->RouteProcess != rpAwaitingAllocation) return;
    } else {
        call->RouteProcess = rpAwaitingAllocation;
    }
    if (RouterTraceOn()) TraceRouter(TraceFields({"teNewCall", "CA", CallField(call), CallIndexField(call)}));
    CallAnswer(call);
}

// ---- teCallEvent

void TICDEnvironment::HandleCallEvent(TTimerEventQueueItem& event)
{
    // Turns a device event code into call states and the next routing step. CallType decides what
    // a code means: a queued call is routed or ended, a held call only enters or leaves
    // HoldingQueue.
    TICDCallItem* call = event.Call;
    const int32_t code = static_cast<int32_t>(event.Data.Number);
    const bool trace = RouterTraceOn();
    if (trace)
        TraceRouter(TraceFields({"teCallEvent", "EventNotify", CallField(call), CallIndexField(call), "E:" + std::to_string(code)}));
    if (!call) return;
    switch (code) {
    case kDevtOnHook:
        if (call->CallType == rctQueueCall) {
            if (trace) TraceRouter(TraceFields({"teCallEvent", "DEVT_ONHOOK(rctQueueCall)", CallField(call), CallIndexField(call)}));
            TDeviceQueueItem* agent = call->AgentDevice ? call->AgentDevice->Device : nullptr;
            // The call was deflected to an agent device with remote support, so the end of the
            // system's leg is taken as delivery. The call becomes an agent call, and delivered,
            // accepted and connected are reported at once, in that order.
            if (call->RouteProcess == rpSystemAllocation && call->RouteStatus == rsDeflected && agent &&
                agent->RemoteSupport.load()) {
                call->CallType = rctAgentCall;
                for (int32_t ace : {aceCallDelivered, aceCallAccepted, aceCallConnected})
                    common::FireEvent(OnAgentCallStateEvent, this, call->AgentDevice.get(), static_cast<int32_t>(call->CallMedia),
                                      call->InboundInfo.get(), ace, 0, -1, event.Created);
                if (call->RequestClient) ProcessClientCallResponse(call, -1, event.Created);
            } else if (InRedirection(call)) {
                // The trigger and the open redirection completion are stopped first, so that
                // neither acts on a call that is ending.
                if (call->HasTriggerEvent()) queueEngine_->StopTriggerDP(call);
                if (call->RedirectionCompletionActive) queueEngine_->CloseRC(call);
                if (call->RedirectionStatus == rseDeflection) {
                    if (call->RequestClient) ProcessClientCallResponse(call, -1, event.Created);
                    // With raeNone set, DeleteRedirectionCallProcessing below returns at once and
                    // does not clear the redirection call after a completed deflection.
                    call->RedirectionAssignment = raeNone;
                    common::FireEvent(OnDeviceRoutedEvent, this, call->RedirectionDestination.str(), call->InboundInfo.get(),
                                      static_cast<int32_t>(call->RedirectionReason), event.Created);
                }
            }
            // Redirection goes first: its test reads RouteProcess, and the queued call routine
            // after it ends in RouteUnassign.
            DeleteRedirectionCallProcessing(call);
            DeleteQueuedCallProcessing(call, event.Created);
        } else if (call->CallType == rctHeldCall) {
            if (trace) TraceRouter(TraceFields({"teCallEvent", "DEVT_ONHOOK(rctHeldCall)", CallField(call), CallIndexField(call)}));
            if (HoldingQueue) HoldingQueue->RemoveCall(call);
        }
        break;
    case kDevtOffHook:
    case kDevtRingingIn:
        if (call->CallType == rctQueueCall) {
            if (trace)
                TraceRouter(TraceFields({"teCallEvent", code == kDevtOffHook ? "DEVT_OFFHOOK(rctQueueCall)" : "DEVT_RINGINGIN(rctQueueCall)",
                                         CallField(call), CallIndexField(call), "CES:" + std::to_string(call->CallEventState)}));
            // Only the first event of a call counts here; a repeated ringing event finds a higher
            // level and changes nothing.
            if (call->CallEventState == 0) {
                // Calls of other media are registered with the call store here and taken out again
                // by ForgetSystemCall in HandleDeleteCall.
                if (call->CallMedia != mptTelephony) callStore_->KeepSystemCall(call);
                RaiseCallState(call, code == kDevtOffHook ? csCreate : csAlerting, event.Created);
            }
        } else if (code == kDevtRingingIn && call->CallType == rctHeldCall) {
            if (trace) TraceRouter(TraceFields({"teCallEvent", "DEVT_RINGINGIN(rctHeldCall)", CallField(call), CallIndexField(call)}));
            if (HoldingQueue) {
                std::scoped_lock queueGuard(HoldingQueue->Mutex());
                if (std::find(HoldingQueue->Calls.begin(), HoldingQueue->Calls.end(), call) == HoldingQueue->Calls.end())
                    HoldingQueue->Calls.push_back(call);
            }
            call->QueuedTime = Now();
            // No teNewCall is posted for a held call, so its queue time and route process are set
            // here instead of in HandleNewCall and StartQueuedCall.
            call->RouteProcess = rpAwaitingAllocation;
        }
        break;
    case kDevtConnected:
    case kDevtOnHold: {
        const bool connected = code == kDevtConnected;
        // Raised before the branches below, so the state is reported for voice, redirected and
        // undeliverable calls alike.
        RaiseCallState(call, connected ? csConnected : csHeld, event.Created);
        const char* name = connected ? "DEVT_CONNECTED" : "DEVT_ONHOLD";
        if (call->IsVoiceInProgress()) {
            if (trace) TraceRouter(TraceFields({"teCallEvent", std::string(name) + "(VoiceInProgress)", CallField(call), CallIndexField(call)}));
            // Once connected, the call no longer needs its delivery timer. The timer is taken off
            // the queue before the pointer is cleared, or it would still fire.
            if (connected && call->TimerEventType == teDeliveryExpiry && call->TimerEvent) {
                TimerEvents().RemoveEvent(call->TimerEvent);
                call->TimerEvent = nullptr;
                call->TimerEventType = teNone;
            }
            // The hook is optional. With or without it, a call with voice in progress stops here
            // and goes through no redirection or delivery step.
            if (Seams.ProcessCallVoice) Seams.ProcessCallVoice(call);
            break;
        }
        if (trace) TraceRouter(TraceFields({"teCallEvent", name, CallField(call), CallIndexField(call)}));
        if (InRedirection(call)) queueEngine_->ProcessCallRedirection(call);
        // Tested after the redirection step, so that a call marked Purge by then goes no further.
        // The queue comes from the event, not from the call.
        if (call->Purge || !IsDeliveringQueue(event.Queue)) break;
        // Only a connect leads to CallAnswer; a hold event for a call awaiting allocation does
        // nothing here.
        if (connected && call->RouteProcess == rpAwaitingAllocation) {
            if (trace) TraceRouter(TraceFields({"teCallEvent", "DEVT_CONNECTED(rpAwaitingAllocation)", CallField(call), CallIndexField(call)}));
            CallAnswer(call);
        } else if (call->RouteProcess == rpSystemAllocation) {
            if (trace) TraceRouter(TraceFields({"teCallEvent", std::string(name) + "(rpSystemAllocation)", CallField(call), CallIndexField(call)}));
            // With the enquiry call alerting, the two calls are joined; in rsPrepare the delivery
            // is begun. In other states the event changes nothing.
            if (call->RouteStatus == rsEnquiryAlerting)
                queueEngine_->CompleteSystemCall(call, call->RelatedCall);
            else if (call->RouteStatus == rsPrepare)
                queueEngine_->ProcessSystemCall(call);
        }
        break;
    }
    default:
        break;
    }
}

// ---- end of a call

void TICDEnvironment::DeleteRedirectionCallProcessing(TICDCallItem* call)
{
    try {
        // Only a redirection that works through a second call needs undoing; the others return
        // here.
        if (!InRedirection(call) || call->RedirectionAssignment != raeCall) return;
        if (RouterTraceOn()) TraceRouter(TraceFields({"TIEnv", "DRCP", "raeCall", CallField(call), CallIndexField(call)}));
        // Both calls are marked raeVoid before the second is cleared, so that when its own end is
        // processed it finds no raeCall and does not try to clear this one in turn.
        call->RedirectionAssignment = raeVoid;
        if (call->RedirectionCall) call->RedirectionCall->RedirectionAssignment = raeVoid;
        // After a failed enquiry no clear request is sent.
        if (call->RedirectionStatus != rseEnquiryFailed && call->RedirectionCall) ClearRedirectionCall(call->RedirectionCall);
    } catch (...) {
        ReportException("7105", "DebugCode=" + std::to_string(DebugStep.load()));
        if (RouterTraceOn()) TraceRouter(TraceFields({"DeleteRedirectionCallProcessing", "Exception", common::CurrentExceptionText()}));
    }
}

// Tells the queue that the call is finished. The casts are unchecked, so QueueType has to agree
// with the object's real class.
void TICDEnvironment::FinishAgentCall(TICDCallItem* call, TBaseQueue* queue)
{
    if (!queue) return;
    switch (queue->QueueType) {
    case qtICD: static_cast<TICDQueue*>(queue)->CallFinished(call, call->CallType); break;
    case qtConsole: static_cast<TConsoleQueue*>(queue)->CallFinished(call, call->CallType); break;
    case qtAgent: static_cast<TAgentQueue*>(queue)->CallFinished(call, call->CallType); break;
    case qtService: static_cast<TServiceQueue*>(queue)->CallFinished(call, call->CallType); break;
    default:
        // The other kinds never hand a call to an agent.
        break;
    }
}

void TICDEnvironment::DeleteAgentCallProcessing(TICDCallItem* call, common::TDateTime time)
{
    try {
        // A call already at level 4 or above is left alone, so its queue is not told twice.
        if (call->CallEventState >= 4) return;
        RaiseCallState(call, csDisconnect, time);
        // The queue comes from the agent's device instance here, whereas
        // DeleteQueuedCallProcessing uses the call's own queue.
        FinishAgentCall(call, call->AgentDevice ? call->AgentDevice->Queue : nullptr);
        call->RouteUnassign();
    } catch (...) {
        ReportException("7107", "DebugCode=" + std::to_string(DebugStep.load()));
        if (RouterTraceOn()) TraceRouter(TraceFields({"DeleteAgentCallProcessing", "Exception", common::CurrentExceptionText()}));
    }
}

void TICDEnvironment::DeleteQueuedCallProcessing(TICDCallItem* call, common::TDateTime time)
{
    try {
        RaiseCallState(call, csDisconnect, time);
        // The state and the distribution are settled for every call that gets here; the steps
        // below concern only calls whose route was assigned.
        call->DistributionUnassign();
        if (!call->RouteAssigned) return;
        if (call->IsVoiceEventScheduled())
            queueEngine_->VoiceEventTerminate(call);
        else if (call->IsVoiceInProgress())
            queueEngine_->VoiceCallClear(call);  // its enquiry call, its port, its delivery timer
        // The pairing is undone on both sides, so that neither call keeps a pointer to the other.
        // A call paired with itself needs only its own pointer cleared.
        if (call->VoiceCall) {
            if (call->VoiceCall != call) call->VoiceCall->VoiceCall = nullptr;
            call->VoiceCall = nullptr;
        }
        // The call was on its way to an agent. Its queue is told, the agent's route is released
        // and a waiting client gets its response.
        if (call->AgentAssign != aatNone) {
            FinishAgentCall(call, call->Queue);
            if (call->AgentAssign == aatActive) {
                // Withdrawn while the assignment is active, since the timer would otherwise fire
                // for a delivery that has ended.
                if (call->TimerEventType != teNone && call->TimerEvent) TimerEvents().RemoveEvent(call->TimerEvent);
                call->TimerEvent = nullptr;
                call->TimerEventType = teNone;
                // The related call would be left standing at the agent's side, so it is cleared
                // along with this one.
                if (call->Related && call->RelatedCall) ClearSystemCall(call->RelatedCall);
            }
            AgentCallPhysicalRouteUnassign(call, call->AgentDevice ? call->AgentDevice->Device : nullptr, false);
            if (call->RequestClient) ProcessClientCallResponse(call, 51, time);
        }
        if (call->Queue && call->Queue->QueueType == qtApplication) {
            if (RouterTraceOn())
                TraceRouter(TraceFields({"teDeleteCall", "qtApplication", "RouteProcess:" + RouteProcessName(call->RouteProcess),
                                         "FDebugCode=" + std::to_string(DebugStep.load())}));
            // The fifth argument is 1 for a call ending in redirection and 2 otherwise.
            // RouteProcess decides this, so the event has to fire before the route is unassigned.
            common::FireEvent(OnCallInfoEvent, static_cast<TApplicationQueue*>(call->Queue)->ApplicationConnection, call->Queue,
                              call->InboundInfo.get(), 1,
                              InRedirection(call) ? 1 : 2, call->CallInfoCode, time);
        }
        // Comes last because the steps above still read the call's queue, agent device and route
        // process.
        call->RouteUnassign();
    } catch (...) {
        ReportException("7108", "DebugCode=" + std::to_string(DebugStep.load()));
        if (RouterTraceOn()) TraceRouter(TraceFields({"DeleteQueuedCallProcessing", "Exception", common::CurrentExceptionText()}));
    }
}

void TICDEnvironment::HandleDeleteCall(TTimerEventQueueItem& event)
{
    // Detaches the call from whatever may still name it and then frees it, unless connections
    // remain. Since it can run twice for one call, each step has to tolerate work already done,
    // and pointers and timers are cleared as they are released.
    TICDCallItem* call = event.Call;
    if (RouterTraceOn())
        TraceRouter(TraceFields({"teDeleteCall", "EventNotify", CallField(call), CallIndexField(call),
                                 "CT:" + std::to_string(call ? call->CallType : 0)}));
    if (!call) return;
    if (!call->TransactionRef.empty() && Seams.CloseMessageTransaction) Seams.CloseMessageTransaction(call);
    if (call->RequestClient) ProcessClientCallResponse(call, 51, event.Created);
    DeleteRedirectionCallProcessing(call);
    // Queued calls were already settled by the on hook event in HandleCallEvent; only agent calls
    // are closed here.
    if (call->CallType == rctAgentCall) DeleteAgentCallProcessing(call, event.Created);
    if (call->CallMedia != mptTelephony) callStore_->ForgetSystemCall(call);
    call->DistributionUnassign();
    // The partner's pointer is cleared as well, or it would point at freed memory.
    if (call->CallLink) {
        if (call->CallLink != call) call->CallLink->CallLink = nullptr;
        call->CallLink = nullptr;
    }
    if (call->RedirectionCall) {
        // The other call's pointer is cleared only if it still names this one, because it may
        // meanwhile be redirected with another call.
        if (call->RedirectionCall != call && call->RedirectionCall->RedirectionCall == call)
            call->RedirectionCall->RedirectionCall = nullptr;
        call->RedirectionCall = nullptr;
    }
    if (call->VoiceRecovery && Seams.FreeVoicePort) Seams.FreeVoicePort(call);
    DebugStep.store(160);
    call->UnlinkRelated();
    DebugStep.store(161);
    queueEngine_->ActionAutomaticStop(call);
    if (call->HasTriggerEvent()) queueEngine_->StopTriggerDP(call);
    DebugStep.store(162);
    // The timer event carries this call's pointer, so it has to leave the timer queue before the
    // call is freed.
    if (call->TimerEventType != teNone) {
        if (call->TimerEvent) TimerEvents().RemoveEvent(call->TimerEvent);
        call->TimerEvent = nullptr;
        call->TimerEventType = teNone;
    }
    DebugStep.store(163);
    // No queue may keep an entry for a freed call.
    if (call->Queue) call->Queue->RemoveCall(call);
    // A held call stands in HoldingQueue without having it as its Queue, so removing it from its
    // own queue is not enough.
    if (HoldingQueue) HoldingQueue->RemoveCall(call);
    if (!call->Connections->IsEmpty()) {
        // The CT link's connections still name the call (its parties are
        // still on the PBX): it stays in the call list, out of every route,
        // until the last connection goes and posts its deletion again.
        call->RouteUnassign();
        call->DeletionAwaitsLink = true;
        if (RouterTraceOn())
            TraceRouter(TraceFields({"teDeleteCall", "Deferred(Connections)", CallField(call), CallIndexField(call)}));
        // Cleared on both ways out, so that nothing handling this event afterwards uses the call.
        event.Call = nullptr;
        DebugStep.store(0);
        return;
    }
    // The owner's list and the pending agent events have to let go of the call before the delete,
    // while its pointer still identifies it.
    if (call->Owner) call->Owner->RemoveCall(call);
    ForgetCallReferences(call);
    delete call;
    event.Call = nullptr;
    DebugStep.store(0);
}

void TICDEnvironment::ForgetCallReferences(TICDCallItem* call)
{
    // The CT link posts an enquiry call's events with the queued call it was
    // paired with at that moment; either call may go before the event is
    // handled. The handler treats a missing queued call as an ended pairing
    // and ignores an event whose enquiry call is gone (the agent instance it
    // carries belongs to that enquiry call). The calls themselves stop
    // naming a freed call as it goes.
    offlineEvents_->ForgetCallInAgentCallEvents(call);
}

// ---- answer, hold and clear

void TICDEnvironment::CallAnswer(TICDCallItem* call)
{
    // Asks for a waiting call to be answered or held, depending on its last event. A purged call,
    // or one not awaiting allocation, is only traced.
    if (!call) return;
    if (call->Purge || call->RouteProcess != rpAwaitingAllocation) {
        if (RouterTraceOn()) TraceRouter(TraceFields({"TIEnv", "CA", "Invalid Status", CallField(call), CallIndexField(call)}));
        return;
    }
    // A call in a service queue gets a hold completion timer, but only if it has no pending or
    // completion event, so repeated calls do not stack timers.
    if (call->Queue && call->Queue->QueueType == qtService && !call->HasPendingEvents() && !call->HasCompletionEvent())
        queueEngine_->GenerateDeviceCompletionTimer(dctHold, call, Now(), 0, call->Queue, nullptr);
    const TICDCfgDetails* cfg = CfgOf(staticDetails_);
    // In held arrival mode a ringing call is answered first. With EventType 3 this asks for the
    // answer; when HandleCallEvent later comes back with EventType 5, the test below puts the call
    // on hold.
    if (cfg && cfg->CallArrivalMode == kCamHeld &&
        (call->EventType == kDevtRingingIn || call->EventType == kDevtRingingOut)) {
        // A true result from CallStateAssignment takes the place of the CT request, here and in
        // the hold, deflect and clear routines.
        if (CallStateAssignment(call, cteTAnswerCall)) return;
        queueEngine_->CallRequest("CA", cteTAnswerCall, call, call->Device);
    }
    // Applies in every arrival mode: a connected call that waits for allocation is put on hold.
    if (call->EventType == kDevtConnected && !CallStateAssignment(call, cteTHoldCall))
        queueEngine_->CallRequest("CA", cteTHoldCall, call, call->Device);
}

void TICDEnvironment::CallHolding(TICDCallItem* call)
{
    if (!call) return;
    if (call->Purge) {
        if (RouterTraceOn()) TraceRouter(TraceFields({"TIEnv", "CallHolding", "Purged", CallField(call), CallIndexField(call)}));
        return;
    }
    // Without a distribution device there is no destination to deflect to, so the call stays where
    // it is.
    if (!call->DistributionRouteDevice) return;
    // The order matters: wrap-up is tried first, and if it takes the call, no state is assigned
    // and no deflect request is sent.
    if (queueEngine_->GenerateCallWrapup(3, call, nullptr) || CallStateAssignment(call, cteTDeflectCall)) return;
    queueEngine_->CallRequest("CallHolding", cteTDeflectCall, call, call->Device, call->DistributionRouteDevice->Number());
}

// Returns true only when a CT request was sent. False covers a null or purged call, one that is
// not ringing, and one taken over by wrap-up or state assignment.
bool TICDEnvironment::ClearSystemCall(TICDCallItem* call)
{
    if (!call) return false;
    const bool trace = RouterTraceOn();
    if (call->Purge) {
        if (trace) TraceRouter(TraceFields({"TIEnv", "ClearSystemCall", "Purged", CallField(call), CallIndexField(call)}));
        return false;
    }
    const TICDCfgDetails* cfg = CfgOf(staticDetails_);
    TDeviceQueueItem* agent = call->AgentDevice ? call->AgentDevice->Device : nullptr;
    // A redirected call is sent on to a new destination instead of being cleared, and only while
    // it is still ringing.
    if (call->CallType == rctRedirectedCall) {
        if (trace) TraceRouter(TraceFields({"TIEnv", "ClearSystemCall", "rctRedirectedCall", CallField(call), CallIndexField(call)}));
        if (call->EventType != kDevtRingingIn && call->EventType != kDevtRingingOut) return false;
        if (queueEngine_->GenerateCallWrapup(4, call, nullptr)) return false;
        std::string destination;
        if (cfg && cfg->ReallocationDeliveryMode == kRdmDevice) {
            // An earlier allocation is reused. Otherwise a device is sought in the call's resource
            // group, and if none is found the call is left as it is.
            if (!call->DistributionRouteDevice) {
                const std::string group = call->InboundInfo->CallResourceGroup;
                queueEngine_->AllocateDeviceDistribution(queueEngine_->GetGatewayDeviceList(group, call->Queue), call);
            }
            if (!call->DistributionRouteDevice) return false;
            destination = call->DistributionRouteDevice->Number();
        } else {
            destination = MainDeviceGroup;
        }
        // Cut to 63 characters, and the request below uses this stored text: a destination of 70
        // characters would be sent without its last 7.
        call->RedirectionDisplay = destination.substr(0, 63);
        if (CallStateAssignment(call, cteTDeflectCall)) return false;
        queueEngine_->CallRequest("ClearSystemCall", cteTDeflectCall, call, agent, call->RedirectionDisplay.str());
        return true;
    }
    // The delivery mode decides at which end the call is cleared: the agent's device for
    // kCdmAgentToPort, the call's own device for kCdmPortToAgent. Without a configuration the mode
    // is 0 and nothing is sent.
    const uint8_t mode = cfg ? cfg->CallDeliveryMode : 0;
    if (mode == kCdmAgentToPort) {
        queueEngine_->CallRequest("ClearSystemCall", cteTClearCall, call, agent);
        return true;
    }
    if (mode == kCdmPortToAgent) {
        queueEngine_->CallRequest("ClearSystemCall", cteTClearCall, call, call->Device);
        return true;
    }
    return false;
}

void TICDEnvironment::ClearRedirectionCall(TICDCallItem* call)
{
    if (!call) return;
    if (call->Purge) {
        if (RouterTraceOn()) TraceRouter(TraceFields({"TIEnv", "ClearRedirectionCall", "Purged", CallField(call), CallIndexField(call)}));
        return;
    }
    // Cleared at the redirection's primary device, whereas ClearVoiceCall clears at the call's own
    // device.
    queueEngine_->CallRequest("ClearRedirectionCall", cteTClearCall, call, call->RedirectionPrimaryDevice);
}

void TICDEnvironment::ClearVoiceCall(TICDCallItem* call)
{
    // Null and purged calls are turned away before the request, as in ClearRedirectionCall, so
    // callers need not test for them.
    if (!call) return;
    if (call->Purge) {
        if (RouterTraceOn()) TraceRouter(TraceFields({"TIEnv", "ClearVoiceCall", "Purged", CallField(call), CallIndexField(call)}));
        return;
    }
    queueEngine_->CallRequest("ClearVoiceCall", cteTClearCall, call, call->Device);
}

}  // namespace server
