// The call list report: the routing engine's telephony and data calls with
// their full routing state, and the calls whose history records are open.
// The engine's call lists are walked under the routing lock and the call log
// under its own lock; the lines are sent once the lock is released.
#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TICDCallListLog.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "Server/Source/service/reports/RouterReports.h"

namespace server {
namespace {

// Writes calls as text for sub-codes 47 to 50: the router's telephony calls, its data calls, the
// open database call records, or all three. CallListReport picks the sections and builds each one
// in a lambda that takes the lock its list needs. SendCallItem writes one call and leaves the
// route, redirection, voice, agent and call information to helpers. Several helpers catch
// exceptions themselves, so a part that cannot be read costs only its own lines and not the rest
// of the call.
std::string DeviceText(const TDeviceQueueItem* device) { return device ? device->Number() : std::string(); }

// Adds the process, queue and device of the assigned route. An exception leaves the lines added so
// far in place and puts Failed. after them.
void AddRouteInfo(TReportLines& lines, const TICDCallItem& call)
{
    lines.push_back("  Route Info:");
    try {
        if (!call.RouteAssigned) {
            lines.push_back("    None.");
            return;
        }
        lines.push_back("    Process: " + RouteProcessText(call.RouteProcess));
        // A route can be assigned while its queue or device pointer is still null; each then shows
        // Nil, unlike None., which means there is no route at all.
        lines.push_back(call.Queue ? "    Queue: " + Quoted(call.Queue->QueueRef) + ", [" + call.Queue->QueueName + "]"
                                   : std::string("    Queue: Nil"));
        lines.push_back(call.Device ? "    Device: " + Quoted(call.Device->Number()) : std::string("    Device: Nil"));
    } catch (const std::exception&) {
        lines.push_back("    Failed.");
    }
}

// Gathers the whole redirection state in one string and adds it as a single line at the end. Calls
// in any other route process get no line.
void AddRedirection(TReportLines& lines, const TICDCallItem& call)
{
    if (call.RouteProcess != rpRedirectionAllocation && call.RouteProcess != rpRedirectionCompletion) return;
    std::string text = "  Redirection - " + RedirectionAssignmentText(call.RedirectionAssignment);
    text += "," + RedirectionStatusText(call.RedirectionStatus);
    switch (call.RedirectionDestinationType) {
    case rdtNone: text += ",rdtUndefined"; break;
    case rdtQueue:
        // The type can say queue while no queue is set; the bare type name is then written without
        // the brackets.
        text += call.RedirectionQueue
                    ? ",rdtQueue(" + call.RedirectionQueue->QueueRef + "," + call.RedirectionQueue->QueueName + ")"
                    : std::string(",rdtQueue");
        break;
    case rdtDevice:
        text += ",rdtDevice(" + call.RedirectionDestinationName.str() + "," + call.RedirectionDestination.str() + ")";
        break;
    case rdtVoiceMail: text += ",rdtVoiceMail"; break;
    // An unknown type is shown by its number, so a value of 9, if not among the cases above, gives
    // rdt9 and is not lost.
    default: text += ",rdt" + std::to_string(call.RedirectionDestinationType); break;
    }
    text += "," + RedirectionReasonText(call.RedirectionReason);
    // P, T and C.Active are written only when set, so a reader must find them by their prefix and
    // not by position.
    if (call.RedirectionPrimaryDevice) text += ",P=" + call.RedirectionPrimaryDevice->Number();
    if (call.RedirectionTargetDevice) text += ",T=" + call.RedirectionTargetDevice->Number();
    if (call.RedirectionCompletionActive) text += ",C.Active";
    try {
        if (const TICDCallItem* c = call.RedirectionCall) {
            // CI is the inbound call identifier of the linked call, or -1 when that call has no
            // inbound information.
            text += "C=" + std::to_string(c->CallID) + ",CI=" +
                    std::to_string(c->InboundInfo ? c->InboundInfo->CallIdentifier : -1);
        } else {
            text += "C=Nil";
        }
    } catch (const std::exception&) {
        text += "C=Error";
    }
    text += ",O=[";
    // The options are a bit set and each bit is tested on its own, so the brackets may also stay
    // empty.
    if (call.RedirectionOptions & RedirectionOptionBit(roeTransfer)) text += "roeTransfer";
    if (call.RedirectionOptions & RedirectionOptionBit(roeConsult)) text += "roeConsult";
    text += "]";
    lines.push_back(text);
}

std::string VoiceMessageLine(const TICDCallItem& call)
{
    if (call.VoiceMessage == nullptr) return "    Voice Message: Not Assigned";
    return "    Voice Message: Type(" + std::to_string(call.VoiceMessage->MessageType) + "), Data(" +
           call.VoiceMessage->Message + ")";
}

// Adds the voice flags that are set, then one part chosen by the voice action. The flags come
// first and do not depend on the action, so they can appear above None. or Disabled. as well.
void AddVoiceInfo(TReportLines& lines, const TICDCallItem& call)
{
    lines.push_back("  Voice Info:");
    try {
        // Only the values 1 and 2 have a text; any other value adds no line. The same holds for
        // VoiceCallHandling below.
        if (call.VoiceControl == 1) lines.push_back("    [Voice Control No Voice]");
        else if (call.VoiceControl == 2) lines.push_back("    [Voice Control Voice]");
        if (call.VoiceCallHandling == 1) lines.push_back("    [Voice Terminate Call]");
        else if (call.VoiceCallHandling == 2) lines.push_back("    [Voice Ignore Call]");
        if (call.VoiceRecovery) lines.push_back("    [Voice Recovery Active]");
        // Indexed by the action minus vatOut, so the texts must keep the order of the enumeration
        // and the six values must be consecutive. vatIn, for example, takes the fourth text and
        // must therefore equal vatOut + 3. A value inserted between them needs a text at the same
        // place.
        static const char* const inProgress[] = {
            "    Processing Voice Connection (vatOut)",     "    Processing Voice Connection Call (vatOutCall)",
            "    Voice Interaction (vatVoiceInteract)",     "    Recovering Voice Connection (vatIn)",
            "    Recovering Voice Connection Call (vatInCall)", "    Resolving Voice Call (vatTidyUp)"};
        switch (call.VoiceAction) {
        case vatNone: lines.push_back("    None."); break;
        case vatDisabled: lines.push_back("    Disabled."); break;
        case vatError: lines.push_back("    Error."); break;
        case vatVoid: lines.push_back("    Void."); break;
        case vatEvent:
            lines.push_back("    Event Scheduled.");
            lines.push_back(VoiceMessageLine(call));
            break;
        case vatOut:
        case vatOutCall:
        case vatVoiceInteract:
        case vatIn:
        case vatInCall:
        case vatTidyUp:
            lines.push_back(inProgress[call.VoiceAction - vatOut]);
            lines.push_back("    Voice Process: " + std::to_string(call.VoiceProcess));
            lines.push_back(VoiceMessageLine(call));
            lines.push_back(call.VoicePort ? "    Voice Port: " + Quoted(call.VoicePort->Number())
                                           : std::string("    Voice Port: Not Assigned"));
            break;
        default: break;
        }
    } catch (const std::exception&) {
        lines.push_back("    Failed.");
    }
}

// Adds the agent assignment. The route status and device are shown only for the offline and active
// states; a state other than the three tested leaves the heading alone.
void AddAgentInfo(TReportLines& lines, const TICDCallItem& call)
{
    lines.push_back("  Agent Info:");
    try {
        if (call.AgentAssign == aatNone) {
            lines.push_back("    AgentAssign: aatNone");
        } else if (call.AgentAssign == aatOffline || call.AgentAssign == aatActive) {
            lines.push_back(call.AgentAssign == aatOffline ? "    AgentAssign: aatOffline" : "    AgentAssign: aatActive");
            lines.push_back("    RouteStatus: " + RouteStatusText(call.RouteStatus));
            // Two pointers may be null here, the agent's device instance and the device inside it;
            // both cases end in Device: Nil.
            const TDeviceQueueItem* device = call.AgentDevice ? call.AgentDevice->Device : nullptr;
            lines.push_back(device ? "    Device: " + Quoted(device->Number()) : std::string("    Device: Nil"));
        }
    } catch (const std::exception&) {
        lines.push_back("    Failed.");
    }
}

// Adds one side of the call, inbound or outbound as the prefix says. A side without information
// adds nothing, and its data packets are listed only when there are some.
void AddCallInformation(TReportLines& lines, const char* prefix, const TICDCallInformation* info)
{
    if (info == nullptr) return;
    // Only the application identifier and the called number are closed by
    // a quote: administration tools read the line as it always was.
    lines.push_back(std::string("  ") + prefix + "Info - CallID: " + std::to_string(info->CallIdentifier) +
                    ", AppID: " + Quoted(info->CallApplicationID) + ", Resource: \"" + info->CallResourceGroup +
                    ", InboundInd: \"" + YesNo(info->CallType) + ", CLI: \"" + info->CallCLI +
                    ", DDI: " + Quoted(info->CallDDI));
    const TICDCallDataPacketList* packets = info->DataPackets.get();
    if (packets == nullptr || packets->Count() == 0) return;
    lines.push_back(std::string("  ") + prefix + "Info - Packets: " + std::to_string(packets->Count()));
    for (int i = 0; i < packets->Count(); ++i) {
        const TICDCallDataPacketItem& p = Entry(packets->Items(i));
        lines.push_back("      Type:" + std::to_string(p.Kind) + ", Label:" + Quoted(p.Label) + ", Data:" + Quoted(p.Data));
    }
}

}  // namespace

// Writes everything known about one call. It follows pointers to queues, devices and other calls,
// so the caller must hold the routing lock, as CallListReport does.
void SendCallItem(TReportLines& Lines, const TICDCallItem& Call)
{
    const TICDCallInformation* inbound = Call.InboundInfo.get();
    Lines.push_back(" ");
    Lines.push_back("Call: " + std::to_string(Call.CallID) + ", IFCID: " + std::to_string(Call.IFCID));
    if (Call.Purge) Lines.push_back("  Call scheduled for purging.");
    if (Call.CallLink) Lines.push_back("  Call Link ID: " + std::to_string(Call.CallLink->CallID));
    Lines.push_back("  EventType: " + std::to_string(Call.EventType));
    Lines.push_back("  CallMedia: " + CallMediaText(Call.CallMedia));
    // The line is written for every call, with empty values when there is no inbound information,
    // so CLI and DDI are always found here.
    Lines.push_back("  CLI: " + (inbound ? inbound->CallCLI : std::string()) +
                    ", DDI: " + (inbound ? inbound->CallDDI : std::string()));
    Lines.push_back("  CallType: " + CallTypeText(Call.CallType));
    Lines.push_back("  CallOrientation: " + CallOrientationText(Call.CallOrientation));
    if (!Call.TransactionRef.empty()) Lines.push_back("   [TransactionRef=" + Call.TransactionRef + "]");
    AddRouteInfo(Lines, Call);
    if (Call.DistributionRouteDevice)
        Lines.push_back("  Distribution Route Device: " + DeviceText(Call.DistributionRouteDevice));
    try {
        // Three cases are kept apart: not related gives None., related with a call gives its ID,
        // and related without a call pointer gives Nil.
        if (!Call.Related) Lines.push_back("  Related Call Info: None.");
        else if (Call.RelatedCall) Lines.push_back("  Related Call Info: " + std::to_string(Call.RelatedCall->CallID));
        else Lines.push_back("  Related Call Info: Nil");
    } catch (const std::exception&) {
        Lines.push_back("  Related Call Info: Failed.");
    }
    AddRedirection(Lines, Call);
    AddVoiceInfo(Lines, Call);
    AddAgentInfo(Lines, Call);
    // A time value of zero or below counts as not set, so it is not formatted as a date.
    Lines.push_back(Call.CallWrapup.Value > 0 ? "   CallWrapup: " + ReportDateTimeText(Call.CallWrapup)
                                              : std::string("   CallWrapup: Not Assigned."));
    if (Call.CallRoutingState != 0) Lines.push_back("  CallRoutingState: " + CTEventName(Call.CallRoutingState));
    Lines.push_back("  Connections");
    const TICDConnectionList& connections = *Call.Connections;
    if (connections.IsEmpty()) Lines.push_back("    None.");
    for (int32_t i = 0; i < connections.Count(); ++i) {
        const TICDConnectionItem& c = Entry(connections.Item(i));
        Lines.push_back("    Device: " + DeviceText(c.Device) + ", State:" + std::to_string(c.State) +
                        ", Cause:" + std::to_string(c.Cause));
    }
    AddCallInformation(Lines, "Inbound", inbound);
    AddCallInformation(Lines, "Outbound", Call.OutboundInfo.get());
}

// Writes the title and then each call from First along the list's own links. Count serves only the
// title and does not bound the walk, so both must be read under the same hold of the routing lock
// to agree.
void BuildCallListSection(TReportLines& Lines, const char* Title, const TICDCallItem* First, int32_t Count)
{
    Lines.insert(Lines.end(), {" ", std::string(Title) + " (" + std::to_string(Count) + ") ..................", " "});
    for (const TICDCallItem* call = First; call != nullptr; call = TICDCallList::NextOf(call)) SendCallItem(Lines, *call);
}

// Lists the calls in the log with their start times. It takes the log's lock itself and holds it
// from the count to the last entry, so the caller need not lock the log.
void SendDatabaseCallList(TReportLines& Lines, TICDCallListLog& Log)
{
    TLockHold<TICDCallListLog> hold(Log);
    Lines.push_back(" ");
    Lines.push_back("Database Call List (" + std::to_string(Log.Count()) + ") ..................");
    Lines.push_back("{");
    if (Log.Count() == 0) Lines.push_back("  None.");
    for (const TICDCallHeaderLog* h = Log.First(); h != nullptr; h = h->GetNext())
        Lines.push_back("  Call_ID: " + h->CallIdentifier + ", [" + ReportDateTimeText(h->Start_Date_time) + "]");
    Lines.push_back("}");
}

// Checks the sub-code, then sends the chosen sections one after another. Each section is built and
// sent by its own SendBuiltLines call, so one lock is not kept across sections.
void TMainServiceObject::CallListReport(TServiceEventItem& Event)
{
    TReportGateLock gate;
    const int32_t sub = Event.SubKind;
    // A null result ends the request here. The gate is declared before this call and lives until
    // the method returns, so it spans all sections.
    IMainServiceThread* server = EnterSubCodeReport(Event, gate, sub >= 47 && sub <= 50);
    if (server == nullptr) return;
    TICDEnvironment* router = server->Router();
    const auto engineSection = [&](bool telephony) {
        SendBuiltLines(Event, [&](TReportLines& lines) {
            // The router is tested inside the section and not at the top, so sub-code 49, which
            // does not use it, works without a router.
            if (router == nullptr) throw std::runtime_error("The router is not there");
            // Local to the lambda, so the lock covers the building of the lines and is gone once
            // the lambda returns.
            TRoutingLockHolder routing(*server);
            TICDCallList& list = telephony ? router->CallList() : router->SystemCallList();
            BuildCallListSection(lines, telephony ? "Router Telephony Call List" : "Router Data Call List", list.First(),
                                 list.Count());
        }, true);
    };
    try {
        // Sub-code 50 passes all three tests and gives telephony, data and database calls in that
        // order; 48 passes only the second. An exception that leaves one section skips those after
        // it.
        if (sub == 47 || sub == 50) engineSection(true);
        if (sub == 48 || sub == 50) engineSection(false);
        if (sub == 49 || sub == 50) {
            SendBuiltLines(Event, [&](TReportLines& lines) {
                TICDRealtimeDetails* realtime = server->RealtimeDetails();
                if (realtime == nullptr || !realtime->CallsInProgress) throw std::runtime_error("No call log");
                SendDatabaseCallList(lines, *realtime->CallsInProgress);
            }, true);
        }
    } catch (...) {
        // Ends the request after the lines already sent.
    }
}

}  // namespace server
