// Transfer and redirection detection: when the PBX carries a call on under
// a new call identifier (a consultation transfer completed, a deflection or
// a pickup), the routing, the consultation partner and the call information
// move from the old call item to the new one, and the main thread is told.
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TCTEventObjects.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

// A redirection with this cause counts as a transfer: RedirectionInformationProcessing then raises
// the transfer event instead of the redirection event and stores the value as the start event
// code.
constexpr int32_t kCauseTransfer = 32;

// Kinds carried by a TTransferEvent. HandleTransferDetect has no case for tcGeneral, so it and any
// value not listed here end in the default branch.
enum : uint8_t { tcAgent = 0, tcVoice = 1, tcRedirection = 2, tcGeneral = 3 };
// Kinds carried by a TRedirectionEvent. As with the transfer kinds, rcGeneral is served by the
// default branch of HandleRedirectionDetect.
enum : uint8_t { rcVoice = 0, rcAgent = 1, rcHolding = 2, rcAgentExpire = 3, rcAgentPickup = 4, rcDevicePickup = 5, rcGeneral = 6 };
// Values of the configured CTInformationOrientation that change how numbers are handed over. With
// any other value the records are merged and the numbers are left as the merge made them.
enum : uint8_t { ctioReverse = 2, ctioIgnore = 3 };

bool Ringing(int32_t e) { return e == DEVT_RINGINGIN || e == DEVT_RINGINGOUT; }
std::string Number(const TDeviceQueueItem* device) { return device ? device->Number() : std::string(); }

// The call's record at the device: its outbound record when the device is
// its outbound device, else its inbound record.
TICDCallInformation* RecordAt(TICDCallItem* call, const TDeviceQueueItem* device)
{
    // A null device, or one that is not the outbound device, gives the inbound record. The pointer
    // is only borrowed, the call keeps ownership of the record.
    if (device && device == call->OutboundDevice) return call->OutboundInfo.get();
    return call->InboundInfo.get();
}

// The record of the far side: the inbound record when the device is the
// call's outbound device, else the outbound record.
TICDCallInformation* FarRecord(TICDCallItem* call, const TDeviceQueueItem* device)
{
    // With a null device this gives the outbound record. The selection in
    // TransferInformationProcessing tests the inbound device instead and gives the inbound record
    // in that case, so the two are not interchangeable.
    if (device && device == call->OutboundDevice) return call->InboundInfo.get();
    return call->OutboundInfo.get();
}

// The agent logged on at the device, as the call information names agents.
std::string AgentName(const TDeviceQueueItem* device)
{
    // Each step may be missing, as a device can have no client logged on. The result is then
    // empty, which LinkDetectedCalls uses as the sign to fall back to the device number.
    if (device && device->LogonClient && device->LogonClient->Agent)
        return device->LogonClient->Agent->Agent_Unique_Ref.str();
    return std::string();
}

// CLI and DDI of `to` from `from` crosswise, with their lookups.
void SwapNumbers(TICDCallInformation& to, const TICDCallInformation& from)
{
    // With CLI 100 and DDI 200 in `from`, `to` ends with CLI 200 and DDI 100. The two must be
    // different records: on one and the same record the first line would overwrite the CLI before
    // the second reads it, and both would end as 200.
    to.CallCLI = from.CallDDI;
    to.CallDDI = from.CallCLI;
    to.CLIUniqueRef = from.DDIUniqueRef;
    to.DDIUniqueRef = from.CLIUniqueRef;
    to.CallCLITag = from.CallDDITag;
    to.CallDDITag = from.CallCLITag;
}

TAgentInstanceOwner CopyInstance(const TQueueAgentDeviceInstance* source)
{
    // The copy belongs to the caller, so that two calls do not share one instance and a later
    // change to one leaves the other alone. Each caller checks that the source exists before it
    // comes here.
    TAgentInstanceOwner copy = TQueueAgentDeviceInstance::Create();
    copy->CopyFrom(source);
    return copy;
}

// The routing, redirection and voice state a call hands over to the call
// that carries it on (not the voice action, the voice call or the client).
void CopyRoutingState(TICDCallItem* from, TICDCallItem* to)
{
    // Plain field by field copy; the old call is left as it is and the queue's Calls are not
    // touched. Callers run LeaveUnrouted on the old call only afterwards, since that clears many
    // of the fields read here, and ReplaceInQueue later still, since it finds the queue through
    // the new call.
    to->CallEventState = from->CallEventState;
    to->AgentReadyReason = from->AgentReadyReason;
    to->RouteAssigned = from->RouteAssigned;
    to->RouteProcess = from->RouteProcess;
    to->Queue = from->Queue;
    to->QueuedTime = from->QueuedTime;
    to->RedirectionAssignment = from->RedirectionAssignment;
    to->RedirectionStatus = from->RedirectionStatus;
    to->RedirectionOptions = from->RedirectionOptions;
    to->RedirectionDestinationType = from->RedirectionDestinationType;
    to->RedirectionQueue = from->RedirectionQueue;
    to->RedirectionDestination = from->RedirectionDestination;
    to->RedirectionDestinationName = from->RedirectionDestinationName;
    to->RedirectionParameter = from->RedirectionParameter;
    to->RedirectionReason = from->RedirectionReason;
    to->RedirectionCall = from->RedirectionCall;
    to->RedirectionPrimaryDevice = from->RedirectionPrimaryDevice;
    to->RedirectionTargetDevice = from->RedirectionTargetDevice;
    to->RedirectionCompletionActive = from->RedirectionCompletionActive;
    to->VoiceMessageIndex = from->VoiceMessageIndex;
    to->VoiceControl = from->VoiceControl;
    to->VoiceCallHandling = from->VoiceCallHandling;
    to->VoiceMessagePlayed = from->VoiceMessagePlayed;
    to->VoiceProcess = from->VoiceProcess;
    to->VoicePort = from->VoicePort;
    // The messages are copied before the current one is looked up, so that VoiceMessage points
    // into the new call's own list and not into the list of the old call.
    CopyVoiceMessagesToCall(*to, from->VoiceMessages.get());
    to->VoiceMessage = to->VoiceMessages->GetMessage(to->VoiceMessageIndex);
    // The old call can have a current message while its list is empty. The message is then cloned
    // into the new list and found at position 0; the copied VoiceMessageIndex is not changed for
    // it.
    if (!to->VoiceMessage && to->VoiceMessages->Count() == 0 && from->VoiceMessage) {
        to->VoiceMessages->AddMessage(from->VoiceMessage->Clone());
        to->VoiceMessage = to->VoiceMessages->GetMessage(0);
    }
}

// In the queue's Calls the new call takes the old call's place.
void ReplaceInQueue(TICDCallItem* oldCall, TICDCallItem* newCall)
{
    // The queue is taken from the new call because LeaveUnrouted has normally cleared the old
    // call's Queue by now. CopyRoutingState must therefore have run before.
    TBaseQueue* queue = newCall->Queue;
    if (!queue || oldCall == newCall) return;
    // Held from the search to the last erase, because the index found is only good as long as
    // nobody else changes Calls.
    std::scoped_lock guard(queue->Mutex());
    std::vector<TICDCallItem*>& calls = queue->Calls;
    size_t index = 0;
    while (index < calls.size() && calls[index] != oldCall) ++index;
    // An old call that is not in the list was not waiting there, so the new call is not added
    // either.
    if (index == calls.size()) return;
    calls[index] = newCall;
    // No second entry for the new call.
    for (size_t i = 0; i < calls.size();) {
        // Example: Calls is [B, A, C] and B replaces A, so index is 1 and the list becomes [B, B,
        // C]. The entry at 0 is erased and index drops to 0, which leaves [B, C]. After an erase i
        // stays, since the next entry has moved into its place, and index must follow the shift or
        // the entry just placed would be erased as well.
        if (i != index && calls[i] == newCall) {
            calls.erase(calls.begin() + static_cast<std::ptrdiff_t>(i));
            if (i < index) --index;
        } else {
            ++i;
        }
    }
}

