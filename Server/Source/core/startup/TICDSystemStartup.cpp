#include "Server/Source/core/startup/TICDSystemStartup.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "Server/Source/clients/TGatewayTransactionObject.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/startup/PbxSoapWiring.h"
#include "Server/Source/core/startup/PresenceWiring.h"
#include "Server/Source/core/startup/TClientSessionsWiring.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "Server/Source/configadmin/LinkRouteProperties.h"
#include "Server/Source/configadmin/QueueCompletionGroups.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/TVoiceServerHandlers.h"
#include "Server/Source/core/startup/TRouterVoiceAdapter.h"
#include "Server/Source/core/TRuntimeTimerEventItem.h"
#include "Server/Source/core/startup/RouterNotificationsWiring.h"
#include "Server/Source/core/startup/ClientRequestsWiring.h"
#include "Server/Source/core/startup/DeviceBroadcastsWiring.h"
#include "Server/Source/core/startup/ConfigAdministrationWiring.h"
#include "Server/Source/core/startup/StartupRules.h"
#include "Server/Source/core/startup/XMLMessageWiring.h"
#include "Server/Source/database/CreateEmptyDatabase.h"
#include "Server/Source/database/ServerStartup.h"
#include "Server/Source/database/TICDConfigurationLoad.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TApplicationQueue.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TOutboundQueue.h"
#include "Server/Source/routing/TScriptQueue.h"
#include "Server/Source/routing/TServiceQueue.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/TRouteDestination.h"
#include "Server/Source/telephony/CommonTelephony.h"
#include "Server/Source/telephony/ctlink/TICDCTCallTracker.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"
#include "Server/Source/telephony/ctlink/TICDCTRecovery.h"
#include "common/sql/ContactSummaries.h"
#include "common/platform/RegistryValues.h"

