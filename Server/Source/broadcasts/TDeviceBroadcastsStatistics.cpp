// TDeviceBroadcasts: the statistics streams of supervisors and wallboards:
// the status statistics (queue and agent status), the agent wallboard and
// the full wallboard, with the recount of a queue's agents and the current
// longest wait. Main service thread, under the realtime lock.
#include "Server/Source/broadcasts/TDeviceBroadcasts.h"

#include <mutex>

#include "Server/Source/broadcasts/BroadcastHelpers.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/HistoryStatements.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TICDCallListLog.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TRealtimeMonitorList.h"
#include "Server/Source/model/TRealtimeQueueAgentActivityList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "Server/Source/model/TRealtimeHandlingList.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TApplicationQueue.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TServiceQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceNode.h"
#include "common/ExceptionText.h"
#include "common/protocol/DeviceStatusRecords.h"
#include "common/protocol/StatisticsRecords.h"

namespace server {

using broadcasts::Average;
using broadcasts::StreamState;

namespace {

// Cuts a counter down to a 16-bit record field without clamping it: 65537 becomes 1 and -1 becomes
// 65535.
uint16_t Low16(int32_t v) { return static_cast<uint16_t>(v & 0xFFFF); }

// Which averages a kind of delivery entry carries.
enum : uint8_t {
    // The values are single bits, so that a set of averages fits in one byte and can be masked.
    // avEvery is their sum, 1 + 2 + 4 + 8 + 16 + 32 = 63, and has to grow when a bit is added.
    avWait = 1,
    avAbandon = 2,
    avAnswerConnect = 4,
    avWrapup = 8,
    avCompletion = 16,
    avConnect = 32,
    avEvery = 63,
};

// Turns a delivery entry into its record. It does no counting: the agent figures are taken from
// the entry's counters, so a caller that wants them current recounts first. The longest current
// wait is passed in because it comes from the queue's calls and not from the counters.
common::TDeliveryRecord DeliveryRecord(const TRealtimeDeliveryItem& e, uint32_t invoke, uint8_t averages,
                                       int32_t longestWait, bool gradeOfService)
{
    const TRealtimeDeliveryItem::TCounters& c = e.Counters;
    common::TDeliveryRecord r;
    r.InvokeId = invoke;
    r.ObjectType = e.Object_Type;
    r.Reference = e.Reference;
    r.DefaultInd = e.Default_Ind;
    r.ServiceInd = static_cast<uint16_t>(e.Service_Ind);
    r.OOSRedirectionType = Low16(e.OOS_Redirection_Type);
    // The system entry goes out without a name.
    r.Name = e.Object_Type == rcdSystem ? std::string() : e.Name;
    r.ActiveCalls = Low16(c.Active_Calls);
    r.WaitingCalls = Low16(c.Waiting_Calls);
    r.AgentsAvailable = Low16(c.Agents_Available);
    r.AgentsLoggedIn = Low16(c.Agents_LoggedIn);
    // An average whose bit is not set goes out as 0 and keeps its place in the list. With averages
    // = avWait, the first of the six carries a figure and the other five are 0.
    auto avg = [&](uint8_t kind, int32_t time, int32_t count) { return (averages & kind) ? Average(time, count) : 0; };
    // The order is the record's layout. Values that do not apply are sent as 0 instead of being
    // left out, because dropping one would shift those behind it.
    r.Values = {c.Answered_Calls,
                c.Abandoned_Calls,
                c.Redirected_Calls_A,
                c.Redirected_Calls_B,
                c.Redirected_Calls_C,
                c.Redirected_Calls_D,
                c.Redirected_Calls_In,
                c.Longest_Wait_Call,
                avg(avWait, c.Average_Wait_Time, c.Average_Wait_Total),
                avg(avAbandon, c.Average_Abandon_Wait_Time, c.Average_Abandon_Wait_Total),
                avg(avAnswerConnect, c.Average_Answer_Connect_Time, c.Average_Answer_Connect_Total),
                avg(avWrapup, c.Average_Wrapup_Time, c.Average_Wrapup_Total),
                avg(avCompletion, c.Average_Completion_Time, c.Average_Completion_Total),
                avg(avConnect, c.Average_Connect_Time, c.Average_Connect_Total),
                c.Longest_Connect_Call,
                longestWait,
                e.ExtraCounter1,
                e.ExtraCounter2,
                c.OutOfServiceRedirects,
                gradeOfService ? c.Calls_Breached_SLA : 0,
                gradeOfService ? c.Abs_Calls_Ans_GOS1_Percent : 0,
                gradeOfService ? c.Abs_Calls_Ans_GOS2_Percent : 0,
                gradeOfService ? c.Rel_Calls_Ans_GOS1_Percent : 0,
                gradeOfService ? c.Rel_Calls_Ans_GOS2_Percent : 0};
    return r;
}

// The in-queue voice messaging switch of the ICD and console queues.
bool HasInQueueVoiceMessages(const TBaseQueue* queue)
{
    if (queue == nullptr) return false;
    switch (queue->QueueType) {
    case qtICD: return static_cast<const TICDQueue*>(queue)->HasVoiceMessages;
    case qtConsole: return static_cast<const TConsoleQueue*>(queue)->HasVoiceMessages;
    default: return false;
    }
}

// The call's state as the statistics know it.
int32_t CallState(uint8_t state)
{
    switch (state) {
    case 1:
    case 3: return 1;
    case 4: return 2;
    case 5: return 3;
    case 6: return 4;
    default: return 0;
    }
}

}  // namespace

// Time is read through this method so that a Clock, when one is set, governs the durations and
// stamps made here. Without one the common clock is used.
common::TDateTime TDeviceBroadcasts::Now() const { return Clock != nullptr ? Clock->Now() : common::Now(); }

// Uses the recount half of QueueAgentRecords: with a null stream no agent records are written, so
// the invoke number 0 goes nowhere.
void TDeviceBroadcasts::RecountDeliveryItem(TRealtimeDeliveryItem* item) { QueueAgentRecords(item, 0, nullptr); }

// Runs the callback over the ICD queues, which are delivery list 0. The agent figures are
// recounted just before the callback reads them. An exception is caught per queue, so one failing
// queue does not cost the others their records.
void TDeviceBroadcasts::ForEachICDQueue(const char* section, const std::function<void(TRealtimeDeliveryItem&)>& append)
{
    TRealtimeDeliveryList& queues = *thread_.RealtimeDetails->DeliveryLists[0];
    for (int i = 0; i < queues.Count(); ++i) {
        TRealtimeDeliveryItem* q = queues.Items(i);
        if (q == nullptr) continue;
        try {
            RecountDeliveryItem(q);
            append(*q);
        } catch (...) {
            SectionFailed(section, false, false);
        }
    }
}

// Finds the earliest queued call that is still waiting and returns its age in seconds, or 0 when
// there is none. At 12:00:30, with calls queued at 12:00:10 and 12:00:25, the result is 20.
int32_t TDeviceBroadcasts::CurrentLongestWait(TRealtimeDeliveryItem* item)
{
    if (item == nullptr || item->Queue == nullptr) return 0;
    // Taken once, so that the filter in the loop and the final subtraction use the same moment.
    const common::TDateTime now = Now();
    // The queue's calls change only on the routing thread under the routing
    // lock, which the caller holds; the queue's own lock is not taken here:
    // the caller holds the realtime lock, and the routing thread takes that
    // inside the queue's lock.
    const TBaseQueue* queue = item->Queue;
    bool found = false;
    common::TDateTime earliest = now;
    for (TICDCallItem* call : queue->Calls) {
        // Calls queued at or after now are passed over as well, which keeps the result from going
        // negative when a queued time lies ahead of the clock.
        if (call == nullptr || !TICDQueue::IsWaiting(call) || !(call->QueuedTime.Value < now.Value)) continue;
        if (!found || call->QueuedTime.Value < earliest.Value) earliest = call->QueuedTime;
        found = true;
    }
    return found ? broadcasts::SecondsBetween(now, earliest) : 0;
}

// Sends one finished stream to those in the audience who are connected and fully logged in; others
// are passed over without notice. The Disposable event, when set, takes the place of the server's
// own send.
void TDeviceBroadcasts::SendDisposable(const std::vector<TICDClientConn*>& audience, const std::string& stream)
{
    for (TICDClientConn* c : audience) {
        if (c == nullptr) continue;
        // The lock covers the reading of the two status fields and is given up before the send, so
        // sending does not hold up other users of the connection.
        TLockHold cHold(*c);
        const bool ok = c->Connected && c->LoginState == clfLoggedIn;
        cHold.Release();
        if (!ok) continue;
        if (Sends.Disposable) Sends.Disposable(c, stream);
        else server_.SendDisposableToClient(c, stream.data(), static_cast<uint32_t>(stream.size()));
    }
}

// Traces a failed section in one of three forms. It must be called from inside a catch block,
// because the message is taken from the exception being handled. The initial form wins over
// withMessage.
void TDeviceBroadcasts::SectionFailed(std::string_view section, bool initial, bool withMessage)
{
    const std::string message = common::CurrentExceptionText();
    if (initial) {
        std::string_view name = section;
        // The initial form drops the trailing dots: "Broadcast Call Objects..." is traced as
        // "Broadcast Call Objects". The length test comes first because the subtraction would wrap
        // around on a name shorter than three characters.
        if (name.size() >= 3 && name.substr(name.size() - 3) == "...") name.remove_suffix(3);
        Trace({"Broadcast Exception", name, "Exception", message});
    } else if (withMessage) {
        Trace({"Broadcast Exception", section, message});
    } else {
        Trace({"Broadcast Exception", section});
    }
}

// Builds the agents' handling records for the full wallboard and the full statistics. Agents out
// of session are included here, unlike in the status statistics, and carry their In_Session value.
// A failure costs the one agent and the loop goes on.
std::string TDeviceBroadcasts::HandlingRecords(uint32_t invoke, bool initial)
{
    std::string out;
    TRealtimeHandlingList& list = *thread_.RealtimeDetails->HandlingList;
    const common::TDateTime now = Now();
    for (int i = 0; i < list.Count(); ++i) {
        TRealtimeHandlingItem* h = list.Items(i);
        if (h == nullptr) continue;
        try {
            common::THandlingRecord r;
            r.InvokeId = invoke;
            r.ObjectType = h->Object_Type;
            r.AgentReference = h->Reference;
            r.InSession = h->In_Session;
            r.SessionSeconds = broadcasts::SecondsBetween(now, h->SessionStart);
            r.Name = h->Name;
            r.NetworkActive = h->Network_Active ? 1 : 0;
            r.RemoteActive = h->Remote_Active ? 1 : 0;
            const TRealtimeHandlingItem::TCounters& c = h->Counters;
            r.Counters = {c.ICD_Queue_Inbound_Time, c.ICD_Queue_Inbound_Calls, c.Non_ICD_Inbound_Time,
                          c.Non_ICD_Inbound_Calls,  c.ICD_Agent_Inbound_Time,  c.ICD_Agent_Inbound_Calls,
                          c.Non_ICD_Outbound_Time,  c.Non_ICD_Outbound_Calls,  c.Transfered_In_Calls,
                          c.Transfered_Out_Calls,   c.Offer_Call_Time,         c.Agent_Not_Ready_Time,
                          c.No_Activity_Time,       c.Work_Not_Ready_Time,     c.Work_Ready_Time,
                          c.Longest_Connect_Call};
            // The raw time goes out as it stands, and the next line sends the average worked out
            // from the same counter and its total.
            r.ConnectTime = c.Average_Connect_Time;
            r.AverageConnect = Average(c.Average_Connect_Time, c.Average_Connect_Total);
            if (TICDCallHeaderLog* call = h->CurrentCall; call != nullptr) {
                // Measures the time from the call's start until it was connected, or until now
                // while it is not. A call started at 10:00:00 and connected at 10:00:12 stays at
                // 12 for as long as it lasts; before that, at 10:00:05, it shows 5.
                r.CurrentCallSeconds = broadcasts::SecondsBetween(call->ConnectedFlag ? call->ConnectedStartTime : now,
                                                      call->Start_Date_time);
                r.CurrentCall = call->CallIdentifier;
            }
            // The stored status is refreshed from the device on each run, since the stream state
            // below is derived from it. An agent without a device gets 0 in both places.
            h->Current_Device_Status = h->Device != nullptr ? h->Device->EventType : 0;
            r.DeviceState = h->Device != nullptr ? StreamState(h->Current_Device_Status) : 0;
            r.ICDStatus = h->Current_ICD_Status;
            r.ICDStatusSeconds = broadcasts::SecondsBetween(now, h->CurrentICDStatusTime);
            r.ReasonReference = h->CurrentReasonRef;
            // Appended last, so an exception while the fields are being filled leaves nothing of
            // this agent in the stream.
            common::AppendHandlingRecord(out, r);
        } catch (...) {
            SectionFailed("Broadcast Call Handling Objects...", initial, true);
        }
    }
    return out;
}

// Builds the short status stream: begin marker, ICD queues, agents in session, end marker. The
// parts share one invoke number. Failing queues are skipped inside ForEachICDQueue, whereas an
// exception in the agent loop reaches the outer handler and nothing is sent.
void TDeviceBroadcasts::BroadcastStatusStatistics()
{
    try {
        TICDRealtimeDetails& rt = *thread_.RealtimeDetails;
        const uint32_t invoke = static_cast<uint32_t>(NextInvoke());
        std::string stream;
        common::AppendStreamMarker(stream, common::StreamBeginStatusRecordType, invoke);
        ForEachICDQueue("Broadcast Status Queue Object...", [&](TRealtimeDeliveryItem& q) {
            const TRealtimeDeliveryItem::TCounters& c = q.Counters;
            common::AppendQueueStatusRecord(stream, {invoke, q.Reference, Low16(c.Active_Calls), Low16(c.Waiting_Calls),
                                                     Low16(c.Agents_Available), Low16(c.Agents_LoggedIn)});
        });
        TRealtimeHandlingList& handling = *rt.HandlingList;
        for (int i = 0; i < handling.Count(); ++i) {
            TRealtimeHandlingItem* h = handling.Items(i);
            // Agents who are not in session are left out, so a receiver sees them missing and gets
            // no record with an idle state.
            if (h == nullptr || h->In_Session == 0) continue;
            h->Current_Device_Status = h->Device != nullptr ? h->Device->EventType : 0;
            const int32_t state = h->Device != nullptr ? StreamState(h->Current_Device_Status) : 0;
            common::AppendAgentStatusRecord(stream, {invoke, h->Name, state, h->Reference});
        }
        common::AppendStreamMarker(stream, common::StreamEndRecordType, invoke);
        SendDisposable(Audience(0x02), stream);
    } catch (...) {
        Trace({"Broadcast Exception", "Unknown"});
    }
}

// Uses the same begin and end markers as the status statistics, but carries queue records alone
// and goes to the 0x08 audience. The waiting and agent counts are cut to 16 bits; the abandoned
// calls and service figures keep their full width.
void TDeviceBroadcasts::BroadcastAgentWallboard()
{
    try {
        const uint32_t invoke = static_cast<uint32_t>(NextInvoke());
        std::string stream;
        common::AppendStreamMarker(stream, common::StreamBeginStatusRecordType, invoke);
        ForEachICDQueue("Broadcast Agent Wallboard Queue Object...", [&](TRealtimeDeliveryItem& q) {
            const TRealtimeDeliveryItem::TCounters& c = q.Counters;
            common::AppendAgentWallboardQueueRecord(
                stream, {invoke, q.Reference, Low16(c.Waiting_Calls), c.Abandoned_Calls, Low16(c.Agents_LoggedIn),
                         Low16(c.Agents_Available), c.Calls_Breached_SLA, c.Rel_Calls_Ans_GOS1_Percent,
                         c.Rel_Calls_Ans_GOS2_Percent});
        });
        common::AppendStreamMarker(stream, common::StreamEndRecordType, invoke);
        SendDisposable(Audience(0x08), stream);
    } catch (...) {
        Trace({"Agent Wallboard Broadcast Exception", "Unknown"});
    }
}

// Sends the queues with their averages and current longest wait, followed by the agents' handling
// records. CurrentLongestWait reads the queues' calls without locking them, so the caller must
// hold the routing lock.
void TDeviceBroadcasts::BroadcastFullWallboard()
{
    try {
        const uint32_t invoke = static_cast<uint32_t>(NextInvoke());
        std::string stream;
        ForEachICDQueue("Broadcast Wallboard Queue Object...", [&](TRealtimeDeliveryItem& q) {
            const TRealtimeDeliveryItem::TCounters& c = q.Counters;
            common::TWallboardQueueRecord r;
            r.InvokeId = invoke;
            r.QueueReference = q.Reference;
            r.WaitingCalls = Low16(c.Waiting_Calls);
            r.CurrentLongestWait = CurrentLongestWait(&q);
            r.ActiveCalls = Low16(c.Active_Calls);
            r.AgentsLoggedIn = Low16(c.Agents_LoggedIn);
            r.AgentsAvailable = Low16(c.Agents_Available);
            r.AnsweredCalls = c.Answered_Calls;
            r.AbandonedCalls = c.Abandoned_Calls;
            r.LongestWaitCall = c.Longest_Wait_Call;
            r.AverageWait = Average(c.Average_Wait_Time, c.Average_Wait_Total);
            r.AverageAbandonWait = Average(c.Average_Abandon_Wait_Time, c.Average_Abandon_Wait_Total);
            r.AverageAnswerConnect = Average(c.Average_Answer_Connect_Time, c.Average_Answer_Connect_Total);
            r.AverageConnect = Average(c.Average_Connect_Time, c.Average_Connect_Total);
            r.LongestConnectCall = c.Longest_Connect_Call;
            common::AppendWallboardQueueRecord(stream, r);
        });
        stream += HandlingRecords(invoke);
        // This stream has no begin or end marker, so without queues and agents it is empty and
        // there is nothing to send.
        if (!stream.empty()) SendDisposable(Audience(0x10), stream);
    } catch (...) {
        Trace({"Wallboard Broadcast Exception", "Unknown"});
    }
}

// FullStatistics writes the begin marker but not the end marker, which leaves room for a caller to
// add records. Nothing is added here, so the stream is closed at once.
void TDeviceBroadcasts::BroadcastFullStatistics()
{
    try {
        const uint32_t invoke = static_cast<uint32_t>(NextInvoke());
        std::string stream = FullStatistics(invoke, false);
        common::AppendStreamMarker(stream, common::StreamEndRecordType, invoke);
        SendDisposable(Audience(0x20), stream);
    } catch (...) {
        Trace({"Broadcast Exception", "Unknown"});
    }
}

// Gives one client its first full picture: the full statistics with the initial flag, then a
// statistics record per queue and agent pair, then the end marker. Since it goes through
// SendDisposable, the client must already be connected and logged in to receive it.
void TDeviceBroadcasts::PrepareInitialRealtimeAgentQueueInformation(TICDClientConn* client)
{
    if (client == nullptr) return;
    try {
        Trace({"PrepareInitialRealtimeAgentQueueInformation", "Prepare Initial Realtime Agent Queue Information"});
        const uint32_t invoke = static_cast<uint32_t>(NextInvoke());
        std::string stream = FullStatistics(invoke, true);
        TRealtimeQueueAgentActivityList& activity = *thread_.RealtimeDetails->QueueAgentActivity;
        // Locked and unlocked by hand. The inner handler makes sure that the Unlock is reached and
        // that the client still gets the part of the stream built so far.
        activity.Lock();
        try {
            for (int i = 0; i < activity.Count(); ++i)
                if (TRealtimeQueueAgentHandlingItem* item = activity.GetObjectAt(i); item != nullptr)
                    stream += AgentQueueStatsRecord(*item);
        } catch (...) {
            Trace({"TICDBroadcastQueueAgentHandlingObject:", " Exception", common::CurrentExceptionText()});
        }
        activity.Unlock();
        common::AppendStreamMarker(stream, common::StreamEndRecordType, invoke);
        SendDisposable({client}, stream);
    } catch (...) {
        Failed({"PrepareInitialRealtimeAgentQueueInformation", "Exception"}, "10394", "0",
               common::CurrentExceptionText(), "");
    }
}

// Builds the full stream section by section: calls, monitors, modules, the system entry, the
// delivery lists, and the agents' handling records. Each section catches its own exceptions, so a
// failure shortens that section and the later ones still follow. The caller adds the end marker.
std::string TDeviceBroadcasts::FullStatistics(uint32_t invoke, bool initial)
{
    TICDRealtimeDetails& rt = *thread_.RealtimeDetails;
    const common::TDateTime now = Now();
    // The initial picture carries no average abandon wait.
    const uint8_t noAbandon = initial ? static_cast<uint8_t>(~avAbandon) : 0xFF;
    std::string stream;
    common::AppendStreamMarker(stream, common::StreamBeginFullRecordType, invoke);
    {
        try {
            TICDCallListLog& calls = *rt.CallsInProgress;
            {
                // Keeps the chain of calls stable while First and GetNext walk it. The inner block
                // ends the hold before the next section starts.
                TLockHold callsHold(calls);
                for (TICDCallHeaderLog* h = calls.First(); h != nullptr; h = h->GetNext()) {
                    common::TCallRecord r;
                    r.InvokeId = invoke;
                    r.CallIdentifier = h->CallIdentifier;
                    r.Category = h->CallCategory;
                    // front() may not be called on an empty string, so a call without a type is
                    // sent as a NUL character.
                    r.CallType = h->Call_Type.empty() ? '\0' : h->Call_Type.front();
                    r.Origin = h->Internal ? 'I' : 'E';
                    r.State = CallState(h->CallState);
                    r.FilterItem = h->Filter_Item_Unique_Ref;
                    r.CurrentQueue = h->CurrentQueue != nullptr ? h->CurrentQueue->QueueRef : std::string();
                    r.Agent = h->Agent_Unique_Ref;
                    r.Seconds = broadcasts::SecondsBetween(now, h->Start_Date_time);
                    // Seconds above runs on until now, while this one stops at the connection. For
                    // a call started at 9:00:00 and connected at 9:00:20, the record made at
                    // 9:03:00 has 180 and 20. Until it is connected the two are equal.
                    r.ConnectSeconds = broadcasts::SecondsBetween(h->ConnectedFlag ? h->ConnectedStartTime : now, h->Start_Date_time);
                    r.CLI = h->CLI;
                    r.CallerTag = h->CallCLITag;
                    r.CallerReference = h->CallCLIRefData;
                    r.DDI = h->DDI;
                    r.DialledTag = h->CallDDITag;
                    r.FilterTag = h->CallRoutingTag;
                    r.SourceQueue = h->Source_Queue_Unique_Ref;
                    r.ArrivalQueue = h->Arrival_Queue_Unique_ref;
                    r.DeliveryQueue = h->Delivery_Queue_Unique_Ref;
                    r.ResourceGroup = h->Resource_Group_Unique;
                    common::AppendCallRecord(stream, r);
                }
            }
        } catch (...) {
            SectionFailed("Broadcast Call Objects...", initial, false);
        }
        try {
            for (int i = 0; i < rt.MonitorList->Count(); ++i)
                if (TRealtimeMonitorItem* m = rt.MonitorList->Items(i); m != nullptr)
                    common::AppendMonitorRecord(stream, invoke, m->ObjectType, m->Reference, m->Network_Active);
        } catch (...) {
            SectionFailed("Broadcast Call Monitor Objects...", initial, false);
        }
        try {
            for (int i = 0; i < rt.ModuleList->Count(); ++i)
                if (TRealtimeModuleItem* m = rt.ModuleList->Items(i); m != nullptr)
                    common::AppendModuleRecord(stream, invoke, m->Reference, m->Active);
        } catch (...) {
            SectionFailed("Broadcast Module Objects...", initial, false);
        }
        try {
            if (TRealtimeDeliveryItem* system = rt.SystemDelivery.get(); system != nullptr) {
                // The recount has to come before the record, which copies the agent figures from
                // the counters. The system entry has no waiting calls of its own to measure, so 0
                // is passed as its longest wait.
                RecountSystem(system);
                common::AppendDeliveryRecord(stream, DeliveryRecord(*system, invoke, avEvery & noAbandon, 0, false));
            }
        } catch (...) {
            SectionFailed("Broadcast Call Delivery System Object...", initial, false);
        }
        // Queue kinds in their order: ICD, voice, application, console,
        // service; then the ICD agents.
        struct TKind {
            // Index into DeliveryLists. It is separate from the row's position in the table, which
            // sets the order in the stream.
            int List;
            // Sum of the av bits this kind carries; the initial picture may take avAbandon away
            // from it.
            uint8_t Averages;
            bool Agents;  // queue agent records and their recount
            bool GradeOfService;
            const char* Section;
        };
        // To change the order of the stream, move the rows and leave the List numbers alone. The
        // averages work out as 63 for the ICD, console and agent rows, 1 for voice, 0 for
        // application and 63 - 2 = 61 for service.
        static constexpr TKind kinds[] = {
            {0, avEvery, true, true, "Broadcast Call Delivery ICD Queue Objects..."},
            {2, avWait, false, false, "Broadcast Call Delivery Voice Queue Objects..."},
            {3, 0, false, false, "Broadcast Call Delivery Application Queue Objects..."},
            {4, avEvery, true, false, "Broadcast Call Delivery Console Queue Objects..."},
            {5, avEvery & ~avAbandon, true, false, "Broadcast Call Delivery Service Queue Objects..."},
            {1, avEvery, false, false, "Broadcast Call Delivery ICD Agent Objects..."},
        };
        for (const TKind& kind : kinds) {
            TRealtimeDeliveryList& list = *rt.DeliveryLists[static_cast<size_t>(kind.List)];
            for (int i = 0; i < list.Count(); ++i) {
                TRealtimeDeliveryItem* e = list.Items(i);
                if (e == nullptr) continue;
                try {
                    // Writes the queue's agent records ahead of its delivery record and, in the
                    // same pass, sets the agent counters which that record then reads.
                    if (kind.Agents) QueueAgentRecords(e, invoke, &stream);
                    if (kind.List == 3) RecountDeliveryItem(e);  // from the application's connection
                    // A voice entry has no agents to count and is shown with a fixed one logged in
                    // and one available.
                    if (kind.List == 2) e->Counters.Agents_Available = e->Counters.Agents_LoggedIn = 1;
                    // CurrentLongestWait relies on the caller's routing lock and gives 0 for an
                    // entry without a queue.
                    common::AppendDeliveryRecord(
                        stream, DeliveryRecord(*e, invoke, kind.Averages & noAbandon, CurrentLongestWait(e),
                                               kind.GradeOfService));
                } catch (...) {
                    // The handler sits inside the entry loop, so the remaining entries of this
                    // kind are still sent. Agent records already written for the failed entry stay
                    // in the stream.
                    SectionFailed(kind.Section, initial, false);
                }
            }
        }
        stream += HandlingRecords(invoke, initial);
    }
    return stream;
}

// Collects summary rows for queues and voice ports under the locks and passes them to the database
// once the locks are released. Without a database it returns before touching the counters, so they
// keep adding up until a later summary.
void TDeviceBroadcasts::SummaryRefresh()
{
    TICDDatabases* db = thread_.Databases.get();
    if (db == nullptr) return;
    const TICDCfgDetails& cfg = *thread_.StaticDetails->CfgDetails;
    TICDRealtimeDetails& rt = *thread_.RealtimeDetails;
    TICDDatabaseUpdateList rows;
    // One stamp for the whole summary, so that its rows can be matched by time.
    const common::TDateTime stamp = Now();
    // The routing lock before the realtime lock, as the broadcast runs take
    // them: the recount reads the queues' agent lists, which the routing
    // thread holds while its notifications take the realtime lock.
    router_.LockRouter();
    rt.Lock();
    try {
        // The ICD and console queues' agents, and the voice requests of
        // those with in-queue voice messages (counted afresh from each
        // summary on).
        for (int list : {0, 4}) {
            TRealtimeDeliveryList& entries = *rt.DeliveryLists[static_cast<size_t>(list)];
            for (int i = 0; i < entries.Count(); ++i) {
                TRealtimeDeliveryItem* e = entries.Items(i);
                // The type is tested in both lists, so an entry of another type in list 0 or 4
                // gets neither of the two rows.
                if (e == nullptr || e->Object_Type != rcdICDQueue) continue;
                // A set flag leaves the row out, and with it the recount that would serve the row.
                if (!cfg.Stats_Summary_001) {
                    RecountDeliveryItem(e);
                    auto row = std::make_unique<TICDStatsSummary001>();
                    row->Reference = e->Reference;
                    row->SummaryTime = stamp;
                    row->Count1 = e->Counters.Agents_LoggedIn;
                    row->Count2 = e->Counters.Agents_Available;
                    rows.AddUpdate(std::move(row));
                }
                // When this row is left out, the voice request counters are not reset either and
                // go on counting.
                if (!HasInQueueVoiceMessages(e->Queue) || cfg.Stats_Summary_003) continue;
                auto row = std::make_unique<TICDStatsSummary003>();
                row->SummaryType = "INQ";
                row->Reference = e->Reference;
                row->SummaryTime = stamp;
                row->Count1 = e->Counters.Voice_Requests_Processed;
                row->Count2 = e->Counters.Voice_Requests_Not_Processed;
                rows.AddUpdate(std::move(row));
                // Reset after the row has been added, so a failure while building the row does not
                // lose the counts. The realtime lock is still held at this point.
                e->Counters.Voice_Requests_Processed = 0;
                e->Counters.Voice_Requests_Not_Processed = 0;
            }
        }
        // The voice ports' use, counted afresh from each summary on.
        TDeviceQueueList& devices = router_.DeviceList();
        {
            TLockHold devicesHold(devices);
            for (int32_t i = 0; i < devices.Count(); ++i) {
                TDeviceQueueItem* d = devices.Item(i);
                if (d == nullptr || d->DeviceClass != dcVoice) continue;
                if (!cfg.Stats_Summary_002) {
                    auto row = std::make_unique<TICDStatsSummary002>();
                    // The name is cut to 40 characters; shorter numbers pass unchanged.
                    row->Name = d->Number().substr(0, 40);
                    row->SummaryTime = stamp;
                    row->Count1 = d->PortUseCount;
                    row->Count2 = d->PortBusySeconds;
                    rows.AddUpdate(std::move(row));
                }
                // Outside the flag test, so the port figures start again from zero even when no
                // row is written for them.
                d->PortUseCount = 0;
                d->PortBusySeconds = 0;
            }
        }
    } catch (...) {
        // The exception stops here so that both locks are released. Rows collected before it are
        // still handed over below.
        Trace({"SummaryRefresh", "Exception", common::CurrentExceptionText()});
    }
    // Released in the reverse order of taking. The database hand-over comes afterwards and so does
    // not hold up routing or broadcasts.
    rt.Unlock();
    router_.UnlockRouter();
    // The journal owns the rows once it takes them; otherwise they go with the list.
    if (rows.Count() > 0) db->QueueDynamicUpdates(rows);
}

// Counts the devices of class dcAgent as logged in, and those of them that are available right
// now. With five such devices of which three are available, the system entry gets 5 and 3.
void TDeviceBroadcasts::RecountSystem(TRealtimeDeliveryItem* system)
{
    TDeviceQueueList& devices = router_.DeviceList();
    // One moment for the whole count, so that IsAvailable judges the devices against the same
    // time.
    const common::TDateTime now = Now();
    int32_t loggedIn = 0, available = 0;
    devices.Lock();
    try {
        for (int32_t i = 0; i < devices.Count(); ++i) {
            TDeviceQueueItem* d = devices.Item(i);
            if (d == nullptr || d->DeviceClass != dcAgent) continue;
            ++loggedIn;
            if (d->IsAvailable(now, router_.DeviceIdleWrapup())) ++available;
        }
    } catch (...) {
        // The count ends with what was counted.
    }
    devices.Unlock();
    // Stored after the loop, so the old figures stay in place until the new count is finished and
    // no half-made count is written in between.
    system->Counters.Agents_LoggedIn = loggedIn;
    system->Counters.Agents_Available = available;
}

namespace {

// One type-91 record of an agent node, and whether it counts as available.
bool AgentNode(TQueueAgentDeviceNode* n, const std::string& queue, uint32_t invoke, std::string* stream)
{
    if (stream != nullptr) {
        TDeviceQueueItem* d = n->Device;
        // The agent is reached through the device's logon client, and a gap in that chain gives an
        // empty reference. The node still gets its record.
        const std::string agent = d != nullptr && d->LogonClient != nullptr && d->LogonClient->Agent != nullptr
                                      ? d->LogonClient->Agent->Agent_Unique_Ref.str()
                                      : std::string();
        common::AppendQueueAgentRecord(*stream, invoke, queue, agent, n->Active ? 1 : 0, n->SkillLevel);
    }
    return n->IsAvailable();
}

// The operators of a console or service queue, under their list's lock.
void CountOperators(TQueueConsoleDeviceList& operators, TRealtimeDeliveryItem& item, uint32_t invoke,
                    std::string* stream)
{
    std::scoped_lock guard(operators.Mutex());
    int32_t available = 0;
    for (int32_t i = 0; i < operators.Count(); ++i)
        if (TQueueAgentDeviceNode* n = operators.Items(i); n != nullptr && AgentNode(n, item.Reference, invoke, stream))
            ++available;
    // The logged-in figure is the length of the list: four operators of which one is available
    // give 4 and 1.
    item.Counters.Agents_LoggedIn = operators.Count();
    item.Counters.Agents_Available = available;
}

}  // namespace

// Recounts a queue's agents by the rule of its kind and, given a stream, also appends a record per
// agent or operator node. It serves the full statistics with a stream and RecountDeliveryItem
// without one. An entry without a queue keeps its figures.
void TDeviceBroadcasts::QueueAgentRecords(TRealtimeDeliveryItem* item, uint32_t invoke, std::string* stream)
{
    if (item == nullptr || item->Queue == nullptr) return;
    // QueueType decides which class the queue is cast to, so it has to agree with the object's
    // real class.
    switch (item->Queue->QueueType) {
    case qtConsole: return CountOperators(static_cast<TConsoleQueue*>(item->Queue)->Operators, *item, invoke, stream);
    case qtService: return CountOperators(static_cast<TServiceQueue*>(item->Queue)->Operators, *item, invoke, stream);
    case qtApplication: {
        // The application that serves the queue is its one agent: logged in
        // and available while its connection is up and logged in.
        TICDClientConn* application = static_cast<TApplicationQueue*>(item->Queue)->ApplicationConnection;
        // A missing connection counts as not serving. Both counters take this one value, so they
        // are 1 and 1 or 0 and 0, and no agent record is written for an application.
        const int32_t serving = application != nullptr && application->TakesEvents() ? 1 : 0;
        item->Counters.Agents_LoggedIn = serving;
        item->Counters.Agents_Available = serving;
        return;
    }
    case qtICD: break;
    default: return;  // other kinds keep their figures
    }
    TQueueAgentDeviceList& agents = static_cast<TICDQueue*>(item->Queue)->Agents;
    // The lock stays until the counters are set, so Count() and the available figure describe the
    // same list. It is let go on an exception as well.
    std::scoped_lock guard(agents.Mutex());
    int32_t available = 0;
    // The ICD agents form a linked chain and are not reached by index as the operators are. The
    // order of the chain is the order of their records.
    for (TQueueAgentDeviceNode* n = agents.FirstNode(); n != nullptr; n = n->NextNode())
        if (AgentNode(n, item->Reference, invoke, stream)) ++available;
    item->Counters.Agents_LoggedIn = agents.Count();
    item->Counters.Agents_Available = available;
}

}  // namespace server