// The old call no longer routes anything.
void LeaveUnrouted(TICDCallItem* call)
{
    // Runs only once the new call has its copy of these fields. The agent instance, the call link,
    // the redirection assignment and the entry in the queue's Calls are not touched here; the
    // callers deal with those they need to change.
    call->RouteAssigned = false;
    call->RouteProcess = rpNone;
    call->Queue = nullptr;
    call->Device = nullptr;
    call->VoiceAction = vatDisabled;
    call->VoiceProcess = 0;
    call->VoiceMessage = nullptr;
    call->VoiceCall = nullptr;
    call->AgentAssign = aatNone;
}

}  // namespace

// Joins the far ends of two calls. If A is linked with B and C with D, LinkCalls(A, C) links B
// with D and leaves A and C without a link. A call without a partner stands for itself, so two
// unlinked calls are simply linked with each other.
void TICDEnvironment::LinkCalls(TICDCallItem* oldCall, TICDCallItem* newCall)
{
    if (!oldCall || !newCall) return;
    // Already each other's partners: nothing to change.
    if (oldCall->CallLink == newCall && newCall->CallLink == oldCall) return;
    // Takes a call out of its pair and returns the partner, or the call itself when it has none.
    // The partner's link is cleared only when it points back, so a link it holds to some other
    // call is kept for the checks below.
    auto partnerOf = [](TICDCallItem* call) {
        TICDCallItem* partner = call->CallLink;
        if (!partner) return call;
        call->CallLink = nullptr;
        if (partner->CallLink == call) partner->CallLink = nullptr;
        return partner;
    };
    // The order matters when both arguments are the same call A with partner P: the first step
    // returns P and clears the pair, the second finds no link and returns A, and the two are
    // linked again as before.
    TICDCallItem* a = partnerOf(oldCall);
    TICDCallItem* b = partnerOf(newCall);
    // Both calls led to the same one, for instance the same unlinked call passed twice. A call is
    // not linked with itself.
    if (a == b) return;
    // Where links were not mutual, a partner can still point to a third call. That call's link is
    // cleared before the partner's own is overwritten, or it would go on pointing to a call that
    // has moved on.
    if (a->CallLink && a->CallLink != b) a->CallLink->CallLink = nullptr;
    if (b->CallLink && b->CallLink != a) b->CallLink->CallLink = nullptr;
    a->CallLink = b;
    b->CallLink = a;
}

// Hands the routing of a voice step to the new call and strips the old one. The steps build on
// each other: values are read from the old call first, then it is cleared, and the queue entry is
// exchanged last. The DebugStep values mark the progress; the exception reports of the processing
// methods print the last one stored as DebugCode.
void TICDEnvironment::TransferCallRouting(TICDCallItem* oldCall, TICDCallItem* newCall)
{
    if (!oldCall || !newCall || oldCall == newCall) return;
    const bool trace = RouterTraceOn();
    DebugStep.store(3010);
    DebugStep.store(3020);
    if (oldCall->VoiceAction == vatOutCall) {
        DebugStep.store(3030);
        // The old call's port becomes the new call's device, and the distribution device changes
        // hands in both directions: the call names the device and the device names the call.
        newCall->Device = oldCall->VoicePort;
        if (TDeviceQueueItem* device = oldCall->DistributionRouteDevice) {
            DebugStep.store(3050);
            // Cleared here so that the old call no longer names the device when
            // DistributionUnassign runs on it further down.
            oldCall->DistributionRouteDevice = nullptr;
            newCall->DistributionRouteDevice = device;
            device->DistributionCall = newCall;
            if (trace) TraceRouter(TraceFields({"TICDCallItem.DistributionAssign", CallField(newCall), CallIndexField(newCall), device->Number()}));
        }
    } else if (oldCall->VoiceAction == vatInCall) {
        DebugStep.store(3060);
        newCall->Device = newCall->VoicePort;
        // The port number is written into the old call's record on purpose, because that record is
        // copied over the new call's below. It must happen before CopyRoutingState, which replaces
        // the new call's VoicePort with that of the old call.
        if (newCall->VoicePort) oldCall->InboundInfo->CallPort = newCall->VoicePort->Number();
    }
    DebugStep.store(3070);
    // Has to follow the branches above, which still need the new call's own VoicePort.
    CopyRoutingState(oldCall, newCall);
    newCall->CallType = rctQueueCall;
    // Advances by one enumerator, so the order of TVoiceAction is part of the logic. It reads the
    // old call's action, which LeaveUnrouted sets to vatDisabled later on. The tcVoice case
    // decides by the result how to go on.
    newCall->VoiceAction = static_cast<TVoiceAction>(oldCall->VoiceAction + 1);
    newCall->VoiceCall = nullptr;
    // The client's pending request moves with the call and is cleared on the old one below, so
    // that only the new call can answer it.
    newCall->RequestClient = oldCall->RequestClient;
    newCall->RequestTransaction = oldCall->RequestTransaction;
    // Here only an offline assignment takes its agent along, whereas RedirectionDataMapProcessing
    // hands over any assignment except aatNone.
    if (oldCall->AgentAssign == aatOffline) {
        DebugStep.store(3080);
        newCall->AgentAssign = oldCall->AgentAssign;
        newCall->RouteStatus = oldCall->RouteStatus;
        if (oldCall->AgentDevice) {
            newCall->AgentDevice = CopyInstance(oldCall->AgentDevice.get());
            // The device is pointed to the new call only if it still names the old one; an agent
            // already on another call keeps that call.
            if (TDeviceQueueItem* agent = oldCall->AgentDevice->Device; agent && agent->AgentCall == oldCall)
                agent->AgentCall = newCall;
        }
    }
    DebugStep.store(3090);
    newCall->Distribution.AddFrom(oldCall->Distribution);
    DebugStep.store(3100);
    // Copies the record as a whole, including the CallPort set above for an incoming voice call.
    newCall->InboundInfo->CopyFrom(*oldCall->InboundInfo);
    DebugStep.store(3110);
    newCall->CallInfoCode = oldCall->CallInfoCode;
    newCall->AgentReadyReason = oldCall->AgentReadyReason;
    DebugStep.store(3120);
    if (oldCall->CallLink && oldCall->CallLink != newCall) {
        TICDCallItem* partner = oldCall->CallLink;
        oldCall->CallLink = nullptr;
        // A third call still linked with the new one is cut loose first, as a call has room for
        // one partner and the third would otherwise point to a call that no longer points back.
        if (newCall->CallLink && newCall->CallLink != partner) newCall->CallLink->CallLink = nullptr;
        partner->CallLink = newCall;
        newCall->CallLink = partner;
    }
    DebugStep.store(3200);
    oldCall->DistributionUnassign();
    DebugStep.store(3210);
    // The old item stays out of its queue's Calls only through the
    // replacement below, which keeps the new call at its position.
    LeaveUnrouted(oldCall);
    oldCall->RedirectionAssignment = raeNone;
    oldCall->VoicePort = nullptr;
    oldCall->RequestClient = nullptr;
    oldCall->RequestTransaction = 0;
    // Cleared only after CopyFrom has read the record. From here on the old call does not refer to
    // the log.
    oldCall->InboundInfo->HeaderLog = nullptr;
    DebugStep.store(3900);
    // The old call's Queue is already null at this point; the queue is found through the new call,
    // which received it in CopyRoutingState.
    ReplaceInQueue(oldCall, newCall);
    DebugStep.store(3999);
}

