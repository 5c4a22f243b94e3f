// The two halves of a logout.
#include "Server/Source/sessions/TClientSessions.h"

#include <cmath>
#include <vector>

#include "Server/Source/clients/TGatewayTransactionObject.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TRealtimeHandlingList.h"
#include "Server/Source/model/TRealtimeMonitorList.h"
#include "Server/Source/model/TRealtimeQueueAgentActivityList.h"
#include "Server/Source/routing/QueueMembership.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceNode.h"
#include "Server/Source/sessions/ISessionRouter.h"
#include "Server/Source/sessions/SessionHelpers.h"
#include "common/ExceptionText.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

using namespace sessions;

// Handles both directions of tapping: clients that tap this connection's agent are told of the
// logout, then the links this connection holds on devices, agents and queues are dropped. It must
// run before FinishLogout clears connection->Agent, since with a null Agent the first half is
// skipped and the tapping clients hear nothing.
void TClientSessions::TappedLinks(TICDClientConn* connection)
{
    if (connection->Agent != nullptr && connection->Agent->TappingConnections.Count() > 0)
        SendAgentLogoutToTappingClients(connection);
    if (connection->TappedObjects.Count() > 0) {
        common::FireEvent(Seams.RemoveAllTappedDeviceLinksFromClient, connection);
        common::FireEvent(Seams.RemoveAllTappedAgentLinksFromClient, connection);
        common::FireEvent(Seams.RemoveAllTappedQueueLinksFromClient, connection);
    }
}

// Last step of a logout. With clearAgent the connection and its agent record are unlinked from
// each other; without it both pointers stay as they are. The connection then becomes clfLoggedOut
// and leaves ClientConnections if CanRemove allows it, so callers do everything that still needs
// the agent or the connection beforehand.
void TClientSessions::FinishLogout(TICDClientConn* connection, bool clearAgent)
{
    if (clearAgent) {
        // The agent record may already point at another connection, and that link must survive
        // this logout, so the back pointer is cleared only when it still names this one.
        if (connection->Agent != nullptr && connection->Agent->Connection == connection)
            connection->Agent->Connection = nullptr;
        TLockHold connectionHold(*connection);
        connection->Agent = nullptr;
    }
    TLockHold connectionHold2(*connection);
    connection->LoginState = clfLoggedOut;
    // The state change and the CanRemove check share one hold, so the answer belongs to the state
    // just set. The hold is released before Delete, so the list is not changed while this
    // connection is locked.
    const bool remove = connection->CanRemove();
    connectionHold2.Release();
    if (remove) thread_.RealtimeDetails->ClientConnections->Delete(connection);
}

