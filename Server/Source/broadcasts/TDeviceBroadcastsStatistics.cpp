// TDeviceBroadcasts: the statistics streams of supervisors and wallboards:
// the status statistics (queue and agent status), the agent wallboard and
// the full wallboard, with the recount of a queue's agents and the current
// longest wait. Main service thread, under the realtime lock.
#include "Server/Source/broadcasts/TDeviceBroadcasts.h"

#include "Server/Source/broadcasts/BroadcastHelpers.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "Server/Source/model/TRealtimeHandlingList.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceNode.h"
#include "common/ExceptionText.h"
#include "common/protocol/DeviceStatusRecords.h"
#include "common/protocol/StatisticsRecords.h"

namespace server {

using broadcasts::Average;
using broadcasts::SecondsBetween;
using broadcasts::StreamState;

namespace {

uint16_t Low16(int32_t v) { return static_cast<uint16_t>(v & 0xFFFF); }

}  // namespace

common::TDateTime TDeviceBroadcasts::Now() const { return Clock != nullptr ? Clock->Now() : common::Now(); }

void TDeviceBroadcasts::RecountDeliveryItem(TRealtimeDeliveryItem* item)
{
    if (item == nullptr || item->Queue == nullptr || item->Queue->QueueType != qtICD) return;
    TQueueAgentDeviceList& agents = static_cast<TICDQueue*>(item->Queue)->Agents;
    agents.Lock();
    int32_t available = 0;
    for (TQueueAgentDeviceNode* n = agents.FirstNode(); n != nullptr; n = n->NextNode())
        if (n->IsAvailable()) ++available;
    item->Counters.Agents_LoggedIn = agents.Count();
    item->Counters.Agents_Available = available;
    agents.Unlock();
}

int32_t TDeviceBroadcasts::CurrentLongestWait(TRealtimeDeliveryItem* item)
{
    if (item == nullptr || item->Queue == nullptr) return 0;
    const common::TDateTime now = Now();
    TBaseQueue* queue = item->Queue;
    queue->Lock();
    bool found = false;
    common::TDateTime earliest = now;
    for (TICDCallItem* call : queue->Calls) {
        if (call == nullptr || !TICDQueue::IsWaiting(call) || !(call->QueuedTime.Value < now.Value)) continue;
        if (!found || call->QueuedTime.Value < earliest.Value) earliest = call->QueuedTime;
        found = true;
    }
    queue->Unlock();
    return found ? SecondsBetween(now, earliest) : 0;
}

void TDeviceBroadcasts::SendDisposable(const std::vector<TICDClientConn*>& audience, const std::string& stream)
{
    for (TICDClientConn* c : audience) {
        if (c == nullptr) continue;
        c->Lock();
        const bool ok = c->Connected && c->LoginState == clfLoggedIn;
        c->Unlock();
        if (!ok) continue;
        if (Sends.Disposable) Sends.Disposable(c, stream);
        else server_.SendDisposableToClient(c, stream.data(), static_cast<uint32_t>(stream.size()));
    }
}

std::string TDeviceBroadcasts::HandlingRecords(uint32_t invoke)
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
            r.SessionSeconds = SecondsBetween(now, h->SessionStart);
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
            r.ConnectTime = c.Average_Connect_Time;
            r.AverageConnect = Average(c.Average_Connect_Time, c.Average_Connect_Total);
            if (TICDCallHeaderLog* call = h->CurrentCall; call != nullptr) {
                r.CurrentCallSeconds = SecondsBetween(call->ConnectedFlag ? call->ConnectedStartTime : now,
                                                      call->Start_Date_time);
                r.CurrentCall = call->CallIdentifier;
            }
            h->Current_Device_Status = h->Device != nullptr ? h->Device->EventType : 0;
            r.DeviceState = h->Device != nullptr ? StreamState(h->Current_Device_Status) : 0;
            r.ICDStatus = h->Current_ICD_Status;
            r.ICDStatusSeconds = SecondsBetween(now, h->CurrentICDStatusTime);
            r.ReasonReference = h->CurrentReasonRef;
            common::AppendHandlingRecord(out, r);
        } catch (...) {
            Trace({"Broadcast Exception", "Broadcast Call Handling Objects...", common::CurrentExceptionText()});
        }
    }
    return out;
}

