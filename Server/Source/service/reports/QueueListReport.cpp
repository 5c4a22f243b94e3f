// The queue list report: every router queue of one definition number with
// its settings, calls, destinations and, by class, agents, forwarding,
// application connection or voice messages. The walk holds the routing lock;
// each queue is read under its own lock and an ICD queue's agent list under
// the list's lock inside it.
#include "Server/Source/model/TICDAgentForwarding.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "Server/Source/routing/TApplicationQueue.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TOutboundQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/TRouterQueue.h"
#include "Server/Source/routing/TScriptQueue.h"
#include "Server/Source/routing/TServiceQueue.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "Server/Source/service/reports/RouterReports.h"

#include <mutex>

namespace server {
namespace {

std::string TrueFalse(bool value) { return value ? "True" : "False"; }
// Prints the same 32 bits as an unsigned number, so a stored -1 appears as 4294967295.
std::string Unsigned(int32_t value) { return std::to_string(static_cast<uint32_t>(value)); }
std::string DeviceNumberOf(const TDeviceQueueItem* device) { return device ? device->Number() : std::string(); }
// The caller chooses the text for a missing node; the agent groups pass "Nil".
std::string NodeNumberOr(const TQueueAgentDeviceNode* node, const char* none)
{
    return node ? node->GetDeviceNumber() : std::string(none);
}

// "Type: rdtQueue" and the queue, "Type: rdtDevice" and the device, else
// "Type: rdtNone", at the indent.
void AddDestinationKind(TReportLines& lines, const std::string& indent, const TRouteDestination& d)
{
    // Kind decides the form and the pointer only fills it in: a queue destination whose Queue is
    // null still prints its type, followed by empty text and empty brackets. With reference 7001
    // and name Sales the line ends in "Queue: 7001 [Sales]".
    if (d.Kind == rdtQueue) {
        lines.push_back(indent + "Type: rdtQueue");
        const std::string ref = d.Queue ? d.Queue->QueueRef : std::string();
        const std::string name = d.Queue ? d.Queue->QueueName : std::string();
        lines.push_back(indent + "Queue: " + ref + " [" + name + "]");
    } else if (d.Kind == rdtDevice) {
        lines.push_back(indent + "Type: rdtDevice");
        lines.push_back(indent + "Device: " + d.DestinationText());
    } else {
        // Any kind other than queue or device ends here, not just an explicit none.
        lines.push_back(indent + "Type: rdtNone");
    }
}

// Used for the entries of a voice message list and for a script queue's single message, so the
// indent must suit both.
void AddVoiceMessage(TReportLines& lines, const TVoiceMessageItem& m)
{
    lines.push_back("    Message Time: " + std::to_string(m.MessageTime));
    lines.push_back("      Offset: " + std::to_string(m.Offset));
    lines.push_back("      Message: " + Quoted(m.Message));
    lines.push_back("      Type: " + VoiceMessageTypeText(m.MessageType));
    lines.push_back("      StopFlag: " + TrueFalse(m.StopFlag));
}

// Lists at most five messages, so a long list cannot swell the report. The caller holds the
// queue's lock while the count and the messages are read.
void AddVoiceLines(TReportLines& lines, bool internal, bool external, const TVoiceMessageList& messages)
{
    lines.push_back(std::string("  Internal Voice Calls: ") + YesNo(internal));
    lines.push_back(std::string("  External Voice Calls: ") + YesNo(external));
    lines.push_back("  Voice Messages:");
    const int32_t count = messages.Count();
    if (count == 0) lines.push_back("    None.");
    for (int32_t i = 0; i < count; ++i) {
        // Index 5 is the sixth message. With seven messages, five are printed, then the dotted
        // line, and the loop stops. With exactly five the loop never gets here, which is why the
        // check after it adds the line; the two can't both fire.
        if (i == 5) {
            lines.push_back("    .....................");
            break;
        }
        AddVoiceMessage(lines, Entry(messages.GetMessage(i)));
    }
    // Five messages end with the dotted line too.
    if (count == 5) lines.push_back("    .....................");
}

// Prints the pairs in the order given, so the caller's list sets the layout. The pointers are
// dereferenced unchecked and must not be null; the callers pass addresses of queue members.
void AddDestinations(TReportLines& lines, std::initializer_list<std::pair<const char*, const TRouteDestination*>> list)
{
    for (const auto& [label, destination] : list) AddRouteDestination(lines, label, *destination);
}

void AddThresholds(TReportLines& lines, int32_t maxCalls, int32_t overflowDelay)
{
    lines.push_back("  MaxCallThreshold:" + std::to_string(maxCalls));
    lines.push_back("  OverflowDelay:" + std::to_string(overflowDelay));
}

// The out-of-service destination, the emergency setting where the queue
// has one, the out-of-hours setting, the thresholds and the four overflow
// destinations (the last one named by the caller).
template <class TQueue>
void AddServiceAndOverflow(TReportLines& lines, TQueue& q, const char* lastLabel, const TRouteDestination& last)
{
    // Shared by the ICD, script, console and service queues, which have no common base holding
    // these members; the template needs only that the names match. A new queue class can use it if
    // it has the same member names.
    AddRouteDestination(lines, "OutOfService", q.OutOfServiceDestination);
    // Decided at compile time for each queue class: one without an EmergencyDestination drops
    // these lines instead of failing to compile. This works because q's type is a template
    // parameter.
    if constexpr (requires { q.EmergencyDestination; }) {
        lines.push_back("  Emergency:" + TrueFalse(q.Emergency));
        AddRouteDestination(lines, "Emergency", q.EmergencyDestination);
    }
    lines.push_back("  OutOfHours:" + TrueFalse(q.OutOfHours));
    AddRouteDestination(lines, "OutOfHours", q.OutOfHoursDestination);
    AddThresholds(lines, q.MaxCallThreshold, q.OverflowDelay);
    // The first three overflow labels are fixed and the fourth varies: the script queue passes its
    // failed route destination, the others the one for no service agent.
    AddDestinations(lines, {{"Max Wait Overflow", &q.MaxWaitDestination},
                            {"Max Limit Overflow", &q.MaxLimitDestination},
                            {"No Agent Overflow", &q.NoAgentDestination},
                            {lastLabel, &last}});
}

// Takes the device list's lock while the caller already holds the queue's, so the order is queue
// first, then list. Count and Items are read under the same hold, which keeps the index valid. An
// empty list adds no line, not even "None.".
void AddDeviceStates(TReportLines& lines, TQueueConsoleDeviceList& devices, const char* label)
{
    std::lock_guard guard(devices.Mutex());
    for (int32_t i = 0; i < devices.Count(); ++i) {
        const TQueueAgentDeviceNode* node = devices.Items(i);
        if (node == nullptr) continue;
        lines.push_back("    Device: " + node->GetDeviceNumber() + ", " + label + ": " +
                        std::to_string(node->GetDeviceICDState()));
    }
}

std::string Named(const TBaseQueue& q) { return Quoted(q.QueueName); }

// The caller holds the queue's lock. The common parts come from AddQueueCalls,
// AddServiceAndOverflow and AddVoiceLines; what is written here is particular to the ICD queue,
// namely its agent defaults, agent list and distribution groups.
void AddICDQueue(TReportLines& lines, TICDQueue& q)
{
    const TICDEnvironment& env = q.Environment();
    lines.push_back("  Type is ICD.");
    // The name in the queue's details wins; the queue's own name stands in when there are no
    // details.
    lines.push_back("  ICD Queue is " + Quoted(q.Details ? q.Details->Queue_Name.str() : q.QueueName));
    lines.push_back("  QueuePrty:" + std::to_string(q.QueuePrty));
    lines.push_back("  DefAgentAcceptTime:" + Unsigned(q.DefAgentAcceptTime));
    lines.push_back("  DefAgentNoAnswer:" + TrueFalse(q.DefAgentNoAnswer));
    // Zero means not set for the wrap-up and completion times, and the environment's default is
    // printed in its place: 0 with a default of 30 prints 30. The report thus shows the time in
    // effect, not the stored field. The accept time above has no such fallback and prints 0 as it
    // is.
    lines.push_back("  DefAgentWrapUpTime:" +
                    Unsigned(q.DefAgentWrapUpTime != 0 ? q.DefAgentWrapUpTime : env.DefaultAgentWrapUpTime));
    lines.push_back("  DefAgentCompletionTime:" + Unsigned(q.DefAgentCompletionTime != 0
                                                               ? q.DefAgentCompletionTime
                                                               : env.DefaultAgentCompletionTime));
    AddQueueCalls(lines, q);
    AddServiceAndOverflow(lines, q, "No Service Agent Overflow", q.NoServiceAgentDestination);
    {
        // The enclosing block exists for the guard: the list's lock covers the agents and the
        // groups, and is released before the voice messages are written. References or nodes taken
        // from the list must not be used beyond the block.
        TQueueAgentDeviceList& agents = q.Agents;
        std::lock_guard guard(agents.Mutex());
        // AvailableCount is a counter of its own, not the number of nodes walked below, so it need
        // not match the number of device lines.
        lines.push_back("  Agents: (Available=" + std::to_string(agents.AvailableCount.load()) + ")");
        if (agents.FirstNode() == nullptr) lines.push_back("    None.");
        for (const TQueueAgentDeviceNode* n = agents.FirstNode(); n != nullptr; n = n->NextNode()) {
            // Disabled agents are listed too, marked by the last word. The figure labelled ICD
            // Priority is the node's SkillLevel.
            lines.push_back("    Device: " + n->GetDeviceNumber() + ", ICD State: " +
                            std::to_string(n->GetDeviceICDState()) + ", ICD Priority: " +
                            std::to_string(n->SkillLevel) + (n->Active ? ", Enabled" : ", Disabled"));
        }
        lines.push_back("  Distribution Type: " + DistributionTypeText(agents.DistributionType));
        lines.push_back("  Agent Groups:");
        // Groups belong to the agent list and point at its nodes, so they are read under the same
        // guard as the walk above.
        const TQueueDistributionList& groups = agents.Groups();
        if (groups.Count() == 0) lines.push_back("    None.");
        for (int32_t g = 0; g < groups.Count(); ++g) {
            const TQueueDistributionGroup& group = groups.Group(g);
            lines.push_back("    Group: " + std::to_string(group.Level));
            // Current, First and Last may each be null, which prints as "Nil".
            lines.push_back("      Current: " + NodeNumberOr(group.Current, "Nil"));
            lines.push_back("      First: " + NodeNumberOr(group.First, "Nil"));
            lines.push_back("      Last: " + NodeNumberOr(group.Last, "Nil"));
        }
    }
    AddVoiceLines(lines, q.InternalVoiceCalls, q.ExternalVoiceCalls, q.VoiceMessages);
}

// Follows the common calls block with the four forwarding lists and the agent's device. A queue
// without an Agent still gets its name line, with both texts empty inside the quotes.
void AddAgentQueue(TReportLines& lines, TAgentQueue& q)
{
    lines.push_back("  Type is Agent.");
    const std::string full = q.Agent ? q.Agent->Full_Name.str() : std::string();
    const std::string login = q.Agent ? q.Agent->Login_Name.str() : std::string();
    lines.push_back("  Agent Name is " + Quoted(full) + ", Login of " + Quoted(login));
    lines.push_back("  QueuePrty:" + std::to_string(q.QueuePrty));
    AddQueueCalls(lines, q);
    lines.insert(lines.end(), {"  Forwarding:", "  {"});
    // The table sets both the titles and the order of the four blocks. It holds pointers to the
    // queue's own lists, so nothing is copied, and another list needs only another row.
    const std::pair<const char*, const TAgentForwardingList*> groups[] = {
        {"    Forward No Agent", &q.ForwardNoAgent},
        {"    Forward Immediate", &q.ForwardImmediate},
        {"    Forward On Busy", &q.ForwardOnBusy},
        {"    Forward No Answer", &q.ForwardNoAnswer}};
    for (const auto& [title, list] : groups) {
        lines.insert(lines.end(), {title, "    {"});
        // AddAgentForwarding writes the content at a deeper indent; the braces around each list
        // are written here, so the two must stay in step.
        AddAgentForwarding(lines, *list);
        lines.push_back("    }");
    }
    lines.push_back("      Forward No Answer Delay:" + std::to_string(q.ForwardNoAnswerDelay));
    lines.push_back("  }");
    lines.push_back(q.AgentDevice ? "  Agent Device: " + Quoted(q.AgentDevice->Number())
                                  : std::string("  Agent Device: <Not Assigned>"));
}

// A router queue has a single destination, so the shared service and overflow block isn't used.
// Without details the name falls back to the queue's own, but the definition type has no
// substitute and prints empty.
void AddRouterQueue(TReportLines& lines, TRouterQueue& q)
{
    lines.push_back("  Type is Router.");
    const std::string name = q.Details ? q.Details->Queue_Name.str() : q.QueueName;
    const std::string type = q.Details ? q.Details->Queue_Type.str() : std::string();
    lines.push_back("  Router Queue is " + Quoted(name) + ", Queue Definition is " + Quoted(type));
    lines.push_back("  QueuePrty:" + std::to_string(q.QueuePrty));
    AddQueueCalls(lines, q);
    AddRouteDestination(lines, "Destination", q.Destination);
}

// Differs from the other users of AddServiceAndOverflow in its last overflow, which is the failed
// route. It has one optional message in place of a list, so AddVoiceLines and its limit of five do
// not apply.
void AddScriptQueue(TReportLines& lines, TScriptQueue& q)
{
    lines.push_back("  Type is Script.");
    lines.push_back("  Script Queue is " + Named(q));
    lines.push_back("  QueuePrty:" + std::to_string(q.QueuePrty));
    AddQueueCalls(lines, q);
    AddServiceAndOverflow(lines, q, "Failed Route Overflow", q.FailedRouteDestination);
    lines.insert(lines.end(), {"  Voice Message:", "  {"});
    if (q.ScriptMessage) AddVoiceMessage(lines, *q.ScriptMessage);
    else lines.push_back("    None.");
    lines.push_back("  }");
}

// Names its four destinations itself instead of calling AddServiceAndOverflow, which would also
// print out-of-hours settings, thresholds and a further overflow destination.
void AddApplicationQueue(TReportLines& lines, TApplicationQueue& q)
{
    lines.push_back("  Type is Application.");
    lines.push_back("  Application Queue is " + Named(q));
    lines.push_back("  QueuePrty:" + std::to_string(q.QueuePrty));
    AddQueueCalls(lines, q);
    AddDestinations(lines, {{"OutOfService", &q.OutOfServiceDestination},
                            {"Max Wait Overflow", &q.MaxWaitDestination},
                            {"Max Limit Overflow", &q.MaxLimitDestination},
                            {"No Agent Overflow", &q.NoAgentDestination}});
    lines.push_back("TransactionSequence" + Unsigned(q.TransactionSequence));
    lines.insert(lines.end(), {"  Application Connection:", "  {"});
    // The pointer is tested once and used for the whole branch. The connection's lock is taken
    // inside the queue's lock and held until the last connection line is formed; code that needs
    // both locks must take them in that order or risk a deadlock.
    if (TICDClientConn* c = q.ApplicationConnection) {
        // Its login state and connected flag change under its own lock.
        TLockHold<TICDClientConn> guard(*c);
        lines.push_back("  Address:" + c->IPAddress.str());
        lines.push_back("  Name:" + c->HostName.str());
        lines.push_back("  Port:" + std::to_string(c->Port));
        lines.push_back("  CType:" + std::to_string(c->ClientType));
        lines.push_back(std::string("  ICDConnectionFlag: ") + (c->Connected ? "TRUE" : "FALSE"));
        lines.push_back("  ICDClientLoginFlag:" + std::to_string(static_cast<int>(c->LoginState)));
    } else {
        lines.push_back("    None.");
    }
    lines.push_back("  }");
}

// Combines the ICD queue's voice lines with a plain list of operator states. The accept time is
// the queue's own value, with no default put in for zero.
void AddConsoleQueue(TReportLines& lines, TConsoleQueue& q)
{
    lines.push_back("  Type is Console.");
    lines.push_back("  Console Queue is " + Named(q));
    lines.push_back("  QueuePrty:" + std::to_string(q.QueuePrty));
    lines.push_back("  DefAgentAcceptTime:" + Unsigned(q.DefAgentAcceptTime));
    AddQueueCalls(lines, q);
    AddServiceAndOverflow(lines, q, "No Service Agent Overflow", q.NoServiceAgentDestination);
    AddDeviceStates(lines, q.Operators, "Operator State");
    AddVoiceLines(lines, q.InternalVoiceCalls, q.ExternalVoiceCalls, q.VoiceMessages);
}

// Laid out like the console queue but without the voice lines, and with its device states labelled
// "State" rather than "Operator State".
void AddServiceQueue(TReportLines& lines, TServiceQueue& q)
{
    lines.push_back("  Type is Service.");
    lines.push_back("  Service Queue is " + Named(q));
    lines.push_back("  QueuePrty:" + std::to_string(q.QueuePrty));
    lines.push_back("  DefAgentAcceptTime:" + Unsigned(q.DefAgentAcceptTime));
    AddQueueCalls(lines, q);
    AddServiceAndOverflow(lines, q, "No Service Agent Overflow", q.NoServiceAgentDestination);
    AddDeviceStates(lines, q.Operators, "State");
}

// Casts by the QueueType tag without a check, so a tag that disagrees with the object's class
// would make the writer read the wrong members. The caller must hold the queue's lock, because the
// writers read its fields and calls without taking it. A type with no case here is reported as
// Unknown.
void AddQueueBlock(TReportLines& lines, TBaseQueue& q)
{
    switch (q.QueueType) {
    case qtICD: AddICDQueue(lines, static_cast<TICDQueue&>(q)); break;
    case qtAgent: AddAgentQueue(lines, static_cast<TAgentQueue&>(q)); break;
    case qtRouter: AddRouterQueue(lines, static_cast<TRouterQueue&>(q)); break;
    case qtScript: AddScriptQueue(lines, static_cast<TScriptQueue&>(q)); break;
    case qtApplication: AddApplicationQueue(lines, static_cast<TApplicationQueue&>(q)); break;
    case qtConsole: AddConsoleQueue(lines, static_cast<TConsoleQueue&>(q)); break;
    case qtService: AddServiceQueue(lines, static_cast<TServiceQueue&>(q)); break;
    case qtOutbound:
        lines.push_back("  Type is Outbound.");
        lines.push_back("  Outbound Queue is " + Named(q));
        lines.push_back("  QueuePrty:" + std::to_string(q.QueuePrty));
        AddQueueCalls(lines, q);
        // The outbound queue keeps no device list of its own.
        break;
    case qtHolding:
        lines.push_back("  Type is Holding.");
        lines.push_back("  Holding Queue Name is " + Named(q));
        lines.push_back("  QueuePrty:" + std::to_string(q.QueuePrty));
        AddQueueCalls(lines, q);
        break;
    // Only the type line is written for a hunt queue: no name, priority or calls.
    case qtHunt: lines.push_back("  Type is Hunt."); break;
    default: lines.push_back("  Type is Unknown."); break;
    }
}

}  // namespace

// Writes the label two spaces in and the destination four spaces in, so a label OutOfHours with a
// device gives "  OutOfHours:", then "    Type: rdtDevice" and the device line. The out-of-hours
// report uses it as well, so a change of layout shows in both reports.
void AddRouteDestination(TReportLines& Lines, const std::string& Label, const TRouteDestination& Destination)
{
    Lines.push_back("  " + Label + ":");
    AddDestinationKind(Lines, "    ", Destination);
}

// Writes the default forwarding first and then the entries chosen by CLI. The two differ when
// empty: a missing default is "Undefined.", an empty CLI list "None.". In either part an item
// without a Forwarding record keeps its Ref line, with empty text.
void AddAgentForwarding(TReportLines& Lines, const TAgentForwardingList& Forwarding)
{
    Lines.insert(Lines.end(), {"      Default Forwarding:", "      {"});
    if (const TAgentForwardingItem* item = Forwarding.DefaultItem.get()) {
        Lines.push_back("        Ref: " + (item->Forwarding ? item->Forwarding->Forward_Unique_Ref.str() : std::string()));
        AddDestinationKind(Lines, "        ", item->Destination);
    } else {
        Lines.push_back("        Undefined.");
    }
    Lines.insert(Lines.end(), {"      }", "      CLI Forwarding:", "      {"});
    if (Forwarding.Count() == 0) Lines.push_back("        None.");
    for (size_t i = 0; i < Forwarding.Count(); ++i) {
        const TAgentForwardingItem& item = Entry(Forwarding.Item(i));
        Lines.push_back("        Ref (" + (item.Forwarding ? item.Forwarding->Forward_Unique_Ref.str() : std::string()) +
                        ")");
        Lines.push_back("        {");
        Lines.push_back("          CLI: " + item.CLI);
        AddDestinationKind(Lines, "          ", item.Destination);
        Lines.push_back("        }");
    }
    Lines.push_back("      }");
}

// Takes no lock itself: the caller must hold the queue's, so that the count in the heading and the
// calls walked below it are the same list.
void AddQueueCalls(TReportLines& Lines, const TBaseQueue& Queue)
{
    if (Queue.EnumerateCalls) Lines.push_back("  EnumerateCalls.Enabled");
    Lines.push_back("  Calls (" + std::to_string(Queue.Calls.size()) + "):");
    for (const TICDCallItem* entry : Queue.Calls) {
        const TICDCallItem& call = Entry(entry);
        // Stands for a call without inbound information, so the AppCall field is present on every
        // call line.
        const int32_t appCall = call.InboundInfo ? call.InboundInfo->CallIdentifier : -1;
        Lines.push_back("    Call ID: " + std::to_string(call.CallID) + ", AppCall:" + std::to_string(appCall));
        Lines.push_back("      Event: " + std::to_string(call.EventType));
        // The route lines appear only once a route is assigned. Even then either pointer may be
        // null: a missing queue prints as empty text, a missing device as "Nil".
        if (call.RouteAssigned) {
            Lines.push_back("      RouteQueue: " + (call.Queue ? call.Queue->QueueRef : std::string()));
            Lines.push_back("      RouteDevice: " + (call.Device ? call.Device->Number() : std::string("Nil")));
        }
        // Offline and active assignments add a device line, none does not. An AgentAssign value
        // outside these three adds nothing at all.
        if (call.AgentAssign == aatNone) {
            Lines.push_back("      AgentAssign: aatNone");
        } else if (call.AgentAssign == aatOffline || call.AgentAssign == aatActive) {
            Lines.push_back(call.AgentAssign == aatOffline ? "      AgentAssign: aatOffline"
                                                           : "      AgentAssign: aatActive");
            // Two links can be missing, the assigned agent node and the device behind it;
            // DeviceNumberOf turns either case into an empty number.
            Lines.push_back("      AgentDevice: " + DeviceNumberOf(call.AgentDevice ? call.AgentDevice->Device : nullptr));
        }
    }
}

// The caller must hold the routing lock: it keeps the chain stable while KindCode and NextQueue
// are read outside the queue's own lock. When no queue matches the definition, the report is just
// its three heading lines.
void BuildQueueListReport(TICDEnvironment& Router, TReportLines& Lines, int32_t Definition)
{
    Lines.insert(Lines.end(), {" ", "Queue List ..................", " "});
    TQueueList& queues = Router.QueueList();
    for (TBaseQueue* q = queues.FirstQueue(); q != nullptr; q = q->NextQueue()) {
        if (q->KindCode != Definition) continue;
        // The guard lasts for one turn of the loop, so a single queue is locked at a time and the
        // next one is reached after this one is released. Queues of other definitions are skipped
        // before any lock is taken.
        std::lock_guard guard(q->Mutex());
        Lines.push_back("Queue: " + q->QueueRef);
        AddQueueBlock(Lines, *q);
        Lines.emplace_back();
    }
}

// The confirmation goes out before the router is checked, so a missing router or a failed walk
// comes after a success reply and shows only as a report without lines.
void TMainServiceObject::QueueListReport(TServiceEventItem& Event)
{
    TReportGateLock gate;
    IMainServiceThread* server = EnterReport(Event, gate);
    if (server == nullptr) return;
    PostTransactionConfirmation(Event.Connection, Event.InvokeId);
    TICDEnvironment* router = server->Router();
    TReportLines lines;
    // Leaving this block releases the routing lock, so the sending below does not hold up routing.
    // The null check comes before the lock is taken, and its exception ends in the same catch as a
    // failure of the walk.
    try {
        if (router == nullptr) throw std::runtime_error("The router is not there");
        TRoutingLockHolder routing(*server);
        // The event's SubKind carries the definition number raised by 10: 13 selects the queues
        // whose KindCode is 3. The cast comes before the subtraction, so a value below 10 gives a
        // negative number rather than wrapping round; 9 gives -1.
        BuildQueueListReport(*router, lines, static_cast<int32_t>(Event.SubKind) - 10);
    } catch (...) {
        // The success reply has gone: the client gets no line at all.
        return;
    }
    SendReportLines(Event, lines);
}

}  // namespace server
