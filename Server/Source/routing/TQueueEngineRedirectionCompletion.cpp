// The queue engine's redirection completions: a waiting call held,
// transferred, camped on a busy extension or parked with a recall armed, the
// camp-on count and message-waiting lamp of the target, and the end of a
// completion that gives the call back to its queue.
#include <string>

#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/RedirectionCompletion.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueEngine.h"
#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

// EventType values that count as still ringing, in either direction. The dctPark case compares the
// call against both before it asks for an answer.
constexpr int32_t DEVT_RINGINGIN = 3;
constexpr int32_t DEVT_RINGINGOUT = 4;
constexpr uint8_t conmMWI = 2;

// Uses the type as an index, so the table order has to follow the numeric values of the completion
// types. Type 2 gives "dctCampon", while 7 or above gives "dct?" instead of reading past the end.
// The text is used only for tracing.
const char* CompletionTypeName(uint8_t type)
{
    static constexpr const char* kNames[] = {"dctHold", "dctTransfer", "dctCampon", "dctPark",
                                             "dctExtPark", "dctParkAuto", "dctIVR"};
    return type < 7 ? kNames[type] : "dct?";
}

// A missing details object or a missing configuration counts as no lamp. SetupRC and CloseRC then
// still keep the camp-on count and raise the feature event, but send no lamp request.
bool NotifiesByLamp(const TICDStaticDetails* details)
{
    return details && details->CfgDetails && details->CfgDetails->CamponNotifyMode == conmMWI;
}

// Tests one bit, so a device that combines parking with other kinds still qualifies. A null device
// does not.
bool IsParkDevice(const TDeviceQueueItem* device) { return device && (device->DeviceKinds & dtPark) != 0; }

// The completion data every redirecting type stores.
void StoreCompletion(TICDCallItem* call, const std::string& destination, const std::string& name,
                     const std::string& parameter, TRedirectionReason reason, TDeviceQueueItem* target)
{
    // The reason and target handed over here are what SetupRC later reads back from the call, so
    // this helper has to run before it.
    BeginRedirectionCompletion(call, rseInitial, reason, target);
    call->RedirectionDestination = destination;
    call->RedirectionDestinationName = name;
    call->RedirectionParameter = parameter;
}

}  // namespace

bool TQueueEngine::AssignRedirectionCompletion(TICDCallItem* call, uint8_t completionType,
                                                  const std::string& destination)
{
    return AssignRedirectionCompletionEx(call, completionType, destination, nullptr);
}

