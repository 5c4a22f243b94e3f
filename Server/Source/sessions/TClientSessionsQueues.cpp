// Queue membership of a session and the information posted to a client.
#include "Server/Source/sessions/TClientSessions.h"

#include <vector>

#include <algorithm>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentForwarding.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/model/TICDSkillDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "Server/Source/model/TRealtimeQueueAgentActivityList.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/QueueMembership.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceNode.h"
#include "Server/Source/routing/TQueueConsoleDeviceList.h"
#include "Server/Source/sessions/ISessionRouter.h"
#include "Server/Source/sessions/SessionHelpers.h"
#include "common/ExceptionText.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/model/ClientTypes.h"

namespace server {

using namespace sessions;

namespace {

// Queue kinds whose entry every session may hold.
bool IsMemberQueueType(const std::string& type)
{
    // Matched as whole strings. APPQ and CALLQ are left out on purpose of the caller's logic:
    // SetupClientSkill decides APPQ by client type and passes over CALLQ without a trace.
    static const char* const kinds[] = {"ACDQ", "PICKQ", "CNSLQ", "CONDQ", "INTRQ", "OUTBQ", "EMAIL", "SRVQ"};
    return std::any_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return type == k; });
}

// The agent's node in a routing queue's agent or operator list, found or
// made, with its connection, level and active flag set; nullptr for queue
// kinds without such a list (an application queue takes the session as its
// application connection instead). Under the queue's own lock, then its list's.
TQueueAgentDeviceNode* JoinRoutingQueue(TBaseQueue* queue, TICDClientConn* connection, int32_t level, bool active)
{
    // Stays nullptr for an application queue, a kind no branch names, or a console or service
    // queue without an operator list. The caller then keeps the entry with no node.
    TQueueAgentDeviceNode* node = nullptr;
    const std::string number = connection->Extension.str();
    // Held to the end of the function, so the node's client, level and active flag are set before
    // another holder of the queue's lock can see it half filled. The list's lock covers only the
    // lookup inside its branch.
    std::scoped_lock queueLock(queue->Mutex());
    if (queue->QueueType == qtICD) {
        auto& agents = static_cast<TICDQueue*>(queue)->Agents;
        std::scoped_lock listLock(agents.Mutex());
        node = agents.AddAgent(number);
    } else if (queue->QueueType == qtConsole || queue->QueueType == qtService) {
        if (TQueueConsoleDeviceList* operators = OperatorListOf(queue)) {
            std::scoped_lock listLock(operators->Mutex());
            node = operators->AddAgent(number);
            // The router sends the session the queue's waiting calls on its
            // own turn: a call queued meanwhile reaches the session at once,
            // and that list must not bring it again.
            if (node != nullptr) node->AwaitWaitingCalls();
        }
    } else if (queue->QueueType == qtApplication) {
        // The queue offers its calls to this session; no node.
        JoinApplicationQueue(queue, connection);
    }
    // A node that was already in the list is overwritten as well, so a second join brings its
    // client, level and active flag up to date.
    if (node != nullptr) {
        node->Client = connection;
        node->SetSkillLevel(level);
        node->SetActive(active);
    }
    return node;
}

}  // namespace

// --- queue membership ---------------------------------------------------------

void TClientSessions::ICDAgentSetupQueuesEvent(TICDClientConn* connection, TICDAgentDetails* agent)
{
    if (connection == nullptr || agent == nullptr) return;
    try {
        // SetupClientSkill catches its own exceptions, so one failing skill does not keep the
        // following ones from being set up. Broadcast is false here, so the colleague records it
        // builds are dropped.
        for (const auto& skill : agent->Skills) SetupClientSkill(connection, skill.get(), ICDIT_SYSTEM, false);
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        Trace({"ICDAgentSetupQueuesEvent", "Exception", message});
        // Code 10395 is shared by the skill methods and the second argument tells them apart: 0
        // here, 1 in SetupClientSkill, 2 in ChangeClientSkillLevel and 3 in RemoveClientSkill.
        RunError("10395", "0", message, Information(connection));
    }
}