namespace server {
namespace {

constexpr const char* kRuntimeKey = "\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime";
constexpr int32_t kConnectionLimit = 2000;
constexpr int32_t kLogonPollMs = 100;
constexpr int32_t kDeviceLoggingIdleMs = 60000;

// Why a database's connect failed (the driver's SQLSTATE and message); empty
// when it succeeded or no connection was made.
std::string ConnectErrorOf(const TICDDatabases& databases, int32_t type, int32_t code)
{
    if (code == 0) return {};
    common::TSQLDatabaseConnectionItem* c = databases.ConnectionOf(type);
    if (c == nullptr) return {};
    // The update thread may reconnect the connection meanwhile.
    std::scoped_lock lock(*c);
    return c->LastConnectError();
}

template <std::size_t N>
bool Yes(const TFixedText<N>& text)
{
    return text.str() == "Y";
}

// The router class and link type of a queue type, with whether the
// configured priority is kept in priority mode "H", which answer delay
// default applies (1: D1, 2: D2, 3: D3) and whether the queue serves data
// calls only (no telephone call and no device destination).
struct TQueueKind {
    const char* Type;
    int32_t Class;
    int32_t LinkType;
    bool KeepsPriority;
    int32_t AnswerDefault;
    bool DataOnly;
};

constexpr TQueueKind kQueueKinds[] = {
    {"ACDQ", qtICD, 3, true, 1, false},         {"AUTO", qtScript, 6, true, 0, false},
    {"IVRQ", qtScript, 7, true, 0, false},      {"APPQ", qtApplication, 8, true, 0, false},
    {"CNSLQ", qtConsole, 9, true, 2, false},    {"SRVQ", qtService, 10, true, 2, false},
    {"OUTBQ", qtOutbound, 12, false, 0, true},  {"INTRQ", qtICD, 11, false, 3, true},
    {"EMAIL", qtICD, 13, false, 3, true},       {"CONDQ", qtICD, 14, false, 1, false},
    {"PICKQ", qtConsole, 15, false, 2, false},
};

static_assert(kDataOnlyMediaSet == (MediaBit(mptData) | MediaBit(mptState)));

const TQueueKind* KindOf(const std::string& type)
{
    for (const TQueueKind& kind : kQueueKinds)
        if (type == kind.Type) return &kind;
    return nullptr;
}

}  // namespace

TICDSystemStartup::TICDSystemStartup(TSystemStartupOptions options)
    : options_(std::move(options)), gatewayTransactions_(std::make_unique<TGatewayTransactionObject>())
{
    if (!options_.WaitOrStop) options_.WaitOrStop = &TICDSystemStartup::WaitInSlices;
}

TICDSystemStartup::~TICDSystemStartup()
{
    // A thread that never reached its shutdown still leaves nothing running.
    if (router_ && router_->RouteThread()) {
        router_->RouteThread()->Terminate();
        router_->RouteThread()->WaitFor();
    }
    ReleaseCallTracking();
    ctLink_.reset();
    router_.reset();
    if (server_) server_->StopListening();
    server_.reset();
}

void TICDSystemStartup::Install(TMainServiceHooks& hooks)
{
    hooks.CreateRouter = [this](TICDMainServiceThread& t) { CreateRouter(t); };
    hooks.CreateClientProtocolServer = [this](TICDMainServiceThread& t) { CreateClientProtocolServer(t); };
    hooks.InitializeSystem = [this](TICDMainServiceThread& t) { InitializeICDSystem(t); };
    hooks.ShutdownComponents = [this](TICDMainServiceThread& t) { ShutdownComponents(t); };
    hooks.WriteRecoveryControlFlag = [this](TICDMainServiceThread& t) { WriteRecoveryControlFlag(t); };
    hooks.CheckStartup = [this](TICDMainServiceThread& t) { CheckSeams(t); };
    hooks.SwitchComponentLog = [this](TLogCategory category, bool connect) {
        if (!router_) return;
        // The router's own lines carry their prefix; they go to the runtime log
        // through the thread that owns the router.
        auto* thread = static_cast<TICDMainServiceThread*>(router_->MainThread());
        if (thread == nullptr) return;
        auto sink = [thread](const std::string& text) { thread->WriteRuntimeLine(text); };
        if (category == TLogCategory::Router) router_->SetRouterTrace(sink, connect);
        if (category == TLogCategory::CTIFeed) router_->SetLinkTrace(sink, connect);
        if (category == TLogCategory::Messaging) router_->SetXMLTraceSink(connect ? TICDEnvironment::TTraceSink(sink) : nullptr);
        // The client protocol server's debug lines go out with their own prefix.
        if (category == TLogCategory::Communications && server_)
            server_->SetOnDebug(connect ? TICDServer::TTraceEvent([thread](const std::string& text) {
                thread->CommunicationsDebugEvent(text);
            })
                                        : nullptr);
    };
    hooks.ClientServerOutput = [this] {
        if (server_) server_->Listener().Output();
    };
    hooks.MakeIdleClients = [this] {
        if (server_) server_->MakeIdleClients();
    };
    hooks.CommsStatusText = [this](TICDClientConn* connection) {
        std::string text = "No Comms Parent";
        if (server_) server_->ConnectionStatusText(connection, text);
        return text;
    };
    // The first supervision pass asks the router for its system status (the
    // gateway check runs on the routing thread).
    hooks.GetSystemStatus = [this] {
        if (router_) router_->GetSystemStatus();
    };
    // A client's call record request is answered by the client protocol
    // server once the recording interface has its result.
    hooks.ClientLoggedOn = [](TICDClientConn* connection) {
        if (connection == nullptr) return false;
        TLockHold connectionHold(*connection);
        return connection->LoginState == clfLoggedIn && connection->Connected;
    };
    hooks.ConfirmRequest = [this](TICDClientConn* connection, int32_t invokeId) {
        if (server_) server_->ConfirmRequest(connection, invokeId);
    };
    hooks.FailRequest = [this](TICDClientConn* connection, int32_t invokeId, int32_t errorCode) {
        if (server_) server_->FailRequest(connection, invokeId, static_cast<uint16_t>(errorCode));
    };
    InstallRouterNotifications(*this, hooks);
    InstallDeviceBroadcasts(*this, hooks);
    calendar_ = std::make_unique<TCalendarWiring>();
    calendar_->Install(hooks);
    // Calendar changes reach the clients as record changes (instigator 1).
    calendar_->SetRecordChangeBroadcast([this](const std::string& first, const std::string& second, int32_t kind,
                                               int32_t element) {
        if (TConfigAdministration* admin = ConfigAdministration())
            admin->BroadcastRecordChange(first, second, static_cast<uint16_t>(element), 1, static_cast<uint16_t>(kind));
    });
    InstallPbxSoap(*this, hooks);
    hooks.NextBusinessHoursPeriod = [this](void* queue) { return NextBusinessHoursPeriod(queue); };
    InstallPresence(*this, hooks);
}

TClientRequests* TICDSystemStartup::ClientRequests() const { return ClientRequestsOf(clientRequests_); }

void TICDSystemStartup::CreateRouter(TICDMainServiceThread& thread)
{
    TEnvironmentOptions options;
    options.Clock = options_.Clock;
    options.CreateTTSAPI = options_.CreateTTSAPI;
    // The CT link joins before the routing thread's first pass.
    options.StartRoutingThread = false;
    router_ = std::make_unique<TICDEnvironment>(thread.StaticDetails.get(), std::move(options));
    router_->SetMainThread(&thread);
    if (thread.Databases) BindXMLMessageFetches(*router_, *thread.Databases);
    router_->OnErrorEvent = [&thread](TICDEnvironment*, const std::string& code, const std::string& subCode,
                                      const std::string& description, const std::string& information) {
        thread.EnvironmentErrorEvent(code, subCode, description, information);
    };
    ctLink_ = std::make_unique<TICDCTLink>(*router_);
    CreateCallTracking();
    CreateVoiceHandling(thread);
    router_->RouteThread()->Start();
    thread.TraceFields({"ICDRouter", "Initialize", "Success"});
}

void TICDSystemStartup::CreateClientProtocolServer(TICDMainServiceThread& thread)
{
    server_ = std::make_unique<TICDServer>();
    server_->SetOnError([&thread](TICDServer&, const std::string& code, const std::string& information,
                                  const std::string& description, const std::string& subCode) {
        thread.ServerErrorEvent(code, subCode, description, information);
    });
    // Sized to the descriptors the process may open, with at most half of
    // the places for connections that have not logged on yet.
    server_->SizeConnections(kConnectionLimit);
    server_->SetSendQueueLimit(static_cast<uint64_t>(thread.StaticDetails->CfgDetails->ClientSendQueueLimit));
    server_->SetMaxConnectionsPerAddress(
        static_cast<uint32_t>(thread.StaticDetails->CfgDetails->MaxConnectionsPerAddress));
    server_->SetLogonTimeOut(static_cast<uint32_t>(thread.StaticDetails->CfgDetails->LogonTimeOut));
    server_->Listener().SetDebugLevel(static_cast<uint32_t>(thread.StaticDetails->CfgDetails->CommunicationsLevel));
    FillServerSettings(thread);
    if (router_) sessions_ = std::make_unique<TClientSessionsWiring>(thread, *server_, *router_, ctLink_.get());
    if (sessions_) {
        // A gateway's logon collects its finished transactions from the store
        // that this object loads at start and saves at the stop.
        TGatewayTransactionObject* store = gatewayTransactions_.get();
        sessions_->Sessions().Seams.GatewayTransactions = [store] { return store; };
        TCalendarWiring* calendar = calendar_.get();
        TICDServer* server = server_.get();
        clientRequests_ = WireClientRequests(
            thread, *server_, *router_, sessions_->Dispatcher(), sessions_->Sessions(), store,
            [calendar, server](TICDClientConn* connection, int32_t invokeId, std::string_view fixedPart) {
                calendar->Request(*server, connection, invokeId, fixedPart);
            });
        configAdministration_ = WireConfigAdministration(thread, *server_, *router_, sessions_->Dispatcher(),
                                                         sessions_->Sessions());
    }
    thread.TraceFields({"ICDCommunications", "Initialize", "Success"});
}

void TICDSystemStartup::FillServerSettings(TICDMainServiceThread& thread)
{
    if (!server_ || !thread.StaticDetails || !thread.StaticDetails->CfgDetails) return;
    const TICDCfgDetails& c = *thread.StaticDetails->CfgDetails;
    thread.StaticDetails->LoggingDatabaseUniversalName = common::UniversalName(c.LoggingDatabaseDatabase);
    TServerSettings s;
    s.DeviceConfiguration = c.DeviceConfiguration;
    s.CallDeliveryMode = c.CallDeliveryMode;
    s.Version = c.Version;
    s.Major = c.VersionMajor;
    s.Minor = c.VersionMinor;
    s.VoiceServerName = c.VoiceServerName;
    s.VoiceServerPort = c.VoiceServerPortNo;
    s.LoggingDatabase = thread.StaticDetails->LoggingDatabaseUniversalName;
    s.CTDriverName = c.CTDriverName;
    s.CTUserName = c.CTUserName;
    s.CTUserPassword = c.CTUserPassword;
    s.ClientInstallationPath = c.ClientInstallationPath;
    server_->SetSettings(s);
}

void TICDSystemStartup::DatabaseErrorText(TICDMainServiceThread& thread, const std::string& code,
                                          const std::string& description, std::string& reason, int32_t error,
                                          const std::string& connectError)
{
    reason = server::DatabaseErrorText(error);
    if (!connectError.empty()) reason = reason == "Unknown" ? connectError : reason + " " + connectError;
    thread.AddReportEntry(code, "", description, "Reason", reason);
}

void TICDSystemStartup::BindUnderRoutingLock(std::function<void()> bind)
{
    auto pending = std::make_shared<std::function<void()>>(std::move(bind));
    routingBindings_.push_back(pending);
    router_->RouteThread()->PostCTMessage([pending] {
        if (!*pending) return;
        const std::function<void()> run = std::exchange(*pending, nullptr);
        run();
    });
}

void TICDSystemStartup::RunRoutingBindings()
{
    for (const auto& pending : routingBindings_)
        if (*pending) std::exchange(*pending, nullptr)();
    routingBindings_.clear();
}

bool TICDSystemStartup::WaitInSlices(TICDMainServiceThread& thread, int32_t ms)
{
    for (int32_t waited = 0; waited < ms; waited += kLogonPollMs) {
        if (thread.Terminated()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kLogonPollMs));
    }
    return thread.Terminated();
}