// Brings the call information together after a transfer and reports it. Exceptions end in the
// handler below and are reported there, so the caller still goes on to link the calls even when
// this fails halfway.
void TICDEnvironment::TransferInformationProcessing(TICDCallItem* oldCall, TICDCallItem* newCall, TDeviceQueueItem* device,
                                                    bool answered, common::TDateTime time)
{
    try {
        const bool trace = RouterTraceOn();
        if (trace)
            TraceRouter(TraceFields({"TransferInformationProcessing", "Event Processing", CallField(oldCall), CallIndexField(oldCall),
                                     CallField(newCall), CallIndexField(newCall), Number(device)}));
        TICDCallInformation* p = RecordAt(oldCall, device);
        TICDCallInformation* newAtDevice = RecordAt(newCall, device);
        // In a consultation the other party is on the linked call, so the far side is looked up
        // there; without a link it is on the old call itself. The target of the new call is found
        // in the same way.
        TICDCallItem* side = oldCall->CallLink ? oldCall->CallLink : oldCall;
        TICDCallInformation* s0 = FarRecord(side, device);
        TICDCallItem* target = newCall->CallLink ? newCall->CallLink : newCall;
        TICDCallInformation* s;
        TDeviceQueueItem* other;
        // s and other describe the party opposite the device on the target call. A null or unknown
        // device selects the inbound side.
        if (device && device == target->InboundDevice) {
            s = target->OutboundInfo.get();
            other = target->OutboundDevice;
        } else {
            s = target->InboundInfo.get();
            other = target->InboundDevice;
        }
        const TICDCfgDetails* cfg = staticDetails_ ? staticDetails_->CfgDetails.get() : nullptr;
        // Without a configuration this is 0, which is neither ctioReverse nor ctioIgnore, so the
        // records are merged and the numbers are not exchanged.
        const uint8_t orientation = cfg ? cfg->CTInformationOrientation : 0;
        if (s && p) {
            if (orientation == ctioIgnore) {
                if (trace)
                    TraceRouter(TraceFields({"TIP", "ctioIgnore", "PCI:" + std::to_string(p->CallIdentifier),
                                             "DCI:" + std::to_string(s->CallIdentifier)}));
                // The target's numbers are put into the old record before the merge, so both
                // records agree on them when they are merged. With CLI 100 in p and 200 in s, p is
                // set to 200 first. This changes the old call's record too, but only CLI and DDI,
                // not their lookups and tags.
                p->CallCLI = s->CallCLI;
                p->CallDDI = s->CallDDI;
                s->MergeFrom(*p);
            } else {
                s->MergeFrom(*p);
                // The numbers are crossed only when the device was the calling side of the old
                // call. The swap comes after the merge because it has to overwrite whatever the
                // merge left in these fields; p itself stays unchanged.
                if (device && device == oldCall->OutboundDevice && orientation == ctioReverse) {
                    if (trace)
                        TraceRouter(TraceFields({"TIP", "ctioReverse", "PCI:" + std::to_string(p->CallIdentifier),
                                                 "DCI:" + std::to_string(s->CallIdentifier)}));
                    SwapNumbers(*s, *p);
                }
            }
        }
        // Applies to an unanswered transfer of an unknown call where the device has its logout
        // flag set. The timer is set up for the target, which may be the new call's partner and
        // not the new call itself.
        if (device && device->LogoutFlag && !answered && target->CallType == rctUnknownCall)
            queueEngine_->GenerateDeviceCompletionTimer(dctTransfer, target, time, 0, SystemCallQueue, device);
        if (s && device && device->DeviceClass == dcAgent) {
            // Set after the merge so that the agent at this device replaces names taken over from
            // the old record. Both fields become empty when no agent is logged on there.
            s->DestinationAgentRef = AgentName(device);
            s->CallInstigationData = AgentName(device);
        }
        // Raised even if a record is missing, since the checks above guard only the merge and the
        // names. It comes after them so that listeners get the finished record.
        common::FireEvent(OnCallTransferEvent, s0, p, newAtDevice, device, s, other, answered, time);
        // Only a target that is a queue call, in a queue with EnumerateCalls set, is reported as a
        // changed queue entry.
        if (s && target->CallType == rctQueueCall && target->Queue && target->Queue->EnumerateCalls)
            common::FireEvent(OnQueueCallChangeEvent, target->Queue, s, kCauseTransfer, -1, time);
    } catch (...) {
        ReportException("7102", "DebugCode=" + std::to_string(DebugStep.load()));
        if (RouterTraceOn()) TraceRouter(TraceFields({"TransferInformationProcessing", "Exception", common::CurrentExceptionText()}));
    }
}