void TClientSessions::SetPersonalQueueDevice(TICDAgentDetails* agent, TDeviceQueueItem* device)
{
    // A null device is a valid argument: it clears the queue's device and sets Service_Ind to 0,
    // while a real device sets it to 1.
    if (agent == nullptr) return;
    // The kind is tested before the static_cast, because only a qtAgent queue is treated as a
    // TAgentQueue.
    if (TBaseQueue* queue = agent->PersonalQueue; queue != nullptr && queue->QueueType == qtAgent) {
        // The routing thread reads the queue's device under the routing
        // lock, its passes under the queue's own as well.
        TRouterHold routerHold(router_);
        std::scoped_lock queueLock(queue->Mutex());
        static_cast<TAgentQueue*>(queue)->AgentDevice = device;
    }
    // The routing and queue locks ended with the block above, so the realtime lock is taken here
    // with neither of them held by this method.
    if (agent->DeliveryItem != nullptr) {
        TICDRealtimeDetails& realtime = *thread_.RealtimeDetails;
        TLockHold realtimeHold(realtime);
        agent->DeliveryItem->Service_Ind = device != nullptr ? 1 : 0;
    }
}

void TClientSessions::SetupClientSkill(TICDClientConn* connection, TICDAgentSkill* skill, uint16_t instigator,
                                       bool broadcast)
{
    if (connection == nullptr || skill == nullptr || skill->Skill == nullptr) return;
    TICDRealtimeDetails& realtime = *thread_.RealtimeDetails;
    try {
        // The group decides what the session may join: an empty group, or one that does not
        // include the skill, leaves the session's queues untouched.
        const std::string group = server_.GetClientPermissionGroup(connection);
        if (group.empty() || !server_.IsCommunityItem(group, "SKL", skill->Skill->Skill_Unique_Ref.str())) return;
        const std::string AUR = "AUR:" + AgentRef(connection);
        const std::string SUR = "SUR:" + skill->Skill->Skill_Unique_Ref.str();
        // The list is keyed by Queue_Unique_Ref, so a session holds at most one entry for a queue
        // however many of its skills lead there.
        TICDClientQueueList& list = connection->MonitoredQueues;
        const auto& links = skill->Skill->QueueSkills;
        Trace({"SetupClientSkill", AUR, SUR, "QCount:" + std::to_string(links.size()),
               "CQCount:" + std::to_string(list.Count())});
        // Both passes use this filter. The null test comes first, so code after a successful check
        // may dereference the queue.
        auto visible = [&](TICDQueueDetails* queue) {
            return queue != nullptr && server_.IsCommunityItem(group, "QUE", queue->Queue_Unique_Ref.str());
        };
        // First pass: the entries, no lock held.
        for (size_t index = 0; index < links.size(); ++index) {
            TICDQueueDetails* queue = links[index] ? links[index]->Queue : nullptr;
            if (!visible(queue)) continue;
            const std::string type = queue->Queue_Type.str();
            const std::string QUR = "QUR:" + queue->Queue_Unique_Ref.str();
            bool add = IsMemberQueueType(type);
            // An application queue is entered only for an application client, which
            // JoinRoutingQueue later makes the queue's application connection.
            if (type == "APPQ") add = connection->ClientType == common::ctApplication;
            if (!add) {
                if (type != "APPQ" && type != "CALLQ")
                    Trace({"SetupClientSkill", "Queue.Unknown", AUR, SUR, QUR, "QN:" + queue->Queue_Name.str(),
                           "QT:" + type});
                continue;
            }
            // The first skill to reach a queue keeps the entry. If a skill of level 3 was set up
            // first and one of level 7 leads to the same queue, the entry stays with the first,
            // and the second pass joins again at level 3.
            if (list.FindItem(queue->Queue_Unique_Ref.str()) != nullptr) continue;
            auto entry = std::make_unique<TICDClientQueueItem>(1, connection);
            entry->Queue = queue;
            entry->Skill = skill;
            // The list takes over ownership here. The second pass and its joins hold only borrowed
            // pointers to the entry.
            list.AddOrReplaceObject(queue->Queue_Unique_Ref.str(), std::move(entry));
            Trace({"SetupClientSkill.AddQueueItem", AUR, SUR, QUR, "QType:" + type, "QIndex:" + std::to_string(index)});
        }
        // Second pass: the joins under the routing lock, then the realtime
        // items under the realtime lock as well. A queue's lock is never
        // taken under the realtime lock: the routing thread's agent status
        // notification takes the realtime lock inside a queue's.
        struct TJoin {
            // Borrowed from the session's list, so the list must keep the entry until the realtime
            // loop has run.
            TICDClientQueueItem* Entry;
            // May be nullptr, as for an application queue. Such a join still gets its realtime
            // item, status change and colleague record.
            TQueueAgentDeviceNode* Node;
            std::string Reference;
            int32_t Level;
        };
        // The joins carry everything the realtime loop needs from the first loop, so that loop has
        // no reason to go back to a routing queue.
        std::vector<TJoin> joins;
        std::string message;
        TRouterHold routerHold(router_);
        for (const auto* link : links) {
            TICDQueueDetails* queue = link ? link->Queue : nullptr;
            if (!visible(queue)) continue;
            const std::string reference = queue->Queue_Unique_Ref.str();
            TICDClientQueueItem* entry = list.FindItem(reference);
            // Queues whose kind the first pass turned down have no entry and drop out here, so the
            // kinds need no second test.
            if (entry == nullptr) continue;
            const std::string QUR = "QUR:" + reference;
            const std::string QN = "QN:" + queue->Queue_Name.str();
            TBaseQueue* routing = queue->RoutingQueue;
            // Without a routing queue there is nothing to join, so the entry is taken out again,
            // even one that an earlier skill made. The session then does not list a queue that
            // cannot offer it calls.
            if (routing == nullptr) {
                Trace({"SetupClientSkill", "Queue.Error", AUR, SUR, QUR, QN});
                list.DeleteObject(reference);
                continue;
            }
            Trace({"SetupClientSkill", "Queue.Add", AUR, SUR, QUR, QN});
            // Every queue kind takes the level of the skill that made the entry, capped.
            const int32_t level = std::min(entry->Skill != nullptr ? entry->Skill->Skill_Level : 0, 9);
            // The cap turns a Skill_Level of 12 into 9 and leaves 7 as it is; an entry without a
            // skill gets 0. An entry whose Status is 0 joins as inactive.
            TQueueAgentDeviceNode* node = JoinRoutingQueue(routing, connection, level, entry->Status != 0);
            // A null result leaves the entry's AgentNode as it was instead of clearing it.
            if (node != nullptr) entry->AgentNode = node;
            joins.push_back({entry, node, reference, level});
        }
        Trace({"SetupClientSkill", "RealTimeConfig.Lock", AUR, SUR});
        // Taken with the routing lock still held but after each join has let go of its queue and
        // list locks. Joining inside this hold would reverse the order and could deadlock with the
        // routing thread.
        TLockHold realtimeHold(realtime);
        for (const TJoin& join : joins) {
            TICDClientQueueItem* entry = join.Entry;
            // Without the activity list only the statistics are skipped; the status change and the
            // colleague record still follow.
            if (realtime.QueueAgentActivity) {
                // The item is asked for by queue, agent and level, the level as text. That is why
                // ChangeClientSkillLevel has to ask for another item when the level changes.
                TRealtimeQueueAgentHandlingItem* item = realtime.QueueAgentActivity->AddQueueAgentHandlingItem(
                    join.Reference, AgentRef(connection), std::to_string(join.Level));
                if (item != nullptr) {
                    item->Queue_Active = entry->Status != 0;
                    // The node keeps this pointer for later: ChangeClientSkillLevel casts
                    // RealtimeItem back to this very type, so nothing of another type may be
                    // stored there.
                    if (join.Node != nullptr) join.Node->RealtimeItem = item;
                    common::FireEvent(Seams.SendRealtimeAgentQueueStats, item);
                }
            }
            if (IsConnected(connection)) server_.SendQueueStatusChange(connection, entry, instigator, 1);
            std::string record;
            // Built even when the client is not connected, because the record is meant for the
            // broadcast to others. The records are joined end to end into one message.
            server_.BuildColleagueQueueRecord(AgentRef(connection), entry, record);
            message += record;
        }
        Trace({"SetupClientSkill", "RealTimeConfig.Unlock", AUR, SUR});
        // Both locks are let go before the broadcast, which takes the realtime lock itself. If
        // something throws earlier, the holds release on leaving the try block, so the handler
        // runs without them.
        realtimeHold.Release();
        routerHold.Release();
        if (broadcast && !message.empty())
            server_.SendGeneralInformationServerBroadcast(message.data(), static_cast<uint32_t>(message.size()));
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        Trace({"SetupClientSkill", "Exception", message});
        RunError("10395", "1", message, Information(connection));
    }
}