bool TICDSystemStartup::Wait(TICDMainServiceThread& thread, int32_t ms)
{
    return options_.WaitOrStop(thread, ms);
}

bool TICDSystemStartup::InitialiseOfflineUpdatesProcessing(TICDMainServiceThread& thread, int32_t& code)
{
    TICDDatabases& databases = *thread.Databases;
    try {
        databases.RuntimeIndexes.RegistryFile = thread.RegistryFile();
        databases.PrepareUpdatesFolder();
        databases.ScanUpdateFiles();
        // The journal keeps the history while the logging database is away,
        // so the start goes on without it once a run has kept the journal's
        // file number limit (the update thread connects later), and at the
        // very first start of an installation (no counter or limit kept, no
        // journal file), which has handed out nothing yet. Otherwise the
        // service never shows the locked-database dialog: it tries again,
        // pausing between attempts so a locked database is not hammered.
        const bool canStartWithout = databases.RuntimeIndexes.ReservedFileNumber() >= 0 ||
                                     databases.RuntimeIndexes.NoteFirstStart(databases.UpdateFileNo.load() == 0);
        bool connected = false;
        for (int32_t attempt = 0;; ++attempt) {
            code = databases.ConnectDynamicDatabase();
            if (code == 0) {
                connected = true;
                break;
            }
            thread.TraceFields({"InitialiseOfflineUpdatesProcessing", "Retry", std::to_string(code),
                                ConnectErrorOf(databases, icddtDynamic, code)});
            if (canStartWithout) break;
            if (thread.Terminated() || Wait(thread, LoggingRetryDelayMs(attempt))) return false;
        }
        if (connected) {
            if (CreateEmptyDatabase(*databases.ConnectionOf(icddtDynamic), TSchemaDatabase::Logging) != 0 ||
                SeedUniqueNumbers(databases) != 0) {
                code = -10;
                return false;
            }
            databases.RaiseUpdateFileNoAboveReplayed();
        } else {
            std::string reason;
            DatabaseErrorText(thread, "ERR0021", "Logging database connection failure.", reason, code,
                              ConnectErrorOf(databases, icddtDynamic, code));
            thread.TraceFields({"InitialiseOfflineUpdatesProcessing", "Logging Database Unavailable",
                                "Journal Only", reason});
            databases.StartWithoutLoggingDatabase();
            code = 0;
        }
        databases.RuntimeIndexes.ReserveFileNumbers(databases.UpdateFileNo.load());
        std::scoped_lock lock(databases.UpdateWriter);
        databases.UpdateWriter.InitialiseWriter(false);
        return true;
    } catch (const std::exception& e) {
        thread.TraceFields({"InitialiseOfflineUpdatesProcessing", "Exception", e.what()});
        return false;
    }
}

void TICDSystemStartup::WaitForCTServerLogon(TICDMainServiceThread& thread)
{
    // A failure of the wait is the CT link's own: it is recorded here and
    // the start goes on with the steps after it.
    try {
        WaitForCTServerLogonSteps(thread);
    } catch (const std::exception& e) {
        WriteRunErrorLog("1099", "0", e.what(), "DebugID:" + std::to_string(thread.DebugStep.load()));
        thread.TraceFields({"InitializeCTConnection", "Exception", e.what()});
    }
}