// First half of a logout, branching on the client type. For agents and operators the session may
// stay in clfLoggedOutTidyUp until ClientLogoutCompletion runs; supervisors, wallboards,
// applications and gateways go through to FinishLogout here. The answered flag is handed to Answer
// and Refuse so that the exception handler does not reply a second time to a request already
// answered.
void TClientSessions::ClientLogoutEvent(TICDClientConn* connection, int32_t invokeId, uint16_t instigator)
{
    if (connection == nullptr) return;
    bool answered = false;
    try {
        const common::TDateTime logoutTime = Now();
        // A repeated request finds the state already moved on from clfLoggedIn and gets
        // ICDEC_ALREADY, so none of the teardown below runs twice.
        if (LoginStateOf(connection) != clfLoggedIn) {
            Trace({"ClientLogoutEvent", "Error(InvalidState)", "IP:" + IPPort(connection),
                   "LS:" + connection->LoginStateText(), "CT:" + std::to_string(connection->ClientType)});
            Answer(connection, invokeId, common::ICDEC_ALREADY, answered);
            return;
        }
        const std::string CT = std::to_string(connection->ClientType);
        const std::string AUR = "AUR:" + AgentRef(connection);
        TICDAgentDetails* agent = connection->Agent;
        TICDRealtimeDetails& realtime = *thread_.RealtimeDetails;
        switch (connection->ClientType) {
        case ctAgent:
        case ctOperator: {
            Trace({"ClientLogoutEvent", "Request", "Agent(" + CT + ")", IPA(connection), IPP(connection), AUR,
                   connection->Extension.str()});
            // ClientLogoutCompletion returns early unless it finds this state, so it has to be set
            // before the router is asked to make the agent not ready.
            SetLoginState(connection, clfLoggedOutTidyUp);
            ICDPostAgentColleagueLogoutInfo(connection);
            common::FireEvent(Seams.UpdateRealtimeSubscriptions, connection);
            common::FireEvent(Seams.BroadcastDP, connection, 0);
            // Calls dialled to the agent no longer come to this device.
            SetPersonalQueueDevice(agent, nullptr);
            if (IsConnected(connection) && agent != nullptr)
                server_.ICDSSendPermissionInfo(agent->Agent_Unique_Ref.str(), agent->Permission_Unique.str(), false,
                                               false, connection);
            Answer(connection, invokeId, -1, answered);
            TappedLinks(connection);
            // Kept in a local because ClientLogoutCompletion may take the connection off the
            // client list; the monitor stop at the end of this case then needs the device alone.
            TDeviceQueueItem* device = connection->DeviceItem;
            if (connection->LogonMode == 1 && !IsConnected(connection)) router_.AgentRemoteCallComplete(device, 2);
            // A nonzero result means the second half can run at once. On zero the connection stays
            // in clfLoggedOutTidyUp, and the agent's rows, queue membership and logout event wait
            // for a later ClientLogoutCompletion.
            if (router_.AgentNotReadySystem(device, 3) != 0) {
                ClientLogoutCompletion(connection, instigator, logoutTime);
            } else if (ClearCallsOnLogin()) {
                router_.AgentInitialize(device, false);
            }
            router_.RuntimeStopMonitorDevice(device);
            break;
        }
        case ctSupervisor:
        case ctWallboard: {
            Trace({"ClientLogoutEvent", "Request", "Monitor(" + CT + ")", IPA(connection), IPP(connection), AUR});
            SetLoginState(connection, clfLoggedOutTidyUp);
            ICDPostAgentColleagueLogoutInfo(connection);
            if (agent != nullptr && agent->MonitorItem != nullptr) {
                // The monitor item is taken off the list and the agent's pointer to it cleared
                // under one hold, so a holder of the realtime lock does not find the pointer set
                // to an item already removed.
                TLockHold realtimeHold(realtime);
                realtime.MonitorList->RemoveItem(agent->MonitorItem);
                agent->MonitorItem = nullptr;
            }
            common::FireEvent(Seams.UpdateRealtimeSubscriptions, connection);
            common::FireEvent(Seams.BroadcastDP, connection, 0);
            Answer(connection, invokeId, -1, answered);
            AgentRow(connection, "LOGOF", logoutTime, false, "", "");
            if (IsConnected(connection)) server_.SendLogoutEvent(connection, instigator);
            TappedLinks(connection);
            // Comes last because it clears connection->Agent, which TappedLinks reads, and may
            // remove the connection from the client list.
            FinishLogout(connection, true);
            break;
        }
        case ctApplication: {
            Trace({"ICDClientLogoutEvent", "Request", "Application(" + CT + ")", IPA(connection), IPP(connection), AUR});
            SetLoginState(connection, clfLoggedOutTidyUp);
            ICDPostAgentColleagueLogoutInfo(connection);
            // Its application queues give the calls offered to it back and
            // offer to nobody until an application logs on again. The
            // statistics and reports read a queue's application under the
            // routing lock, the queue's pass under the queue's own.
            {
                TRouterHold routerHold(router_);
                // The loop needs MonitoredQueues intact, so the list is emptied further down,
                // after the status rows. The routing lock is gone by then and is not held together
                // with the realtime lock taken for the clearing.
                for (int i = 0; i < connection->MonitoredQueues.Count(); ++i)
                    if (const TICDClientQueueItem* entry = connection->MonitoredQueues.GetObjectAt(i);
                        entry != nullptr && entry->Queue != nullptr)
                        LeaveApplicationQueue(entry->Queue->RoutingQueue, connection);
            }
            Answer(connection, invokeId, -1, answered);
            AgentRow(connection, "LOGOF", logoutTime, false, "", "");
            QueueStatusRows(connection, logoutTime, false, "GNO", "RSN000007");
            {
                TLockHold realtimeHold2(realtime);
                connection->MonitoredQueues.ClearObjects();
            }
            if (IsConnected(connection)) server_.SendLogoutEvent(connection, instigator);
            FinishLogout(connection, true);
            break;
        }
        case ctGatewayModule: {
            Trace({"ICDClientLogoutEvent", "Request", "Gateway(" + CT + ")", IPA(connection), IPP(connection), AUR});
            // The seam may be unset, which leaves store null; both store steps are then skipped
            // and the rest of the logout goes on.
            TGatewayTransactionObject* store = Seams.GatewayTransactions ? Seams.GatewayTransactions() : nullptr;
            if (store != nullptr) {
                TLockHold storeHold(*store);
                // Another gateway connection may have registered itself in the store meanwhile,
                // and its registration must not be wiped by this logout.
                if (store->GatewayConnection == connection) store->GatewayConnection = nullptr;
            }
            SetLoginState(connection, clfLoggedOutTidyUp);
            if (agent != nullptr && agent->ModuleItem != nullptr) {
                TLockHold realtimeHold3(realtime);
                realtime.ModuleList->RemoveItem(agent->ModuleItem);
                agent->ModuleItem = nullptr;
            }
            if (store != nullptr) {
                TLockHold storeHold2(*store);
                store->ResetInvokes();
            }
            Answer(connection, invokeId, -1, answered);
            if (IsConnected(connection)) server_.SendLogoutEvent(connection, instigator);
            FinishLogout(connection, false);  // the agent record link stays
            break;
        }
        case ctOther:
            LogoutOthers(connection, invokeId, instigator);
            answered = true;  // answered there
            break;
        default:
            answered = true;  // no logout of its own, no answer
            break;
        }
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        Trace({"ClientLogoutEvent", "Exception", message});
        RunError("1045", "0", message, Information(connection));
        if (!answered) Refuse(connection, invokeId, common::ICDEC_UNKNOWN, answered);
    }
}