// --- information posted to a client ------------------------------------------

void TClientSessions::Post(const char* name, const char* code, TICDClientConn* connection,
                           const std::function<void()>& body)
{
    // The body runs at once on the calling thread, so the lambdas may capture locals by reference.
    // A return inside a body ends that whole post, and an exception ends in a trace and an error
    // entry under the caller's code without reaching the caller.
    try {
        body();
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        Trace({name, "Exception", message});
        RunError(code, "0", message, Information(connection));
    }
}

void TClientSessions::ICDPostNotReadyReasonCodes(TICDClientConn* connection)
{
    Post("ICDPostNotReadyReasonCodes", "1054", connection, [&] {
        const std::string group = server_.GetClientPermissionGroup(connection);
        // No permission group or no connection means nothing is posted, and this is not reported
        // as an error.
        if (group.empty() || !IsConnected(connection)) return;
        std::string message;
        auto& reasons = thread_.StaticDetails->ReasonCodeList->ANRList;
        for (int i = 0; i < reasons.Count(); ++i) {
            TICDReasonCodeDetails* reason = reasons.Items(i);
            // Only reasons marked exactly "N" go out, and of those only the ones the session's
            // group may see. The null test has to stay first, since the other tests read the
            // reason.
            if (reason == nullptr || !(reason->Reason_Permanent == "N") ||
                !server_.IsCommunityItem(group, "ANR", reason->Reason_Unique_ref.str()))
                continue;
            std::string record;
            server_.BuildANRDetails(reason->Reason_Unique_ref.str(), reason->Reason_Description.str(), 1, record);
            message += record;
        }
        // All records travel in one send. When no reason passed the tests, nothing is sent at all.
        if (!message.empty()) server_.SendToClient(connection, message.data(), static_cast<uint32_t>(message.size()));
    });
}