void TICDEnvironment::HandleTransferDetect(TTimerEventQueueItem& event)
{
    // In a transfer event Call is the old call and EnquiryCall the new one.
    // HandleRedirectionDetect reads the same two fields the other way round.
    TICDCallItem* oldCall = event.Call;
    TICDCallItem* newCall = event.EnquiryCall;
    TDeviceQueueItem* device = event.Device;
    // Freed when the handler ends, whatever happens.
    std::unique_ptr<TTransferEvent> detected = event.Value.Take<TTransferEvent>();
    const bool trace = RouterTraceOn();
    if (trace)
        TraceRouter(TraceFields({"teTransferDetect", "Event", "Processing", CallField(oldCall), CallIndexField(oldCall),
                                 "N" + CallField(newCall), "N" + CallIndexField(newCall), Number(device)}));
    if (!detected || !oldCall || !newCall) return;
    const bool answered = detected->Completed != 0;
    switch (detected->Kind) {
    case tcAgent: {
        // The routing goes to the new call's partner if there is one, otherwise to the new call.
        // With a link back to the old call the target is the old call itself, which is why several
        // steps below compare the two.
        TICDCallItem* target = newCall->CallLink ? newCall->CallLink : newCall;
        if (trace)
            TraceRouter(TraceFields({"teTransferDetect", "tcAgent", CallField(newCall), CallIndexField(newCall),
                                     Number(event.Agent ? event.Agent->Device : nullptr)}));
        target->Device = oldCall->Device;
        target->Queue = oldCall->Queue;
        if (trace)
            TraceRouter(TraceFields({"tcAgent", "Resource.Assign", "O" + CallField(oldCall), "O" + CallIndexField(oldCall),
                                     "ORGU:" + oldCall->InboundInfo->CallResourceGroup, "N" + CallField(target),
                                     "N" + CallIndexField(target), "NRGU:" + target->InboundInfo->CallResourceGroup, Number(device)}));
        // If the target is the old call, its record already holds the right data, and clearing
        // HeaderLog after a copy onto itself would lose the reference.
        if (target != oldCall) {
            target->InboundInfo->CopyFrom(*oldCall->InboundInfo);
            oldCall->InboundInfo->HeaderLog = nullptr;
            target->AgentAssign = oldCall->AgentAssign;
            // Copied into the target's own instance when it has one: its agent
            // call events read since, still waiting behind this one, hold it.
            if (oldCall->AgentDevice && target->AgentDevice)
                target->AgentDevice->CopyFrom(oldCall->AgentDevice.get());
            else if (oldCall->AgentDevice)
                target->AgentDevice = CopyInstance(oldCall->AgentDevice.get());
        }
        // In this case the request stays with the old call, unlike in tcVoice, so it is answered
        // here, before RouteUnassign takes the route away below.
        if (oldCall->RequestClient) ProcessClientCallResponse(oldCall, -1, event.Created);
        // The target's own instance: the event's may have been the one just
        // replaced.
        TQueueAgentDeviceInstance* instance = target->AgentDevice.get();
        common::FireEvent(OnAgentCallStateEvent, this, instance, static_cast<int32_t>(target->CallMedia),
                          target->InboundInfo.get(), static_cast<int32_t>(aceCallConnected), 0, -1, event.Created);
        // For console and service queues the agent is set ready again as soon as the call is
        // connected; other queue types keep the status they have.
        if (instance && instance->Queue &&
            (instance->Queue->QueueType == qtConsole || instance->Queue->QueueType == qtService))
            SetACDStatus(instance->Device, AG_READY);
        if (target->CallType == rctAgentEnquiryCall) {
            // The order matters when the target is the new call: it is set to unknown first and
            // then to agent call. The other way round it would end as unknown.
            newCall->CallType = rctUnknownCall;
            target->CallType = rctAgentCall;
        }
        // Comes last because the steps above still read the old call's routing. When old call and
        // target are the same the route is kept, as it is the one in use.
        if (target != oldCall) oldCall->RouteUnassign();
        break;
    }
    case tcVoice:
        DebugStep.store(1000);
        if (trace) TraceRouter(TraceFields({"teTransferDetect", "tcVoice", CallField(newCall), CallIndexField(newCall)}));
        DebugStep.store(1010);
        // Stopped while the old call is still routed, so that no delivery timer runs on for a call
        // that has given its route away.
        queueEngine_->RemoveDeliveryTimer(oldCall);
        DebugStep.store(1100);
        if (trace)
            TraceRouter(TraceFields({"tcVoice", "Resource.Assign", "O" + CallField(oldCall), "O" + CallIndexField(oldCall),
                                     "ORGU:" + oldCall->InboundInfo->CallResourceGroup, "N" + CallField(newCall),
                                     "N" + CallIndexField(newCall), "NRGU:" + newCall->InboundInfo->CallResourceGroup, Number(device)}));
        TransferCallRouting(oldCall, newCall);
        DebugStep.store(1200);
        // VoiceAction is already the advanced value here. A call still ringing at this stage gets
        // a delivery timer, so that one that is not answered does not wait without limit. Without
        // a configuration the delay is 0.
        if (newCall->VoiceAction == vatVoiceInteract && Ringing(newCall->EventType)) {
            DebugStep.store(1210);
            const int32_t delay = staticDetails_ && staticDetails_->CfgDetails ? staticDetails_->CfgDetails->VoiceRecoveryTimeoutDelay : 0;
            if (trace) TraceRouter(TraceFields({"tcVoice", "Generate(teDeliveryExpiry)", CallField(newCall), CallIndexField(newCall), "ET:" + std::to_string(delay)}));
            queueEngine_->ArmDeliveryTimer(newCall, newCall->Queue, newCall, nullptr, Now(), delay);
        }
        DebugStep.store(1300);
        if (newCall->VoiceAction == vatVoiceInteract) {
            DebugStep.store(1310);
            // The Seams functions are optional and are tested before use. The port is told which
            // call it now handles; when the action is not vatVoiceInteract, the device's detected
            // call is reset to null instead.
            if (Seams.SetDetectedCall && newCall->VoicePort) Seams.SetDetectedCall(newCall->VoicePort, newCall);
            DebugStep.store(1320);
            if (TDeviceQueueItem* pool = oldCall->DistributionRouteDevice) {
                oldCall->DistributionRouteDevice = nullptr;
                newCall->DistributionRouteDevice = pool;
                pool->DistributionCall = newCall;
                if (trace) TraceRouter(TraceFields({"TICDCallItem.DistributionAssign", CallField(newCall), CallIndexField(newCall), pool->Number()}));
            }
            DebugStep.store(1330);
        } else if (Seams.SetDetectedCall && device) {
            Seams.SetDetectedCall(device, nullptr);
        }
        DebugStep.store(1400);
        // Runs for either outcome and as the last step, once the routing, the timer and the port
        // of the new call are settled.
        if (Seams.ProcessCallVoice) Seams.ProcessCallVoice(newCall);
        break;
    case tcRedirection: {
        if (trace) TraceRouter(TraceFields({"teTransferDetect", "tcRedirection", CallField(oldCall), CallIndexField(oldCall)}));
        // First whatever is still running for the redirection on the old call is closed: the
        // completion, the trigger and the assignment.
        if (oldCall->RedirectionCompletionActive) queueEngine_->CloseRC(oldCall);
        if (oldCall->HasTriggerEvent() && Seams.StopTrigger) Seams.StopTrigger(oldCall);
        if (oldCall->RedirectionAssignment == raeCall) {
            oldCall->RedirectionAssignment = raeNone;
            // A redirection assigned to a call is marked on both calls, so both marks are removed
            // together.
            if (oldCall->RedirectionCall) oldCall->RedirectionCall->RedirectionAssignment = raeNone;
        }
        // Destination and reason are read from the old call, which still has them; only the
        // assignment was reset above.
        common::FireEvent(OnDeviceRoutedEvent, this, oldCall->RedirectionDestination.str(), oldCall->InboundInfo.get(),
                          static_cast<int32_t>(oldCall->RedirectionReason), event.Created);
        if (oldCall->RequestClient) ProcessClientCallResponse(oldCall, -1, event.Created);
        TDeviceQueueItem* agent = oldCall->AgentDevice ? oldCall->AgentDevice->Device : nullptr;
        // The agent comes from the old call's assignment, not from the event's device. The timer
        // is meant for an unanswered call that was redirected for the reason rsrOther while the
        // agent has the logout flag set.
        if (!answered && oldCall->RouteProcess == rpRedirectionAllocation && oldCall->RedirectionReason == rsrOther && agent &&
            agent->LogoutFlag && oldCall->CallType == rctUnknownCall)
            queueEngine_->GenerateDeviceCompletionTimer(dctTransfer, newCall, event.Created, 0, SystemCallQueue, agent);
        TransferInformationProcessing(oldCall, newCall, device, answered, event.Created);
        break;
    }
    default:
        if (trace) TraceRouter(TraceFields({"teTransferDetect", "tcGeneral", CallField(oldCall), CallIndexField(oldCall)}));
        TransferInformationProcessing(oldCall, newCall, device, answered, event.Created);
        break;
    }
    // Done last, because the cases above find the target and the far side through the links as
    // they were before the transfer.
    LinkCalls(oldCall, newCall);
}

