// Park pickup and camp-on triggers: a call that enters a service queue
// marked for pickup finds a parked call by its caller's number or by the
// code the caller keys; a call camped on a busy device waits there as a
// trigger that the device serves, one at a time, once it is free, and the
// FIFO handler of the trigger. The queue engine's.
#include <string>

#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/RedirectionCompletion.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueEngine.h"
#include "common/ExceptionText.h"

namespace server {

// Takes 64 bits because a trigger keeps its step in Data.Number. The result is a literal that the
// caller must not free, and an unlisted step gives "rse?".
const char* StepName(int64_t step)
{
    switch (step) {
        case rseInitial: return "rseInitial";
        case rseDeflection: return "rseDeflection";
        case rsePrepare: return "rsePrepare";
        case rseEnquiryDial: return "rseEnquiryDial";
        case rseEnquiryAlerting: return "rseEnquiryAlerting";
        case rseEnquiryFailed: return "rseEnquiryFailed";
        case rseEnquiryPendingTransfer: return "rseEnquiryPendingTransfer";
        case rseEnquiryTransferred: return "rseEnquiryTransferred";
        default: return "rse?";
    }
}

namespace {

// A posted teTriggerEvent names its trigger by identity only (the trigger
// belongs to its call): the handler compares, and uses the trigger only when
// it is still the device's current one.
int64_t TriggerIdentity(const TTimerEventQueueItem* trigger)
{
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(trigger));
}

// All three conditions must hold. RedirectCallHungUp leaves a park in this state: it sets
// rseEnquiryDial for rsrPark and then rpAwaitingAllocation, unless the queue is an application
// queue, whose calls get rpSystemAllocation and do not count as parked.
bool IsParked(const TICDCallItem* call)
{
    return call->RouteProcess == rpAwaitingAllocation && call->RedirectionReason == rsrPark &&
           call->RedirectionStatus == rseEnquiryDial;
}

// A parked call's retrieval key: its park code, else its retrieval number.
std::string RetrievalKey(const TICDCallItem* call)
{
    // The name field serves two ends: on a parked call it holds the park code, while on the
    // picking call the match routines read the keyed digits from it.
    return call->RedirectionDestinationName.empty() ? call->RedirectionDisplay.str()
                                                    : call->RedirectionDestinationName.str();
}

std::string DeviceNumberOf(const TICDCallItem* call) { return call && call->Device ? call->Device->Number() : std::string(); }

// The picking call is sent to the park device of the parked call it matched.
void TakeParkedCall(TICDEnvironment& env, TICDCallItem* call, TICDCallItem* parked, const char* tag)
{
    if (env.RouterTraceOn())
        env.TraceRouter(TraceFields({tag, CallField(call), CallIndexField(call), CallField(parked), CallIndexField(parked),
                                     DeviceNumberOf(call), DeviceNumberOf(parked),
                                     "Target:" + parked->RedirectionDisplay.str()}));
    // Status and destination are set before ProcessCallRedirection is called, as that call takes
    // nothing but the picking call. The destination is empty if the parked call has no device.
    call->RedirectionStatus = rseEnquiryAlerting;
    call->RedirectionDestination = DeviceNumberOf(parked);
    env.Queues().ProcessCallRedirection(call);
}

}  // namespace

// ---- park pickup