// Empties the connection's queue list, takes its agent node out of each routing queue and resets
// the device. ClientLogoutCompletion calls it with the routing lock held, which it needs because
// it changes lists and a device the routing thread also uses.
void TClientSessions::LeaveQueues(TICDClientConn* connection)
{
    TICDClientQueueList& list = connection->MonitoredQueues;
    std::vector<TRealtimeQueueAgentHandlingItem*> items;
    // Entry 0 is taken and deleted on every pass, so the shrinking list needs no index. The key is
    // copied into its own string first because DeleteObject needs it while the entry goes away.
    while (list.Count() > 0) {
        const std::string key = list.KeyAt(0);
        TICDClientQueueItem* entry = list.GetObjectAt(0);
        if (entry != nullptr && entry->AgentNode != nullptr) {
            // A null result means there is no handling item to mark. The others are collected here
            // and marked inactive after the loop, under a single realtime hold.
            if (void* item = LeaveRoutingQueue(entry->AgentNode))
                items.push_back(static_cast<TRealtimeQueueAgentHandlingItem*>(item));
            entry->AgentNode = nullptr;
        }
        list.DeleteObject(key);
    }
    // The realtime lock after the queues' locks, never around them.
    if (!items.empty() && thread_.RealtimeDetails) {
        TICDRealtimeDetails& realtime = *thread_.RealtimeDetails;
        TLockHold realtimeHold(realtime);
        for (TRealtimeQueueAgentHandlingItem* item : items) item->Queue_Active = false;
    }
    // The device is looked up by extension, and an extension without a device skips the reset.
    // LogonClient is cleared only if it is still this connection, so another client logged on at
    // the same device keeps its link.
    if (TDeviceQueueItem* device = router_.FindDevice(connection->Extension.str())) {
        router_.LockDevices();
        device->DeviceClass = dcUnknown;
        if (device->LogonClient == connection) device->SetLogonClient(nullptr);
        router_.UnlockDevices();
    }
}