// Handles new requests and, for a call already in redirection completion, the stop request. False
// means the request was refused, its timer could not be set up, or an exception was caught;
// exceptions do not reach the caller.
bool TQueueEngine::AssignRedirectionCompletionEx(TICDCallItem* call, uint8_t completionType,
                                                    const std::string& destination, const std::string* secondText)
{
    const bool trace = RouterTraceOn();
    try {
        if (!call) return false;
        // DebugStep is a progress mark for the exception reports: 1000 here, 2000 to 2200 in
        // SetupRC, 3000 to 3200 in CloseRC. Those methods do not put the old value back, so a code
        // from their ranges in report 7114 means the failure came after that step was reached.
        DebugStep.store(1000);
        const std::string typeName = CompletionTypeName(completionType);
        const std::string deviceNumber = call->Device ? call->Device->Number() : std::string();
        auto line = [&](std::initializer_list<std::string> extra) {
            if (!trace) return;
            std::string text = TraceFields({"TIEnv", "ARC", typeName, CallField(call), CallIndexField(call), deviceNumber});
            if (extra.size()) text += "," + TraceFields(extra);
            TraceRouter(text);
        };
        // Hold and park act as toggles: sent for a call already in completion, they end it. Any
        // other type is refused, so a second camp-on request cannot count the same call twice.
        if (call->RouteProcess == rpRedirectionCompletion) {
            if (completionType != dctHold && completionType != dctPark) return false;
            line({"Stop"});
            // CloseRC has to come first, because it accepts only a call whose RouteProcess is
            // still rpRedirectionCompletion. StopRedirectionCompletion may change that value, and
            // CloseRC would then refuse and leave the target's camp-on count one too high.
            if (call->RedirectionCompletionActive) CloseRC(call);
            StopRedirectionCompletion(call);
            return true;
        }
        ActionAutomaticStop(call);
        TDeviceQueueItem* source = call->Device;
        const std::string second = secondText ? *secondText : std::string();
        switch (completionType) {
            case dctHold:
                line({});
                // Hold has no destination, so no target is passed and no completion data is stored
                // here.
                GenerateDeviceCompletionTimer(dctHold, call, Now(), 0, call->Queue, nullptr);
                return true;
            case dctTransfer:
            case dctCampon: {
                line({"Dest:" + destination});
                // Checked before the timer and the completion data, so a denied request leaves
                // neither of them on the call.
                if (!ResourceAccessPrivilegeForDestination(call, source, destination)) {
                    if (trace)
                        TraceRouter(TraceFields({"TIEnv", "ARC", typeName + ".AccessDenied", "Destination:" + destination}));
                    return false;
                }
                // An unknown destination is not refused at this point. The null target is passed
                // on, and SetupRC returns without counting anything when it finds none.
                TDeviceQueueItem* target = env_.DeviceList().FindDevice(destination.c_str());
                if (!GenerateDeviceCompletionTimer(completionType, call, Now(), 0, call->Queue, target)) return false;
                StoreCompletion(call, destination, second, std::string(),
                                completionType == dctCampon ? rsrCampon : rsrTransfer, target);
                // Runs after StoreCompletion, which supplies the reason and target it depends on,
                // and before the redirection is processed, so the target already counts this call
                // by then. A transfer occupies no camp-on place and skips it.
                if (completionType == dctCampon) SetupRC(call);
                ProcessCallRedirection(call);
                return true;
            }
            case dctPark: {
                line({});
                if (!GenerateDeviceCompletionTimer(dctPark, call, Now(), 0, call->Queue, nullptr)) return false;
                const TICDCfgDetails* cfg = staticDetails_ ? staticDetails_->CfgDetails.get() : nullptr;
                // With the option on, a call that is still ringing is also asked to be answered.
                // Missing static details or configuration count as the option being off.
                if (cfg && cfg->EnableParkHold &&
                    (call->EventType == DEVT_RINGINGIN || call->EventType == DEVT_RINGINGOUT))
                    DeliveryRequest({"ARC", cteTAnswerCall, call, call->CallID, -1, call->Device, std::string(), call,
                                     nullptr});
                return true;
            }
            case dctExtPark: {
                line({"Param:" + destination});
                // The device that holds the call must itself be a park device. The destination
                // plays no part in this check; it is a directory contact, looked up below.
                if (!IsParkDevice(source)) {
                    if (trace) TraceRouter(TraceFields({"TIEnv", "ARC", "dctExtPark", "Invalid Park Device"}));
                    return false;
                }
                // The target is null because the directory lookup has not happened yet. It reaches
                // the call later, through StoreCompletion.
                if (!GenerateDeviceCompletionTimer(dctExtPark, call, Now(), 0, call->Queue, nullptr)) return false;
                std::string propertyData, extension;
                bool found = false;
                TDeviceQueueItem* target = nullptr;
                TExtensionDirectory* directory = staticDetails_ ? staticDetails_->ExtensionDirectory.get() : nullptr;
                if (directory) {
                    {
                        // Covers every read of the node. The texts are copied into local strings,
                        // and the inner block releases the directory before ProcessCallRedirection
                        // runs, so routing does not happen under this lock.
                        TLockHold directoryHold(*directory);
                        if (TExtensionDirectoryNode* node = directory->FindByContact(destination, false)) {
                            found = true;
                            const TContactItemPair* pair = node->PropertyPair("CPN000054");
                            // The substr calls only cap the length: a shorter text is kept whole
                            // and an empty one is harmless. The destination is cut the same way
                            // further down, so "1234567890" is stored as "123456789".
                            propertyData = pair ? pair->Property_Data.substr(0, 20) : std::string();
                            extension = node->Extension.substr(0, 40);
                            // A node with a head uses the head's device, even when that is null;
                            // its own device counts only when it has no head.
                            target = node->Head ? node->Head->Device : node->Device;
                            if (trace)
                                TraceRouter(TraceFields({"TIEnv", "ARC", "dctExtPark", "User:" + destination, extension,
                                                         node->GetDisplayName(), propertyData}));
                        }
                    }
                }
                // No entry: the texts stay empty and there is no target.
                StoreCompletion(call, std::string(), propertyData, found ? destination.substr(0, 9) : std::string(),
                                rsrPark, target);
                // StoreCompletion does not cover this field, so it is set separately, before the
                // redirection is processed. Without a directory entry it becomes empty, which also
                // removes any earlier text.
                call->RedirectionDisplay = extension;
                ProcessCallRedirection(call);
                return true;
            }
            case dctParkAuto: {
                line({});
                if (!IsParkDevice(source)) {
                    if (trace) TraceRouter(TraceFields({"TIEnv", "ARC", "dctParkAuto", "Invalid Park Device"}));
                    return false;
                }
                // Here the destination is a device number looked up in the device list, not a
                // directory contact as for dctExtPark, so the target is known in time for the
                // timer.
                TDeviceQueueItem* target = env_.DeviceList().FindDevice(destination.c_str());
                if (!GenerateDeviceCompletionTimer(dctParkAuto, call, Now(), 0, call->Queue, target)) return false;
                StoreCompletion(call, destination, std::string(), std::string(), rsrPark, target);
                ProcessCallRedirection(call);
                return true;
            }
            // dctIVR ends up here as well: it has a trace name but no case of its own.
            // ActionAutomaticStop has already run by then.
            default: return false;
        }
    } catch (...) {
        const std::string debug = "DebugCode=" + std::to_string(DebugStep.load());
        ReportException("7114", debug);
        if (trace) TraceRouter(TraceFields({"AssignRedirectionCompletion", "Exception", common::CurrentExceptionText(), debug}));
        return false;
    }
}