void TClientSessions::ICDPostAgentQueueInfo(TICDClientConn* connection, uint16_t instigator)
{
    Post("ICDPostAgentQueueInfo", "1053", connection, [&] {
        if (!IsConnected(connection)) return;
        std::string message;
        TICDClientQueueList& list = connection->MonitoredQueues;
        // The walk covers the session's own entries, those SetupClientSkill made, and not the
        // configured queue list that ICDPostActiveQueueInfo goes through.
        for (int i = 0; i < list.Count(); ++i) {
            TICDClientQueueItem* entry = list.GetObjectAt(i);
            if (entry == nullptr) continue;
            server_.SendQueueStatusChange(connection, entry, instigator, 1);
            std::string record;
            server_.BuildQueueStatusChange(entry, instigator, 1, record);
            message += record;
        }
        if (!message.empty()) server_.SendToClient(connection, message.data(), static_cast<uint32_t>(message.size()));
    });
}

void TClientSessions::ICDPostActiveQueueInfo(TICDClientConn* connection)
{
    Post("ICDPostActiveQueueInfo", "1052", connection, [&] {
        const std::string group = server_.GetClientPermissionGroup(connection);
        if (group.empty() || !IsConnected(connection)) return;
        std::string message;
        // This is the whole configured list, so the client also learns of queues it has not
        // joined, as far as its permission group allows.
        TICDQueueList& queues = *thread_.StaticDetails->QueueList;
        for (int i = 0; i < queues.Count(); ++i) {
            TICDQueueDetails* queue = queues.Items(i);
            // What counts as active here is having a routing queue. A configured queue without one
            // is left out, and so is each CALLQ.
            if (queue == nullptr || queue->Queue_Type == "CALLQ" || queue->RoutingQueue == nullptr ||
                !server_.IsCommunityItem(group, "QUE", queue->Queue_Unique_Ref.str()))
                continue;
            std::string record;
            server_.BuildQueueDetails(queue, ICDIT_SYSTEM, 1, record);
            message += record;
        }
        if (!message.empty()) server_.SendToClient(connection, message.data(), static_cast<uint32_t>(message.size()));
    });
}