void TQueueEngine::SetupIVRC(TICDCallItem* call)
{
    if (!call) return;
    const bool trace = RouterTraceOn();
    try {
        // DebugStep records how far the set-up got, and the handler at the end puts it in the
        // report: an exception during the search for a local parked call, for instance, shows
        // DebugCode=12000.
        DebugStep.store(10000);
        TBaseQueue* queue = call->Queue;
        const std::string reference = call->InboundInfo ? call->InboundInfo->CallFilterUnique : std::string();
        const TICDQueueFilterItem* item = nullptr;
        if (!reference.empty() && staticDetails_ && staticDetails_->FilterItemList)
            item = staticDetails_->FilterItemList->FindFilterItem(reference);
        // A pickup needs a filter of type QUEM that names the very queue the call is in. A missing
        // reference, filter list or queue leaves pickup false, and the call just waits for
        // allocation.
        const bool pickup = item && item->Filter && item->Filter->Filter_Type.str() == "QUEM" && queue &&
                            item->Filter->Queue_Unique_Ref.str() == queue->QueueRef;
        if (pickup) {
            DebugStep.store(11000);
            if (trace)
                TraceRouter(TraceFields({"TIEnv.SetupIVRC.Validated", CallField(call), CallIndexField(call), DeviceNumberOf(call),
                                         "FUR:" + reference, "Type:" + item->Data_Content.str()}));
            // The content is cut to 40 characters before it is stored, and the tests below read
            // the stored value, not the filter item.
            call->RedirectionParameter = item->Data_Content.str().substr(0, 40);
            if (call->RedirectionParameter.str() == "PCPL") {
                DebugStep.store(12000);
                // InboundInfo needs no test here: pickup requires a filter item, and that is
                // looked up only if a reference was read from InboundInfo.
                const std::string cli = call->InboundInfo->CallCLI;
                TICDCallItem* parked = nullptr;
                {
                    // The lock covers the search alone and is released before the redirection
                    // starts. The first parked call in queue order whose display number equals the
                    // caller's number is taken.
                    std::scoped_lock guard(queue->Mutex());
                    for (TICDCallItem* r : queue->Calls)
                        if (r != call && IsParked(r) && r->RedirectionDisplay.str() == cli) {
                            parked = r;
                            break;
                        }
                }
                if (parked) {
                    // The completion starts directly at rseEnquiryAlerting because the parked call
                    // is already known; TakeParkedCall then supplies the destination.
                    BeginRedirectionCompletion(call, rseEnquiryAlerting, rsrIVR, nullptr);
                    TakeParkedCall(env_, call, parked, "TIEnv.SetupIVRC.ParkLocal(Matched)");
                    return;
                }
                // With no local match, the parameter is rewritten so that the next test succeeds.
                // A PCPL call from a number that parked nothing thus goes on exactly like a PCPR
                // call.
                call->RedirectionParameter = "PCPR";
            }
            if (call->RedirectionParameter.str() == "PCPR") {
                DebugStep.store(13000);
                if (trace)
                    TraceRouter(TraceFields({"TIEnv.SetupIVRC.ParkRemote", CallField(call), CallIndexField(call), DeviceNumberOf(call)}));
                // No parked call has been chosen yet, so the completion starts at rseInitial and,
                // unlike the local match, sets no destination.
                BeginRedirectionCompletion(call, rseInitial, rsrIVR, nullptr);
                call->RedirectionErrorCode = 25;
                ProcessCallRedirection(call);
                return;
            }
        }
        // Reached when the call is no pickup, or when the filter's content is neither PCPL nor
        // PCPR. Both pickup branches return before this line.
        call->RouteProcess = rpAwaitingAllocation;
    } catch (...) {
        const std::string debug = "DebugCode=" + std::to_string(DebugStep.load());
        ReportException("7119", debug);
        if (trace) TraceRouter(TraceFields({"TIEnv.SetupIVRC", "Exception", common::CurrentExceptionText(), debug}));
    }
}

namespace {

// The walk both match routines share: the candidates of the call's queue
// in order, each traced.
template <class Visit>
void WalkParkedCalls(TICDEnvironment& env, TICDCallItem* call, const char* tag, Visit visit)
{
    // The visitor returns false to end the walk. It runs with the queue's mutex held, so it should
    // only note what it finds; both match routines call TakeParkedCall after the walk has
    // returned. A call without a queue gets no visits and so finds no match.
    TBaseQueue* queue = call->Queue;
    if (!queue) return;
    std::scoped_lock guard(queue->Mutex());
    const std::string cli = call->InboundInfo ? call->InboundInfo->CallCLI : std::string();
    for (TICDCallItem* r : queue->Calls) {
        if (env.RouterTraceOn())
            env.TraceRouter(TraceFields({tag, CallField(r), CallIndexField(r), "CLI:" + cli,
                                         "RDN:" + r->RedirectionDisplay.str(), "RP:" + std::to_string(r->RouteProcess),
                                         "RR:" + std::to_string(r->RedirectionReason),
                                         "RS:" + std::to_string(r->RedirectionStatus)}));
        // The filter comes after the trace, so calls that are passed over are traced too, with the
        // process, reason and status that ruled them out.
        if (r == call || !IsParked(r)) continue;
        if (!visit(r)) return;
    }
}

}  // namespace