void TDeviceBroadcasts::BroadcastStatusStatistics()
{
    try {
        TICDRealtimeDetails& rt = *thread_.RealtimeDetails;
        const uint32_t invoke = static_cast<uint32_t>(NextInvoke());
        std::string stream;
        common::AppendStreamMarker(stream, common::StreamBeginStatusRecordType, invoke);
        TRealtimeDeliveryList& queues = *rt.DeliveryLists[0];
        for (int i = 0; i < queues.Count(); ++i) {
            TRealtimeDeliveryItem* q = queues.Items(i);
            if (q == nullptr) continue;
            RecountDeliveryItem(q);
            const TRealtimeDeliveryItem::TCounters& c = q->Counters;
            common::AppendQueueStatusRecord(stream, {invoke, q->Reference, Low16(c.Active_Calls),
                                                     Low16(c.Waiting_Calls), Low16(c.Agents_Available),
                                                     Low16(c.Agents_LoggedIn)});
        }
        TRealtimeHandlingList& handling = *rt.HandlingList;
        for (int i = 0; i < handling.Count(); ++i) {
            TRealtimeHandlingItem* h = handling.Items(i);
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

void TDeviceBroadcasts::BroadcastAgentWallboard()
{
    try {
        TICDRealtimeDetails& rt = *thread_.RealtimeDetails;
        const uint32_t invoke = static_cast<uint32_t>(NextInvoke());
        std::string stream;
        common::AppendStreamMarker(stream, common::StreamBeginStatusRecordType, invoke);
        TRealtimeDeliveryList& queues = *rt.DeliveryLists[0];
        for (int i = 0; i < queues.Count(); ++i) {
            TRealtimeDeliveryItem* q = queues.Items(i);
            if (q == nullptr) continue;
            try {
                RecountDeliveryItem(q);
                const TRealtimeDeliveryItem::TCounters& c = q->Counters;
                common::AppendAgentWallboardQueueRecord(
                    stream, {invoke, q->Reference, Low16(c.Waiting_Calls), c.Abandoned_Calls, Low16(c.Agents_LoggedIn),
                             Low16(c.Agents_Available), c.Calls_Breached_SLA, c.Rel_Calls_Ans_GOS1_Percent,
                             c.Rel_Calls_Ans_GOS2_Percent});
            } catch (...) {
                Trace({"Broadcast Exception", "Broadcast Agent Wallboard Queue Object...",
                       common::CurrentExceptionText()});
            }
        }
        common::AppendStreamMarker(stream, common::StreamEndRecordType, invoke);
        SendDisposable(Audience(0x08), stream);
    } catch (...) {
        Trace({"Agent Wallboard Broadcast Exception", "Unknown"});
    }
}

void TDeviceBroadcasts::BroadcastFullWallboard()
{
    try {
        TICDRealtimeDetails& rt = *thread_.RealtimeDetails;
        const uint32_t invoke = static_cast<uint32_t>(NextInvoke());
        std::string stream;
        TRealtimeDeliveryList& queues = *rt.DeliveryLists[0];
        for (int i = 0; i < queues.Count(); ++i) {
            TRealtimeDeliveryItem* q = queues.Items(i);
            if (q == nullptr) continue;
            try {
                RecountDeliveryItem(q);
                const TRealtimeDeliveryItem::TCounters& c = q->Counters;
                common::TWallboardQueueRecord r;
                r.InvokeId = invoke;
                r.QueueReference = q->Reference;
                r.WaitingCalls = Low16(c.Waiting_Calls);
                r.CurrentLongestWait = CurrentLongestWait(q);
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
            } catch (...) {
                Trace({"Broadcast Exception", "Broadcast Wallboard Queue Object...", common::CurrentExceptionText()});
            }
        }
        stream += HandlingRecords(invoke);
        if (!stream.empty()) SendDisposable(Audience(0x10), stream);
    } catch (...) {
        Trace({"Wallboard Broadcast Exception", "Unknown"});
    }
}

}  // namespace server
