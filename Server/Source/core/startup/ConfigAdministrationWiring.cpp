#include "Server/Source/core/startup/ConfigAdministrationWiring.h"

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/configadmin/AgentForwardingLinks.h"
#include "Server/Source/configadmin/TCommunityAccessRights.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/TDBUpdateTransactionIndexes.h"
#include "Server/Source/model/TICDCallItemLog.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TMailboxAddressObject.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/sessions/TClientSessions.h"

namespace server {

namespace {

using TAdministration = std::shared_ptr<TConfigAdministration>;

// The sessions' routines for a user's own records: logon record, realtime
// subscriptions, skill links, agent history, call forwards on the router.
void WireAgentSeams(const TAdministration& admin, TICDMainServiceThread& thread, TICDServer& server,
                    TICDEnvironment& router, TClientSessions& sessions)
{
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
    admin->Seams.ChangeClientSkillLevel = [&sessions](TICDClientConn* connection, TICDAgentSkill* skill) {
        sessions.ChangeClientSkillLevel(connection, skill);
    };
    admin->Seams.RemoveClientSkill = [&sessions](TICDClientConn* connection, TICDAgentSkill* skill) {
        sessions.RemoveClientSkill(connection, skill);
    };
    // Call forwards in force on the agents' own router queues.
    admin->Seams.CheckAgentForwarding = [&thread, &router](TICDAgentForwarding* forward, TAgentQueue* queue) {
        if (forward == nullptr) return static_cast<int>(afrBadForwardType);
        const TLinkRouteContext context{router, &thread.DebugStep,
                                        [&thread](std::initializer_list<std::string_view> f) { thread.TraceFields(f); }};
        return static_cast<int>(CheckAgentForwarding(context, *forward, queue));
    };
    admin->Seams.LinkAgentForwarding = [&thread, &router](TICDAgentForwarding* forward, TAgentQueue* queue, bool apply) {
        if (forward == nullptr || queue == nullptr) return;
        const TLinkRouteContext context{router, &thread.DebugStep,
                                        [&thread](std::initializer_list<std::string_view> f) { thread.TraceFields(f); }};
        LinkAgentForwarding(context, *forward, *queue, !apply);
    };
}

// Queues, overflows, filter items, system devices, default details, page
// groups, reason codes, CLI and DDI numbers.
void WireRoutingSeams(const TAdministration& admin, TICDMainServiceThread& thread)
{
    // Page groups (and their devices) of the message service go to the router
    // as configuration requests; the rest is bound with the start-up's
    // other objects (BindConfigAdministrationPeers).
    admin->Seams.PostPageGroupRequest = [a = admin.get()](uint8_t type, bool add, const std::string& group,
                                                         const std::string& device) {
        a->PostMessageConfiguration(type, add, group, device);
    };
    admin->Seams.ReapplyPresenceRedirects = [&thread](const std::string& oldDestination) {
        if (thread.Hooks.ReapplyPresenceRedirects) thread.Hooks.ReapplyPresenceRedirects(oldDestination);
    };
}

// Directory groups, contacts, contact numbers, contact information and
// items, busy-lamp devices; and the external sources' connection property.
void WireContactSeams(const TAdministration& admin, TICDMainServiceThread& thread, TICDEnvironment& router,
                      TClientSessions& sessions)
{
    // Mailbox addresses go through the calendar client, which links them to
    // their calendar profiles under its data lock; without its hooks the
    // list itself changes.
    admin->Seams.AddContactMailbox = [&thread](const std::string& contactRecord, const std::string& address) {
        if (thread.Hooks.AmendCalendarMailbox) return thread.Hooks.AmendCalendarMailbox(thread, contactRecord, address);
        auto* list = thread.StaticDetails->MailboxAddressList.get();
        if (list == nullptr || address.empty() || list->FindObject(address) != nullptr) return;
        auto entry = std::make_unique<TMailboxAddressObject>();
        entry->MailboxAddress = address;
        list->AddOrReplaceObject(address, std::move(entry));
    };
    admin->Seams.DeleteContactMailbox = [&thread](const std::string& address) {
        if (thread.Hooks.DeleteCalendarMailbox) return thread.Hooks.DeleteCalendarMailbox(thread, address);
        if (auto* list = thread.StaticDetails->MailboxAddressList.get()) list->DeleteObject(address);
    };
    admin->Seams.PostDeviceFeatureInformation = [&sessions](TICDClientConn* connection, TDeviceQueueItem* device) {
        if (sessions.Seams.PostDeviceFeatureInformation) sessions.Seams.PostDeviceFeatureInformation(connection, device);
    };
    // A busy-lamp device's monitoring: posted to the routing thread's timer
    // list while the CT link is up and the device is not monitored yet.
    admin->Seams.MonitorDevice = [&router](TDeviceQueueItem* device) {
        device->MonitorPending = !device->AcqInd;
        if (!router.CTLinkUp.load() || device->MonitorInd) return;
        auto event = router.NewEvent(teDeviceMonitoring);
        event->RequestType = rtInterface;
        event->Device = device;
        event->Value.Number = 0;
        router.PostTimerEvent(std::move(event));
    };

    // message groups, environment properties, notes keywords, speed dials, skill templates, external sources
    admin->Seams.SetZelkConnectionProperty = [&thread](const std::string& name, const std::string& data) {
        if (thread.Hooks.SetZelkConnectionProperty) thread.Hooks.SetZelkConnectionProperty(name, data);
    };
}

// Service registration, communities, permission groups, access-right checks.
void WireAccessRights(const TAdministration& admin, TICDMainServiceThread& thread, TICDServer& server,
                      TICDEnvironment& router, TClientSessions& sessions)
{
    // The real filters of the change notices and the registration's seams.
    auto rights = std::make_shared<TCommunityAccessRights>(server, *thread.StaticDetails);
    rights->Router = &router;
    rights->OnTrace = admin->OnTrace;
    admin->IsCommunityAccessRights = [rights](const std::string& group, uint16_t type, const std::string& p,
                                              const std::string& s, const std::string& t) {
        return rights->IsCommunityAccessRights(group, type, p, s, t);
    };
    admin->IsCommunityContactAccessRights = [rights](const std::string& group,
                                                     const std::vector<std::string>* communities, bool grouped) {
        return rights->IsCommunityContactAccessRights(group, communities, grouped);
    };
    admin->Seams.UnderLogonLock = [&thread](const std::function<void()>& work) {
        std::scoped_lock guard(thread.LogonLogoutLock);
        work();
    };
    admin->Seams.SendLogoutEvent = [&server](TICDClientConn* c, uint16_t instigator) {
        server.SendLogoutEvent(c, instigator);
    };
    // The tapping lists' seams of the sessions, filled when the device
    // broadcasts start: asked at call time.
    admin->Seams.RemoveAllTappedDeviceLinksFromClient = [&sessions](TICDClientConn* c) {
        if (sessions.Seams.RemoveAllTappedDeviceLinksFromClient) sessions.Seams.RemoveAllTappedDeviceLinksFromClient(c);
    };
    admin->Seams.RemoveAllTappedAgentLinksFromClient = [&sessions](TICDClientConn* c) {
        if (sessions.Seams.RemoveAllTappedAgentLinksFromClient) sessions.Seams.RemoveAllTappedAgentLinksFromClient(c);
    };
    admin->Seams.RemoveAllTappedQueueLinksFromClient = [&sessions](TICDClientConn* c) {
        if (sessions.Seams.RemoveAllTappedQueueLinksFromClient) sessions.Seams.RemoveAllTappedQueueLinksFromClient(c);
    };
    admin->ServiceClientAccount = [&thread] {
        TConfigAdministration::TServiceClientAccount account = TConfigAdministration::DefaultServiceClientAccount();
        if (const TICDCfgDetails* cfg = thread.StaticDetails->CfgDetails.get(); cfg != nullptr) {
            if (!cfg->ServiceClientName.empty()) account.Name = cfg->ServiceClientName;
            if (!cfg->ServiceClientPassword.empty()) account.ScrambledPassword = cfg->ServiceClientPassword;
        }
        return account;
    };
    // A registered connection that goes releases its companion first.
    std::weak_ptr<TConfigAdministration> weak = admin;
    server.OnDisconnectEvent = [weak, previous = server.OnDisconnectEvent](TICDServer& s, TICDClientConn* c) {
        if (auto a = weak.lock()) a->ReleaseServiceCompanion(c);
        if (previous) previous(s, c);
    };
}

// Business hours, the operator wallboard; presence and contact statuses,
// service status, session notices, completion codes, XML messages.
void WireScheduleAndStatus(const TAdministration& admin, TICDMainServiceThread& thread, TICDEnvironment& router,
                           TClientSessions& sessions)
{
    admin->RuntimeEvents = &thread.RuntimeEvents();
    // The agent wallboard event sends the operator wallboard too.
    thread.Hooks.BroadcastOperatorWallboard = [weak = std::weak_ptr<TConfigAdministration>(admin)] {
        if (auto handlers = weak.lock()) handlers->BroadcastOperatorWallboard();
    };

    // presence and contact statuses, service status, session notices, completion codes, XML messages
    // The presence manager's entries (filled by the presence wiring).
    admin->Seams.CreatePresenceEvent = [&thread](uint8_t kind, const std::string& reference, bool deleted) {
        if (thread.Hooks.CreatePresenceEvent) thread.Hooks.CreatePresenceEvent(kind, reference, deleted);
    };
    admin->Seams.ProcessPresenceAutoRedirect = [&thread](const std::string& reference, bool deleted) {
        if (thread.Hooks.ProcessPresenceAutoRedirect) thread.Hooks.ProcessPresenceAutoRedirect(reference, deleted);
    };
    thread.Hooks.ContactStatusChanged = [status = std::weak_ptr<TConfigAdministration>(admin)](
                                            const std::string& reference, const std::string& contact, uint16_t kind) {
        if (auto a = status.lock()) a->ICDEnumerateRecordChangeDetails(reference, contact, contact, 56, ICDIT_SYSTEM, kind);
    };
    // The service status record: to one client on its logon, to all on a
    // service's change. The hooks outlive no administration object.
    std::weak_ptr<TConfigAdministration> status = admin;
    sessions.Seams.BroadcastServiceStatus = [status](TICDClientConn* connection, const std::string& service,
                                                     uint8_t up, int64_t reason) {
        if (auto a = status.lock()) a->BroadcastServiceStatus(connection, service, up != 0, static_cast<int32_t>(reason), "");
    };
    thread.Hooks.BroadcastServiceStatus = [status](const std::string& service, int32_t up) {
        if (auto a = status.lock()) a->BroadcastServiceStatus(nullptr, service, up != 0, 0, "");
    };
    thread.Hooks.BroadcastServiceStatusReason = [status](const std::string& service, int32_t up, int64_t reason) {
        if (auto a = status.lock()) a->BroadcastServiceStatus(nullptr, service, up != 0, static_cast<int32_t>(reason), "");
    };
    // A page sent without a time-out takes the router's default, which the
    // message service's start reads on the routing thread: read under its lock.
    admin->Seams.DefaultPageTimeout = [&router](bool withCall) {
        router.LockRouter();
        const int32_t seconds = withCall ? router.DefaultPageCallTimeout : router.DefaultPageTimeout;
        router.UnlockRouter();
        return seconds;
    };
}

}  // namespace

std::shared_ptr<void> WireConfigAdministration(TICDMainServiceThread& thread, TICDServer& server, TICDEnvironment& router,
                                               TRequestDispatcher& dispatcher, TClientSessions& sessions)
{
    if (!thread.StaticDetails || !thread.RealtimeDetails || !thread.RealtimeDetails->ClientConnections) return nullptr;
    auto admin = std::make_shared<TConfigAdministration>(server, *thread.StaticDetails, [&thread] { return thread.Databases.get(); },
                                                         *thread.RealtimeDetails->ClientConnections);
    admin->Realtime = thread.RealtimeDetails.get();
    admin->Router = &router;
    admin->DebugStep = &thread.DebugStep;
    admin->OnTrace = [&thread](const std::string& text) {
        if (thread.MainTrace.load()) thread.TraceMain(text);
    };
    WireAgentSeams(admin, thread, server, router, sessions);
    WireRoutingSeams(admin, thread);
    WireContactSeams(admin, thread, router, sessions);
    WireAccessRights(admin, thread, server, router, sessions);
    WireScheduleAndStatus(admin, thread, router, sessions);

    admin->Install(dispatcher);
    return admin;
}

}  // namespace server