bool TQueueEngine::ParkPickupPrefixMatch(TICDCallItem* call)
{
    // Declared outside the try block so that the handler can still return what the walk had found
    // before an exception.
    bool longer = false;
    try {
        // True means that a parked call was taken or that more digits could still lead to one;
        // false means that no key fits. With keys 12 and 123, the digits 12 return true without
        // taking a call, 123 takes the second, and 9 returns false.
        if (!call) return false;
        const std::string digits = call->RedirectionDestinationName.str();
        TICDCallItem* match = nullptr;
        WalkParkedCalls(env_, call, "TIEnv.ACPCM.ParkRemote", [&](TICDCallItem* r) {
            const std::string key = RetrievalKey(r);
            if (key == digits) {
                // The first exact match is kept, but the walk goes on, since a later call may have
                // a longer key that starts with the same digits.
                if (!match) match = r;
            } else if (key.size() > digits.size() && key.compare(0, digits.size(), digits) == 0) {
                // Only a strictly longer key counts. While no digits are keyed, each non-empty key
                // qualifies, so the answer is to wait for more.
                longer = true;
            }
            return true;
        });
        // An exact match is held back as long as a longer key is possible. ParkPickupExactMatch is
        // the way to take it without waiting.
        if (match && !longer) {
            TakeParkedCall(env_, call, match, "TIEnv.ACPCM.ParkRemote(Matched)");
            return true;
        }
        return longer;
    } catch (...) {
        const std::string debug = "DC=" + std::to_string(DebugStep.load());
        ReportException("7119.C", debug);
        if (RouterTraceOn()) TraceRouter(TraceFields({"TIEnv.ACPCM", "Exception", common::CurrentExceptionText(), debug}));
        return longer;
    }
}

bool TQueueEngine::ParkPickupExactMatch(TICDCallItem* call)
{
    try {
        // Takes the first parked call whose key equals the digits, even if longer keys exist: with
        // keys 12 and 123, the digits 12 pick up the first call at once. False means that nothing
        // was taken.
        if (!call) return false;
        const std::string digits = call->RedirectionDestinationName.str();
        TICDCallItem* match = nullptr;
        WalkParkedCalls(env_, call, "TIEnv.ACPEM.ParkRemote", [&](TICDCallItem* r) {
            if (RetrievalKey(r) != digits) return true;
            match = r;
            // Ends the walk, because longer keys do not matter here as they do in the prefix
            // match.
            return false;
        });
        if (!match) return false;
        TakeParkedCall(env_, call, match, "TIEnv.ACPEM.ParkRemote(Matched)");
        return true;
    } catch (...) {
        const std::string debug = "DC=" + std::to_string(DebugStep.load());
        ReportException("7119.E", debug);
        if (RouterTraceOn()) TraceRouter(TraceFields({"TIEnv.ACPEM", "Exception", common::CurrentExceptionText(), debug}));
        return false;
    }
}

// ---- camp-on triggers

void TQueueEngine::StopTriggerDP(TICDCallItem* call)
{
    // The call owns its trigger and this method frees it, so a pointer to the trigger must not be
    // used after the call. Without a trigger it does nothing, which makes a repeated stop
    // harmless.
    if (!call || !call->TriggerEvent) return;
    TTimerEventQueueItem* trigger = call->TriggerEvent;
    const bool trace = RouterTraceOn();
    try {
        TDeviceQueueItem* device = trigger->Device;
        const std::string number = device ? device->Number() : std::string();
        if (trace)
            TraceRouter(TraceFields({"TIEnv.StopTriggerDP", "Delete(teTriggerEvent)", CallField(call), CallIndexField(call), number}));
        // The trigger leaves the device's line before the device is served again below; otherwise
        // DeviceTriggerDP could choose the very trigger that is about to be deleted.
        if (device) SafeListRemove(device->InlineEvents.get(), trigger);
        // A tab or an empty text means that no XML object is outstanding. The text is set back to
        // a tab after the cancel, so the same object is not cancelled twice.
        if (trigger->Text != "\t" && !trigger->Text.empty()) {
            if (env_.XMLMessages.CancelXMLObject) env_.XMLMessages.CancelXMLObject(trigger->Text);
            trigger->Text = "\t";
        }
        // The trigger leaves the call before the device is served again, so
        // it is freed exactly once whatever the dispatch does.
        call->TriggerEvent = nullptr;
        // Only the removal of the current trigger frees the device for another. If A is current
        // and B waits, stopping A lets DeviceTriggerDP consider B, while stopping B leaves A
        // undisturbed.
        if (device && device->TriggerEvent == trigger) {
            if (trace) TraceRouter(TraceFields({"TIEnv.StopTriggerDP.Current", CallField(call), CallIndexField(call), number}));
            device->TriggerEvent = nullptr;
            DeviceTriggerDP(device);
        }
        delete trigger;
    } catch (...) {
        ReportException("7114.2", "DebugCode=" + std::to_string(DebugStep.load()));
        if (trace) TraceRouter(TraceFields({"StopCallTriggerDP", "Exception", common::CurrentExceptionText()}));
    }
}

