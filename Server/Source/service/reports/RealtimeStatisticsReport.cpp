// The realtime statistics report: one section of the realtime details per
// sub-code. The agent records the blocks name are configuration records,
// read under the routing lock; the realtime lists under the realtime lock
// inside it, and the device broadcast list, the calls in progress and the
// activity list under their own locks inside that. The lines are formed
// under the locks and sent once every lock is released; the success reply
// follows the lines.
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "Server/Source/service/reports/RouterReports.h"

namespace server {
namespace {

// Several flags in the records are integers, and their callers compare them with zero first, so
// any non-zero value is shown as True.
std::string TrueFalse(bool value) { return value ? "True" : "False"; }

// Forms one counter line at the indentation used inside an item's block. The handling, delivery
// and queue-agent blocks share it, so a change here shifts the counters of all three.
std::string Number(const char* label, int32_t value) { return std::string("     ") + label + ": " + std::to_string(value); }

// "  Reference: "ref" [Login:..., Full Name:...]" for an item that holds its
// agent record.
std::string AgentHead(const std::string& reference, const TICDAgentDetails* agent)
{
    // Without an agent record the line ends after the reference, so an item that has lost or never
    // had its agent is still listed. The names are copied out of the record, which is why the
    // routing lock must be held at this point.
    std::string line = "  Reference: " + Quoted(reference);
    if (agent != nullptr) line += " [Login:" + agent->Login_Name.str() + ", Full Name:" + agent->Full_Name.str() + "]";
    return line;
}

// The redirected-call counters' suffixes by object type.
constexpr const char* kRedirectSuffix[4][4] = {
    {"    (Overflow Time Limit Out Of ICD System)", "    (Overflow Max Call Limit Out Of ICD System)",
     "    (Overflow No Agents Out Of ICD System)", "    (Out Of Hours Redirection Out Of ICD System)"},
    {"    (Overflow Time Limit)", "    (Overflow Max Call Limit)", "    (Overflow No Agents)",
     "    (Out Of Hours Redirection)"},
    {"    (Forward No Answer)", "    (Forward On Busy)", "    (Forward No Agent Login)", "    (Forward Immediate)"},
    {" (?)", " (?)", " (?)", " (?)"},
};

// Object carries no type of its own that this code can check: the cast is unchecked, so a monitor
// item must hold either an agent record or null there. Null is handled by AgentHead, which then
// shows the reference alone.
void SendMonitor(TReportLines& lines, const TRealtimeMonitorItem& m)
{
    lines.push_back(AgentHead(m.Reference, static_cast<const TICDAgentDetails*>(m.Object)));
    lines.push_back("  {");
    lines.push_back("     ObjectType: " + MonitorTypeText(m.ObjectType));
    lines.push_back("     Network_Active: " + TrueFalse(m.Network_Active != 0));
    lines.push_back("  }");
}

// The same rule on Object applies as for monitors: an agent record or null. The Active flag of a
// module is shown under the label Network_Active.
void SendModule(TReportLines& lines, const TRealtimeModuleItem& m)
{
    lines.push_back(AgentHead(m.Reference, static_cast<const TICDAgentDetails*>(m.Object)));
    lines.push_back("  {");
    lines.push_back("     Network_Active: " + TrueFalse(m.Active != 0));
    lines.push_back("  }");
}

// Writes the session, counters and current call of one agent. The caller holds the routing and
// realtime locks; the calls list may be null, in which case the current call is shown as <NULL>.
void SendHandling(TReportLines& lines, const TRealtimeHandlingItem& h, TICDCallListLog* calls)
{
    lines.push_back(AgentHead(h.Reference, h.Agent));
    lines.push_back("  {");
    lines.push_back("     Object_Type: " + HandlingTypeText(h.Object_Type));
    lines.push_back("     In_Session: " + TrueFalse(h.In_Session != 0));
    lines.push_back("     Session_Time: " + ReportDateTimeText(h.StartTime));
    // The extension is the number of the device the session logged on at.
    lines.push_back("     Extension: " + Quoted(h.Device != nullptr ? h.Device->Number() : std::string()));
    lines.push_back("     Network_Active: " + TrueFalse(h.Network_Active));
    lines.push_back("     Remote_Active: " + TrueFalse(h.Remote_Active));
    const TRealtimeHandlingItem::TCounters& c = h.Counters;
    // The order of this table is the order of the lines in the report. The values are copied when
    // the table is built, and the last two come from the item itself, not from its Counters.
    const std::pair<const char*, int32_t> counters[] = {
        {"ICD_Queue_Inbound_Time", c.ICD_Queue_Inbound_Time},
        {"ICD_Queue_Inbound_Calls", c.ICD_Queue_Inbound_Calls},
        {"Non_ICD_Inbound_Time", c.Non_ICD_Inbound_Time},
        {"Non_ICD_Inbound_Calls", c.Non_ICD_Inbound_Calls},
        {"ICD_Agent_Inbound_Time", c.ICD_Agent_Inbound_Time},
        {"ICD_Agent_Inbound_Calls", c.ICD_Agent_Inbound_Calls},
        {"Non_ICD_Outbound_Time", c.Non_ICD_Outbound_Time},
        {"Non_ICD_Outbound_Calls", c.Non_ICD_Outbound_Calls},
        {"Transfered_In_Calls", c.Transfered_In_Calls},
        {"Transfered_Out_Calls", c.Transfered_Out_Calls},
        {"Offer_Call_Time", c.Offer_Call_Time},
        {"Agent_Not_Ready_Time", c.Agent_Not_Ready_Time},
        {"No_Activity_Time", c.No_Activity_Time},
        {"Work_Not_Ready_Time", c.Work_Not_Ready_Time},
        {"Work_Ready_Time", c.Work_Ready_Time},
        {"Longest_Connect_Call", c.Longest_Connect_Call},
        {"Average_Connect_Total", c.Average_Connect_Total},
        {"Average_Connect_Time", c.Average_Connect_Time},
        {"Current_Alerting_Time", c.Current_Alerting_Time},
        {"Current_Device_Status", h.Current_Device_Status},
        {"Current_ICD_Status", h.Current_ICD_Status},
    };
    for (const auto& [label, value] : counters) lines.push_back(Number(label, value));
    lines.push_back("     Current_ICD_Status_Time: " + ReportDateTimeText(h.CurrentICDStatusTime));
    // Both the call and the list it belongs to are needed, because that list supplies the lock
    // under which the identifier is read. If either is absent, the line is still written, with
    // <NULL> as its value.
    if (h.CurrentCall != nullptr && calls != nullptr) {
        // The call history record belongs to the calls in progress.
        TLockHold<TICDCallListLog> hold(*calls);
        lines.push_back("     Current_Call_ID: " + Quoted(h.CurrentCall->CallIdentifier));
    } else {
        lines.push_back("     Current_Call_ID: <NULL>");
    }
    lines.push_back("     ANR Reference: " + Quoted(h.CurrentReasonRef));
    lines.push_back("  }");
}

// The device object is tested for presence and never dereferenced here, so this needs no lock of
// the device itself. RefCount appears in the report as BLFCount.
void SendDevice(TReportLines& lines, const TDeviceBroadcastItem& d)
{
    lines.push_back("  Device: " + Quoted(d.DeviceName.str()));
    lines.push_back("  {");
    lines.push_back(std::string("    DeviceObject: ") + (d.Device != nullptr ? "Assigned" : "Nil"));
    lines.push_back("    BLFCount: " + std::to_string(d.RefCount));
    lines.push_back("  }");
}

// Walks one realtime list and hands each entry to send. It takes no lock, so the caller must hold
// the one that guards the list until this returns. The entry type follows from the list, which
// lets the callers pass generic lambdas.
template <class TList, class TSend>
void SendAll(TReportLines& lines, TList* list, TSend send)
{
    // A missing list counts as an empty one: both give a single "None." line, and the loop below,
    // with a count of zero, never touches the null pointer.
    const int count = list != nullptr ? list->Count() : 0;
    if (count == 0) lines.push_back("  None.");
    for (int i = 0; i < count; ++i) send(Entry(list->Items(i)));
}

// Indexed by the section number less 26, so the order must follow the cases in
// BuildRealtimeStatistics: section 26 takes the first entry and section 34 the ninth and last.
// Section 35 forms its own heading and has no entry here.
const char* const kHeadings[] = {
    "System Default - (Call Delivery) Runtime Statistics Information ..................",
    "Monitors - (Call Monitoring) Runtime Statistics Information ..................",
    "Agent - (Call Handling) Runtime Statistics Information ..................",
    "ICD Queue - (Call Delivery) Runtime Statistics Information ..................",
    "Console Queue - (Call Delivery) Runtime Statistics Information ..................",
    "Voice Queue - (Call Delivery) Runtime Statistics Information ..................",
    "Agents - (Call Delivery) Runtime Statistics Information ..................",
    "Devices - (Device Snapshot) Runtime Statistics Information ..................",
    "Modules - (Gateway Clients) Runtime Statistics Information ..................",
};

// The delivery lists of sections 29 to 32: ICD queues, console queues,
// voice queues, agents.
constexpr int kDeliveryListOf[] = {0, 4, 2, 1};

}  // namespace

// Writes the block of one delivery item, whether the system default, a queue or an agent. It takes
// no locks; the caller must hold those that guard the item and the agent record it may point to.
void SendDeliveryStatistics(TReportLines& Lines, const TRealtimeDeliveryItem& Item)
{
    const int32_t type = Item.Object_Type;
    // The type decides how the item is introduced. The system default has no reference, an agent
    // adds its login and full name, and types without a case of their own show the bare reference.
    switch (type) {
    case rcdSystem: Lines.push_back("  System Default"); break;
    case rcdICDQueue:
        // The queue pointer is only tested. The name shown is the one stored in the item, so no
        // queue record is read here.
        Lines.push_back("  Reference: " + Quoted(Item.Reference) +
                        (Item.Queue != nullptr ? " [Queue Name:" + Item.Name + "]" : std::string()));
        break;
    case rcdICDAgent: Lines.push_back(AgentHead(Item.Reference, Item.Agent)); break;
    default: Lines.push_back("  Reference: " + Quoted(Item.Reference)); break;
    }
    const std::string typeLine = "     Object_Type: " + DeliveryObjectTypeText(type);
    Lines.push_back("  {");
    Lines.push_back(typeLine);
    Lines.push_back(std::string("     Default_Ind: ") + TrueFalse(Item.Default_Ind != 0));
    Lines.push_back("     Service_Ind: " + ServiceIndText(Item.Service_Ind));
    Lines.push_back("     OOS_Redirection_Type: " + RedirectionTypeText(Item.OOS_Redirection_Type));
    Lines.push_back("     OOS_Redirection_Dest: " + Item.OOS_Redirection_Dest);
    const TRealtimeDeliveryItem::TCounters& c = Item.Counters;
    // The first element spells out std::pair and so fixes the element type of the list; the braced
    // ones after it are converted to that type. If the first is moved or removed, its successor
    // has to name the type instead.
    for (const auto& [label, value] :
         {std::pair{"Active_Calls", c.Active_Calls}, {"Waiting_Calls", c.Waiting_Calls},
          {"Agents_Available", c.Agents_Available}, {"Agents_LoggedIn", c.Agents_LoggedIn},
          {"Answered_Calls", c.Answered_Calls}, {"Abandoned_Calls", c.Abandoned_Calls}})
        Lines.push_back(Number(label, value));
    // The type is used below as a row number of kRedirectSuffix, which has four rows, so this test
    // is what keeps the lookup inside the table. A new object type within these bounds needs a row
    // of its own.
    if (type >= rcdSystem && type <= rcdCallFilter) {
        const int32_t redirected[] = {c.Redirected_Calls_A, c.Redirected_Calls_B, c.Redirected_Calls_C,
                                      c.Redirected_Calls_D};
        // Letter, value and suffix all follow k. For type 1 and k = 2 the line reads
        // Redirected_Calls_C, takes its value from redirected[2] and ends in "(Overflow No
        // Agents)". Adding k to 'A' gives an int, and the cast turns it back into a letter.
        for (int k = 0; k < 4; ++k)
            Lines.push_back(std::string("     Redirected_Calls_") + static_cast<char>('A' + k) + ": " +
                            std::to_string(redirected[k]) + kRedirectSuffix[type][k]);
    } else {
        Lines.push_back(typeLine);
    }
    // These counters are written for each object type, including those outside the range tested
    // above.
    for (const auto& [label, value] : {std::pair{"Redirected_Calls_In", c.Redirected_Calls_In},
                                       {"Longest_Wait_Call", c.Longest_Wait_Call},
                                       {"Average_Wait_Total", c.Average_Wait_Total},
                                       {"Average_Wait_Time", c.Average_Wait_Time},
                                       {"Average_Abandon_Wait_Total", c.Average_Abandon_Wait_Total},
                                       {"Average_Abandon_Wait_Time", c.Average_Abandon_Wait_Time},
                                       {"Average_Answer_Connect_Total", c.Average_Answer_Connect_Total},
                                       {"Average_Answer_Connect_Time", c.Average_Answer_Connect_Time},
                                       {"Average_Wrapup_Total", c.Average_Wrapup_Total},
                                       {"Average_Wrapup_Time", c.Average_Wrapup_Time},
                                       {"Longest_Connect_Call", c.Longest_Connect_Call},
                                       {"Average_Completion_Total", c.Average_Completion_Total},
                                       {"Average_Completion_Time", c.Average_Completion_Time},
                                       {"Average_Connect_Total", c.Average_Connect_Total},
                                       {"Average_Connect_Time", c.Average_Connect_Time},
                                       {"Busy_Time", c.Busy_Time},
                                       {"Free_Time", c.Free_Time},
                                       {"Voice_Requests_Processed", c.Voice_Requests_Processed},
                                       {"Voice_Requests_Not_Processed", c.Voice_Requests_Not_Processed},
                                       {"Calls_Breached_SLA", c.Calls_Breached_SLA},
                                       {"Abs_Calls_Ans_GOS1_Percent", c.Abs_Calls_Ans_GOS1_Percent},
                                       {"Abs_Calls_Ans_GOS2_Percent", c.Abs_Calls_Ans_GOS2_Percent},
                                       {"Rel_Calls_Ans_GOS1_Percent", c.Rel_Calls_Ans_GOS1_Percent},
                                       {"Rel_Calls_Ans_GOS2_Percent", c.Rel_Calls_Ans_GOS2_Percent}})
        Lines.push_back(Number(label, value));
    Lines.push_back("  }");
}

// Writes the block for one pairing of a queue and an agent. The skill level in the heading is the
// item's Number. The item is read without a lock of its own, so BuildRealtimeStatistics holds the
// activity list's lock around the call.
void SendQueueAgentHandlingItem(TReportLines& Lines, const TRealtimeQueueAgentHandlingItem& Item)
{
    Lines.push_back("  Queue_Unique_Ref: " + Quoted(Item.Queue_Unique_Ref.str()) +
                    ", Agent_Unique_Ref: " + Quoted(Item.Agent_Unique_Ref.str()) +
                    "Skill_Level: " + Quoted(std::to_string(Item.Number)));
    Lines.push_back("  {");
    // Every queue-agent item counts an agent's handling.
    Lines.push_back("     Object_Type: " + QueueAgentHandlingTypeText(0));
    Lines.push_back("     Enabled: " + TrueFalse(Item.Enabled));
    Lines.push_back("     Queue_Active: " + TrueFalse(Item.Queue_Active));
    const TRealtimeQueueAgentHandlingItem::TCounters& c = Item.Counters;
    // Incoming counters come first, then the outgoing ones, and the expired calls close the block.
    // The order of the list is the order of the lines.
    for (const auto& [label, value] : {std::pair{"Total_In_Active_Calls", c.Total_In_Active_Calls},
                                       {"Total_In_Answer_Calls", c.Total_In_Answer_Calls},
                                       {"Total_In_Answer_Time", c.Total_In_Answer_Time},
                                       {"Total_In_Alerting_Time", c.Total_In_Alerting_Time},
                                       {"Total_In_Alerting_Calls", c.Total_In_Alerting_Calls},
                                       {"Total_In_Work_Not_Ready_Time", c.Total_In_Work_Not_Ready_Time},
                                       {"Total_In_Work_Not_Ready_States", c.Total_In_Work_Not_Ready_States},
                                       {"Total_In_Work_Ready_Time", c.Total_In_Work_Ready_Time},
                                       {"Total_In_Work_Ready_Calls", c.Total_In_Work_Ready_Calls},
                                       {"Longest_In_Connect_Time", c.Longest_In_Connect_Time},
                                       {"Longest_In_Alerting_Time", c.Longest_In_Alerting_Time},
                                       {"Total_Out_Active_Calls", c.Total_Out_Active_Calls},
                                       {"Total_Out_Answer_Calls", c.Total_Out_Answer_Calls},
                                       {"Total_Out_Answer_Time", c.Total_Out_Answer_Time},
                                       {"Total_Out_Alerting_Time", c.Total_Out_Alerting_Time},
                                       {"Total_Out_Alerting_Calls", c.Total_Out_Alerting_Calls},
                                       {"Out_Total_Work_Not_Ready_Time", c.Out_Total_Work_Not_Ready_Time},
                                       {"Out_Work_Not_Ready_Calls", c.Out_Work_Not_Ready_Calls},
                                       {"Total_Out_Work_Ready_Time", c.Total_Out_Work_Ready_Time},
                                       {"Total_Out_Work_Ready_Calls", c.Total_Out_Work_Ready_Calls},
                                       {"Longest_Out_Connect_Time", c.Longest_Out_Connect_Time},
                                       {"Longest_Out_Alerting_Time", c.Longest_Out_Alerting_Time},
                                       {"Total_Expired_Calls", c.Total_Expired_Calls}})
        Lines.push_back(Number(label, value));
    Lines.push_back("  }");
}

// Forms the lines of one section and sends nothing. Section must lie between 26 and 35, and the
// caller must hold the routing lock, because the blocks read agent records. If an exception leaves
// this function, the lines added so far stay in Lines.
void BuildRealtimeStatistics(TICDRealtimeDetails& Realtime, int32_t Section, TReportLines& Lines)
{
    Lines.push_back(" ");
    // This section is finished and returned from before the realtime lock is taken; it uses the
    // activity list's own lock instead. It also has to come before the heading lookup, as 35 less
    // 26 is 9, one past the last heading.
    if (Section == 35) {
        TRealtimeQueueAgentActivityList* activity = Realtime.QueueAgentActivity.get();
        // The number is read before the list's lock is taken.
        const int count = activity != nullptr ? activity->Count() : 0;
        Lines.push_back("Queue\\Agent\\Skill - (Call Handling) - " + std::to_string(count) +
                        " Runtime Statistics Information ...");
        Lines.push_back("{");
        // The list has to be tested before the lock holder is built, since the holder needs a list
        // to lock.
        if (activity == nullptr) {
            Lines.push_back("  None.");
        } else {
            TListLockHolder hold(*activity);
            // The list is asked for its count again under the lock, not taken from the heading, so
            // the index stays within the list as it now stands.
            if (activity->Count() == 0) Lines.push_back("  None.");
            for (int i = 0; i < activity->Count(); ++i) SendQueueAgentHandlingItem(Lines, Entry(activity->GetObjectAt(i)));
        }
        Lines.insert(Lines.end(), {"}", " "});
        return;
    }
    // Section is used as an index before the switch can reject it, so the range must be assured by
    // the caller.
    Lines.push_back(kHeadings[Section - 26]);
    Lines.push_back("{");
    // Held until this function returns, on the device section's early return and on an exception
    // too. The locks of the calls in progress and of the device list are taken inside it, after
    // the routing lock, and that order must be kept wherever they are combined.
    TLockHold<TICDRealtimeDetails> realtime(Realtime);
    switch (Section) {
    // The system default is a single item, not a list, so it goes straight to its block without
    // the "None." case of SendAll.
    case 26: SendDeliveryStatistics(Lines, Entry(Realtime.SystemDelivery.get())); break;
    case 27: SendAll(Lines, Realtime.MonitorList.get(), [&](const auto& m) { SendMonitor(Lines, m); }); break;
    case 28:
        // The list of calls is passed along because each handling item locks it for itself, just
        // for the moment its call identifier is read.
        SendAll(Lines, Realtime.HandlingList.get(),
                [&](const auto& h) { SendHandling(Lines, h, Realtime.CallsInProgress.get()); });
        break;
    case 29:
    case 30:
    case 31:
    case 32:
        // The lists are not stored in section order, hence the lookup. Sections 29, 30, 31 and 32
        // read lists 0, 4, 2 and 1: section 30, for example, takes kDeliveryListOf[1], which is 4,
        // the console queues.
        SendAll(Lines, Realtime.DeliveryLists[kDeliveryListOf[Section - 29]].get(),
                [&](const auto& d) { SendDeliveryStatistics(Lines, d); });
        break;
    case 33: {
        TDeviceBroadcastList* devices = Realtime.DeviceBroadcasts.get();
        // SendAll would accept a null list, but the lock below would not have an object to lock,
        // so the missing list is handled here first.
        if (devices == nullptr) {
            Lines.push_back("  None.");
        } else {
            // Held over the whole walk, so the count and the entries read by SendAll belong to one
            // state of the list.
            TLockHold<TDeviceBroadcastList> hold(*devices);
            SendAll(Lines, devices, [&](const auto& d) { SendDevice(Lines, d); });
        }
        // The device section ends without its blank line.
        Lines.push_back("}");
        return;
    }
    case 34: SendAll(Lines, Realtime.ModuleList.get(), [&](const auto& m) { SendModule(Lines, m); }); break;
    default: throw std::invalid_argument("No such realtime section");
    }
    Lines.insert(Lines.end(), {"}", " "});
}

// Checks the request, collects the section's lines under the locks, then sends them with the locks
// released. The reply comes last and depends on whether the section was completed.
void TMainServiceObject::RealtimeStatisticsReport(TServiceEventItem& Event)
{
    // Declared before anything else in the function, so it is destroyed last and lives through the
    // sending and the reply.
    TReportGateLock gate;
    IMainServiceThread* server = EnterReport(Event, gate);
    // Without a server nothing more is done: no lines and no reply are sent from this function.
    if (server == nullptr) return;
    const int32_t section = Event.SubKind;
    // The sub-code is the section number. Refusing others here, before any lock is taken, is what
    // keeps the heading lookup in BuildRealtimeStatistics within its table.
    if (section < 26 || section > 35) {
        PostTransactionFailure(Event.Connection, Event.InvokeId, common::efcInvalidSubType);
        return;
    }
    // Both variables are declared outside the try block because they are needed after it, whether
    // or not the section was completed.
    TReportLines lines;
    bool complete = false;
    try {
        TICDRealtimeDetails* realtime = server->RealtimeDetails();
        // The exception is caught a few lines below, so a server without realtime details results
        // in an empty set of lines and no success reply.
        if (realtime == nullptr) throw std::runtime_error("No realtime details");
        // The scope of this holder is the try block. It is released before SendReportLines is
        // reached, also when an exception leaves the block, so sending never holds up routing.
        TRoutingLockHolder routing(*server);
        BuildRealtimeStatistics(*realtime, section, lines);
        // Set as the last step, so it stays false if anything before it throws.
        complete = true;
    } catch (const std::exception&) {
        // The section ends where it failed: its lines so far go out, and no
        // success reply follows them.
    }
    // Runs for partial sections too. If the third item of a list throws, the blocks of the first
    // two go out, along with whatever lines the third had already added, but without the closing
    // brace of the section.
    SendReportLines(Event, lines);
    if (complete) PostTransactionConfirmation(Event.Connection, Event.InvokeId);
}

}  // namespace server
