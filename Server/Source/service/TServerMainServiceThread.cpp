#include "Server/Source/service/TServerMainServiceThread.h"

#include "Server/Source/calendar/TVexaCalendarHooks.h"
#include "Server/Source/clients/TGatewayTransactionObject.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/TVoiceServerHandlers.h"
#include "Server/Source/core/startup/CalendarWiring.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/database/ServerStartup.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/EnvironmentPropertyLookup.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/service/ServiceLog.h"
#include "Server/Source/service/reports/ReportText.h"
#include "common/platform/FireEvent.h"
#include "common/protocol/Security.h"
#include "common/sql/TKTSQLDatabase.h"

#include <cstdio>
#include <vector>

namespace server {
namespace {

void ReportLine(const std::string& line)
{
    WriteServiceLog(line);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The calendar hooks once the start-up has made them.
calendar::TVexaCalendarHooks* CalendarHooks(TICDSystemStartup& startup)
{
    TCalendarWiring* wiring = startup.Calendar();
    return wiring ? wiring->Hooks() : nullptr;
}

bool DatabaseConnected(const std::atomic<common::TSQLDatabaseConnectionItem*>& connection)
{
    const common::TSQLDatabaseConnectionItem* item = connection.load();
    return item != nullptr && item->IsConnected();
}

}  // namespace

// The four status bytes the statistics replies share; each is false while the
// object it comes from does not exist.
void TServerMainServiceThread::ReadLinkStates(bool& CTLink, bool& ConfigDatabase, bool& LoggingDatabase,
                                              bool& ClientServer)
{
    TICDEnvironment* router = startup_ ? startup_->Router() : nullptr;
    ITTSAPI* api = router ? router->TTSAPI() : nullptr;
    CTLink = api != nullptr && api->IsLoggedIn();
    ConfigDatabase = thread_->Databases && DatabaseConnected(thread_->Databases->StaticConnection);
    LoggingDatabase = thread_->Databases && DatabaseConnected(thread_->Databases->DynamicConnection);
    TICDServer* server = startup_ ? startup_->Server() : nullptr;
    ClientServer = server != nullptr && server->IsListening();
}

namespace {

}  // namespace

std::vector<std::string> DefaultPasswordWarnings(const TICDCfgDetails& cfg, bool adminDefault)
{
    std::vector<std::string> warnings;
    if (adminDefault)
        warnings.push_back("Warning: the administrator login \"ADMIN\" still has the default password; change it");
    // What a registry without "Service Client Password" gives: a service
    // program that knows the default may register and act for every client.
    if (common::DecodeText(cfg.ServiceClientPassword, common::kPasswordScrambleKey) ==
        TConfigAdministration::DefaultServiceClientAccount().Name)
        warnings.push_back("Warning: the \"Service Client Password\" is still the default; change it");
    return warnings;
}

std::vector<std::string> AccessWarnings(const TICDStaticDetails& config)
{
    std::vector<std::string> warnings;
    // From this level on a logon's password is not compared at all.
    if (config.Security_Level >= kNoPasswordSecurityLevel)
        warnings.push_back("Warning: the default details' \"Security_Level\" is " +
                           std::to_string(config.Security_Level) +
                           ": client logons are accepted without checking their password; set it to 1 or 2");
    // The consoles' direct contact link then logs on with the server's own
    // login to the configuration database.
    if (config.CfgDetails && config.CfgDetails->DirectLinkLogin.empty() && DirectContactSource(config))
        warnings.push_back("Warning: no \"Direct Link Login\" is set for the consoles' direct contact link: they "
                           "get the configuration database's own login and password; set a login that may only "
                           "read the contact tables");
    return warnings;
}

TServerMainServiceThread::TServerMainServiceThread(common::IMessageLoop* applicationLoop, TSystemStatusEvent OnStatus)
    : onStatus_(std::move(OnStatus))
{
    // The database keys the thread reads must exist before it reads them.
    WriteRegistryDefaults(&ReportLine);
    TMainServiceHooks hooks;
    startup_ = std::make_unique<TICDSystemStartup>();
    startup_->Install(hooks);
    // The administrator's default password comes with the database settings,
    // before the system's initialisation with everything the start-up's
    // components joined to it (router notifications, device broadcasts,
    // presence).
    // The passwords still at their defaults are named once at each start of
    // the system (this object lives for one start).
    hooks.InitializeSystem = [initialise = hooks.InitializeSystem,
                              warned = std::make_shared<bool>(false)](TICDMainServiceThread& thread) {
        if (thread.Databases) ReadDatabaseSettings(*thread.Databases);
        if (initialise) initialise(thread);
        if (*warned || !thread.StaticDetails || !thread.StaticDetails->CfgDetails) return;
        *warned = true;
        const bool adminDefault = thread.Databases && thread.Databases->Verifier.AdminHasDefaultPassword();
        std::vector<std::string> lines = DefaultPasswordWarnings(*thread.StaticDetails->CfgDetails, adminDefault);
        for (std::string& line : AccessWarnings(*thread.StaticDetails)) lines.push_back(std::move(line));
        for (const std::string& line : lines) {
            ReportLine(line);
            thread.TraceFields({"InitializeSystem", line});
        }
    };
    // Created suspended so that thread_ is set before the first status report.
    thread_ = std::make_unique<TICDMainServiceThread>(
        applicationLoop, /*noDialogs=*/true,
        [this](TICDMainServiceThread&, uint8_t status, int32_t reason) {
            common::FireEvent(onStatus_, static_cast<IMainServiceThread*>(this), int32_t{status}, reason);
        },
        std::move(hooks), /*createSuspended=*/true);
    thread_->Start();
}

TServerMainServiceThread::~TServerMainServiceThread()
{
    thread_.reset();  // terminates and waits
    startup_.reset();
}

TMainServiceThreadFactory TServerMainServiceThread::Factory(common::IMessageLoop& applicationLoop)
{
    return [&applicationLoop](TSystemStatusEvent OnStatus) -> std::unique_ptr<IMainServiceThread> {
        return std::make_unique<TServerMainServiceThread>(&applicationLoop, std::move(OnStatus));
    };
}

void TServerMainServiceThread::Terminate() { thread_->Terminate(); }

void TServerMainServiceThread::WaitFor() { thread_->WaitFor(); }

void TServerMainServiceThread::RestartVoiceServerClient() { thread_->RestartVoiceServerClient(); }

void TServerMainServiceThread::SetInitialisationReportPending(bool Pending) { SetInitialisationReportFlag(Pending); }

TICDCfgDetails* TServerMainServiceThread::CfgDetails()
{
    // The settings are complete once the thread runs; before that (and once
    // it stops) the service has none to read.
    if (thread_->Status() != mssRunning || !thread_->StaticDetails) return nullptr;
    return thread_->StaticDetails->CfgDetails.get();
}

bool TServerMainServiceThread::RuntimeLogActive() { return thread_->RuntimeLogOpen(); }

void TServerMainServiceThread::WriteRuntimeLog(const std::string& Text) { thread_->WriteRuntimeLine(Text); }

void TServerMainServiceThread::StartRuntimeLogging() { thread_->InitializeRuntimeLogging(); }

void TServerMainServiceThread::StopRuntimeLogging() { thread_->UninitializeRuntimeLogging(); }

void TServerMainServiceThread::ApplyRuntimeLoggingSwitches() { thread_->ApplyLogSwitches(); }

void TServerMainServiceThread::SetTraceLogNoOfFiles(int32_t Count)
{
    if (Count > 0) thread_->RuntimeTraceLog().SetNoOfFiles(static_cast<uint32_t>(Count));
}

void TServerMainServiceThread::SetTraceLogLinesPerFile(int32_t Count)
{
    if (Count > 0) thread_->RuntimeTraceLog().SetLinesPerFile(static_cast<uint32_t>(Count));
}

TReportGate& TServerMainServiceThread::ReportGate() { return thread_->ReportGate; }

uint8_t TServerMainServiceThread::SystemStatus() { return thread_->Status(); }

TICDStaticDetails* TServerMainServiceThread::StaticDetails()
{
    if (thread_->Status() != mssRunning) return nullptr;
    return thread_->StaticDetails.get();
}

TICDEnvironment* TServerMainServiceThread::Router()
{
    if (thread_->Status() != mssRunning || !startup_) return nullptr;
    return startup_->Router();
}

TICDRealtimeDetails* TServerMainServiceThread::RealtimeDetails()
{
    if (thread_->Status() != mssRunning) return nullptr;
    return thread_->RealtimeDetails.get();
}

bool TServerMainServiceThread::ReadOfflineState(TOfflineState& State)
{
    if (thread_->Status() != mssRunning || !startup_) return false;
    {
        // An out-of-hours event names its queue, which the routing lock
        // keeps alive; the list's own lock is taken inside it.
        TRoutingLockHolder routing(*this);
        thread_->RuntimeEvents().ForEachItem([&](const TRuntimeTimerEventItem& e) {
            TOfflineState::TRuntimeEvent r;
            r.Due = e.DueTime;
            r.Type = e.EventType;
            r.SubKind = e.SubType;
            if (e.EventType == rteOutOfHoursEvent && e.EventObject != nullptr) {
                const auto* queue = static_cast<const TBaseQueue*>(e.EventObject);
                r.HasQueue = true;
                r.QueueType = queue->QueueType;
                r.QueueRef = queue->QueueRef;
                r.QueueName = queue->QueueName;
            }
            State.RuntimeEvents.push_back(std::move(r));
        });
    }
    if (thread_->Databases) {
        State.JournalTransactions = thread_->Databases->UpdateWriter.TransactionCount();
        State.DeadLetters = thread_->Databases->DeadLetterCount.load();
    }
    if (TVoiceServerHandlers* voice = startup_->VoiceHandlers())
        voice->Pending().ForEachItem([&](const voicerouter::TVoiceEventItem& v) {
            State.VoiceRequests.push_back({v.Kind, v.InvokeIdentifier});
        });
    TGatewayTransactionObject& store = startup_->GatewayTransactions();
    TLockHold<TGatewayTransactionObject> hold(store);
    const auto entry = [](const TGatewayTransactionItem& g) {
        return TOfflineState::TGatewayEntry{g.TransactionId, g.Status, g.Outcome, static_cast<uint32_t>(g.InvokeId)};
    };
    for (size_t i = 0; i < store.Transactions.Count(); ++i)
        if (const TGatewayTransactionItem* g = store.Transactions.Items(i)) State.GatewayItems.push_back(entry(*g));
    for (size_t i = 0; i < store.Invokes.Count(); ++i)
        if (const TGatewayTransactionItem* g = store.Invokes.Items(i)) State.GatewayInvokes.push_back(entry(*g));
    return true;
}

bool TServerMainServiceThread::ReadBroadcastCounts(TBroadcastCounts& Counts)
{
    TICDRealtimeDetails* rt = RealtimeDetails();
    if (rt == nullptr) return false;
    {
        TLockHold rtHold(*rt);
        Counts.Status = static_cast<int32_t>(rt->SupervisorStatusSubscribers.size());
        Counts.Agent = static_cast<int32_t>(rt->WallboardAgentSubscribers.size());
        Counts.Wallboard = static_cast<int32_t>(rt->WallboardSubscribers.size());
        Counts.FullStatistics = static_cast<int32_t>(rt->SupervisorStatisticsSubscribers.size());
    }
    return true;
}

TGenericPointerList<TICDClientConn>* TServerMainServiceThread::CTLinkTappers()
{
    if (thread_->Status() != mssRunning || !thread_->Hooks.CTLinkTappers) return nullptr;
    return thread_->Hooks.CTLinkTappers();
}

void TServerMainServiceThread::ClientServerOutput()
{
    if (thread_->Status() != mssRunning || !thread_->Hooks.ClientServerOutput) return;
    thread_->Hooks.ClientServerOutput();
}

void TServerMainServiceThread::MakeIdleClients()
{
    if (thread_->Status() != mssRunning || !thread_->Hooks.MakeIdleClients) return;
    thread_->Hooks.MakeIdleClients();
}

std::string TServerMainServiceThread::CommsStatusText(TICDClientConn* Connection)
{
    if (thread_->Status() != mssRunning || !thread_->Hooks.CommsStatusText)
        return IMainServiceThread::CommsStatusText(Connection);
    return thread_->Hooks.CommsStatusText(Connection);
}

namespace {
// The routers this thread locked through LockRouter, the innermost last: an
// unlock releases what its lock took, whatever Router() answers meanwhile.
thread_local std::vector<TICDEnvironment*> lockedRouters;
}  // namespace

void TServerMainServiceThread::LockRouter()
{
    // The router's own routing lock; a server that does not run has no
    // routing to keep out.
    TICDEnvironment* router = Router();
    if (router != nullptr) router->LockRouter();
    lockedRouters.push_back(router);
}

void TServerMainServiceThread::UnlockRouter()
{
    if (lockedRouters.empty()) return;
    TICDEnvironment* router = lockedRouters.back();
    lockedRouters.pop_back();
    if (router != nullptr) router->UnlockRouter();
}

bool TServerMainServiceThread::ReadCustomStatistics(common::TCustomStatisticsRecord& Stats)
{
    // The gate keeps what is read alive: the thread frees it only while it
    // holds the gate alone. Without a routing engine there is no reply.
    std::shared_lock gate(thread_->ReportGate);
    if (!startup_ || startup_->Router() == nullptr) return false;
    ReadLinkStates(Stats.CTLinkActive, Stats.ConfigDatabaseActive, Stats.LoggingDatabaseActive,
                   Stats.ClientServerActive);
    if (TICDRealtimeDetails* rt = thread_->RealtimeDetails.get()) {
        TLockHold rtHold(*rt);
        if (rt->SystemDelivery) Stats.ActiveCalls = rt->SystemDelivery->Counters.Active_Calls;
    }
    return true;
}

void TServerMainServiceThread::ReadServerStatus(TServerStatusSnapshot& Status)
{
    TReportThread main{"Main"};
    main.ThreadId = thread_->KernelThreadId.load();
    main.Handle = thread_->NativeHandle();
    main.Present = thread_->Started();
    Status.Threads.push_back(main);
    Status.VoiceServerStatus = thread_->VoiceState.load();
    if (TICDServer* server = startup_->Server()) Status.NetworkClients = server->ConnectionCount();
    if (TICDEnvironment* router = startup_->Router()) {
        ITTSAPI* api = router->TTSAPI();
        Status.CTLoggedIn = api != nullptr && api->IsLoggedIn();
        Status.MessagingStatus = router->PagingStatus.load();
    }
    Status.RecordingConnected = thread_->RecordingConnected();
    // The routing thread and the update thread while they run.
    const auto identified = [](const char* name, uint64_t handle, uint32_t threadId) {
        TReportThread thread{name};
        thread.Present = handle != 0 && threadId != 0;
        if (!thread.Present) return thread;
        thread.Handle = handle;
        thread.ThreadId = threadId;
        return thread;
    };
    TICDEnvironment* router = startup_->Router();
    TICDRouteThread* routing = router ? router->RouteThread() : nullptr;
    Status.Threads.push_back(routing ? identified("Router", routing->NativeHandle(), routing->KernelThreadId())
                                     : TReportThread{"Router"});
    TUpdateThread* update = thread_->Databases ? thread_->Databases->UpdateThread.get() : nullptr;
    Status.Threads.push_back(update ? identified("Database", update->NativeHandle(), update->KernelThreadId())
                                    : TReportThread{"Database"});
    // The recording node's thread, only while the recording environment
    // exists.
    uint64_t recordingHandle = 0;
    uint32_t recordingThreadId = 0;
    if (thread_->RecordingThreadIdentity(recordingHandle, recordingThreadId))
        Status.Threads.push_back(identified("Call Recording", recordingHandle, recordingThreadId));
    // The calendar client's status and its events thread, while it has them.
    if (calendar::TVexaCalendarHooks* hooks = CalendarHooks(*startup_))
        hooks->WithClient([&](calendar::TVexaClientEX& client) {
            Status.CalendarClientStatus = static_cast<uint8_t>(client.VexaServerStatus());
            const auto [handle, threadId] = client.EventsThreadIdentity();
            if (threadId == 0) return;
            TReportThread thread{"Calendar Client", true};
            thread.Handle = handle;
            thread.ThreadId = threadId;
            Status.Threads.push_back(thread);
        });
}

void TServerMainServiceThread::CalendarServerChanged()
{
    if (TCalendarWiring* wiring = startup_ ? startup_->Calendar() : nullptr) wiring->ServerChanged();
}

void TServerMainServiceThread::ServerSettingsChanged()
{
    if (startup_ && thread_) startup_->FillServerSettings(*thread_);
}

bool TServerMainServiceThread::ReadCalendarClient(TCalendarClientSnapshot& Calendar)
{
    calendar::TVexaCalendarHooks* hooks = CalendarHooks(*startup_);
    if (hooks == nullptr) return false;
    // The counts under the client's data lock, which its events thread takes
    // to change the lists; each engine list counts under its own lock.
    return hooks->WithClient([&](calendar::TVexaClientEX& client) {
        Calendar.ServiceStatus = static_cast<uint8_t>(client.VexaServerStatus());
        {
            std::shared_lock data(client.DataLock());
            Calendar.ProfilesCount = static_cast<int32_t>(client.Profiles().size());
            Calendar.MeetingsCount = static_cast<int32_t>(client.Meetings().size());
        }
        Calendar.KeepAliveRetries = client.KeepAliveRetries();
        Calendar.ConnectionRetries = client.ConnectionRetries();
        Calendar.TransactionsCount = static_cast<int32_t>(client.VexaTransactionNodeList().Count());
        Calendar.RuntimeEventsCount = static_cast<int32_t>(client.RuntimeEventsList().Count());
    });
}

}  // namespace server