void TICDSystemStartup::WaitForCTServerLogonSteps(TICDMainServiceThread& thread)
{
    const TICDCfgDetails& cfg = *thread.StaticDetails->CfgDetails;
    thread.DebugStep = 10900;
    int32_t waited = 0;
    while (!router_->CTLinkUp.load() && router_->CTLinkStatus.load() != 3 && waited <= cfg.CTLinkTimeoutDelay) {
        if (Wait(thread, kLogonPollMs)) break;
        waited += kLogonPollMs;
    }
    thread.DebugStep = 10910;
    if (!router_->CTLinkUp.load()) {
        thread.TraceFields({"InitializeICDSystem", "Initialize", "CT Server", "Failure", "Timed Out"});
        thread.AddReportEntry("ERR0001", "", "Unable to log onto CT driver.", "Error Reason",
                              "No response from CT driver.");
    }
    ITTSAPI* api = router_->TTSAPI();
    if ((api != nullptr && !api->IsLoggedIn()) || api == nullptr || router_->CTLinkStatus.load() == 3) {
        thread.TraceFields({"InitializeICDSystem", "Initialize", "CT Server", "Failure", "CT Link Not Registered"});
        if (!router_->CTLinkUp.load())
            thread.AddReportEntry("ERR0001", "", "Unable to log onto CT driver.", "Error Reason",
                                  "Unable to register with CT driver.");
        return;
    }
    thread.TraceFields({"InitializeICDSystem", "Initialize", "CT Server", "Success"});
    if (!cfg.FullCTLoggingMode) return;
    thread.DebugStep = 10950;
    int32_t idle = 0;
    int32_t last = router_->MonitoredDeviceCount.load();
    bool complete = false;
    while (idle < kDeviceLoggingIdleMs) {
        if (Wait(thread, kLogonPollMs)) break;
        const int32_t now = router_->MonitoredDeviceCount.load();
        if (now > last) {
            last = now;
            idle = 0;
        } else {
            idle += kLogonPollMs;
        }
        complete = router_->DevicesMonitored.load();
        if (complete) break;
    }
    thread.TraceFields({"InitializeICDSystem", "Initialize", "CT Server Device Logging", complete ? "Success" : "Failure"});
}

void TICDSystemStartup::CreateQueue(TICDMainServiceThread& thread, TICDQueueDetails& record)
{
    const std::string type = record.Queue_Type.str();
    const TQueueKind* kind = KindOf(type);
    if (kind == nullptr) return;  // call queues are linked after the others; other types get none
    TICDStaticDetails& details = *thread.StaticDetails;
    TBaseQueue* queue = router_->QueueList().GetQueue(record.Queue_Unique_Ref.str(), kind->Class);
    if (queue == nullptr) {
        thread.TraceFields({"InitializeICDSystem", "Activation", "QueueClassNotAvailable", type,
                            record.Queue_Unique_Ref.str()});
        return;
    }
    queue->QueueName = record.Queue_Name.str();
    queue->Details = &record;
    record.RoutingQueue = queue;
    queue->KindCode = kind->LinkType;
    if (kind->DataOnly) queue->MediaSet = kDataOnlyMediaSet;
    // The calls of these queues are listed to the clients that serve them:
    // operators pick a held call of their service queue from that list.
    if (type == "CNSLQ" || type == "PICKQ" || type == "SRVQ" || type == "CONDQ") queue->EnumerateCalls = true;
    queue->Hold_Recall_Timer = record.Hold_Recall_Timer;
    queue->Campon_Recall_Timer = record.Campon_Recall_Timer;
    queue->Transfer_Recall_Timer = record.Transfer_Recall_Timer;
    queue->Park_Recall_Timer = record.Park_Recall_Timer;
    queue->SetQueuePriority(
        RouterQueuePriority(record.Queue_Priority, details.Queue_Priority_Ind.str(), kind->KeepsPriority));
    LinkQueueCompletionGroups(details, *queue);
    const int32_t defaults[] = {0, details.Answer_Delay, details.Console_Answer_Delay, details.Data_Answer_Delay};
    const int32_t answerDelay = record.Answer_Delay < 1 ? defaults[kind->AnswerDefault] : record.Answer_Delay;
    const int32_t wrapUp = Yes(record.Wrapup_Ind) ? record.Wrapup_Time : 0;
    const int32_t completion = Yes(record.Completion_Ind) ? record.Completion_Timeout : 0;
    const std::string voice = record.Voice_Call_Type.str();
    const TICDCfgDetails& cfg = *details.CfgDetails;
    if (auto* console = dynamic_cast<TConsoleQueue*>(queue)) {
        console->DefAgentAcceptTime = answerDelay;
        console->DefAgentWrapUpTime = wrapUp;
        console->DefAgentCompletionTime = completion;
        console->InQueueMessageFailRetry = cfg.InQueueMessageFailRetry;
        console->InQueueMessageFailRetryDelay = cfg.InQueueMessageFailRetryDelay;
        console->InternalVoiceCalls = voice == "I" || voice == "B";
        console->ExternalVoiceCalls = voice == "E" || voice == "B";
        return;
    }
    if (auto* script = dynamic_cast<TScriptQueue*>(queue)) {
        script->VoiceRetryDelay = cfg.InQueueMessageFailRetryDelay;
        return;
    }
    if (auto* service = dynamic_cast<TServiceQueue*>(queue)) {
        service->DefAgentAcceptTime = answerDelay;
        return;
    }
    if (auto* outbound = dynamic_cast<TOutboundQueue*>(queue)) {
        outbound->DefAgentWrapUpTime = wrapUp;
        outbound->DefAgentCompletionTime = completion;
        return;
    }
    auto* icd = dynamic_cast<TICDQueue*>(queue);
    if (icd == nullptr) return;
    icd->DefAgentAcceptTime = answerDelay;
    icd->DefAgentNoAnswer = Yes(record.Auto_Unavailable_Ind);
    icd->DefAgentWrapUpTime = wrapUp;
    if (type != "INTRQ" && type != "EMAIL") {
        icd->DefAgentCompletionTime = completion;
        icd->InternalVoiceCalls = voice == "I" || voice == "B";
        icd->ExternalVoiceCalls = voice == "E" || voice == "B";
        icd->InQueueMessageFailRetry = cfg.InQueueMessageFailRetry;
        icd->InQueueMessageFailRetryDelay = cfg.InQueueMessageFailRetryDelay;
    }
    const std::string distribution = record.Distribution_Type.str();
    if (distribution == "L" || distribution == "C") {
        icd->Agents.DistributionType =
            TQueueAgentDeviceList::DistributionFromConfiguration(distribution, Yes(record.Priority_Routing));
    } else {
        thread.AddReportEntry("ERR0002", "",
                              type == "CONDQ" ? "Invalid auto console queue distribution type."
                                              : "Invalid queue distribution type.",
                              "Queue", record.Queue_Name.str());
    }
}