void TQueueEngine::ResetTriggerDP(TICDCallItem* call)
{
    if (!call || !call->TriggerEvent) return;
    TTimerEventQueueItem* trigger = call->TriggerEvent;
    try {
        // Only the step is reset. The trigger keeps its place in the device's line and, if it was
        // current, stays current, so the next DeviceTriggerDP for that device can post it again.
        if (trigger->Data.Number == rseInitial) return;
        if (RouterTraceOn())
            TraceRouter(TraceFields({"TIEnv.ResetTriggerDP", std::string(StepName(trigger->Data.Number)) + "->rseInitial",
                                     CallField(trigger->Call), CallIndexField(trigger->Call),
                                     trigger->Device ? trigger->Device->Number() : std::string()}));
        trigger->Data.Number = rseInitial;
    } catch (...) {
        ReportException("7114.3", "DebugCode=" + std::to_string(DebugStep.load()));
        if (RouterTraceOn()) TraceRouter(TraceFields({"ResetCallTriggerDP", "Exception", common::CurrentExceptionText()}));
    }
}

void TQueueEngine::DeviceTriggerDP(TDeviceQueueItem* device)
{
    // Works in two stages: if the device has no current trigger, one is chosen from its line; then
    // the current one is posted as a teTriggerEvent, provided it is at rseInitial and the device
    // has a free connection.
    if (!device) return;
    const bool trace = RouterTraceOn();
    try {
        const std::string number = device->Number();
        if (!device->TriggerEvent) {
            const size_t count = device->InlineEvents ? device->InlineEvents->Count() : 0;
            // True when the device's first reply flag is set and the paging system is running. The
            // phone's page then takes part in the choice among several calls.
            const bool xml = device->MessageReplyFlags[0] && env_.PagingStatus.load() == kMessageSystemRunning;
            const bool free = device->HasFreeConnections();
            TTimerEventQueueItem* chosen = nullptr;
            if (count > 0) {
                if (!xml) {
                    // Without the page, the first in line becomes current even if the device is
                    // busy; the check for free connections further down then holds it back.
                    chosen = device->InlineEvents->First();
                } else if (count == 1) {
                    // With the page and just one waiting call there is nothing to choose, so it is
                    // taken directly, but only if the device is free.
                    if (free) chosen = device->InlineEvents->First();
                } else if (free) {
                    // The phone's user chooses among the waiting calls.
                    const int32_t result =
                        env_.XMLMessages.RefreshXMLPageMessage ? env_.XMLMessages.RefreshXMLPageMessage(number, 3) : 0;
                    if (trace)
                        TraceRouter("XML>TIEnv.DTriggerDP.TPGRefreshXMLPageMessage=" + std::to_string(result) +
                                    HexSuffix(result) + "," + TraceFields({number, "TC:" + std::to_string(count)}));
                }
            }
            if (!chosen) {
                if (trace) TraceRouter(TraceFields({"TIEnv.DTriggerDP.NoTrigger", number, "TC:" + std::to_string(count)}));
                // No trigger becomes current here: the line is empty, the device is busy while the
                // page is in use, or the page was refreshed for several calls. With three waiting
                // calls and a free device, the user's page is refreshed and this method stops.
                return;
            }
            device->TriggerEvent = chosen;
            if (trace)
                TraceRouter(TraceFields({"TIEnv.DTriggerDP.Assigned", "rsrCampon.cosmMonitor",
                                         std::string(StepName(chosen->Data.Number)) + "->rsePrepare", CallField(chosen->Call),
                                         CallIndexField(chosen->Call), number}));
            chosen->Data.Number = rseInitial;
        }
        TTimerEventQueueItem* current = device->TriggerEvent;
        // A step past rseInitial means that this trigger has already been posted or is being
        // dialled. Returning here keeps the device to one trigger at a time.
        if (current->Data.Number != rseInitial) {
            if (trace)
                TraceRouter(TraceFields({"TIEnv.DTriggerDP.InProgress", number, std::to_string(current->Data.Number)}));
            return;
        }
        // The trigger stays current at rseInitial, so a later call of this method skips the choice
        // and resumes at this check.
        if (!device->HasFreeConnections()) {
            if (trace)
                TraceRouter(TraceFields({"TIEnv.DTriggerDP.Dormant", "rsrCampon.cosmMonitor", "rseInitial->rsePrepare",
                                         CallField(current->Call), CallIndexField(current->Call), number}));
            return;
        }
        if (trace)
            TraceRouter(TraceFields({"TIEnv.DTriggerDP", "rsrCampon.cosmMonitor", "Generate(teTriggerEvent)",
                                     "rseInitial->rsePrepare", CallField(current->Call), CallIndexField(current->Call), number}));
        // The step changes before the event is posted, so a further call made before the event is
        // handled ends at the in-progress test and posts no second event.
        current->Data.Number = rsePrepare;
        auto event = env_.NewEvent(teTriggerEvent);
        event->Device = device;
        event->Value.Number = current->Value.Number;
        // The trigger may be deleted by StopTriggerDP while this event waits in the queue, so the
        // number is meant for comparison and not to be turned back into a pointer.
        event->Data.Number = TriggerIdentity(current);
        env_.PostEvent(std::move(event));
    } catch (...) {
        ReportException("7114.1", "DebugCode=" + std::to_string(DebugStep.load()));
        if (trace) TraceRouter(TraceFields({"DeviceTriggerDP", "Exception", common::CurrentExceptionText()}));
    }
}