// Counts the call on the device it is camped on. RedirectionCompletionActive records that the call
// holds a place in CamponCount, and CloseRC gives the place back.
void TQueueEngine::SetupRC(TICDCallItem* call)
{
    if (!call) return;
    const bool trace = RouterTraceOn();
    try {
        DebugStep.store(2000);
        if (call->RedirectionCompletionActive) {
            if (trace)
                TraceRouter(TraceFields({"TIEnv.SetupRC", "Error(Already)", CallField(call), CallIndexField(call),
                                         "RS:" + std::to_string(call->RedirectionStatus),
                                         "RR:" + std::to_string(call->RedirectionReason)}));
            return;
        }
        TDeviceQueueItem* target = call->RedirectionTargetDevice;
        // Other reasons, or a camp-on without a target, leave the active flag false, so the stop
        // path does not call CloseRC for them.
        if (call->RedirectionReason != rsrCampon || !target) return;
        DebugStep.store(2100);
        if (trace)
            TraceRouter(TraceFields({"TIEnv.SetupRC.rsrCampon", CallField(call), CallIndexField(call), "Target:" + target->Number()}));
        // Set before the count and the event, so if a later step throws, CloseRC can still take
        // the call off again.
        call->RedirectionCompletionActive = true;
        // The count stops at 255 instead of going past it.
        if (target->CamponCount < 255) ++target->CamponCount;
        if (env_.OnDeviceFeatureEvent) common::FireEvent(env_.OnDeviceFeatureEvent, target);
        DebugStep.store(2200);
        // Only the first camped call asks for the lamp: going from 0 to 1 sends the request, from
        // 1 to 2 does not. A lamp already on is left alone, and the device must be valid,
        // monitored and in service.
        if (NotifiesByLamp(staticDetails_) && !target->MessageWaitingInd && target->Valid && target->MonitorInd &&
            target->ServiceInd && target->CamponCount == 1) {
            // Zero turns the lamp on, and CloseRC passes -1 to turn it off. Without a telephony
            // interface the result is -1; it is only traced and does not affect the camp-on.
            const int32_t result = env_.TTSAPI() ? env_.TTSAPI()->SetMWI(target->Number(), 0) : -1;
            if (trace)
                TraceRouter(CTTraceFields({"TIEnv.SetupRC", "TSetMsgWaitingInd('" + target->Number() + "',SUCCESS)",
                                           "Result:" + std::to_string(result)}));
        }
    } catch (...) {
        ReportException("7117", "DebugCode=" + std::to_string(DebugStep.load()));
        if (trace) TraceRouter(TraceFields({"TIEnv.SetupRC", "Exception", common::CurrentExceptionText()}));
    }
}