// ---- redirection

void TICDEnvironment::RedirectionDataMapProcessing(TICDCallItem* newCall, TICDCallItem* oldCall, TDeviceQueueItem* source,
                                                   TDeviceQueueItem* current)
{
    // An exception is reported and does not leave the method, so callers continue with their next
    // step even if only part of the data was moved.
    try {
        const bool trace = RouterTraceOn();
        if (trace)
            TraceRouter(TraceFields({"RedirectionDataMapProcessing", "Event Processing",
                                     "C:" + std::to_string(oldCall->CallID) + "->C:" + std::to_string(newCall->CallID),
                                     "CI:" + std::to_string(oldCall->CallIndex()) + "->CI:" + std::to_string(newCall->CallIndex()),
                                     Number(source) + "->" + Number(current)}));
        // Only a call that was at the redirecting device moves to the current one. If its Device
        // was a different one, the redirection does not concern that assignment and it is handed
        // over unchanged.
        if (oldCall->Device == source) {
            newCall->Device = current;
            if (current) newCall->InboundInfo->CallPort = current->Number();
        } else {
            newCall->Device = oldCall->Device;
        }
        // With one call on both sides only the device changes. Going on would copy the call onto
        // itself, and LeaveUnrouted would then take away the route it is meant to keep.
        if (oldCall == newCall) return;
        // As a transfer hands it over, but the new call keeps its own type
        // and voice call, and the voice action is not advanced.
        CopyRoutingState(oldCall, newCall);
        newCall->VoiceAction = oldCall->VoiceAction;
        if (oldCall->AgentAssign != aatNone) {
            newCall->AgentAssign = oldCall->AgentAssign;
            if (oldCall->AgentDevice) {
                // This replaces the new call's instance, so a pointer taken from it earlier must
                // not be used afterwards. The callers read AgentDevice only after this method has
                // returned.
                newCall->AgentDevice = CopyInstance(oldCall->AgentDevice.get());
                if (TDeviceQueueItem* agent = oldCall->AgentDevice->Device; agent && agent->AgentCall == oldCall)
                    agent->AgentCall = newCall;
            }
        }
        newCall->Distribution.AddFrom(oldCall->Distribution);
        if (trace)
            TraceRouter(TraceFields({"RDMP", "Resource.Assign", "O" + CallField(oldCall), "O" + CallIndexField(oldCall),
                                     "ORGU:" + oldCall->InboundInfo->CallResourceGroup, "N" + CallField(newCall),
                                     "N" + CallIndexField(newCall), "NRGU:" + newCall->InboundInfo->CallResourceGroup, Number(source)}));
        newCall->InboundInfo->CopyFrom(*oldCall->InboundInfo);
        newCall->CallInfoCode = oldCall->CallInfoCode;
        newCall->AgentReadyReason = oldCall->AgentReadyReason;
        // An enquiry call keeps its own routing fields. For other types the routing now belongs to
        // the new call alone.
        if (oldCall->CallType != rctAgentEnquiryCall) {
            LeaveUnrouted(oldCall);
            // raeCall is kept because that assignment concerns a second call as well, and the
            // tcRedirection case resets the two together.
            if (oldCall->RedirectionAssignment != raeCall) oldCall->RedirectionAssignment = raeNone;
        }
        // Runs for enquiry calls too, and after the copy, since it looks for the queue in the new
        // call.
        ReplaceInQueue(oldCall, newCall);
    } catch (...) {
        ReportException("7103", "DebugCode=" + std::to_string(DebugStep.load()));
        if (RouterTraceOn()) TraceRouter(TraceFields({"RedirectionDataMapProcessing", "Exception", common::CurrentExceptionText()}));
    }
}

// Merges the call information after a redirection and, if asked to, reports it. The calls are not
// rerouted here: that is left to RedirectionDataMapProcessing and the handlers.
void TICDEnvironment::RedirectionInformationProcessing(TICDCallItem* newCall, TICDCallItem* oldCall, TDeviceQueueItem* source,
                                                       TDeviceQueueItem* current, bool report, int32_t eventCode,
                                                       int32_t cause, common::TDateTime time)
{
    try {
        const bool trace = RouterTraceOn();
        if (trace)
            TraceRouter(TraceFields({"RedirectionInformationProcessing", "Event Processing", CallField(oldCall), CallIndexField(oldCall),
                                     "N" + CallField(newCall), "N" + CallIndexField(newCall), Number(source) + "->" + Number(current)}));
        TICDCallInformation* i = RecordAt(oldCall, source);
        // For an incoming ringing event the new call's inbound record is taken whichever device is
        // current; for other events the device decides.
        TICDCallInformation* j = eventCode == DEVT_RINGINGIN ? newCall->InboundInfo.get() : RecordAt(newCall, current);
        TICDCallItem* side = oldCall->CallLink ? oldCall->CallLink : oldCall;
        // The record opposite the source, looked up on the linked call if there is one. A null
        // source gives the inbound record.
        TICDCallInformation* k = (source && source == side->InboundDevice) ? side->OutboundInfo.get() : side->InboundInfo.get();
        // Both can be the same record when the call has kept its identifier, and then there is
        // nothing to merge.
        if (j && i && j != i) {
            j->MergeFrom(*i);
            // The resource group follows the call explicitly, except into a held call. An empty
            // group in the old record does not overwrite the one in the new record.
            if (newCall->CallType != rctHeldCall && !i->CallResourceGroup.empty()) {
                if (trace)
                    TraceRouter(TraceFields({"RIP", "Resource.Assign", "ORGU:" + i->CallResourceGroup,
                                             "NRGU:" + j->CallResourceGroup, Number(source)}));
                j->CallResourceGroup = i->CallResourceGroup;
            }
        }
        const TICDCfgDetails* cfg = staticDetails_ ? staticDetails_->CfgDetails.get() : nullptr;
        // The swap needs a transfer cause and a source that was the calling side of the old call.
        // ctioIgnore has no branch of its own here, unlike in TransferInformationProcessing.
        if (j && i && cause == kCauseTransfer && cfg && cfg->CTInformationOrientation == ctioReverse && source &&
            source == oldCall->OutboundDevice) {
            if (trace)
                TraceRouter(TraceFields({"RIP", "ctioReverse", "OCI:" + std::to_string(oldCall->CallIndex()),
                                         "NCI:" + std::to_string(newCall->CallIndex())}));
            SwapNumbers(*j, *i);
        }
        if (j) {
            if (source && source->DeviceClass == dcAgent) {
                j->DestinationAgentRef = AgentName(source);
                j->CallInstigationData = AgentName(source);
            } else {
                // The merge may have brought an agent from the old record. As the source is not an
                // agent device, the agent is cleared and the device number stands as the origin of
                // the call.
                j->DestinationAgentRef.clear();
                j->CallInstigationData = Number(source);
            }
        }
        if (source && source->LogoutFlag && cause == kCauseTransfer && newCall->CallType == rctUnknownCall)
            queueEngine_->GenerateDeviceCompletionTimer(dctTransfer, newCall, time, 0, SystemCallQueue, source);
        // Without a report the records and the timer above are still updated; only the events are
        // left out.
        if (!report) return;
        if (cause == kCauseTransfer) {
            if (j) j->StartEventCode = kCauseTransfer;
            // The new record is passed twice, as the record at the device and as that of the
            // destination, because a redirection has no separate consultation leg. It is always
            // reported as not answered.
            common::FireEvent(OnCallTransferEvent, k, i, j, source, j, current, false, time);
        } else {
            common::FireEvent(OnCallRedirectionEvent, k, i, source, j, current, cause, time);
        }
    } catch (...) {
        ReportException("7104", "DebugCode=" + std::to_string(DebugStep.load()));
        if (RouterTraceOn()) TraceRouter(TraceFields({"RedirectionInformationProcessing", "Exception", common::CurrentExceptionText()}));
    }
}