namespace {

// The overflow settings a router queue class has (nullptr: none of that kind).
struct TOverflowTargets {
    int32_t* Delay = nullptr;
    int32_t* Threshold = nullptr;
    TRouteDestination* MaxWait = nullptr;
    TRouteDestination* MaxLimit = nullptr;
    TRouteDestination* NoAgent = nullptr;
    TRouteDestination* NoServiceAgent = nullptr;
    TRouteDestination* Emergency = nullptr;
};

template <class TQueue>
TOverflowTargets Common(TQueue& q)
{
    return {&q.OverflowDelay, &q.MaxCallThreshold, &q.MaxWaitDestination, &q.MaxLimitDestination,
            &q.NoAgentDestination};
}

TOverflowTargets OverflowTargetsOf(TBaseQueue* queue)
{
    if (auto* q = dynamic_cast<TICDQueue*>(queue)) {
        TOverflowTargets t = Common(*q);
        t.NoServiceAgent = &q->NoServiceAgentDestination;
        t.Emergency = &q->EmergencyDestination;
        return t;
    }
    if (auto* q = dynamic_cast<TConsoleQueue*>(queue)) {
        TOverflowTargets t = Common(*q);
        t.NoServiceAgent = &q->NoServiceAgentDestination;
        t.Emergency = &q->EmergencyDestination;
        return t;
    }
    if (auto* q = dynamic_cast<TServiceQueue*>(queue)) {
        TOverflowTargets t = Common(*q);
        t.NoServiceAgent = &q->NoServiceAgentDestination;
        return t;
    }
    if (auto* q = dynamic_cast<TScriptQueue*>(queue)) return Common(*q);
    if (auto* q = dynamic_cast<TApplicationQueue*>(queue)) return Common(*q);
    return {};
}

// Resolves a configured destination of the queue; on 0 and 3 (a device the
// CT link does not know is still a destination) it becomes the queue's
// target, under the queue's lock. shown: the destination as resolved.
uint8_t LinkQueueDestination(TICDEnvironment& router, TICDMainServiceThread& thread, TBaseQueue* queue,
                             TRouteDestination& target, std::string_view kind, std::string_view text,
                             std::string& shown)
{
    const TLinkRouteContext context{router, &thread.DebugStep,
                                    [&thread](std::initializer_list<std::string_view> f) { thread.TraceFields(f); }};
    TRouteDestination resolved;
    const uint8_t result = LinkRouteProperties(context, queue, &resolved, kind, text);
    if (result == lrrAccepted || result == lrrUnregisteredDevice) {
        std::scoped_lock lock(queue->Mutex());
        resolved.CopyTo(target);
    }
    shown = resolved.DestinationText();
    return result;
}

// The results reported as an invalid redirection.
bool InvalidRedirection(uint8_t result)
{
    return result == 1 || result == lrrBadQueue || result == lrrBadAgent || result == lrrNoDestination ||
           result == lrrMediaMismatch;
}

}  // namespace

void TICDSystemStartup::LinkOverflows(TICDMainServiceThread& thread, TICDQueueDetails& record)
{
    TBaseQueue* queue = record.RoutingQueue;
    const TOverflowTargets targets = OverflowTargetsOf(queue);
    if (targets.MaxWait == nullptr) return;  // the class takes no overflows
    for (const auto& overflow : record.Overflows) {
        const std::string type = overflow->Overflow_Type.str();
        TRouteDestination* destination = nullptr;
        if (type == "OFMWL") {
            *targets.Delay = overflow->Overflow_Data;
            destination = targets.MaxWait;
        } else if (type == "OFMQL") {
            *targets.Threshold = overflow->Overflow_Data;
            destination = targets.MaxLimit;
        } else if (type == "OFNQA") {
            destination = targets.NoAgent;
        } else if (type == "OFNSA") {
            destination = targets.NoServiceAgent;
        } else if (type == "OFEMG") {
            destination = targets.Emergency;
        }
        if (destination == nullptr) continue;
        std::string shown;
        const uint8_t result = LinkQueueDestination(*router_, thread, queue, *destination,
                                                    overflow->Overflow_Destination_Type.str(),
                                                    overflow->Overflow_Destination.str(), shown);
        if (result == lrrUnregisteredDevice) {
            thread.AddReportEntry("WRN0006", "", "Unable to find overflow device identifier.", "Queue",
                                  record.Queue_Name.str(), "Overflow Device", shown);
        } else if (InvalidRedirection(result)) {
            thread.AddReportEntry("ERR0007", "", "Invalid overflow redirection.", "Queue", record.Queue_Name.str(),
                                  "Type", type);
        }
    }
}

void TICDSystemStartup::LinkRouteErrorOverflow(TICDMainServiceThread& thread, TICDQueueDetails& record)
{
    const std::string type = record.Queue_Type.str();
    auto* queue = dynamic_cast<TScriptQueue*>(record.RoutingQueue);
    if (queue == nullptr || (type != "AUTO" && type != "IVRQ")) return;
    const std::string target = thread.StaticDetails->CfgDetails->FailedAAOverflowQueue;
    if (target.empty()) return;  // none configured: nothing to resolve or report
    std::string shown;
    const uint8_t result = LinkQueueDestination(*router_, thread, queue, queue->FailedRouteDestination, "RQUE", target,
                                                shown);
    if (result == lrrUnregisteredDevice) {
        thread.AddReportEntry("WRN0006", "", "Unable to find route error overflow device identifier.", "Queue",
                              record.Queue_Name.str(), "Overflow Queue", target);
    } else if (result == 1 || result == lrrBadQueue || result == lrrBadAgent || result == lrrNoDestination) {
        thread.AddReportEntry("ERR0007", "", "Invalid route error overflow redirection.", "Queue",
                              record.Queue_Name.str());
    }
}