void TQueueEngine::CloseRC(TICDCallItem* call)
{
    if (!call) return;
    const bool trace = RouterTraceOn();
    try {
        DebugStep.store(3000);
        auto refuse = [&](const char* word) {
            if (trace)
                TraceRouter(TraceFields({"TIEnv.CloseRC", word, CallField(call), CallIndexField(call),
                                         "RS:" + std::to_string(call->RedirectionStatus),
                                         "RR:" + std::to_string(call->RedirectionReason)}));
        };
        if (!call->RedirectionCompletionActive) return refuse("Error(Disabled)");
        // The call must still be in completion, which is why this method has to run before the
        // route process is changed.
        if (call->RouteProcess != rpRedirectionCompletion) return refuse("Error(Validation)");
        TDeviceQueueItem* target = call->RedirectionTargetDevice;
        if (call->RedirectionReason != rsrCampon || !target) return;
        DebugStep.store(3100);
        if (trace)
            TraceRouter(TraceFields({"TIEnv.CloseRC.rsrCampon", CallField(call), CallIndexField(call), "Target:" + target->Number(),
                                     "RS:" + std::to_string(call->RedirectionStatus)}));
        // Cleared before the count is touched, so a repeated close is refused above and cannot
        // take the same call off twice.
        call->RedirectionCompletionActive = false;
        // Keeps the count from dropping below zero. The event and the lamp are skipped too, as
        // nothing changed.
        if (target->CamponCount == 0) {
            if (trace)
                TraceRouter(TraceFields({"TIEnv.CloseRC.rsrCampon", "Error(ThresholdExceeded)", CallIndexField(call),
                                         CallField(call), "Target:" + target->Number(), "FCOC:0"}));
            return;
        }
        --target->CamponCount;
        if (env_.OnDeviceFeatureEvent) common::FireEvent(env_.OnDeviceFeatureEvent, target);
        DebugStep.store(3200);
        // Mirror of the test in SetupRC: the lamp goes off only when the last camped call leaves.
        // From 2 to 1 it stays lit, from 1 to 0 it is switched off.
        if (NotifiesByLamp(staticDetails_) && target->MessageWaitingInd && target->Valid && target->MonitorInd &&
            target->ServiceInd && target->CamponCount == 0) {
            const int32_t result = env_.TTSAPI() ? env_.TTSAPI()->SetMWI(target->Number(), -1) : -1;
            if (trace)
                TraceRouter(CTTraceFields({"TIEnv.CloseRC", "TSetMsgWaitingInd('" + target->Number() + "',FAILURE)",
                                           "Result:" + std::to_string(result)}));
        }
    } catch (...) {
        ReportException("7118", "DebugCode=" + std::to_string(DebugStep.load()));
        if (trace) TraceRouter(TraceFields({"TIEnv.CloseRC", "Exception", common::CurrentExceptionText()}));
    }
}

// How far the redirection has got decides the outcome. Before any enquiry call, the timer is
// removed and the call returns to its queue; during an enquiry, only the enquiry call is cleared;
// in other states nothing more is done.
void TQueueEngine::StopRedirectionCompletion(TICDCallItem* call)
{
    const bool trace = RouterTraceOn();
    if (trace)
        TraceRouter(TraceFields({"TIEnv", "StopRedirectionCompletion", CallField(call), CallIndexField(call),
                                 "RP:" + std::to_string(call ? call->RouteProcess : 0),
                                 "RS:" + std::to_string(call ? call->RedirectionStatus : 0)}));
    // The trace above accepts a null call, so the null test can wait until here. A call being
    // purged, outside completion or without pending events is left untouched.
    if (!call || call->Purge || call->RouteProcess != rpRedirectionCompletion || !call->HasPendingEvents()) return;
    ActionAutomaticStop(call);
    switch (call->RedirectionStatus) {
        case rseInitial:
        case rsePrepare:
            if (call->TimerEvent) {
                // The event is removed while the pointer is still known; the pointer and type are
                // then reset so the call does not refer to a removed event.
                TimerEvents().RemoveEvent(call->TimerEvent);
                call->TimerEvent = nullptr;
                call->TimerEventType = teNone;
            }
            break;
        case rseEnquiryDial:
            // Only a redirection assigned as a call has an enquiry call to clear. Both enquiry
            // states return early, so the route process is not changed here.
            if (call->RedirectionAssignment != raeCall) return;
            if (trace)
                TraceRouter(TraceFields({"TIEnv", "StopRedirectionCompletion", "rseEnquiryDial",
                                         "RD:" + (call->Device ? call->Device->Number() : std::string()),
                                         "CC:" + std::to_string(call->Device ? call->Device->Connections->Count() : 0)}));
            env_.ClearRedirectionCall(call->RedirectionCall);
            return;
        case rseEnquiryAlerting:
            if (call->RedirectionAssignment == raeCall) env_.ClearRedirectionCall(call->RedirectionCall);
            return;
        default: return;
    }
    TBaseQueue* queue = call->Queue;
    // Reached only from rseInitial and rsePrepare. Calls of an application queue go back to system
    // allocation; all others, including a call without a queue, wait for allocation again.
    call->RouteProcess = (queue && queue->QueueType == qtApplication) ? rpSystemAllocation : rpAwaitingAllocation;
    if (call->TriggerEvent) StopTriggerDP(call);
    env_.CallAnswer(call);
    if (call->RequestClient) env_.ProcessClientCallResponse(call, 51, Now());
    // Raised last, once the route process is restored, and only for queues that enumerate their
    // calls. The inbound data is passed as a plain pointer, so the call keeps ownership.
    if (queue && queue->EnumerateCalls && env_.OnQueueCallChangeEvent)
        common::FireEvent(env_.OnQueueCallChangeEvent, queue, call->InboundInfo.get(), 27, 10, Now());
}

}  // namespace server