// Settles the links after a redirection and carries an open completion of the old call over to the
// new one.
void TICDEnvironment::LinkDetectedCalls(TICDCallItem* newCall, TICDCallItem* oldCall)
{
    if (!newCall || !oldCall) return;
    if (newCall != oldCall) {
        // The new call takes the old call's place in its pair. With old linked to P and new to Q,
        // P and new are linked afterwards while old and Q have no partner. If P is the new call
        // itself, the pair is dissolved.
        if (TICDCallItem* partner = oldCall->CallLink) {
            oldCall->CallLink = nullptr;
            if (partner != newCall) {
                if (newCall->CallLink && newCall->CallLink != partner) newCall->CallLink->CallLink = nullptr;
                partner->CallLink = newCall;
                newCall->CallLink = partner;
            } else {
                partner->CallLink = nullptr;
            }
        } else if (!oldCall->Purge) {
            // Reached only when the old call has no partner. An old call marked for purging is not
            // linked with anything.
            LinkCalls(oldCall, newCall);
        }
    }
    TTimerEventQueueItem* completion = oldCall->CompletionEvent.get();
    // Only device completions for a transfer or a camp-on are carried over; any other completion
    // event stays with the old call.
    if (!completion || completion->EventType != teDeviceCompletionExpiry) return;
    const int64_t type = completion->Data.Number;
    if (type != dctTransfer && type != dctCampon) return;
    TDeviceQueueItem* device = completion->Device;
    // An agent device is named by its logged on agent. If nobody is logged on, or it is another
    // kind of device, its number is used.
    const std::string name = device && device->DeviceClass == dcAgent && !AgentName(device).empty() ? AgentName(device) : Number(device);
    newCall->InboundInfo->DestinationAgentRef = name;
    newCall->InboundInfo->CallInstigationData = name;
    if (type == dctTransfer) {
        newCall->InboundInfo->StartEventCode = 27;
    } else {
        newCall->InboundInfo->StartEventCode = 12;
        // A camp-on goes on waiting for the device, so it is set up again for the new call. A
        // completed transfer needs no further timer.
        queueEngine_->GenerateDeviceCompletionTimer(dctCampon, newCall, Now(), 0, SystemCallQueue, device);
    }
    // Must stay the last step, since completion points to this event and its device is used above.
    oldCall->CompletionEvent.reset();
}

// Reports the call as delivered to its agent and supervises the ringing. The call needs its queue
// and agent instance in place beforehand, as both are read right at the start.
void TICDEnvironment::RedirectionDeliveredProcessing(TICDCallItem* call, int32_t eventCode, common::TDateTime time)
{
    try {
        TBaseQueue* queue = call->Queue;
        const int32_t ring = queueEngine_->DeliveryTime(queue);
        TQueueAgentDeviceInstance* instance = call->AgentDevice.get();
        auto raise = [&](TAgentCallEvent ace, int32_t ringTime) {
            common::FireEvent(OnAgentCallStateEvent, this, instance, static_cast<int32_t>(call->CallMedia),
                              call->InboundInfo.get(), static_cast<int32_t>(ace), ringTime, -1, time);
        };
        raise(aceCallDelivered, ring);
        // The call may already be answered when the redirection is detected. Listeners still get
        // the states in sequence: an agent call raises delivered, accepted and connected, other
        // types stop at accepted.
        if (eventCode == DEVT_CONNECTED) {
            raise(aceCallAccepted, 0);
            if (call->CallType == rctAgentCall) raise(aceCallConnected, 0);
        }
        // What counts is the call's present event type, not the event code passed in, as the call
        // may have moved on in the meantime. The timer uses the same ring time that was reported
        // with the delivery.
        if (!call->Purge && Ringing(call->EventType)) {
            if (RouterTraceOn())
                TraceRouter(TraceFields({"TICDRouteThread", "RedirectionDeliveredProcessing", "Generate(teDeliveryExpiry)",
                                         CallField(call), CallIndexField(call), "ET:" + std::to_string(ring)}));
            queueEngine_->ArmDeliveryTimer(call, queue, call, instance, Now(), ring);
        }
    } catch (...) {
        ReportException("7106", "DebugCode=" + std::to_string(DebugStep.load()));
        if (RouterTraceOn()) TraceRouter(TraceFields({"RedirectionDeliveredProcessing", "Exception", common::CurrentExceptionText()}));
    }
}

void TICDEnvironment::MoveDistribution(TICDCallItem* from, TICDCallItem* to, bool trace)
{
    TDeviceQueueItem* pool = from->DistributionRouteDevice;
    // Without a distribution device on the giving call the receiving one keeps its own.
    if (!pool || from == to) return;
    from->DistributionRouteDevice = nullptr;
    // The receiving call gives up its own device before it takes the new one. In the reverse order
    // it would give up the device just assigned.
    to->DistributionUnassign();
    to->DistributionRouteDevice = pool;
    pool->DistributionCall = to;
    if (trace) TraceRouter(TraceFields({"TICDCallItem.DistributionAssign", CallField(to), CallIndexField(to), pool->Number()}));
}

void TICDEnvironment::RedirectionDetectVoice(TICDCallItem* newCall, TICDCallItem* oldCall, TDeviceQueueItem* source,
                                             TDeviceQueueItem* current, bool trace)
{
    auto moveDistribution = [&](TICDCallItem* from, TICDCallItem* to) { MoveDistribution(from, to, trace); };
    RedirectionDataMapProcessing(newCall, oldCall, source, current);
    if (newCall != oldCall) {
        oldCall->InboundInfo->HeaderLog = nullptr;
        // RedirectionDataMapProcessing does not move the client's request, so it is moved here and
        // removed from the old call, which leaves one call to answer it.
        newCall->RequestClient = oldCall->RequestClient;
        newCall->RequestTransaction = oldCall->RequestTransaction;
        oldCall->RequestClient = nullptr;
        oldCall->RequestTransaction = 0;
    }
    // Advances by two enumerators, from the action just copied from the old call or, with one call
    // on both sides, from the call's own. TransferCallRouting advances by one; both depend on the
    // order of TVoiceAction.
    newCall->VoiceAction = static_cast<TVoiceAction>(newCall->VoiceAction + 2);
    if (newCall->VoiceAction == vatVoiceInteract) {
        if (Seams.SetDetectedCall && current) Seams.SetDetectedCall(current, newCall);
        moveDistribution(oldCall, newCall);
        // As after a voice transfer, a call still ringing gets the configured recovery delay, or 0
        // without a configuration. No agent instance is passed.
        if (Ringing(newCall->EventType)) {
            const int32_t delay = staticDetails_ && staticDetails_->CfgDetails ? staticDetails_->CfgDetails->VoiceRecoveryTimeoutDelay : 0;
            if (trace) TraceRouter(TraceFields({"rcVoice", "Generate(teDeliveryExpiry)", CallField(newCall), CallIndexField(newCall)}));
            queueEngine_->ArmDeliveryTimer(newCall, newCall->Queue, newCall, nullptr, Now(), delay);
        }
    } else {
        if (trace) TraceRouter(TraceFields({"rcVoice", "VA:" + std::to_string(newCall->VoiceAction)}));
        // The source is released and the distribution given up before the voice processing takes
        // over. Unlike in tcVoice, that processing is not started in the vatVoiceInteract branch.
        if (Seams.SetDetectedCall && source) Seams.SetDetectedCall(source, nullptr);
        newCall->DistributionUnassign();
        if (Seams.ProcessCallVoice) Seams.ProcessCallVoice(newCall);
    }
}

