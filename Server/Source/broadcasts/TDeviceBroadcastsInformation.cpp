// TDeviceBroadcasts: the agent-queue statistics record (605) to its audience,
// the device status request (601) and the queue details to the general
// information audience.
#include "Server/Source/broadcasts/TDeviceBroadcasts.h"

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDClientQueueList.h"
#include "Server/Source/model/TListMadeOnUse.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TRealtimeQueueAgentActivityList.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/sessions/SessionHelpers.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "common/platform/FireEvent.h"
#include "common/ExceptionText.h"
#include "common/protocol/AgentQueueStatsRecord.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/QueueRecords.h"

namespace server {

using namespace sessions;

// Builds the statistics record of one queue and agent pair and returns its bytes. It draws a fresh
// number from NextInvoke on each call, so several records joined into one stream carry different
// invoke numbers. The item's Changed flag is left alone here.
std::string TDeviceBroadcasts::AgentQueueStatsRecord(const TRealtimeQueueAgentHandlingItem& item)
{
    common::TAgentQueueStatsRecord r;
    r.InvokeId = static_cast<uint32_t>(NextInvoke());
    r.Enabled = item.Enabled;
    r.QueueReference = item.Queue_Unique_Ref.str();
    r.AgentReference = item.Agent_Unique_Ref.str();
    r.QueueActive = item.Queue_Active;
    r.Number = item.Number;
    const TRealtimeQueueAgentHandlingItem::TCounters& c = item.Counters;
    // The list is positional: the incoming figures come first, then the outgoing ones, and the
    // expired calls last. Moving an entry would put its figure in another counter's place in the
    // record.
    r.Counters = {c.Total_In_Active_Calls,          c.Total_In_Answer_Calls,         c.Total_In_Answer_Time,
                  c.Total_In_Alerting_Time,         c.Total_In_Alerting_Calls,       c.Total_In_Work_Not_Ready_Time,
                  c.Total_In_Work_Not_Ready_States, c.Total_In_Work_Ready_Time,      c.Total_In_Work_Ready_Calls,
                  c.Longest_In_Connect_Time,        c.Longest_In_Alerting_Time,      c.Total_Out_Active_Calls,
                  c.Total_Out_Answer_Calls,         c.Total_Out_Answer_Time,         c.Total_Out_Alerting_Time,
                  c.Total_Out_Alerting_Calls,       c.Out_Total_Work_Not_Ready_Time, c.Out_Work_Not_Ready_Calls,
                  c.Total_Out_Work_Ready_Time,      c.Total_Out_Work_Ready_Calls,    c.Longest_Out_Connect_Time,
                  c.Longest_Out_Alerting_Time,      c.Total_Expired_Calls};
    std::string record;
    common::AppendAgentQueueStatsRecord(record, r);
    return record;
}

// Works in two stages with a handler each: the record is built first, before the realtime lock is
// taken, and then goes to the audience under that lock. A record that could not be built ends the
// call before anything is sent.
void TDeviceBroadcasts::SendRealtimeAgentQueueStats(TRealtimeQueueAgentHandlingItem* item)
{
    if (item == nullptr) return;
    std::string record;
    try {
        record = AgentQueueStatsRecord(*item);
        // Cleared after the record is complete, so an item whose record failed to build keeps its
        // mark.
        item->Changed = false;
    } catch (...) {
        Failed({"SendRealtimeAgentQueueStats: ", "Exception"}, "10398", "0", common::CurrentExceptionText(), "");
        return;
    }
    TICDRealtimeDetails& rt = *thread_.RealtimeDetails;
    // The lock is released by hand below. The handler swallows a failed send so that control still
    // reaches the Unlock.
    rt.Lock();
    try {
        SendToAudience(Audience(0x40), record);
    } catch (...) {
        Failed({"SendRealtimeAgentQueueStats: Sending Stats info:", "Exception"}, "10398", "0",
               common::CurrentExceptionText(), "");
    }
    rt.Unlock();
}

// Tells a client whether a device can take a call. The answer is worked out under the device
// list's lock and sent after it is released: a confirmation, or an error code that names the first
// obstacle found.
void TDeviceBroadcasts::ICDDevicestatusRequest(TICDClientConn* client, int32_t invokeId, std::string_view record)
{
    if (client == nullptr) return;
    try {
        // The number field takes 44 bytes from offset 8, so the record needs 8 + 44 = 52 bytes. A
        // shorter one is refused before the field is cut out.
        if (record.size() < 52) {
            Fail(client, invokeId, common::ICDEC_UNKNOWN);
            return;
        }
        const std::string_view field = record.substr(8, 44);
        // The number ends at the first NUL: "201" followed by 41 NULs gives "201". Without a NUL,
        // find returns npos and the full 44 characters are kept.
        const std::string number(field.substr(0, field.find('\0')));
        Trace({"ICDDevicestatusRequest", "Request", IPA(client), IPP(client), number});
        TDeviceQueueList& devices = router_.DeviceList();
        TLockHold devicesHold(devices);
        TDeviceQueueItem* d = devices.SearchDevice(number.c_str());
        // The order of the tests decides which reason is reported. A monitored device in service,
        // without DND but with no free connection, gets ICDEC_EXTENSIONINUSE; one that passes
        // these tests but is not Available falls through to ICDEC_UNKNOWN. An unmonitored device
        // is reported as such even when DND is set too.
        int32_t answer = -1;  // -1: confirmation
        if (d == nullptr) answer = common::ICDEC_INVALIDDEVICENUMBER;
        else if (d->Available && d->HasFreeConnections()) answer = -1;
        else if (!d->MonitorInd) answer = common::ICDEC_NOTMONITORED;
        else if (!d->ServiceInd) answer = common::ICDEC_NOTINSERVICE;
        else if (d->DND) answer = common::ICDEC_DND;
        else if (!d->HasFreeConnections()) answer = common::ICDEC_EXTENSIONINUSE;
        else answer = common::ICDEC_UNKNOWN;
        // From here on d must not be used, since the list that holds it is no longer locked. The
        // reply goes out without the lock.
        devicesHold.Release();
        // The sign separates the two outcomes, which requires the error codes to be zero or above.
        if (answer < 0) Confirm(client, invokeId);
        else Fail(client, invokeId, answer);
    } catch (...) {
        Failed({"ICDDevicestatusRequest", "Exception"}, "10385", "0", common::CurrentExceptionText(),
               ", IPA: " + client->IPAddress.str() + ", IPP: " + std::to_string(client->Port));
    }
}

// Copies the queue's details into a record and hands it to the GeneralBroadcast event. The choice
// of receivers lies with that event's handler; no audience is looked up here.
void TDeviceBroadcasts::BroadcastQueueDetails(TICDQueueDetails* queue)
{
    if (queue == nullptr) return;
    try {
        Trace({"BroadcastQueueDetails", "Broadcast Queue Details", "Queue Ref:" + queue->Queue_Unique_Ref.str(),
               "Queue NAme:" + queue->Queue_Name.str()});
        common::TQueueRecord r;
        r.Header.InvokeId = static_cast<uint32_t>(NextInvoke());
        r.QueueReference = queue->Queue_Unique_Ref.str();
        r.QueueName = queue->Queue_Name.str();
        r.QueueLocation = queue->Queue_Location.str();
        r.QueueType = static_cast<uint16_t>(queue->QueueTypeCode);
        std::string record;
        common::AppendQueueRecord(record, r);
        common::FireEvent(Sends.GeneralBroadcast, record);
    } catch (...) {
        Failed({"BroadcastQueueDetails", "Exception"}, "10393", "0", common::CurrentExceptionText(), "");
    }
}

// Sends one reason code's details to the 0x01 audience, with the realtime lock held from the
// audience lookup to the last send. An exception ends the walk, and the handler keeps it from
// skipping the Unlock.
void TDeviceBroadcasts::ICDPostANRDetailsBroadcast(TICDReasonCodeDetails* reason, uint16_t value)
{
    if (reason == nullptr) return;
    TICDRealtimeDetails& rt = *thread_.RealtimeDetails;
    rt.Lock();
    try {
        for (TICDClientConn* c : Audience(0x01))
            if (c != nullptr)
                server_.SendANRDetails(c, reason->Reason_Unique_ref.str(), reason->Reason_Description.str(),
                                       reason->Reason_Type.str(), value);
    } catch (...) {
        Trace({"ICDPostANRDetailsBroadcast:", ",", "Exception", common::CurrentExceptionText()});
    }
    rt.Unlock();
}

// Gives a client the picture of the other sessions first and then raises PostGeneralInformation
// for the rest. The first step handles its own exceptions, so a failure there does not keep the
// event from being raised.
void TDeviceBroadcasts::PrepareGeneralServerInformation(TICDClientConn* client)
{
    if (client == nullptr) return;
    try {
        BroadcastServerSessionInformation(client);
        common::FireEvent(PostGeneralInformation, client);
    } catch (...) {
        Failed({"PrepareGeneralServerInformation", "Exception"}, "10381", "0", common::CurrentExceptionText(), "");
    }
}

// Walks the client connections and describes the other sessions to this one client. The client
// must not be null: the node comparison below reads it unchecked.
void TDeviceBroadcasts::BroadcastServerSessionInformation(TICDClientConn* client)
{
    TICDClientConnList& list = *thread_.RealtimeDetails->ClientConnections;
    try {
        // Held through the sends as well, so that the connections cannot leave the list while
        // their details are read.
        TLockHold listHold(list);
        for (int i = 0; i < list.Count(); ++i) {
            TICDClientConn* other = list.Items(i);
            // Leaves out the client itself and connections on the same node. Two null nodes do not
            // count as the same node, so such a connection is still reported.
            if (other == nullptr || other == client || (other->Node != nullptr && other->Node == client->Node))
                continue;
            const TICDClientLoginState state = LoginStateOf(other);
            // A logon in progress is enough here, as any state but clfLoggedOut passes. The
            // colleague records further down need clfLoggedIn.
            if (state != clfLoggedOut && other->Agent != nullptr)
                server_.SendAgentLogonRecord(client, other->Agent, 3, ICDIT_SYSTEM, false);
            // Read without making the list of a connection that monitors none.
            const TListMadeOnUse<TICDClientQueueList>& queues = other->MonitoredQueues;
            if (state == clfLoggedIn && IsAgentOrOperator(other->ClientType) && other->Agent != nullptr) {
                const std::string reference = other->Agent->Agent_Unique_Ref.str();
                // The session record with the link state, then with the
                // availability, then the agent's queues.
                server_.SendColleagueRecord(client, reference, other->Agent->Full_Name.str(), other);
                std::string availability;
                server_.BuildColleagueAvailabilityRecord(other, other->AgentReady, availability);
                // An empty record means that there is no availability to report for this session.
                if (!availability.empty()) common::FireEvent(Sends.ToClient, client, availability);
                for (int k = 0; k < queues.Count(); ++k)
                    server_.SendColleagueQueueRecord(client, reference, queues.GetObjectAt(k));
            }
            // Outside the login test, so the queue status also goes out for monitored queues of
            // connections that have no agent or are not fully logged in.
            for (int k = 0; k < queues.Count(); ++k) server_.SendQueueStatusInfo(client, queues.GetObjectAt(k), 1, 2);
        }
    } catch (...) {
        Failed({"BroadcastServerSessionInformation", "Exception"}, "10383", "0", common::CurrentExceptionText(), "");
    }
}

}  // namespace server