void TClientSessions::ICDPostAgentHotDeskingDetails(TICDClientConn* connection)
{
    Post("ICDPostAgentHotDeskingDetails", "1051", connection, [&] {
        const std::string group = server_.GetClientPermissionGroup(connection);
        if (group.empty() || !IsConnected(connection)) return;
        TICDAgentList& agents = *thread_.StaticDetails->AgentList;
        for (int i = 0; i < agents.Count(); ++i) {
            TICDAgentDetails* agent = agents.Items(i);
            // Each matching agent is sent in a call of its own; nothing is gathered into one
            // message as in the queue and reason code posts.
            if (agent != nullptr && agent->Options.Hotdesking_Active_Ind == "Y" &&
                server_.IsCommunityItem(group, "USR", agent->Agent_Unique_Ref.str()))
                server_.SendAgentHotDeskingDetails(connection, agent);
        }
    });
}

void TClientSessions::ICDPostAgentColleagueInfo(TICDClientConn* connection)
{
    // The post works in both directions: A describes this session to the others, and B describes
    // the others to this session.
    Post("ICDPostAgentColleagueInfo", "1050", connection, [&] {
        if (LoginStateOf(connection) != clfLoggedIn) return;
        const bool consoleC = common::IsAgentOrOperator(connection->ClientType);
        std::string A;
        // Without an agent A stays empty and nobody is told about this session, but B can still be
        // gathered and sent to it.
        if (connection->Agent != nullptr) {
            std::string record;
            server_.BuildColleagueRecord(connection, connection->Agent->Agent_Unique_Ref.str(),
                                         connection->Agent->Full_Name.str(), record);
            A += record;
            // Availability follows only for an agent or operator, so A holds two records for such
            // a session and one for another kind of client.
            if (consoleC) {
                server_.BuildColleagueAvailabilityRecord(connection, connection->AgentReady, record);
                A += record;
            }
        }
        // Read once before the walk, so the whole walk uses one answer and B is not gathered for
        // only part of the list.
        const bool connectedC = IsConnected(connection);
        std::string B;
        TICDClientConnList& list = *thread_.RealtimeDetails->ClientConnections;
        {
            // Keeps the connections in place while their pointers are in use. It covers the sends
            // to the other clients too, and ends before B and the broadcast go out.
            TLockHold listHold(list);
            for (int i = 0; i < list.Count(); ++i) {
                TICDClientConn* Q = list.Items(i);
                if (Q == nullptr || Q == connection || Q->Agent == nullptr) continue;
                // A connection without a permission group (not logged on yet)
                // is passed over; it does not end the post for the others.
                const std::string group = server_.GetClientPermissionGroup(Q);
                if (group.empty()) continue;
                if (!server_.IsCommunityItem(group, "USR", Q->Agent->Agent_Unique_Ref.str())) continue;
                // Connections on the same node as this session are passed over. Two null nodes do
                // not count as the same node, so clients without one still see each other.
                if (Q->Node != nullptr && Q->Node == connection->Node) continue;
                // The type is compared by its order: ctGatewayModule and all types after it are
                // left out. A client type added to the enumeration is included or excluded here by
                // its position.
                if (LoginStateOf(Q) != clfLoggedIn || Q->ClientType >= common::ctGatewayModule) continue;
                const bool consoleQ = common::IsAgentOrOperator(Q->ClientType);
                // Only a connected agent or operator receives B. Q itself need not be connected to
                // be described in it, only logged in.
                if (connectedC && consoleC) {
                    std::string record;
                    server_.BuildColleagueRecord(Q, Q->Agent->Agent_Unique_Ref.str(), Q->Agent->Full_Name.str(),
                                                 record);
                    B += record;
                    // An agent or operator Q adds two records to B, any other accepted kind just
                    // one.
                    if (consoleQ) {
                        server_.BuildColleagueAvailabilityRecord(Q, Q->AgentReady, record);
                        B += record;
                    }
                }
                // This depends on Q alone, not on this session's kind, so a session that is
                // neither agent nor operator still announces its agent to the consoles.
                if (IsConnected(Q) && consoleQ && !A.empty())
                    server_.SendToClient(Q, A.data(), static_cast<uint32_t>(A.size()));
            }
        }
        if (!B.empty()) server_.SendToClient(connection, B.data(), static_cast<uint32_t>(B.size()));
        // Sent once the list's hold has ended, under the same lock order that ColleagueWalk keeps
        // for its broadcast.
        if (!A.empty()) server_.SendGeneralInformationServerBroadcast(A.data(), static_cast<uint32_t>(A.size()));
    });
}