// Does not hand over the routing: the new call only receives the call information and is then
// announced through events as if it had just arrived.
void TICDEnvironment::RedirectionDetectHolding(const TRedirectionEvent* detected, TICDCallItem* newCall,
                                               TICDCallItem* oldCall, TDeviceQueueItem* source, bool trace)
{
    if (newCall != oldCall) {
        if (trace)
            TraceRouter(TraceFields({"rcHolding", "Resource.Assign", "O" + CallField(oldCall), "O" + CallIndexField(oldCall),
                                     "ORGU:" + oldCall->InboundInfo->CallResourceGroup, "N" + CallField(newCall),
                                     "N" + CallIndexField(newCall), "NRGU:" + newCall->InboundInfo->CallResourceGroup,
                                     Number(source)}));
        newCall->InboundInfo->CopyFrom(*oldCall->InboundInfo);
        oldCall->InboundInfo->HeaderLog = nullptr;
    }
    // Follows the copy, which may have brought the port of the old call along.
    if (newCall->Device) newCall->InboundInfo->CallPort = newCall->Device->Number();
    if (trace) TraceRouter(TraceFields({"rcHolding", "Generate(teNewCall)", CallField(newCall), CallIndexField(newCall)}));
    auto arrival = NewEvent(teNewCall);
    arrival->Call = newCall;
    arrival->Queue = newCall->Queue;
    arrival->Status = false;
    PostFirstEvent(std::move(arrival));
    if (trace) TraceRouter(TraceFields({"rcHolding", "Generate(teCallEvent)", CallField(newCall), CallIndexField(newCall)}));
    auto callEvent = NewEvent(teCallEvent);
    callEvent->Data.Number = detected->Event;
    // Passes on the event code that came with the detection, so that the new call is also
    // processed for the state it is already in.
    callEvent->Call = newCall;
    callEvent->Queue = newCall->Queue;
    callEvent->Device = newCall->Device;
    PostFirstEvent(std::move(callEvent));
    // With one call on both sides it has to stay in the holding queue, otherwise the call just
    // announced would be taken out.
    if (HoldingQueue && newCall != oldCall) HoldingQueue->RemoveCall(oldCall);
    oldCall->DistributionUnassign();
}

void TICDEnvironment::RedirectionDetectAgentPickup(const TRedirectionEvent* detected, TICDCallItem* newCall,
                                                   TICDCallItem* oldCall, TDeviceQueueItem* source,
                                                   TDeviceQueueItem* current, common::TDateTime time, bool trace)
{
    RedirectionDataMapProcessing(newCall, oldCall, source, current);
    DebugStep.store(4010);
    TICDCallItem* x = newCall;
    if (oldCall->CallType == rctAgentEnquiryCall) {
        TICDCallItem* side = oldCall->CallLink ? oldCall->CallLink : oldCall;
        // An enquiry only stands in for the queued call, which is found as the RelatedCall of the
        // enquiry's partner. It may be null, which the test below covers.
        x = side->RelatedCall;
    }
    DebugStep.store(4020);
    TDeviceQueueItem* picking = current;
    // Only a call still under system allocation, with a queue and without a failed enquiry, has an
    // offer to an agent that must be withdrawn. In other cases the handover above is enough.
    if (x && !x->Purge && x->RouteProcess == rpSystemAllocation && x->RouteStatus != rsEnquiryFailed && x->Queue) {
        DebugStep.store(4030);
        const TQueueType type = x->Queue->QueueType;
        TQueueAgentDeviceInstance* offered = x->AgentDevice.get();
        // Remembered now, since the instance is given the picking device further down while the
        // status of the first agent must still be corrected.
        TDeviceQueueItem* offeredDevice = offered ? offered->Device : nullptr;
        // The picking agent may still be in wrap-up from the previous call. The expiry is
        // processed ahead of time so that the agent is finished with that call before taking this
        // one. The event is cleared only afterwards, because WrapupExpiry still reads it.
        if (type == qtICD && picking && picking->PendingEventType.load() == teWrapUpExpiry && picking->PendingEvent) {
            DebugStep.store(4040);
            TTimerEventQueueItem* pending = picking->PendingEvent;
            if (trace)
                TraceRouter(TraceFields({"rcAgentPickup", "Process(teWrapUpExpiry)",
                                         "CI:" + std::to_string(picking->CallInformation->CallIdentifier), picking->Number()}));
            if (picking->AgentInstance && picking->AgentInstance->Queue) picking->AgentInstance->Queue->WrapupExpiry(*pending);
            queueEngine_->ClearPendingEvent(picking, pending);
        }
        DebugStep.store(4045);
        if (type == qtICD || type == qtAgent || type == qtConsole || type == qtService) {
            // Set before DeliveryExpiry, so that the reason is in place when the queue ends the
            // offer to the first agent.
            x->AgentReadyReason = 5;
            x->Queue->DeliveryExpiry(x, offered);
            // Agent queues keep the state as a location status, the other types as an ACD status.
            // In both cases the agent first offered the call becomes ready and the picking one
            // busy.
            if (type == qtAgent) {
                SetLocationStatus(offeredDevice, AG_READY);
                SetLocationStatus(picking, AG_PROCESSING);
            } else {
                SetACDStatus(offeredDevice, AG_READY);
                // In console and service queues an agent call does not set the picking agent to
                // processing; in an ICD queue the call type makes no difference.
                if (type == qtICD || x->CallType != rctAgentCall) SetACDStatus(picking, AG_PROCESSING);
            }
        }
        DebugStep.store(4100);
        // The timer was running for the first agent. It has to go before the instance is changed,
        // or it could expire against the agent who picked up the call.
        queueEngine_->RemoveDeliveryTimer(x);
        DebugStep.store(4110);
        if (!x->AgentDevice) x->AgentDevice = TQueueAgentDeviceInstance::Create();
        // The idle time of the previous device starts now. This must happen before Device is
        // overwritten, as the instance is the way to reach it.
        if (x->AgentDevice->Device) x->AgentDevice->Device->IdleSince = Now();
        // Removes the times and the node left from the first agent. The instance's Queue is not
        // changed, so the call goes on belonging to the same queue.
        x->AgentDevice->WrapUpTime = 0;
        x->AgentDevice->CompletionTime = 0;
        x->AgentDevice->Node = nullptr;
        x->AgentDevice->Device = picking;
        x->AgentDevice->Client = picking ? picking->LogonClient : nullptr;
        DebugStep.store(4120);
        if (oldCall->CallType == rctAgentEnquiryCall) {
            DebugStep.store(4130);
            TICDCallItem* partner = newCall->CallLink ? newCall->CallLink : newCall;
            // With an enquiry several calls refer to the agent. The partner and the enquiry each
            // get a copy of their own, taken after the instance has been filled in for the picking
            // agent.
            if (partner != x) partner->AgentDevice = CopyInstance(x->AgentDevice.get());
            if (oldCall != x) oldCall->AgentDevice = CopyInstance(x->AgentDevice.get());
            common::FireEvent(OnAgentCallStateEvent, this, x->AgentDevice.get(), static_cast<int32_t>(x->CallMedia),
                              x->InboundInfo.get(), static_cast<int32_t>(aceCallDelivered), 0, detected->Cause, time);
        } else {
            // Without an enquiry the full delivery is processed, including a new timer if the call
            // is ringing. The enquiry branch only reports the delivery and starts no timer.
            RedirectionDeliveredProcessing(x, detected->Event, time);
        }
        DebugStep.store(4150);
    }
}

