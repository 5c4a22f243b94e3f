// A logged-on agent's skill changed by the configuration administration: a
// new level, or the skill taken away. The session's entries of the skill are
// the monitored-queue entries made for it (an entry another skill made first
// stays with that skill).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDSkillDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TRealtimeQueueAgentActivityList.h"
#include "Server/Source/routing/QueueMembership.h"
#include "Server/Source/routing/TQueueAgentDeviceNode.h"
#include "Server/Source/sessions/ISessionRouter.h"
#include "Server/Source/sessions/SessionHelpers.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "common/ExceptionText.h"

namespace server {

using namespace sessions;

namespace {

// Record 7's data states.
constexpr uint16_t DataStateAmended = 2;
constexpr uint16_t DataStateDeleted = 3;

// Entries are matched by the skill object's address, not by its reference, so the caller must pass
// the very object the entries were made with. The returned pointers are borrowed from the list,
// and no match gives an empty vector.
std::vector<TICDClientQueueItem*> EntriesOf(TICDClientQueueList& list, const TICDAgentSkill* skill)
{
    std::vector<TICDClientQueueItem*> entries;
    for (int i = 0; i < list.Count(); ++i)
        if (TICDClientQueueItem* entry = list.GetObjectAt(i); entry != nullptr && entry->Skill == skill)
            entries.push_back(entry);
    return entries;
}

}  // namespace

void TClientSessions::ChangeClientSkillLevel(TICDClientConn* connection, TICDAgentSkill* skill)
{
    if (connection == nullptr || skill == nullptr) return;
    TICDRealtimeDetails& realtime = *thread_.RealtimeDetails;
    try {
        const std::string agent = AgentRef(connection);
        // Every queue kind takes the skill's level, capped, as at the logon.
        const int32_t level = std::clamp(skill->Skill_Level, 0, 9);
        // The clamp brings a level of 12 down to 9 and one of -1 up to 0; 5 stays 5.
        Trace({"ChangeClientSkillLevel", "AUR:" + agent, "SUR:" + skill->Skill_Unique_Ref.str(),
               "PTY:" + std::to_string(level)});
        // One snapshot serves the node, statistics and client loops, so all three work on the same
        // entries. The list has to keep those entries until the last loop is done.
        const std::vector<TICDClientQueueItem*> entries = EntriesOf(connection->MonitoredQueues, skill);
        TRouterHold routerHold(router_);
        // The moves first: each takes its queue's lock, never under the
        // realtime lock.
        for (TICDClientQueueItem* entry : entries)
            if (entry->AgentNode != nullptr) entry->AgentNode->SetSkillLevel(level);
        // The routing lock stays held beneath this one, so levels and statistics change within a
        // single hold of it.
        TLockHold realtimeHold(realtime);
        for (TICDClientQueueItem* entry : entries) {
            TQueueAgentDeviceNode* node = entry->AgentNode;
            // An entry without a node, such as one for an application queue, has no statistics to
            // move. It still gets its status change below.
            if (node == nullptr || entry->Queue == nullptr) continue;
            const bool active = entry->Status != 0;
            // The statistics of the old level close; those of the new open.
            if (auto* old = static_cast<TRealtimeQueueAgentHandlingItem*>(node->RealtimeItem)) {
                // Disabled before the event fires, so that listeners see the item as closed. A
                // move from 3 to 5 thus fires once for the old item and once for the item asked
                // for with "5".
                old->Enabled = false;
                old->Queue_Active = active;
                common::FireEvent(Seams.SendRealtimeAgentQueueStats, old);
                // Cleared at once, so the node does not keep pointing at the closed item if no new
                // one can be had below.
                node->RealtimeItem = nullptr;
            }
            if (realtime.QueueAgentActivity) {
                TRealtimeQueueAgentHandlingItem* item = realtime.QueueAgentActivity->AddQueueAgentHandlingItem(
                    entry->Queue->Queue_Unique_Ref.str(), agent, std::to_string(level));
                if (item != nullptr) {
                    item->Queue_Active = active;
                    node->RealtimeItem = item;
                    common::FireEvent(Seams.SendRealtimeAgentQueueStats, item);
                }
            }
        }
        // Both locks are let go before anything is sent to the client.
        realtimeHold.Release();
        routerHold.Release();
        if (IsConnected(connection))
            for (TICDClientQueueItem* entry : entries)
                server_.SendQueueStatusChange(connection, entry, ICDIT_ADMINISTRATOR, DataStateAmended);
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        Trace({"ChangeClientSkillLevel", "Exception", message});
        RunError("10395", "2", message, Information(connection));
    }
}

void TClientSessions::RemoveClientSkill(TICDClientConn* connection, TICDAgentSkill* skill)
{
    if (connection == nullptr || skill == nullptr) return;
    TICDRealtimeDetails& realtime = *thread_.RealtimeDetails;
    try {
        Trace({"RemoveClientSkill", "AUR:" + AgentRef(connection), "SUR:" + skill->Skill_Unique_Ref.str()});
        TICDClientQueueList& list = connection->MonitoredQueues;
        // The entries leave the session's list first: owned here until freed.
        std::vector<std::unique_ptr<TICDClientQueueItem>> taken;
        // Walked from the end because extracting an entry shifts the ones after it: taking out
        // index 3 moves index 4 to 3, and that one has already been looked at.
        for (int i = list.Count() - 1; i >= 0; --i) {
            const TICDClientQueueItem* entry = list.GetObjectAt(i);
            if (entry == nullptr || entry->Skill != skill) continue;
            if (auto held = list.ExtractObject(list.KeyAt(i))) taken.push_back(std::move(held));
        }
        TRouterHold routerHold(router_);
        // The items are only gathered while the queues are being left. They are changed afterwards
        // under the realtime lock, which keeps the queue work ahead of it as in SetupClientSkill.
        std::vector<TRealtimeQueueAgentHandlingItem*> items;
        for (const auto& entry : taken) {
            // An application queue gave the entry no node, so it has to be left here, before the
            // node test skips the entry.
            if (entry->Queue != nullptr) LeaveApplicationQueue(entry->Queue->RoutingQueue, connection);
            if (entry->AgentNode == nullptr) continue;
            if (void* item = LeaveRoutingQueue(entry->AgentNode))
                items.push_back(static_cast<TRealtimeQueueAgentHandlingItem*>(item));
            // The entry lives on until the client has been told, so it must not keep a node that
            // has left its queue.
            entry->AgentNode = nullptr;
        }
        TLockHold realtimeHold(realtime);
        for (TRealtimeQueueAgentHandlingItem* item : items) {
            item->Queue_Active = false;
            // An item that is already closed only loses its active flag; its closing is not
            // announced a second time.
            if (!item->Enabled) continue;
            item->Enabled = false;
            common::FireEvent(Seams.SendRealtimeAgentQueueStats, item);
        }
        realtimeHold.Release();
        routerHold.Release();
        // Taken once, so all rows written for this removal carry the same time.
        const common::TDateTime now = Now();
        const bool connected = IsConnected(connection);
        for (const auto& entry : taken) {
            // Only an entry that was active gets a row, and its Status is set to 0 before the send
            // so the client is told of an inactive entry.
            if (entry->Status != 0) {
                entry->Status = 0;
                AgentRow(connection, "QSTAT", now, true, "GNO", "RSN000007");
            }
            // The entry is out of the session's list but still owned by taken, which frees it only
            // after this loop.
            if (connected) server_.SendQueueStatusChange(connection, entry.get(), ICDIT_ADMINISTRATOR, DataStateDeleted);
        }
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        Trace({"RemoveClientSkill", "Exception", message});
        RunError("10395", "3", message, Information(connection));
    }
}

}  // namespace server