void TClientSessions::ICDPostAgentForwardingInfo(TICDClientConn* connection)
{
    Post("ICDPostAgentForwardingInfo", "1049", connection, [&] {
        TICDAgentDetails* agent = connection->Agent;
        // Forwardings go only to a logged-in, connected session whose agent has hot desking set to
        // "Y". The agent is tested before its options are read.
        if (LoginStateOf(connection) != clfLoggedIn || !IsConnected(connection) || agent == nullptr ||
            !(agent->Options.Hotdesking_Active_Ind == "Y"))
            return;
        for (TICDAgentForwarding* forward : agent->Forwardings)
            server_.SendAgentForwarding(connection, forward, ICDIT_SYSTEM, 1);
    });
}

void TClientSessions::PostSystemStatusInfo(TICDClientConn* connection)
{
    Post("PostSystemStatusInfo", "1084", connection, [&] {
        // BroadcastServiceStatus is an optional hook. When it is not set there is no way to post,
        // so the facts are not gathered either.
        if (!IsConnected(connection) || !Seams.BroadcastServiceStatus) return;
        TServiceStatusFacts facts;
        if (Seams.ServiceStatus) {
            facts = Seams.ServiceStatus();
        } else {
            // Without the ServiceStatus hook only the voice state is known, from the main thread's
            // own state. The other facts keep the defaults of TServiceStatusFacts and are posted
            // with those.
            facts.Voice = thread_.VoiceState.load() == vcsRunning;
        }
        auto post = [&](const char* name, bool up, int64_t reason) {
            Seams.BroadcastServiceStatus(connection, name, up ? 1 : 0, reason);
        };
        // The link state comes straight from the router and is not part of the facts.
        post("CTI", router_.CTLinkUp(), 0);
        post("RECORD", facts.Recording, 0);
        post("LOGGINGDB", facts.LoggingDatabase, 0);
        post("STATICDB", facts.StaticDatabase, 0);
        // Posted only when a contact database is in use, so a client gets nine statuses with it
        // and eight without. A missing CONTACTDB therefore does not mean that it is down.
        if (facts.PersonContactDatabase) post("CONTACTDB", facts.ContactDatabase, 0);
        // The one status that passes a figure as its reason; the others pass 0.
        post("LOGDRIVE", facts.LogDriveAtLeastOneMB, facts.LogDriveFree);
        post("VOICE", facts.Voice, 0);
        post("EXCHANGE", facts.Calendar, 0);
        post("PRESENCE", facts.Presence, 0);
    });
}

void TClientSessions::FillDeviceStatus(std::string& record, TDeviceQueueItem* device)
{
    // The record is always 188 bytes and starts zero-filled, so a null device gives an all-zero
    // record. The fields adjoin: 8 to 9 state, 10 to 19 reference, 20 to 61 number, 62 to 63
    // status, then forwards at 64, 105 and 146, the last ending at 187. Bytes 0 to 7 are not
    // filled here. Changing one width moves all later offsets.
    record.assign(188, '\0');
    if (device == nullptr) return;
    // State 0 goes with a device that has configured details, state 3 with one that has none; in
    // that case the reference bytes stay zero.
    if (device->DeviceDetails != nullptr) {
        common::PutUInt16(record, 8, 0);
        common::PutFixedText(record, 10, 10, device->DeviceDetails->Device_Unique_Ref.str());
    } else {
        common::PutUInt16(record, 8, 3);
    }
    // Cut to 40 characters, which is less than the field's 42 bytes. The forward numbers below are
    // cut alike for their 41 and 42 bytes.
    common::PutFixedText(record, 20, 42, device->DeviceNumber.str().substr(0, 40));
    // The camp-on count fills the high byte and the flags the low one. A count of 2 with
    // MonitorInd and DND set gives 512 + 1 + 4 = 517. The high byte holds counts up to 255.
    uint16_t status = static_cast<uint16_t>(device->CamponCount) << 8;
    // Each flag adds its own power of two at most once, so the additions cannot carry into one
    // another. All six together make 63, well below the camp-on byte.
    if (device->MonitorInd) status += 1;
    if (device->ServiceInd) status += 2;
    if (device->DND) status += 4;
    if (device->MessageWaitingInd) status += 8;
    if (device->XMLPhone) status += 16;
    // The phone's XML message service is up (the paging library's device
    // status).
    if (device->MessageReplyFlags[1]) status += 32;
    common::PutUInt16(record, 62, status);
    common::PutFixedText(record, 64, 41, device->FwdImmediate.str().substr(0, 40));
    common::PutFixedText(record, 105, 41, device->FwdOnBusy.str().substr(0, 40));
    common::PutFixedText(record, 146, 42, device->FwdNoAnswer.str().substr(0, 40));
}