void TICDSystemStartup::LinkNoAgentsOverflows(TICDMainServiceThread& thread)
{
    // The device stands in for a queue's own no-agents overflow, never over
    // it: a queue with such an overflow record keeps its own (reported there
    // when it fails). Applied at start only: a queue changed later neither
    // gains nor loses the device.
    const std::string device = thread.StaticDetails->CfgDetails->NoAgentsOverflowDevice;
    if (device.empty()) return;  // none configured: nothing to resolve or report
    thread.DebugStep = 130500;
    TICDQueueList& records = *thread.StaticDetails->QueueList;
    for (int i = 0; i < records.Count(); ++i) {
        TICDQueueDetails* record = records.Items(i);
        if (record == nullptr || !Yes(record->In_Service) || record->Queue_Type.str() != "ACDQ") continue;
        auto* queue = dynamic_cast<TICDQueue*>(record->RoutingQueue);
        if (queue == nullptr) continue;
        bool own = false;
        for (const auto& overflow : record->Overflows) own = own || overflow->Overflow_Type.str() == "OFNQA";
        if (own) continue;
        std::string shown;
        const uint8_t result = LinkQueueDestination(*router_, thread, queue, queue->NoAgentDestination, "RDEV", device,
                                                    shown);
        if (result == lrrUnregisteredDevice) {
            thread.AddReportEntry("WRN0006", "", "Unable to find no agents overflow device identifier.", "Queue",
                                  record->Queue_Name.str(), "Overflow Device", shown);
        } else if (InvalidRedirection(result)) {
            thread.AddReportEntry("ERR0007", "", "Invalid no agents overflow redirection.", "Queue",
                                  record->Queue_Name.str());
        }
    }
}

void TICDSystemStartup::ActivateRouterConfiguration(TICDMainServiceThread& thread)
{
    thread.DebugStep = 114000;
    TICDQueueList& records = *thread.StaticDetails->QueueList;
    for (int i = 0; i < records.Count(); ++i) {
        TICDQueueDetails* record = records.Items(i);
        if (record == nullptr || !Yes(record->In_Service)) continue;
        CreateQueue(thread, *record);
        RegisterLocationFilter(thread, *record);
    }
    ActivateCallQueues(thread);
    CreateHoldingQueue(thread);
    CreateAgentQueues(thread);
    thread.DebugStep = 129000;
    for (int i = 0; i < records.Count(); ++i) {
        TICDQueueDetails* record = records.Items(i);
        if (record != nullptr && Yes(record->In_Service)) LinkOverflows(thread, *record);
    }
    thread.DebugStep = 130000;
    for (int i = 0; i < records.Count(); ++i) {
        TICDQueueDetails* record = records.Items(i);
        if (record != nullptr && Yes(record->In_Service)) LinkRouteErrorOverflow(thread, *record);
    }
    LinkNoAgentsOverflows(thread);
    ActivateBusinessHours(thread);
    ApplyAgentForwardings(thread);
    ApplySystemFilter(thread);
    CreateQueueMessages(thread);
}

void TICDSystemStartup::PostRuntimeEvents(TICDMainServiceThread& thread)
{
    thread.DebugStep = 141000;
    const TICDCfgDetails& cfg = *thread.StaticDetails->CfgDetails;
    const common::TDateTime now = common::Now();
    auto post = [&thread](TRuntimeTimerEventType type, common::TDateTime due, int32_t subType = 0) {
        auto item = std::make_unique<TRuntimeTimerEventItem>(type);
        item->DueTime = due;
        item->SubType = subType;
        thread.RuntimeEvents().Add(std::move(item));
    };
    for (int32_t sub : {betStatusSummary, betAgent, betWallboard, betFullSummary, betDeviceStatus})
        post(rteBroadcast, now, sub);
    post(rteSummaryLog, now);
    post(rteSystemStatus, now);
    post(rteEndOfDay, NextMidnight(now));
    post(rtethrottle, common::IncMilliSeconds(now, int64_t{3} * 3600 * 1000));
    post(rteResetStats, FirstResetTime(now, cfg.ResetStatsStartTime, cfg.ResetStatsInterval));
    post(rteServiceStart, now);
    if (cfg.DatabaseReconnectDelay > 0)
        post(rteDBTidyUp, common::IncMilliSeconds(now, int64_t{cfg.DatabaseReconnectDelay} * 1000));
}

void TICDSystemStartup::ConnectConfigurationDatabase(TICDMainServiceThread& thread, std::string& reason, int32_t& code)
{
    TICDDatabases& databases = *thread.Databases;
    thread.DebugStep = 101000;
    code = databases.ConnectStaticDatabase();
    const std::string connectError = ConnectErrorOf(databases, icddtStatic, code);
    if (code == 0) code = CreateEmptyDatabase(*databases.ConnectionOf(icddtStatic), TSchemaDatabase::Configuration);
    if (code != 0) {
        DatabaseErrorText(thread, "ERR0020", "Configuration database connection failure.", reason, code,
                          connectError);
        thread.TraceFields({"InitializeICDSystem", "ConnectStaticDatabase", "Configuration Database Connect",
                            "Failure", reason});
        thread.TraceFields({"ConfigDBFailure", "Server Shutdown", "No Configuration DB"});
        WriteRunErrorLog("ConfigDBFailure", "1", "Server Shutdown",
                         connectError.empty() ? "No Configuration DB" : "No Configuration DB: " + connectError);
        thread.StopReason = kStopReasonConfigurationDatabase;
        thread.Terminate();
    } else {
        thread.TraceFields(
            {"InitializeICDSystem", "ConnectStaticDatabase", "Configuration Database Connect", "Success"});
        // The contact summaries follow the contact tables; a database made
        // before the system kept them (or changed behind its back) has them
        // brought into step here. A failure leaves them as they are and does
        // not stop the start.
        std::string summaryError;
        const int rewritten = common::CheckContactSummaries(*databases.ConnectionOf(icddtStatic), summaryError);
        databases.Lookups.ContactSummariesChanged();
        if (rewritten < 0) {
            thread.TraceFields({"InitializeICDSystem", "CheckContactSummaries", "Failure", summaryError});
            WriteRunErrorLog("CheckContactSummaries", "1", "Contact summaries not checked", summaryError);
        } else if (rewritten > 0) {
            thread.TraceFields({"InitializeICDSystem", "CheckContactSummaries", "Rewritten",
                                "Contacts:" + std::to_string(rewritten)});
        }
    }
}

