#include "Server/Source/core/startup/ConfigAdministrationWiring.h"

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/TDBUpdateTransactionIndexes.h"
#include "Server/Source/model/TICDCallItemLog.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/sessions/TClientSessions.h"

namespace server {

std::shared_ptr<void> WireConfigAdministration(TICDMainServiceThread& thread, TICDServer& server, TICDEnvironment& router,
                                               TRequestDispatcher& dispatcher, TClientSessions& sessions)
{
    if (!thread.StaticDetails || !thread.RealtimeDetails || !thread.RealtimeDetails->ClientConnections) return nullptr;
    auto admin = std::make_shared<TConfigAdministration>(server, *thread.StaticDetails, [&thread] { return thread.Databases.get(); },
                                                         *thread.RealtimeDetails->ClientConnections);
    admin->Realtime = thread.RealtimeDetails.get();
    admin->Router = &router;
    admin->OnTrace = [&thread](const std::string& text) {
        if (thread.MainTrace.load()) thread.TraceMain(text);
    };
    admin->Seams.SendLogonEvent = [&server](TICDClientConn* connection, uint16_t instigator) {
        server.SendLogonEvent(connection, instigator);
    };
    // The realtime subscriptions are the sessions' seam until the realtime
    // service fills it; asked at call time so that a later binding counts.
    admin->Seams.UpdateRealtimeSubscriptions = [&sessions](TICDClientConn* connection) {
        if (sessions.Seams.UpdateRealtimeSubscriptions) sessions.Seams.UpdateRealtimeSubscriptions(connection);
    };
    admin->Seams.SetupClientSkill = [&sessions](TICDClientConn* connection, TICDAgentSkill* skill,
                                                uint16_t instigator, bool broadcast) {
        sessions.SetupClientSkill(connection, skill, instigator, broadcast);
    };
    // Agent history rows while "Database Updates" is on.
    admin->Seams.WriteAgentEvent = [&thread](TICDClientConn* connection, const char* event) {
        if (!thread.DatabaseUpdates.load() || !thread.Databases || connection == nullptr) return;
        auto log = std::make_unique<TICDCallItemLog>();
        if (thread.StaticDetails->TransactionIndexes)
            log->AgentRecordNo = thread.StaticDetails->TransactionIndexes->NextAgentDetails001Index();
        if (connection->Agent != nullptr) log->Agent_Unique_Ref = connection->Agent->Agent_Unique_Ref.str();
        log->AgentEvent = event;
        log->EventTime = common::Now();
        log->Extension = connection->Extension.str();
        log->IPAddress = connection->IPAddress.str();
        log->Session_ID = connection->SessionID;
        log->Connection = connection;
        thread.Databases->PAILUpdate(std::move(log));
    };
    // queues, overflows, filter items, system devices, default details, page groups, reason codes, CLI and DDI numbers

    // directory groups, contacts, contact numbers, contact information and items, busy-lamp devices

    // message groups, environment properties, notes keywords, speed dials, skill templates, external sources

    // service registration, communities, permission groups, access-right checks

    // business hours, directory structure, resource and access groups, operator wallboard, queue emergency, queue messages
    admin->RuntimeEvents = &thread.RuntimeEvents();
    // The agent wallboard event sends the operator wallboard too.
    thread.Hooks.BroadcastOperatorWallboard = [weak = std::weak_ptr<TConfigAdministration>(admin)] {
        if (auto handlers = weak.lock()) handlers->BroadcastOperatorWallboard();
    };

    // presence and contact statuses, service status, session notices, completion codes, XML messages

    admin->Install(dispatcher);
    return admin;
}

}  // namespace server
