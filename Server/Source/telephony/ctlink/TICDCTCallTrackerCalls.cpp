// Call and connection tracking of TICDCTCallTracker: the call model's
// update for one call-state event and the routing event it leads to.
#include <cstring>

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TCTEventObjects.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TSystemCallObjectList.h"
#include "Server/Source/telephony/ctlink/CTRecordText.h"
#include "Server/Source/telephony/ctlink/TICDCTCallTracker.h"

namespace server {

namespace {

constexpr int32_t kPartyTrunk = 4;
constexpr int32_t kCauseConference = 17;
// Values of the configuration's CallDeliveryMode. In agent-to-port mode the enquiry is the call an
// agent dials; in port-to-agent mode it is the call dialled from the device that holds the queued
// call. Without a configuration the mode reads as 0, which matches neither.
constexpr uint8_t kAgentToPort = 1;
constexpr uint8_t kPortToAgent = 2;

// Gives the receiver an instance of its own, so that two calls never own the same one. An empty
// source gives an empty owner.
TAgentInstanceOwner CopyInstance(const TAgentInstanceOwner& from)
{
    if (!from) return TAgentInstanceOwner(nullptr, nullptr);
    TAgentInstanceOwner copy = TQueueAgentDeviceInstance::Create();
    copy->CopyFrom(from.get());
    return copy;
}

// Null when the call has no agent instance or the instance names no device, so callers test the
// result before using it.
TDeviceQueueItem* AgentDeviceOf(const TICDCallItem* call) { return call->AgentDevice ? call->AgentDevice->Device : nullptr; }

}  // namespace

// Only ever moves the wrap-up end later. With the end at 10:00:05 and the time now 10:00:00, 3000
// ms gives 10:00:03 and changes nothing, while 8000 ms moves the end to 10:00:08.
void TICDCTCallTracker::StretchWrapup(TICDCallItem* call, int32_t milliseconds)
{
    const common::TDateTime until = common::IncMilliSeconds(env_.Now(), milliseconds);
    if (call->CallWrapup < until) call->CallWrapup = until;
}

// The first trunk wins: the inbound side's CallTrunk alone decides, and both sides are then
// written together. It runs after SetCallNumbers, so a trunk that the record itself names for the
// inbound side is kept.
void TICDCTCallTracker::TrunkRule()
{
    if (Device->DeviceClass != dcTrunk || !Call->InboundInfo->CallTrunk.empty()) return;
    for (TICDCallInformation* side : {Call->InboundInfo.get(), Call->OutboundInfo.get()}) {
        side->CallTrunk = Device->Number();
        side->CallOrigin = false;
    }
}

// The first device with a resource group gives it to the side, and later devices do not replace
// it. A device without a group leaves the side open for the next one. The word argument only goes
// into the trace.
void TICDCTCallTracker::ResourceRule(TICDCallInformation* side, const char* word)
{
    if (!side->CallResourceGroup.empty() || !Device->DeviceDetails) return;
    const std::string group = Device->DeviceDetails->Resource_Group_Unique.str();
    if (group.empty()) return;
    side->CallResourceGroup = group;
    if (Tracing())
        Trace(TraceFields({"teMaintainCall", word, "Resource.Assign", CallField(Call), CallIndexField(Call),
                           Device->Number(), "DUR:" + Device->DeviceDetails->Device_Unique_Ref.str(), "RGU:" + group}));
}

// Fills one side from the record and then hands its number details to the other, so both describe
// the same parties. Callers test the inbound side's NumberDetailsSet first, whichever side they
// fill, which keeps later events from overwriting numbers already taken.
void TICDCTCallTracker::SetCallNumbers(bool inbound)
{
    TICDCallInformation* side = inbound ? Call->InboundInfo.get() : Call->OutboundInfo.get();
    TICDCallInformation* other = inbound ? Call->OutboundInfo.get() : Call->InboundInfo.get();
    const std::string cli = RecordText(Record.CLI, 64);
    // Compared before the assignment below; afterwards the old CLI is gone and CINE could not be
    // limited to real changes.
    const bool cliChanged = side->CallCLI != cli;
    side->CallCLI = cli;
    side->CallDDI = RecordText(Record.DDI, 64);
    // A trunk party on either end settles the origin as false. Only when neither end is a trunk
    // does the number decide: the CLI for an inbound side, the DDI for an outbound one.
    if (Record.CallerKind == kPartyTrunk) {
        side->CallTrunk = RecordText(Record.Caller);
        side->CallOrigin = false;
    } else if (Record.CalleeKind == kPartyTrunk) {
        side->CallTrunk = RecordText(Record.Callee);
        side->CallOrigin = false;
    } else {
        side->CallOrigin = inbound ? IsInternal(side->CallCLI, true) : IsInternal(side->CallDDI, false);
    }
    if (Record.Cause == kCauseConference) Call->InboundInfo->CallOrigin = true;
    side->NumberDetailsSet = true;
    if (cliChanged && CINE) {
        // An exception from the notification is dropped here, so that the other side still
        // receives its copy of the numbers and the event goes on.
        try {
            CINE(side, env_.Now());
        } catch (...) {
        }
    }
    other->CopyNumberDetails(*side);
}

// Does nothing for a connection that is already listed, so it can be called repeatedly. The first
// call entered becomes the device's SystemCall; later ones only join the list and leave that
// pointer alone. The list owns the new item, and the connection keeps a plain pointer to it.
void TICDCTCallTracker::AddSystemCallObject(TICDConnectionItem* connection)
{
    if (connection->SystemCallObject) return;
    TDeviceQueueItem* device = connection->Device;
    if (!device->SystemCall) device->SystemCall = connection->Call;
    auto* item = new TSystemCallObjectItem(connection);
    device->SystemCalls->AddItem(item);
    connection->SystemCallObject = item;
}

// Counterpart of AddSystemCallObject. If the leaving call was the device's SystemCall, the first
// one left in the list takes over, or null when the list is empty. With A as SystemCall and B also
// listed, removing A promotes B, while removing B leaves A in place.
void TICDCTCallTracker::RemoveSystemCallObject(TICDConnectionItem* connection, TDeviceQueueItem* device, TICDCallItem* call)
{
    if (!connection->SystemCallObject) return;
    device->SystemCalls->RemoveItem(connection->SystemCallObject);  // frees it
    connection->SystemCallObject = nullptr;
    if (device->SystemCall == call) {
        TSystemCallObjectItem* first = device->SystemCalls->First();
        device->SystemCall = first ? first->Connection->Call : nullptr;
    }
}

// Chooses the side of the call this device stands on, leaves it in Info and completes that side's
// numbers, trunk, resource group and device. An on-hook falls through to the default: Info is the
// inbound side and nothing else changes.
void TICDCTCallTracker::MaintainCallNumbers(int32_t event)
{
    TICDCallInformation* in = Call->InboundInfo.get();
    TICDCallInformation* out = Call->OutboundInfo.get();
    Info = in;
    switch (event) {
        case DEVT_OFFHOOK:
        case DEVT_FAIL:
        case DEVT_DIALING:
        case DEVT_PROCEEDING:
        case DEVT_CALLTONE_CHANGE:
            DebugCode = 2041;
            // A device already recorded as the inbound one is not made the outbound one as well by
            // its own off-hook or dial event.
            if (Call->InboundDevice != Device) Call->OutboundDevice = Device;
            Info = out;
            // Only the dialled number is taken at this stage, and NumberDetailsSet stays false on
            // purpose of the order: the ringing or connected event that follows still runs
            // SetCallNumbers and fills in the full details.
            if (!in->NumberDetailsSet) {
                in->CallDDI = RecordText(Record.DDI, 64);
                out->CallDDI = in->CallDDI;
            }
            out->LinkedCallIdentifier = Record.SCID;
            break;
        case DEVT_RINGINGIN:
            DebugCode = 2042;
            if (!in->NumberDetailsSet) SetCallNumbers(true);
            TrunkRule();
            // Ringing settles the side, so the device is written unconditionally here. The
            // connected and held events below only fill a side that is still empty.
            Call->InboundDevice = Device;
            ResourceRule(in, "DEVT_RINGINGIN");
            in->LinkedCallIdentifier = Record.SCID;
            break;
        case DEVT_RINGINGOUT:
            DebugCode = 2043;
            Info = out;
            if (!in->NumberDetailsSet) SetCallNumbers(false);
            TrunkRule();
            Call->OutboundDevice = Device;
            ResourceRule(out, "DEVT_RINGINGOUT");
            out->LinkedCallIdentifier = Record.SCID;
            break;
        case DEVT_CONNECTED:
        case DEVT_ONHOLD: {
            DebugCode = 2044;
            const std::string& number = Device->Number();
            // A connected or held event does not say which way the call went, so the device's
            // number is matched against the callee first and then the caller. With callee 2001 and
            // caller 3005, an event at 3005 works on the outbound side. At 3099 neither matches:
            // the inbound numbers are used, but the device is not recorded on either side.
            if (number == RecordText(Record.Callee)) {
                if (!in->NumberDetailsSet) SetCallNumbers(true);
                TrunkRule();
                // A party that joins later, after a transfer for example, does not displace the
                // device that was recorded first.
                if (!Call->InboundDevice) Call->InboundDevice = Device;
            } else if (number == RecordText(Record.Caller)) {
                Info = out;
                if (!in->NumberDetailsSet) SetCallNumbers(false);
                TrunkRule();
                if (!Call->OutboundDevice && Call->InboundDevice != Device) Call->OutboundDevice = Device;
            } else {
                if (!in->NumberDetailsSet) SetCallNumbers(true);
                TrunkRule();
            }
            ResourceRule(Info, "DEVT_ACTIVE");
            Info->LinkedCallIdentifier = Record.SCID;
            const int32_t wrapup = Cfg() ? Cfg()->CallConnectWrapup : 0;
            // Only a connect extends the wrap-up; a hold passes through the same code without
            // touching it. A missing configuration counts as 0 and switches this off.
            if (event == DEVT_CONNECTED && wrapup > 0) {
                if (Tracing())
                    Trace(TraceFields({"teMaintainCall", "DEVT_CONNECTED", "ACW", CallField(Call), CallIndexField(Call),
                                       "CW:" + std::to_string(wrapup)}));
                StretchWrapup(Call, wrapup);
            }
            break;
        }
        default:
            break;
    }
}

// Applies the event to the device's connection, creating one where needed. It returns false in two
// cases: an on-hook for which no connection exists, and a connection in detection state
// EC_LOCKOUT. MaintainCall then stops, so no trigger, detection or routing event follows.
bool TICDCTCallTracker::MaintainConnection(int32_t event)
{
    DebugCode = 205;
    if (Connection) {
        // An on-hook leaves Connection->State at its previous value, because transfer detection
        // needs the state the connection had before it was cleared. The connection itself stays
        // alive until MaintainCallDeletion, as the later steps still read it.
        if (event == DEVT_ONHOOK) {
            Device->IdleWrapupStart = env_.Now();
            Call->CallRoutingState = cteUnknown;
            // Taken off before the routing step, so that the device's SystemCall has already moved
            // on to the next call by the time routing looks at it.
            RemoveSystemCallObject(Connection, Device, Call);
        } else if (event == Connection->State) {
            if (Tracing())
                Trace(TraceFields({"teMaintainCall", "deDuplicateCTEvent", CallField(Call), CallIndexField(Call),
                                   Device->Number(), "E:" + std::to_string(event)}));
            // A repeated state only refreshes the cause. Duplicate then suppresses the triggers,
            // the detection and many of the routing events, but agent call and agent information
            // events can still go out.
            Connection->Cause = Record.Cause;
            Duplicate = true;
        } else {
            Connection->State = event;
            Connection->Cause = Record.Cause;
            Call->CallRoutingState = cteUnknown;
        }
        // The new state and cause are already stored at this point, so a locked-out connection
        // stays up to date although its event is not routed.
        if (Connection->DetectionState == EC_LOCKOUT) return false;
    } else if (event == DEVT_ONHOOK) {
        if (Tracing())
            Trace(TraceFields({"teMaintainCall", "deDuplicateCTEvent", "DEVT_ONHOOK", CallField(Call),
                               CallIndexField(Call), Device->Number(), "E:" + std::to_string(event)}));
        Duplicate = true;
        return false;
    } else {
        // The same raw pointer goes into the device's list and the call's list. Whoever deletes
        // the connection must take it out of both first, as MaintainCallDeletion does.
        Connection = new TICDConnectionItem(Device, Call, env_.Now());
        Connection->State = event;
        Connection->Cause = Record.Cause;
        Device->Connections->AddConnection(Connection);
        Call->Connections->AddConnection(Connection);
        if (Tracing())
            Trace(TraceFields({"teMaintainCall", "Connection", "Connection(Creation)", "C:" + std::to_string(Call->CallID),
                               Device->Number()}));
        ConnectionCreated = true;
    }
    return true;
}

// Works on the event context: Record and Device must be set, while Call and Connection may be null
// and are then created, except that an on-hook never creates a connection. The order of the steps
// matters. Routing compares the numbers and devices stored in step 2 and needs the connection from
// step 4, and a detection that claims the event in step 5 ends it before any routing event is
// posted.
void TICDCTCallTracker::MaintainCall()
{
    DebugCode = 200;
    const int32_t event = Record.Event;
    Duplicate = false;
    ConnectionCreated = false;
    // 1. the call
    if (!Call) {
        DebugCode = 201;
        if (Tracing())
            Trace(TraceFields({"teMaintainCall", "Call", "Call(Creation)", "C:" + std::to_string(Record.CallID)}));
        Call = env_.CallList().AddCall(Record.CallID);
        // Both sides carry the same call number from the start, so either can be handed out as the
        // call's information.
        Call->InboundInfo->CallIdentifier = Record.CallID;
        Call->OutboundInfo->CallIdentifier = Record.CallID;
        DebugCode = 203;
        env_.AssignCallIndex(Call);
    }
    // 2. the numbers of the device's side
    MaintainCallNumbers(event);
    // 3. the call's last event
    if (event != DEVT_ONHOOK) {
        // An on-hook does not overwrite EventType, so the call remembers its last live event.
        // RedirectAndLostLinkEvents relies on this: a gateway call that rings out and is then
        // cleared still shows DEVT_RINGINGOUT there while Record.Event is already DEVT_ONHOOK.
        Call->EventType = event;
        Call->CallReference = Record.PCID;
        Call->IFCID = Record.SCID;
        Call->InboundInfo->StartEventCode = event;
    }
    // 4. the connection
    if (!MaintainConnection(event)) return;
    // 5. triggers and detection
    if (!Duplicate) {
        DebugCode = 2061;
        // Of the state changes, only the hold fires the device's inline events here. The on-hook
        // fires them from MaintainCallDeletion, after the connection has gone.
        if (event == DEVT_ONHOLD && Device->InlineEvents && !Device->InlineEvents->IsEmpty() && DeviceTriggerDP)
            DeviceTriggerDP(Device);
        if (Device->Messages.Count() > 0 && !Device->MessageRefreshPending && RefreshXMLMessageDP)
            RefreshXMLMessageDP(Device, event);
        if (event == DEVT_ONHOOK) {
            DebugCode = 2065;
            // True means that the detection has taken over this on-hook, so it must not also be
            // routed from here.
            if (TransferDetect()) return;
        } else if (Connection->DetectionState != EC_REDIRECTED && RedirectionFilter()) {
            DebugCode = 2068;
            // Reached only for a connection not yet marked EC_REDIRECTED and an event that the
            // redirection filter lets through, so a redirection already recognised is not analysed
            // again. True ends the event here.
            if (RedirectionDetect()) return;
        }
    }
    // 6. the routing event by call type
    DebugCode = 100;
    RoutingEvent();
    // 7. agent information
    DebugCode = 116;
    // Runs after the routing step because that step can change the call's type. A call that has
    // just become an agent's enquiry no longer starts agent information, and a redirected call
    // that has just connected is seen as an agent call.
    AgentInformationEvent();
    // 8. redirect and lost link
    DebugCode = 1180;
    // A call tone change is let through even when it repeats the connection's state; other repeats
    // would report the same redirection or lost link twice.
    if (!Duplicate || event == DEVT_CALLTONE_CHANGE) RedirectAndLostLinkEvents();
}

// Ties a call waiting for redirection to the call dialled for it, in both directions. The primary
// device is copied to the dialled call because RedirectAndLostLinkEvents compares it with the
// event's device before it reports to the waiting call.
void TICDCTCallTracker::ConsultLink(TICDCallItem* system, TICDCallItem* call)
{
    system->RedirectionAssignment = raeCall;
    call->RedirectionAssignment = raeCall;
    system->RedirectionCall = call;
    call->RedirectionCall = system;
    call->RedirectionPrimaryDevice = system->RedirectionPrimaryDevice;
}

// Finds the queued call whose assigned agent has the dialled number. If call A is dialling 2001
// and call B 2002, a callee of 2002 gives B even though A is the device's first call. Null when
// the callee is empty or nothing matches; the caller then stays with the first call.
TICDCallItem* TICDCTCallTracker::QueuedCallDialling(const std::string& callee) const
{
    if (callee.empty() || !Device->SystemCalls) return nullptr;
    // The candidate must still be a live queued call in system allocation with its enquiry being
    // dialled. The event's own call is excluded, so it cannot be paired with itself.
    auto dialling = [&](const TICDCallItem* c) {
        if (!c || c == Call || c->Purge || c->CallType != rctQueueCall || c->RouteProcess != rpSystemAllocation ||
            c->RouteStatus != rsEnquiryDial)
            return false;
        const TDeviceQueueItem* agent = AgentDeviceOf(c);
        return agent && agent->Number() == callee;
    };
    // The first call keeps its place when it is the one.
    if (dialling(Device->SystemCall)) return Device->SystemCall;
    for (TSystemCallObjectItem* o = Device->SystemCalls->First(); o; o = o->NextItem())
        if (o->Connection && dialling(o->Connection->Call)) return o->Connection->Call;
    return nullptr;
}

// The type is read once, on entry. A call that changes type in its handler, such as an unknown
// call that becomes an enquiry, is treated as the new type only from its next event on, so the
// handler that changes it also posts the first event itself.
bool TICDCTCallTracker::RoutingEvent()
{
    switch (Call->CallType) {
        case rctUnknownCall:
            UnknownCallRouting();
            break;
        case rctAgentEnquiryCall:
            AgentEnquiryCallRouting();
            break;
        case rctVoiceEnquiryCall:
            VoiceEnquiryCallRouting();
            break;
        case rctAgentCall:
            AgentCallRouting();
            break;
        case rctRedirectedCall:
            DebugCode = 112;
            // Only the call's own route device reports for a redirected call; events of its other
            // parties are left out.
            if (!Duplicate && Call->Device == Device) {
                if (Tracing())
                    Trace(TraceFields({"teProcessCall", "rctRedirectedCall", "Primary", CallField(Call),
                                       CallIndexField(Call), Device->Number()}));
                GenerateRedirectedCallEvent();
            }
            break;
        case rctQueueCall:
        case rctHeldCall:
            QueueCallRouting();
            break;
        default:
            break;
    }
    return true;
}

// Starts from the device's first system call and replaces it only on better evidence. With first
// call 100 and primary call 105 named in the record, 105 is used if this device has a connection
// to it that is entered as a system call; otherwise 100 stays. The result is null when the device
// has no system call, and the caller checks for a purged one.
TICDCallItem* TICDCTCallTracker::SystemCallOfUnknownCall() const
{
    const int32_t event = Record.Event;
    TICDCallItem* system = Device->SystemCall;
    // A gateway that carries several queued calls at once: a call it
    // dials belongs to the queued call it was dialled from, which the
    // PBX names as the primary call, not to the gateway's first call.
    if (Record.PCID > 0 && system && system->CallID != Record.PCID) {
        if (TICDConnectionItem* primary = Device->Connections->FindByCallId(Record.PCID);
            primary && primary->Call && primary->Call != Call && primary->SystemCallObject)
            system = primary->Call;
    } else if (Record.PCID <= 0 && system &&
               (event == DEVT_RINGINGOUT || event == DEVT_FAIL || event == DEVT_CALLTONE_CHANGE)) {
        // No primary named (a plain dial from the gateway), at the
        // events that pair a dialled call: the queued call dialling
        // the agent this call rings. Paired
        // with the first call instead, every later queued call
        // would take the enquiry of the one after it, and the last
        // would wait for ever.
        if (TICDCallItem* dialler = QueuedCallDialling(RecordText(Record.Callee))) system = dialler;
    }
    return system;
}

// Takes over the queued call's route, queue and agent, and relates the two calls. It must run
// before GenerateAgentCallEvent, which posts to Call->RelatedCall with these very fields. The
// agent instance is copied, so each call can release its own.
void TICDCTCallTracker::BecomeAgentEnquiry(TICDCallItem* agentCall)
{
    Call->CallType = rctAgentEnquiryCall;
    TICDCallItem::Relate(Call, agentCall);
    Call->Device = agentCall->Device;
    Call->Queue = agentCall->Queue;
    Call->AgentAssign = agentCall->AgentAssign;
    Call->AgentDevice = CopyInstance(agentCall->AgentDevice);
}

// Tries to find out why a call without a type exists: dialled for a system call, part of a park, a
// distribution call arriving at its device, or an agent's own dial towards a port. If nothing
// fits, the call stays unknown and is tried again at its next event.
void TICDCTCallTracker::UnknownCallRouting()
{
    const int32_t event = Record.Event;
    const std::string number = Device->Number();
    TICDCallItem* system = SystemCallOfUnknownCall();
    if (system && system != Call && !system->Purge) {
        DebugCode = 1031;
        if (Tracing())
            Trace(TraceFields({"teProcessCall", "SystemCallObject", CallField(Call), CallIndexField(Call), number}));
        if (event == DEVT_RINGINGOUT || event == DEVT_FAIL || event == DEVT_CALLTONE_CHANGE) {
            SystemCallDialled(system);
        } else if (system->RedirectionReason == rsrPark) {
            ParkedSystemCallEvent(system);
        } else {
            if (Tracing())
                Trace(TraceFields({"teProcessCall", "DEVT_(" + std::to_string(event) + ")", CallField(Call),
                                   CallIndexField(Call), number}));
            if ((event == DEVT_OFFHOOK || event == DEVT_DIALING || event == DEVT_PROCEEDING) &&
                system->RouteProcess == rpRedirectionCompletion) {
                if (Tracing())
                    Trace(TraceFields({"teProcessCall", "rpRedirection", "DEVT_(" + std::to_string(event) + ")",
                                       CallField(system), CallIndexField(system), CallField(Call),
                                       CallIndexField(Call)}));
                // Sets the links early, while the consultation is still being dialled. Unlike
                // ConsultLink it leaves the new call's own RedirectionAssignment alone; a later
                // ringing-out, failed or call tone event sets it through ConsultLink if the system
                // call is still being redirected.
                system->RedirectionAssignment = raeCall;
                system->RedirectionCall = Call;
                Call->RedirectionCall = system;
                Call->RedirectionPrimaryDevice = system->RedirectionPrimaryDevice;
            }
            if (Device->DistributionCall) DistributionDeviceCallMatch();
        }
    } else if (Device->DistributionCall) {
        DebugCode = 1035;
        if (Tracing())
            Trace(TraceFields({"teProcessCall", "DistributionRouteCall.Assigned", CallField(Call),
                               CallIndexField(Call), number}));
        DistributionDeviceCallMatch();
    }
    // Tried whatever happened above. It checks that the call is still of unknown type, so a call
    // already claimed by one of the branches is not claimed twice.
    AgentDialsFromAgentToPort();
}

// Decides by the system call's RouteProcess what the dialled call is for. In system allocation it
// is the agent's enquiry if the mode is port to agent and an agent is actively assigned, otherwise
// a voice port call. In the two redirection processes it is the consultation. Anything else is
// offered to the voice port allocation.
void TICDCTCallTracker::SystemCallDialled(TICDCallItem* system)
{
    const int32_t event = Record.Event;
    const std::string number = Device->Number();
    const uint8_t deliveryMode = Cfg() ? Cfg()->CallDeliveryMode : 0;
    if (system->RouteProcess == rpSystemAllocation) {
        if (deliveryMode == kPortToAgent && system->CallType == rctQueueCall && system->AgentAssign == aatActive) {
            if (Tracing())
                Trace(TraceFields({"teProcessCall", "rpSystemAllocation", DevtName(event), CallField(system),
                                   CallIndexField(system), CallField(Call), CallIndexField(Call), number}));
            BecomeAgentEnquiry(system);
            if (TDeviceQueueItem* agent = AgentDeviceOf(system)) {
                // The enquiry now carries the delivery, so the agent's device no longer holds the
                // call as one waiting to be delivered.
                agent->AgentCallAssigned = false;
                agent->AgentCall = nullptr;
            }
            GenerateAgentCallEvent();
        } else {
            if (Tracing())
                Trace(TraceFields({"teProcessCall", "rpSystemAllocation", "Voice", CallField(Call),
                                   CallIndexField(Call), number}));
            VoicePortAllocation();
        }
    } else if (system->RouteProcess == rpRedirectionAllocation || system->RouteProcess == rpRedirectionCompletion) {
        if (Tracing())
            Trace(TraceFields({"teProcessCall", "rpRedirection", DevtName(event), CallField(system),
                               CallIndexField(system), CallField(Call), CallIndexField(Call), number,
                               std::to_string(static_cast<int>(Call->CallType))}));
        ConsultLink(system, Call);
    } else {
        if (Tracing())
            Trace(TraceFields({"teProcessCall", "rpRedirection", "Voice", CallField(Call), CallIndexField(Call),
                               number}));
        VoicePortAllocation();
    }
}

// Two events link a parked system call: an off-hook while the redirection is completing, and a
// ringing-in while the call still awaits allocation. Other combinations are only checked against
// the device's distribution call.
void TICDCTCallTracker::ParkedSystemCallEvent(TICDCallItem* system)
{
    const int32_t event = Record.Event;
    const std::string number = Device->Number();
    DebugCode = 103410;
    if (event == DEVT_OFFHOOK && system->RouteProcess == rpRedirectionCompletion) {
        if (Tracing())
            Trace(TraceFields({"teProcessCall", "rpRedirection", "rsrPark", "DEVT_OFFHOOK", CallField(system),
                               CallIndexField(system), CallField(Call), CallIndexField(Call), number}));
        ConsultLink(system, Call);
    } else if (event == DEVT_RINGINGIN && system->RouteProcess == rpAwaitingAllocation) {
        if (Tracing())
            Trace(TraceFields({"teProcessCall", "rpRedirection", "rsrPark", "DEVT_RINGINGIN", CallField(system),
                               CallIndexField(system), CallField(Call), CallIndexField(Call), number}));
        // The ringing call shows where the park ended up. Its CLI, 2005 for example, becomes the
        // redirection destination, and the process moves to completion, so a second ringing-in no
        // longer meets the condition above.
        system->RouteProcess = rpRedirectionCompletion;
        system->RedirectionDestination = RecordText(Record.CLI, 64);
        ConsultLink(system, Call);
    } else {
        const std::string what = event == DEVT_OFFHOOK    ? "DEVT_OFFHOOK"
                                 : event == DEVT_RINGINGIN ? "DEVT_RINGINGIN"
                                                           : "DEVT_(" + std::to_string(event) + ")";
        if (Tracing())
            Trace(TraceFields({"teProcessCall", "rpRedirection", "rsrPark", what, CallField(Call),
                               CallIndexField(Call), number}));
        if (Device->DistributionCall) DistributionDeviceCallMatch();
    }
}

// Recognises the call an agent dials to fetch its assigned queued call. Dialling and ringing out
// both qualify because either may be seen first. The first of them clears the assignment, so the
// second does not convert anything again.
void TICDCTCallTracker::AgentDialsFromAgentToPort()
{
    const int32_t event = Record.Event;
    const uint8_t deliveryMode = Cfg() ? Cfg()->CallDeliveryMode : 0;
    if (deliveryMode != kAgentToPort || Device->DeviceClass != dcAgent ||
        (event != DEVT_DIALING && event != DEVT_RINGINGOUT) || !Device->AgentCallAssigned || !Device->AgentCall)
        return;
    TICDCallItem* agentCall = Device->AgentCall;
    // The device's AgentCall may be out of date, so it is checked from the other side too: the
    // queued call must be live, actively assigned and still assigned to this very device.
    if (!agentCall->Purge && agentCall->CallType == rctQueueCall && agentCall->AgentAssign == aatActive &&
        AgentDeviceOf(agentCall) == Device && Call->CallType == rctUnknownCall) {
        DebugCode = 1039;
        if (Tracing())
            Trace(TraceFields({"teProcessCall", "rctAgentEnquiryCall", "cdmAgentToPort", CallField(Call),
                               CallIndexField(Call), Device->Number()}));
        BecomeAgentEnquiry(agentCall);
        Device->AgentCallAssigned = false;
        Device->AgentCall = nullptr;
        GenerateAgentCallEvent();
    }
}

void TICDCTCallTracker::AgentEnquiryCallRouting()
{
    const int32_t event = Record.Event;
    const uint8_t deliveryMode = Cfg() ? Cfg()->CallDeliveryMode : 0;
    DebugCode = 109;
    if (deliveryMode == kAgentToPort) {
        // The route device reports everything but its on-hook, and the other parties report only
        // theirs. If agent 2001 has dialled route 8000, ringing and connected at 8000 are posted,
        // and so is the on-hook at 2001, but not the on-hook at 8000.
        const bool atRoute = Call->Device == Device;
        if (!Duplicate && (atRoute ? event != DEVT_ONHOOK : event == DEVT_ONHOOK)) GenerateAgentCallEvent();
    } else if (deliveryMode == kPortToAgent) {
        if (Tracing())
            Trace(TraceFields({"teProcessCall", "rctAgentEnquiryCall", "cdmPortToAgent", CallField(Call),
                               CallIndexField(Call), Device->Number()}));
        if (!Duplicate && Call->Device == Device) GenerateAgentCallEvent();
    }
}

// The call's own device reports each change of state. Other devices count only when they ring or
// connect, so their holds and on-hooks are not passed on.
void TICDCTCallTracker::VoiceEnquiryCallRouting()
{
    const int32_t event = Record.Event;
    DebugCode = 110;
    if (Duplicate) return;
    if (Call->Device == Device) {
        if (Tracing())
            Trace(TraceFields({"teProcessCall", "rctVoiceEnquiryCall", "Primary", CallField(Call),
                               CallIndexField(Call), Device->Number()}));
        GenerateVoiceCallEvent();
    } else if (event == DEVT_RINGINGIN || event == DEVT_CONNECTED) {
        if (Tracing())
            Trace(TraceFields({"teProcessCall", "rctVoiceEnquiryCall", "Inbound", CallField(Call),
                               CallIndexField(Call), Device->Number()}));
        GenerateVoiceCallEvent();
    }
}

// Posts for the assigned agent's device only. Duplicate is not tested, so a repeated state is
// reported again and its new cause reaches the engine.
void TICDCTCallTracker::AgentCallRouting()
{
    const int32_t event = Record.Event;
    DebugCode = 111;
    if (AgentDeviceOf(Call) != Device) return;
    if (Tracing())
        Trace(TraceFields({"teProcessCall", "Generate(teAgentCallInfoEvent)", DevtName(event), CallField(Call),
                           CallIndexField(Call), Device->Number()}));
    const TCTLineEventValues values{static_cast<int32_t>(Record.State), Record.Cause, nullptr};
    Post(teAgentCallInfoEvent, Call, nullptr, event, [&](TTimerEventQueueItem& e) {
        // The event borrows the agent instance; the call goes on owning it.
        e.Agent = Call->AgentDevice.get();
        e.Value.Set(std::make_unique<TCTLineEventValues>(values));
    });
}

void TICDCTCallTracker::QueueCallRouting()
{
    const int32_t event = Record.Event;
    DebugCode = 113;
    if (Duplicate) return;
    if (Call->Device == Device) {
        if (Tracing())
            Trace(TraceFields({"teProcessCall", "Generate(teCallEvent)", DevtName(event), CallField(Call),
                               CallIndexField(Call), Device->Number()}));
        Post(teCallEvent, Call, Call->Device, event, [&](TTimerEventQueueItem& e) { e.Queue = Call->Queue; });
    } else if (TICDCallItem* system = Device->SystemCall;
               system && system != Call && !system->Purge &&
               (system->RouteProcess == rpRedirectionAllocation || system->RouteProcess == rpRedirectionCompletion) &&
               (event == DEVT_RINGINGOUT || event == DEVT_FAIL)) {
        if (Tracing())
            Trace(TraceFields({"teProcessCall", "rpRedirection", CallField(system), CallIndexField(system),
                               CallField(Call), CallIndexField(Call)}));
        ConsultLink(system, Call);
    }
}

void TICDCTCallTracker::AgentInformationEvent()
{
    const int32_t event = Record.Event;
    if (!Connection) return;
    // The checks in this block only decide whether reporting starts. Once the connection has its
    // information link they are skipped, so later events, the on-hook included, are reported even
    // if the call's type has changed since.
    if (!Connection->PendingInformation) {
        if (Device->DeviceClass != dcAgent) return;
        if (!Device->ExtendedCTEvents && event != DEVT_RINGINGIN && event != DEVT_RINGINGOUT &&
            event != DEVT_CONNECTED && event != DEVT_ONHOLD)
            return;
        if (Call->CallType == rctAgentEnquiryCall || Call->CallType == rctRedirectedCall) return;
        // For an agent call, reporting starts only if the call is not outbound and no other device
        // stands on its outbound side.
        if (Call->CallType == rctAgentCall &&
            (Call->CallOrientation == rotOutbound || (Call->OutboundDevice && Call->OutboundDevice != Device)))
            return;
    }
    // Leaves out the call that merely delivers the agent's assigned telephone call. It is
    // recognised by its CLI, which equals the assigned call's CLI or DDI, or by its caller being
    // the device where the assigned call is routed. This applies to connections already being
    // reported as well.
    if (TICDCallItem* agentCall = Device->AgentCall; agentCall && agentCall->CallMedia == mptTelephony) {
        const std::string& cli = Call->InboundInfo->CallCLI;
        if (agentCall->InboundInfo->CallCLI == cli || agentCall->InboundInfo->CallDDI == cli ||
            (agentCall->Device && agentCall->Device->Number() == RecordText(Record.Caller)))
            return;
    }
    if (Tracing())
        Trace(TraceFields({"teProcessCall", "Generate(teAgentInfoEvent)", "E:" + std::to_string(event), CallField(Call),
                           CallIndexField(Call), Device->Number()}));
    // The side is chosen once and kept on the connection, so all its events refer to the same
    // information object even if the call's devices change later.
    if (!Connection->PendingInformation)
        Connection->PendingInformation =
            Call->OutboundDevice == Device ? Call->OutboundInfo.get() : Call->InboundInfo.get();
    const TCTLineEventValues values{static_cast<int32_t>(Record.State), Record.Cause, Connection->PendingInformation};
    Post(teAgentInfoEvent, Call, Device, event,
         [&](TTimerEventQueueItem& e) { e.Value.Set(std::make_unique<TCTLineEventValues>(values)); });
}

void TICDCTCallTracker::RedirectAndLostLinkEvents()
{
    const int32_t event = Record.Event;
    const std::string number = Device->Number();
    // ConsultLink marks both calls with raeCall, so the mark alone does not tell them apart. The
    // RouteProcess test does: the waiting call is in one of the two redirection processes and is
    // skipped, while the consultation passes and reports to it.
    if ((Call->RedirectionAssignment == raeCall || Call->RedirectionAssignment == raeVoid) &&
        Call->RedirectionPrimaryDevice == Device && Call->RouteProcess != rpRedirectionAllocation &&
        Call->RouteProcess != rpRedirectionCompletion) {
        if (Tracing())
            Trace(TraceFields({"CallRedirectionUpdates", "Generate(teRedirectCallEvent)", DevtName(event), CallField(Call),
                               CallIndexField(Call), number}));
        Post(teRedirectCallEvent, Call->RedirectionCall, nullptr, event, [&](TTimerEventQueueItem& e) {
            e.EnquiryCall = Call;
            e.Value.Number = Record.Cause;
        });
        // A consultation's event is never reported as a lost link as well.
        return;
    }
    if (Device->DeviceClass != dcGateway && Device->DeviceClass != dcVoice) return;
    // The call's last live event decides, not the current one, so an on-hook is judged by what the
    // call was doing before it.
    const int32_t last = Call->EventType;
    const char* kind = nullptr;
    bool voice = false;
    if (Call->CallType == rctUnknownCall && (last == DEVT_RINGINGOUT || last == DEVT_FAIL)) {
        kind = "OUTBOUND";
    } else if (Call->CallType == rctUnknownCall && last == DEVT_CONNECTED && !env_.VoiceLocation.empty() &&
               RecordText(Record.OriginalDDI, 64) == env_.VoiceLocation) {
        kind = "CONNECT";
        voice = true;
    } else if ((Call->CallType == rctQueueCall || Call->CallType == rctHeldCall) &&
               (last == DEVT_RINGINGOUT || last == DEVT_FAIL)) {
        kind = "QUEUED";
    }
    if (!kind) return;
    DebugCode = 1185;
    if (Tracing()) {
        if (voice)
            Trace(TraceFields({"LostLinkUpdates", "Generate(teLostLinkEvent)", kind, DevtName(event), CallField(Call),
                               CallIndexField(Call), number, "Voice"}));
        else
            Trace(TraceFields({"LostLinkUpdates", "Generate(teLostLinkEvent)", kind, DevtName(event), CallField(Call),
                               CallIndexField(Call), number}));
    }
    // With the flag cleared, the next ringing, connected or held event of this call reads the
    // numbers from its record again instead of keeping those of the lost link.
    Call->InboundInfo->NumberDetailsSet = false;
    Post(teLostLinkEvent, Call, Device, event);
}

// The event is addressed to the related queued call, and the call of this line event travels along
// as EnquiryCall. The relation must therefore exist already, as BecomeAgentEnquiry ensures.
void TICDCTCallTracker::GenerateAgentCallEvent()
{
    if (Tracing())
        Trace(TraceFields({"teProcessCall", "Generate(teAgentCallEvent)", DevtName(Record.Event), CallField(Call),
                           CallIndexField(Call), Device->Number(),
                           "Agent:" + (AgentDeviceOf(Call) ? AgentDeviceOf(Call)->Number() : std::string())}));
    Post(teAgentCallEvent, Call->RelatedCall, nullptr, Record.Event, [&](TTimerEventQueueItem& e) {
        e.EnquiryCall = Call;
        e.Queue = Call->Queue;
        e.Agent = Call->AgentDevice.get();
        e.Value.Number = Record.Cause;
    });
}

void TICDCTCallTracker::GenerateVoiceCallEvent()
{
    // Only a ringing-in can be refused here, and then nothing is posted. Other events pass without
    // asking, and an unset routine refuses nothing.
    if (Record.Event == DEVT_RINGINGIN && ProcessQueuedCalls && !ProcessQueuedCalls(Call)) return;
    if (Tracing())
        Trace(TraceFields({"teProcessCall", "Generate(teVoiceCallEvent)", DevtName(Record.Event), CallField(Call),
                           CallIndexField(Call), Device->Number()}));
    Post(teVoiceCallEvent, Call->VoiceCall, Device, Record.Event, [&](TTimerEventQueueItem& e) {
        e.EnquiryCall = Call;
        e.Queue = Call->Queue;
    });
}

void TICDCTCallTracker::GenerateRedirectedCallEvent()
{
    const int32_t event = Record.Event;
    const std::string name = event == DEVT_CONNECTED ? "DEVT_CONNECTED"
                             : event == DEVT_ONHOOK  ? "DEVT_ONHOOK"
                                                     : std::to_string(event);
    const std::string agent = AgentDeviceOf(Call) ? AgentDeviceOf(Call)->Number() : std::string();
    if (Tracing())
        Trace(TraceFields({"teProcessCall", "Generate(teRedirectedCallEvent)", name, CallField(Call), CallIndexField(Call),
                           Device->Number(), "Agent:" + agent}));
    // The connect completes the redirection: the call becomes an agent call before the event is
    // posted, so its next events go through AgentCallRouting. If the enquiry has already failed,
    // the late connect changes nothing and posts nothing.
    if (event == DEVT_CONNECTED) {
        DebugCode = 1201;
        if (Call->RouteStatus == rsEnquiryFailed) {
            if (Tracing())
                Trace(TraceFields({"teProcessCall", "Exception(rsEnquiryFailed)", "DEVT_CONNECTED", CallField(Call),
                                   CallIndexField(Call), Device->Number(), "Agent:" + agent}));
            return;
        }
        Call->RouteStatus = rsEnquiryTransferred;
        Call->CallType = rctAgentCall;
    }
    DebugCode = 1202;
    Post(teRedirectedCallEvent, Call, nullptr, event, [&](TTimerEventQueueItem& e) {
        e.Queue = Call->Queue;
        e.Agent = Call->AgentDevice.get();
        e.Value.Number = Record.Cause;
    });
}

// Turns the event's call into the voice enquiry of the device's system call. It returns 0 with
// both calls unchanged unless that call's VoiceAction is vatOut or vatIn, and 1 once the two are
// linked.
int32_t TICDCTCallTracker::VoicePortAllocation()
{
    DebugCode = 10399;
    TICDCallItem* system = Device->SystemCall;
    if (!system || (system->VoiceAction != vatOut && system->VoiceAction != vatIn)) return 0;
    if (Tracing())
        Trace(TraceFields({"teProcessCall", "VPA", "VA:" + std::to_string(static_cast<int>(system->VoiceAction)),
                           CallField(Call), CallIndexField(Call), Device->Number()}));
    // The port is noted only if it already has a connection on this call. Otherwise the allocation
    // goes on without a port on the enquiry.
    if (system->VoicePort && Call->Connections->FindByDevice(system->VoicePort)) {
        if (Tracing())
            Trace(TraceFields({"teProcessCall", "VPA", "FoundDevice:" + system->VoicePort->Number(), CallField(Call),
                               CallIndexField(Call), Device->Number()}));
        Call->VoicePort = system->VoicePort;
    }
    // Advances to the enumerator that follows vatOut or vatIn, so the order of TVoiceAction
    // matters: inserting a value after either one would change the result here and in
    // DistributionDeviceCallMatch.
    system->VoiceAction = static_cast<TVoiceAction>(system->VoiceAction + 1);
    Call->VoiceAction = system->VoiceAction;
    Call->CallType = rctVoiceEnquiryCall;
    system->VoiceCall = Call;
    Call->VoiceCall = system;
    Call->Device = system->Device;
    Call->Queue = system->Queue;
    // Last on purpose of the data it reads: the event is addressed to Call->VoiceCall and carries
    // Call->Queue, both set just above.
    GenerateVoiceCallEvent();
    return 1;
}

// Matches a call ringing in at a device with the distribution call expected there. A match types
// the call, gives it a queue and releases the distribution call; without a match the distribution
// call stays assigned, so a later ringing-in can still claim it.
void TICDCTCallTracker::DistributionDeviceCallMatch()
{
    if (Record.Event != DEVT_RINGINGIN) return;
    DebugCode = 103500;
    TICDCallItem* d = Device->DistributionCall;
    if (!d) return;
    const std::string number = Device->Number();
    if (Tracing())
        Trace(TraceFields({"TIEnv", "DDCM", "DEVT_RINGINGIN", CallField(d), CallIndexField(d), number}));
    const std::string& cli = Call->InboundInfo->CallCLI;
    const std::string caller = RecordText(Record.Caller);
    // While the voice step is in progress only a voice match counts. If the numbers do not fit,
    // the function returns without trying the gateway rules below.
    if (d->IsVoiceInProgress()) {
        if (d->InboundInfo->CallCLI == cli || d->InboundInfo->CallDDI == cli || (d->Device && d->Device->Number() == caller)) {
            DebugCode = 103510;
            if (Tracing())
                Trace(TraceFields({"TIEnv", "DDCM", "Voice", CallField(Call), CallIndexField(Call), CallField(d),
                                   CallIndexField(d), number}));
            // The action is advanced only from its two starting values; if it has already moved
            // on, the current value is simply shared with the new call.
            if (d->VoiceAction == vatOut || d->VoiceAction == vatIn) d->VoiceAction = static_cast<TVoiceAction>(d->VoiceAction + 1);
            Call->VoiceAction = d->VoiceAction;
            Call->CallType = rctVoiceEnquiryCall;
            d->VoiceCall = Call;
            Call->VoiceCall = d;
            Call->Device = d->Device;
            Call->Queue = d->Queue;
            GenerateVoiceCallEvent();
            d->DistributionUnassign();
        }
        return;
    }
    if (Device->DeviceClass != dcGateway) return;
    DebugCode = 103550;
    if (Tracing())
        Trace(TraceFields({"TIEnv", "DDCM", "Gateway", CallField(Call), CallIndexField(Call), CallField(d),
                           CallIndexField(d), number}));
    TDeviceQueueItem* a = Device->AgentInstance ? Device->AgentInstance->Device : nullptr;
    // The call must come from the agent linked to this gateway. With agent 2001, caller 2001
    // matches directly; caller 3005 matches only if the cause is EC_TRANSFER and the instigating
    // device is 2001.
    if (a && (a->Number() == caller || (Record.Cause == EC_TRANSFER && a->Number() == RecordText(Record.IDevice, 64)))) {
        if (Tracing())
            Trace(TraceFields({"TIEnv", "DDCM", "Gateway.1", CallField(Call), CallIndexField(Call), CallField(d),
                               CallIndexField(d), number}));
        Call->Queue = Device->AgentInstance->Queue;
        Call->Device = Device;
        Call->CallType = rctQueueCall;
        if (a->DeviceClass == dcAgent && a->LogonClient && a->LogonClient->Agent)
            SetRedirectingParty(*Call->InboundInfo, a->LogonClient->Agent->Agent_Unique_Ref.str());
        // Entered as the device's system call before it is queued, so the gateway already lists it
        // when GenerateQueueCall runs. That call is given the stored EventType, which is this
        // ringing-in.
        AddSystemCallObject(Connection);
        if (GenerateQueueCall) GenerateQueueCall(Call, Call->EventType);
        // Without a matching agent, the queue comes from the distribution call's trigger event.
        // This needs the event to be present and the arriving CLI to equal the distribution call's
        // CLI or DDI.
        d->DistributionUnassign();
    } else if (d->TriggerEvent && (d->InboundInfo->CallCLI == cli || d->InboundInfo->CallDDI == cli)) {
        if (Tracing())
            Trace(TraceFields({"TIEnv", "DDCM", "Gateway.2", CallField(Call), CallIndexField(Call), CallField(d),
                               CallIndexField(d), number}));
        Call->Queue = d->TriggerEvent->Queue;
        Call->Device = Device;
        Call->CallType = rctQueueCall;
        AddSystemCallObject(Connection);
        if (GenerateQueueCall) GenerateQueueCall(Call, Call->EventType);
        d->DistributionUnassign();
    }
}

void TICDCTCallTracker::SetRedirectingParty(TICDCallInformation& info, const std::string& party)
{
    info.DestinationAgentRef = party;
    info.CallInstigationData = party;
}

// Cleans up after an event and needs the same context MaintainCall worked on. The connection goes
// only on an on-hook, and the call goes as soon as no connection is left.
void TICDCTCallTracker::MaintainCallDeletion()
{
    if (!Call) return;
    DebugCode = 180;
    if (Connection && Record.Event == DEVT_ONHOOK) {
        // The connection leaves both lists before it is deleted, and the context pointer is
        // cleared so that nothing later in the event uses it. Its system call object, which also
        // points to it, was removed by MaintainConnection on the on-hook.
        Call->Connections->RemoveConnection(Connection);
        Device->Connections->RemoveConnection(Connection);
        delete Connection;
        Connection = nullptr;
        if (Device->BroadcastItem && DeviceCCNE) DeviceCCNE(Device, Call->CallIndex());
        if (Tracing())
            Trace(TraceFields({"teMaintainCall", "Connection", "Connection(Deletion)", "C:" + std::to_string(Call->CallID),
                               Device->Number()}));
        if (Device->InlineEvents && !Device->InlineEvents->IsEmpty() && DeviceTriggerDP) DeviceTriggerDP(Device);
    }
    DebugCode = 182;
    // Tested even when no connection was removed above, so a call that MaintainCall created for an
    // on-hook without a connection does not stay behind.
    if (Call->Connections->IsEmpty()) {
        if (Call->Owner) Call->Owner->RemoveCall(Call);
        Call->DeleteCallOffline();
        if (Tracing()) Trace(TraceFields({"teMaintainCall", "Call", "Call(Deletion)", "C:" + std::to_string(Call->CallID)}));
    }
}

}  // namespace server