// --- colleague posts ----------------------------------------------------------

void TClientSessions::ColleagueWalk(TICDClientConn* subject, const std::string& record, const char* tag,
                                    const char* subCode)
{
    // The subject must not be null, since its node is read below; both callers check this first.
    TICDClientConnList& list = *thread_.RealtimeDetails->ClientConnections;
    try {
        {
            TLockHold listHold(list);
            for (int i = 0; i < list.Count(); ++i) {
                TICDClientConn* C = list.Items(i);
                if (C == nullptr) continue;
                // A connection without a permission group (any socket not yet
                // logged on) is passed over; it does not end the post.
                // The logon and logout set the agent under the connection's lock
                // on the client's thread; this walk also runs on the routing thread.
                TLockHold cHold(*C);
                // Only the group and the agent pointer are read under the connection's lock. It is
                // released before the permission check and the send, so it is not held while data
                // goes out.
                const std::string group = server_.GetClientPermissionGroup(C);
                TICDAgentDetails* agent = C->Agent;
                cHold.Release();
                if (group.empty() || agent == nullptr) continue;
                if (!server_.IsCommunityItem(group, "USR", agent->Agent_Unique_Ref.str())) continue;
                // The subject itself and other connections on its node get no copy. As in
                // ICDPostAgentColleagueInfo, null nodes do not match each other.
                if (C == subject || (C->Node != nullptr && C->Node == subject->Node)) continue;
                if (!IsConnected(C) || LoginStateOf(C) != clfLoggedIn || !common::IsAgentOrOperator(C->ClientType))
                    continue;
                // An empty record sends nothing here and no broadcast below, so the walk then has
                // no effect.
                if (!record.empty()) server_.SendToClient(C, record.data(), static_cast<uint32_t>(record.size()));
            }
        }
        // The subscribers' broadcast takes the realtime lock, which ranks
        // before the client list's: it waits until the list is let go.
        if (!record.empty())
            server_.SendGeneralInformationServerBroadcast(record.data(), static_cast<uint32_t>(record.size()));
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        Trace({tag, "Exception", message});
        // Both colleague posts report under 1046; the sub code is 0 for the logout and 1 for the
        // availability.
        RunError("1046", subCode, message, Information(subject));
    }
}

void TClientSessions::ICDPostAgentColleagueLogoutInfo(TICDClientConn* subject)
{
    if (subject == nullptr) return;
    std::string record;
    try {
        // The record is built from the agent, so this has to be called while the agent is still
        // attached. Without one the record stays empty and the walk sends nothing.
        if (subject->Agent != nullptr)
            server_.BuildColleagueRecord(subject, subject->Agent->Agent_Unique_Ref.str(),
                                         subject->Agent->Full_Name.str(), record);
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        Trace({"ICDPostAgentColleagueLogoutInfo", "Exception", message});
        RunError("1046", "0", message, Information(subject));
        // A failed build stops here, so no partly built record reaches the colleagues.
        return;
    }
    ColleagueWalk(subject, record, "ICDPostAgentColleagueLogoutInfo", "0");
}

void TClientSessions::ICDPostAgentColleagueAvailableInfo(TICDClientConn* subject, bool available)
{
    if (subject == nullptr || subject->Agent == nullptr) return;
    std::string record;
    try {
        // The state comes from the caller and not from the subject's AgentReady, which
        // ICDPostAgentColleagueInfo uses.
        server_.BuildColleagueAvailabilityRecord(subject, available, record);
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        Trace({"ICDPostAgentColleagueAvailableInfo", "Exception", message});
        RunError("1046", "1", message, Information(subject));
        return;
    }
    ColleagueWalk(subject, record, "ICDPostAgentColleagueAvailableInfo", "1");
}

}  // namespace server