void TICDEnvironment::RedirectionDetectDevicePickup(const TRedirectionEvent* detected, TICDCallItem* newCall,
                                                    TICDCallItem* oldCall, TDeviceQueueItem* source,
                                                    TDeviceQueueItem* current, common::TDateTime time)
{
    TICDCallItem* x = oldCall;
    // Decided by the type recorded with the event, while the agent pickup looks at the type the
    // call has now.
    if (detected->SourceType == rctAgentEnquiryCall) {
        TICDCallItem* side = oldCall->CallLink ? oldCall->CallLink : oldCall;
        x = side->RelatedCall;
    }
    if (x && x->RouteProcess == rpSystemAllocation && x->RouteStatus != rsEnquiryFailed) {
        x->AgentReadyReason = 5;
        TQueueAgentDeviceInstance* offered = x->AgentDevice.get();
        // Saved before DeliveryExpiry is handed the instance, as the device is still needed for
        // the steps after it.
        TDeviceQueueItem* offeredDevice = offered ? offered->Device : nullptr;
        // Without a queue this is false, and the offered device is then treated by its ACD status.
        const bool agentQueue = x->Queue && x->Queue->QueueType == qtAgent;
        if (x->Queue) x->Queue->DeliveryExpiry(x, offered);
        // The physical route to the offered agent is removed and the agent is set ready. The
        // picking device gets no status here, in contrast to an agent pickup.
        AgentCallPhysicalRouteUnassign(x, offeredDevice, !agentQueue);
        if (agentQueue)
            SetLocationStatus(offeredDevice, AG_READY);
        else
            SetACDStatus(offeredDevice, AG_READY);
        queueEngine_->RemoveDeliveryTimer(x);
    }
    if (detected->SourceType == rctRedirectedCall && x)
        common::FireEvent(OnDeviceRoutedEvent, this, Number(current), x->InboundInfo.get(), 6, time);
    // A pickup of the enquiry: the queued call goes to the picking device.
    if (detected->SourceType == rctAgentEnquiryCall && x)
        queueEngine_->SetupDetectedRedirection(x, oldCall->CallLink ? oldCall->CallLink : oldCall, current);
    // Uses x and not the old call, so that after the pickup of an enquiry the new call receives
    // the information of the queued call behind it.
    if (x) RedirectionInformationProcessing(newCall, x, source, current, true, detected->Event, detected->Cause, time);
}

void TICDEnvironment::HandleRedirectionDetect(TTimerEventQueueItem& event)
{
    // The fields are the reverse of those in a transfer event: Call is the new call and
    // EnquiryCall the old one.
    TICDCallItem* newCall = event.Call;
    TICDCallItem* oldCall = event.EnquiryCall;
    TDeviceQueueItem* source = event.Device;
    std::unique_ptr<TRedirectionEvent> detected = event.Value.Take<TRedirectionEvent>();
    const bool trace = RouterTraceOn();
    if (trace)
        TraceRouter(TraceFields({"teRedirectionDetect", "Event", "Processing", CallField(oldCall), CallIndexField(oldCall),
                                 "N" + CallField(newCall), "N" + CallIndexField(newCall), Number(source)}));
    if (!detected || !newCall || !oldCall) return;
    TDeviceQueueItem* current = detected->Target;
    const common::TDateTime time = event.Created;
    auto tag = [&](const char* name) {
        if (trace) TraceRouter(TraceFields({"teRedirectionDetect", name, CallField(newCall), CallIndexField(newCall)}));
    };
    auto moveDistribution = [&](TICDCallItem* from, TICDCallItem* to) { MoveDistribution(from, to, trace); };
    switch (detected->Kind) {
    case rcVoice:
        tag("rcVoice");
        RedirectionDetectVoice(newCall, oldCall, source, current, trace);
        break;
    case rcAgent:
        tag("rcAgent");
        moveDistribution(oldCall, newCall);
        RedirectionDataMapProcessing(newCall, oldCall, source, current);
        if (newCall != oldCall) oldCall->InboundInfo->HeaderLog = nullptr;
        // The request was not moved by the data handover, so the old call still holds it and is
        // answered here.
        if (oldCall->RequestClient) ProcessClientCallResponse(oldCall, -1, time);
        // Needs the handover above, because it reads the queue and the agent instance from the new
        // call.
        RedirectionDeliveredProcessing(newCall, detected->Event, time);
        break;
    case rcHolding:
        tag("rcHolding");
        RedirectionDetectHolding(detected.get(), newCall, oldCall, source, trace);
        break;
    case rcAgentExpire:
        tag("rcAgentExpire");
        RedirectionDataMapProcessing(newCall, oldCall, source, current);
        if (newCall != oldCall) oldCall->InboundInfo->HeaderLog = nullptr;
        newCall->DistributionUnassign();
        // The route process and the queue are those just taken over from the old call. Only a call
        // allocated by the system is returned as not answered.
        if (newCall->RouteProcess == rpSystemAllocation) queueEngine_->ReturnDeliveredCall(newCall, newCall->Queue, false);
        break;
    case rcAgentPickup:
        DebugStep.store(4000);
        tag("rcAgentPickup");
        RedirectionDetectAgentPickup(detected.get(), newCall, oldCall, source, current, time, trace);
        break;
    case rcDevicePickup:
        tag("rcDevicePickup");
        RedirectionDetectDevicePickup(detected.get(), newCall, oldCall, source, current, time);
        break;
    default: {
        tag("rcGeneral");
        // The event's source type must say queue call while the old call itself is unknown by now,
        // so the recorded type shows what the call was when the redirection was detected.
        TDeviceQueueItem* agent = oldCall->AgentDevice ? oldCall->AgentDevice->Device : nullptr;
        if (oldCall->RouteProcess == rpRedirectionAllocation && oldCall->RedirectionReason == rsrOther && agent &&
            agent->LogoutFlag && detected->SourceType == rctQueueCall && oldCall->CallType == rctUnknownCall)
            queueEngine_->GenerateDeviceCompletionTimer(dctTransfer, newCall, time, 0, SystemCallQueue, agent);
        RedirectionInformationProcessing(newCall, oldCall, source, current, true, detected->Event, detected->Cause, time);
        break;
    }
    }
    // Runs for each kind and only at the end, since the pickups and the information processing
    // still find the partner through the old call's link.
    LinkDetectedCalls(newCall, oldCall);
}

}  // namespace server