void TQueueEngine::HandleTriggerEvent(TTimerEventQueueItem& event)
{
    TDeviceQueueItem* device = event.Device;
    const bool trace = RouterTraceOn();
    if (trace) TraceRouter(TraceFields({"teTriggerEvent", "EventNotify", device ? device->Number() : std::string()}));
    if (!device) return;
    TTimerEventQueueItem* trigger = device->TriggerEvent;
    // Catches an event that has outlived its trigger. If A was posted and then stopped, the device
    // has either no current trigger or B, and A's event is dropped here; B is served by an event
    // of its own.
    if (!trigger || TriggerIdentity(trigger) != event.Data.Number) {
        if (trace) TraceRouter(TraceFields({"teTriggerEvent", "EventNotify.InvalidEvent", device->Number()}));
        return;
    }
    TICDCallItem* call = trigger->Call;
    if (!call || call->Purge) {
        if (trace) TraceRouter(TraceFields({"teTriggerEvent", "EventNotify.NoCall", device->Number()}));
        return;
    }
    const std::string old = StepName(trigger->Data.Number);
    // The device is checked again because it may have become busy between the posting and the
    // handling of the event.
    if (device->HasFreeConnections()) {
        if (trace) TraceRouter(TraceFields({"teTriggerEvent", "Available", old + "->rseEnquiryDial", CallField(call), CallIndexField(call)}));
        // The step is moved on before the redirection runs, so a DeviceTriggerDP for this device
        // in the meantime sees the trigger as in progress.
        trigger->Data.Number = rseEnquiryDial;
        ProcessCallRedirection(call);
        return;
    }
    if (trace) TraceRouter(TraceFields({"teTriggerEvent", "EventNotify.DeviceState", old + "->rseInitial", CallField(call), CallIndexField(call)}));
    // The device was taken in the meantime, so the trigger goes back to rseInitial and is no
    // longer current. It is not removed from InlineEvents, and a later DeviceTriggerDP makes a
    // fresh choice from the whole line, unlike the dormant case there, which keeps its trigger.
    trigger->Data.Number = rseInitial;
    device->TriggerEvent = nullptr;
}

}  // namespace server