bool TICDSystemStartup::ConnectLoggingDatabase(TICDMainServiceThread& thread, bool loggingEnabled, std::string& reason,
                                               int32_t& code)
{
    TICDDatabases& databases = *thread.Databases;
    thread.DebugStep = 102000;
    if (loggingEnabled) {
        if (!InitialiseOfflineUpdatesProcessing(thread, code)) {
            DatabaseErrorText(thread, "ERR0021", "Logging database connection failure.", reason, code,
                              ConnectErrorOf(databases, icddtDynamic, code));
            thread.TraceFields({"InitializeICDSystem", "ConnectDynamicDatabase", "Logging Database Connect",
                                "Failure", reason});
            thread.WriteRecoveryFlag = false;
            thread.Terminate();
            return false;
        }
        thread.TraceFields({"InitializeICDSystem", "ConnectDynamicDatabase", "Logging Database Connect",
                            databases.LoggingSetUpPending.load() ? "Journal Only" : "Success"});
    }
    return true;
}

void TICDSystemStartup::FetchConfiguration(TICDMainServiceThread& thread, TICDConfigurationLoad& load, bool loggingEnabled,
                                           std::string& reason, int32_t& code)
{
    TICDDatabases& databases = *thread.Databases;
    TICDStaticDetails& details = *thread.StaticDetails;
    thread.DebugStep = 103000;
    load.StaticConnection = databases.StaticConnection.load();
    load.OnDebugEvent = [&databases](const std::string& text) { databases.DoLog(text); };
    // The history counters continue where the last run left them, before
    // any thread draws a number; without them every new history row would
    // reuse a key of the rows already there.
    if (loggingEnabled)
        load.OnLoaded = [&databases, &thread](TICDStaticDetails& configuration, int32_t&) {
            databases.StaticDetails = &configuration;
            databases.RuntimeIndexes.RegistryFile = thread.RegistryFile();
            databases.RuntimeIndexes.FetchRunTimePropertiesAndReserve([&thread] { return thread.Terminated(); });
        };
    code = load.FetchStaticConfiguration(&details);
    if (code != 0) {
        DatabaseErrorText(thread, "ERR0022", "Configuration database load failure.", reason, code);
        thread.TraceFields({"InitializeICDSystem", "Initialise", "Configuration Fetch", "Failure", reason});
    } else {
        thread.TraceFields({"InitializeICDSystem", "Initialise", "Configuration Fetch", "Success"});
    }
}

void TICDSystemStartup::MapConfigurationToLogging(TICDMainServiceThread& thread, bool loggingEnabled, std::string& reason,
                                                  int32_t& code)
{
    TICDDatabases& databases = *thread.Databases;
    TICDStaticDetails& details = *thread.StaticDetails;
    thread.DebugStep = 104000;
    if (loggingEnabled) {
        code = databases.ProcessStaticToDynamicMap(&details);
        if (code != 0) {
            // Without the logging database's connection the mapping's code
            // would read as the configuration database's; the reason names
            // the one missing, with its own connect error.
            bool loggingMissing = code == dbrNoConnection;
            if (common::TSQLDatabaseConnectionItem* logging = databases.ConnectionOf(icddtDynamic);
                loggingMissing && logging != nullptr) {
                std::scoped_lock lock(*logging);
                loggingMissing = !logging->IsConnected();
            }
            std::string which;
            if (loggingMissing) {
                const std::string why = ConnectErrorOf(databases, icddtDynamic, code);
                which = "Logging database" + (why.empty() ? std::string(".") : ": " + why);
            }
            DatabaseErrorText(thread, "ERR0023", "Configuration database mapping to logging database failure.",
                              reason, loggingMissing ? dbrStaticReconnectFailed : code, which);
            thread.TraceFields({"InitializeICDSystem", "ProcessStaticToDynamicMap",
                                "Configuration database mapping to logging database", "Failure", reason});
        } else {
            thread.TraceFields({"InitializeICDSystem", "ProcessStaticToDynamicMap",
                                "Configuration database mappping to logging database", "Success"});
        }
    }
}

void TICDSystemStartup::ActivateRouter(TICDMainServiceThread& thread)
{
    TICDStaticDetails& details = *thread.StaticDetails;
    if (router_) {
        thread.DebugStep = 109000;
        router_->LockRouter();
        try {
            thread.DebugStep = 110000;
            ApplyRedirectionFilters(thread);
            Resources(thread);
            ResourceDevices(thread);
            ApplyRouterSettings(thread);
            CreateSystemVoiceMessages(thread);
            ActivateRouterConfiguration(thread);
        } catch (...) {
            router_->UnlockRouter();
            throw;
        }
        router_->UnlockRouter();
        thread.TraceFields({"InitializeICDSystem", "Initialize", "Router Configuration Active"});
        // The XML message service starts on the routing thread.
        auto request = std::make_unique<TMessageEventRequest>();
        request->RequestType = mrtStartUp;
        auto start = router_->NewEvent(teMessageRequest);
        start->Value.Set(std::move(request));
        router_->PostEvent(std::move(start));
        thread.TraceFields({"InitializeICDSystem", "Initialize", "MessagingSystem.SentToRouter"});
        CreateStatisticsItems(thread);
    } else {
        details.ConfigurationLoaded = true;
    }
}