// Second half of an agent logout: closes the realtime session, writes the log rows, leaves the
// queues, tells the client and finishes. It may be called more than once for a logout: a call in
// any state but clfLoggedOutTidyUp changes nothing, and FinishLogout moves the state on at the
// end.
void TClientSessions::ClientLogoutCompletion(TICDClientConn* connection, uint16_t instigator, common::TDateTime time)
{
    if (connection == nullptr) return;
    // Marks progress for the exception report. If LeaveQueues throws, for example, step is 2330
    // and the trace shows DC:2330.
    int32_t step = 2300;
    TICDRealtimeDetails& realtime = *thread_.RealtimeDetails;
    try {
        const std::string AUR = "AUR:" + AgentRef(connection);
        Trace({"ClientLogoutCompletion", "Request", IPA(connection), IPP(connection), AUR,
               connection->Extension.str()});
        if (LoginStateOf(connection) != clfLoggedOutTidyUp) {
            if (connection->Agent != nullptr)
                Trace({"ClientLogoutCompletion", "Error(InvalidState)", "IP:" + IPPort(connection), AUR,
                       connection->Extension.str(), "LN:" + connection->Agent->Login_Name.str(),
                       "LS:" + connection->LoginStateText()});
            else
                Trace({"ClientLogoutCompletion", "Error(InvalidState)", "IP:" + IPPort(connection),
                       "LS:" + connection->LoginStateText()});
            return;
        }
        step = 2305;
        TDeviceQueueItem* device = connection->DeviceItem;
        if (device != nullptr) {
            int32_t ready = AG_READY;
            // Only AG_READY is switched to AG_NOT_READY, in one atomic step, so a different status
            // set by another thread is not overwritten. With such a status the method returns
            // before any counter or row is written and leaves the state at clfLoggedOutTidyUp, so
            // a later call can do the whole job once.
            device->AgentDDIStatus.compare_exchange_strong(ready, AG_NOT_READY);
            if (device->AgentDDIStatus.load() != AG_NOT_READY) return;  // the router reports again
        }
        step = 2310;
        TICDAgentDetails* agent = connection->Agent;
        if (agent != nullptr && agent->HandlingItem != nullptr) {
            TLockHold realtimeHold(realtime);
            TRealtimeHandlingItem& item = *agent->HandlingItem;
            item.In_Session = 0;
            item.SessionStart = time;
            item.Device = nullptr;
            item.Network_Active = false;
            item.Remote_Active = false;
            // TDateTime counts in days, so the difference times 86400 gives seconds, rounded to
            // the nearest: 0.00002 days is 1.728 seconds and adds 2. A logout time at or before
            // the last status change adds nothing, which keeps the counter from going down.
            if (time.Value > item.CurrentICDStatusTime.Value)
                item.Counters.Agent_Not_Ready_Time += static_cast<int32_t>(
                    std::lround((time.Value - item.CurrentICDStatusTime.Value) * 86400.0));
        }
        step = 2320;
        AgentRow(connection, "LOGOF", time, true, "", "");
        step = 2324;
        // Written before LeaveQueues, which empties MonitoredQueues.
        QueueStatusRows(connection, time, true, "GNO", "RSN000007");
        step = 2330;
        // The routing lock keeps the routing thread off the queue lists and
        // the device while they change.
        TRouterHold routerHold(router_);
        LeaveQueues(connection);
        // Released before the client is sent its event and the slots are saved, so routing does
        // not wait for either.
        routerHold.Release();
        step = 2340;
        if (IsConnected(connection)) server_.SendLogoutEvent(connection, instigator);
        step = 2350;
        connection->SaveAgentSlots();
        step = 2360;
        // Until here the connection still has its agent and its clfLoggedOutTidyUp state; an
        // exception in an earlier step skips this call and leaves both in place.
        FinishLogout(connection, true);
        step = 2390;
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        Trace({"ICDClientLogoutCompletion", "Exception", "DC:" + std::to_string(step), message});
        RunError("1047", "0", message, "DC:" + std::to_string(step) + "," + Information(connection));
    }
}

}  // namespace server