void TICDSystemStartup::StartLoggingAndCommunications(TICDMainServiceThread& thread, bool loggingEnabled, std::string& reason,
                                                      int32_t code)
{
    TICDDatabases& databases = *thread.Databases;
    const TICDCfgDetails& cfg = *thread.StaticDetails->CfgDetails;
    thread.DebugStep = 139000;
    if (!loggingEnabled) {
        thread.TraceFields({"InitializeICDSystem", "Initialize", "Logging Database Disabled"});
        DatabaseErrorText(thread, "WRN0011", "Logging database disabled.", reason, code);
        thread.DatabaseUpdates = false;
    } else {
        databases.StartUpdateThread();
        thread.TraceFields({"InitializeICDSystem", "Initialize", "Logging Database Active"});
    }

    thread.DebugStep = 140000;
    if (server_ && server_->Listen(cfg.ServerPortNo)) {
        thread.TraceFields({"InitializeICDSystem", "Initialize", "Communications Active"});
    } else {
        thread.TraceFields({"InitializeICDSystem", "Initialize", "Communications Inactive"});
        thread.AddReportEntry("ERR0018", "", "Unable to connect to IP socket.");
    }
}

void TICDSystemStartup::InitializeICDSystem(TICDMainServiceThread& thread)
{
    TICDDatabases& databases = *thread.Databases;
    TICDStaticDetails& details = *thread.StaticDetails;
    const TICDCfgDetails& cfg = *details.CfgDetails;
    std::string reason;

    int32_t code = 0;
    ConnectConfigurationDatabase(thread, reason, code);

    const bool loggingEnabled = cfg.LoggingDatabaseStatus == 1;
    if (!ConnectLoggingDatabase(thread, loggingEnabled, reason, code)) return;
    if (thread.Terminated()) return;

    TICDConfigurationLoad load;
    FetchConfiguration(thread, load, loggingEnabled, reason, code);

    MapConfigurationToLogging(thread, loggingEnabled, reason, code);

    // The logging database's name stays as configured: there are no mapped
    // network drives to turn into network names here.
    thread.DebugStep = 105450;
    if (StartPbxSoap) StartPbxSoap(thread);

    thread.DebugStep = 106000;
    load.LoadSystemDefaults(&details);
    databases.StaticDetails = &details;
    databases.VerifyConfigurationDB();

    if (router_) {
        // The routing thread waits for the configuration before its passes,
        // and finds its bindings made.
        {
            std::scoped_lock guard(router_->RouteThread()->RoutingLock());
            RunRoutingBindings();
            details.ConfigurationLoaded = true;
        }
        WaitForCTServerLogon(thread);
        if (thread.Terminated()) return;
        // No COM here: the thread's environment needs no set-up.
        ContactIntegration(thread);
        CreateMessagingDevices(thread);
    }

    thread.DebugStep = 107000;
    thread.ConnectRecordingInterface();  // does nothing without a call recording environment
    LoadGatewayTransactions(thread);

    ActivateRouter(thread);

    StartLoggingAndCommunications(thread, loggingEnabled, reason, code);

    PostRuntimeEvents(thread);
    LoadBroadcastMonitors(thread);

    if (router_) router_->RouteThread()->ActivateRouteManager();
    thread.TraceFields({"InitializeICDSystem", "Initialize", "Completed"});
    thread.DebugStep = 199000;
}

void TICDSystemStartup::ShutdownComponents(TICDMainServiceThread& thread)
{
    // The router goes first: no routing event changes calls or agents while
    // the client protocol server and the history are closed. No request may
    // reach the router's handlers once it is gone, so the clients stop first.
    if (server_) server_->StopListening();
    clientRequests_.reset();
    configAdministration_.reset();
    int subStep = 0;
    try {
        if (router_) {
            subStep = 50;
            router_->RouteThread()->Terminate();
            router_->RouteThread()->WaitFor();
            // No routing event or client request changes a call or an agent
            // any more; the calls still point at the router's queues, so the
            // histories close before the router goes.
            CloseHistories(thread);
            DetachVoiceHandling(thread);
            ReleaseCallTracking();
            routingBindings_.clear();
            ctLink_.reset();
            router_.reset();
            subStep = 100;
        }
        thread.TraceFields({"ICDRouter", "Shutdown", "Success"});
        subStep = 150;
    } catch (const std::exception& e) {
        thread.TraceFields({"ShutdownServices", "Shutdown", "RouterServices", "Exception", e.what(),
                            "DC:" + std::to_string(subStep)});
        WriteRunErrorLog("1001", "20", e.what(), std::to_string(subStep));
    }
    try {
        // No deferred destroy is posted from here on: the connections left
        // go with the list.
        if (thread.RealtimeDetails && thread.RealtimeDetails->ClientConnections)
            thread.RealtimeDetails->ClientConnections->ReleaseHandle();
        if (server_) {
            server_->StopListening();
            server_.reset();
        }
        thread.TraceFields({"ICDCommunications", "Shutdown", "Success"});
    } catch (const std::exception& e) {
        thread.TraceFields({"ShutdownServices", "Shutdown", "CommunicationServices", "Exception", e.what()});
        WriteRunErrorLog("1001", "30", e.what(), "");
    }
    // No client can change a transaction any more.
    SaveGatewayTransactions(thread);
}

void TICDSystemStartup::CloseHistories(TICDMainServiceThread& thread)
{
    try {
        if (ShutdownDBObjects) ShutdownDBObjects();
        thread.TraceFields({"ICDDataBase", "ShutdownDBObjects", "Success"});
    } catch (const std::exception& e) {
        thread.TraceFields({"ShutdownServices", "Shutdown", "DatabaseObjects", "Exception", e.what()});
        WriteRunErrorLog("1001", "40", e.what(), "");
    }
}

void TICDSystemStartup::WriteRecoveryControlFlag(TICDMainServiceThread& thread)
{
    if (!thread.WriteRecoveryFlag.load()) return;
    const bool written = options_.WriteRecoveryFlag
                             ? options_.WriteRecoveryFlag("NO")
                             : common::SetRegistryString(kRuntimeKey, "Recovery Control Flag", "NO");
    if (!written)
        thread.AddReportEntry("ERR0016", "", "Registry write error.", "Key", kRuntimeKey, "Value",
                              "Recovery Control Flag", "Data", "False");
}

}  // namespace server
