/*
 * Brings the synchronisation service up and down: reads its settings, opens the trace, then starts
 * administration server, databases, server link and external server in that order.
 * InitializeManager and ShutDownManager run on the owner's thread and wait by pumping its
 * messages. Components get event hooks from EventsOf and report back through them; link events are
 * passed on to the databases, the external server and the administration server. Databases, link
 * and external server each sit behind their own mutex, so that reports and events can ask for them
 * while they come and go. Exceptions in the start and stop steps end as a "4000" error with the
 * current step marker.
 */
#include "dirsync/service/TQUARNSynchManager.h"

#include "dirsync/engine/db/TICDDatabases.h"
#include "dirsync/engine/link/TQuarnMSIServer.h"
#include "dirsync/engine/source/SynchRecords.h"
#include "dirsync/service/AdminReports.h"

#include "common/LogText.h"
#include "common/model/FormatHelpers.h"
#include "common/platform/ProgramFiles.h"
#include "common/platform/TDateTime.h"
#include "common/platform/VersionInfo.h"
#include "dirsync/service/GenProc.h"
#include "dirsync/service/TRealtimeDetails.h"

#include <unistd.h>

#include <exception>
#include <thread>

namespace dirsync {

namespace {

// A sender without a tag gets nullptr, and WriteTrace then drops the line.
const char* TagOf(TTraceSender sender)
{
    switch (sender) {
    case tsManager: return "|MN|";
    case tsDatabases: return "|DB|";
    case tsExternalServer: return "|ES|";
    case tsMSIServer: return "|MS|";
    case tsManagerThread: return "|SM|";
    case tsUlmetra: return "|SR|";
    default: return nullptr;
    }
}

// Same contract as TagOf, but tsManagerThread has no entry here: its ordinary lines reach the
// trace, while an error written under it goes to the run log alone.
const char* ErrorTagOf(TTraceSender sender)
{
    switch (sender) {
    case tsManager: return "|E|MN->";
    case tsDatabases: return "|E|DB->";
    case tsExternalServer: return "|E|ES->";
    case tsMSIServer: return "|E|MS->";
    case tsUlmetra: return "|E|SR->";
    default: return nullptr;
    }
}

std::string TraceTimeStamp() { return common::FormatLocalTimeStamp(); }

// Rethrows the stored exception to get at its type, so the pointer must not be null; the callers
// pass std::current_exception() from inside a handler. Something thrown that is not a
// std::exception still yields a text.
std::string MessageOf(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown exception";
    }
}

TDatabaseEntry EntryOf(const TDatabaseInstance& db)
{
    TDatabaseEntry e;
    // The settings hold "open" and the entry holds "disabled", so the flag is turned round: Open =
    // false gives Disabled = true.
    e.Disabled = !db.Open;
    e.Driver = db.Driver;
    e.Server = db.Server;
    e.Database = db.Database;
    e.Login = db.Login;
    e.Password = db.Password;
    e.ODBCDataSourceName = db.ODBCDataSourceName;
    return e;
}

}  // namespace

// Builds the quoted, comma-separated body of a trace line: {"ICDDataBase", "Shutdown"} becomes
// "ICDDataBase","Shutdown" with the quotes included. Fields are escaped here because WriteTrace
// writes its text as it gets it.
std::string TraceFields(std::initializer_list<std::string> fields)
{
    std::string line;
    for (const auto& f : fields) {
        // An empty first field has already left its two quotes in the line, so the comma before
        // the second field is still written.
        if (!line.empty()) line += ',';
        line += '"';
        line += common::EscapeLogText(f);
        line += '"';
    }
    return line;
}

// Default for a link that does not override it: the request is answered within the call with
// result code 2 and its own CTNo, so the source that asked is not left waiting. The request is
// owned here and goes with the call; a null one gets no answer.
void IQuarnMSIServer::PSynchReq(std::unique_ptr<TSynchRecordRequest> request)
{
    if (!request) return;
    DeliverSynchResult({request->Source, request->SynchRecord, 2, request->CTNo});
}

// Names the unbound factories in a fixed order. With only MSIServer and Ulmetra unbound the result
// is "server link, administration server"; an empty string means that the manager can make all
// four components.
std::string TManagerComponentFactories::MissingFactories() const
{
    std::string missing;
    const auto note = [&](bool bound, const char* name) {
        if (bound) return;
        if (!missing.empty()) missing += ", ";
        missing += name;
    };
    note(static_cast<bool>(Databases), "databases");
    note(static_cast<bool>(MSIServer), "server link");
    note(static_cast<bool>(ExternalServer), "external server");
    note(static_cast<bool>(Ulmetra), "administration server");
    return missing;
}

TQUARNSynchManager::TQUARNSynchManager(IManagerOwner& owner, TManagerComponentFactories factories)
    : owner_(owner),
      factories_(std::move(factories)),
      staticConfig_(std::make_unique<TStaticConfigDetails>()),
      realtime_(std::make_unique<TRealtimeDetails>()),
      traceLog_(std::make_unique<common::TRuntimeTraceLogging>())
{
}

// The external server goes first because StartExternalServer gave it plain pointers to the
// databases and the link. The trace is closed last, since the components' event hooks write to it
// through this object.
TQUARNSynchManager::~TQUARNSynchManager()
{
    // The components are gone by now (ShutDownManager); what is left goes
    // in the opposite order of its making.
    FreeExternalServer();
    FreeLink();
    FreeDatabases();
    ulmetra_.reset();
    traceOpen_ = false;
    traceLog_->Close();
}

void TQUARNSynchManager::LoadConfiguration()
{
    // No setting may name the service's own marker as a file to write.
    common::ProtectProgramFile(PendingWritesFileName());
    try {
        // The reader's own fourth argument is dropped; the information field carries the step
        // marker instead, as in the other errors of the manager. Problems reported this way do not
        // end the reading by themselves, whereas an exception does and is logged with sub code 40.
        ReadRegistryConfiguration(Configuration(), [this](const std::string& code, const std::string& sub,
                                                          const std::string& description, const std::string&) {
            WriteError(tsManager, code, sub, description, std::to_string(step_.load()));
        });
    } catch (...) {
        WriteError(tsManager, "4000", "40", MessageOf(std::current_exception()), std::to_string(step_.load()));
    }
}

// Takes the file name, limits and header from the current settings and opens the log. An exception
// is logged and goes no further, so the service runs on without a trace.
void TQUARNSynchManager::StartTraceLogging()
{
    try {
        const TConfigurationValues v = Configuration().Snapshot();
        std::string folder;
        std::string name;
        TraceFileOf(v.LoggingFileName, folder, name);
        // No file name means that no trace is wanted; this is not an error.
        if (name.empty()) return;
        traceLog_->SetFileName(name);
        traceLog_->SetFolder(folder);
        traceLog_->SetNoOfFiles(v.NoOfLoggingFiles);
        traceLog_->SetLinesPerFile(v.LinesPerFile);
        // Zeroed, and one byte longer than the size given to gethostname, so the name stays
        // terminated even if it is cut off or the call fails. On failure the header simply shows
        // no machine name.
        char host[512] = {};
        ::gethostname(host, sizeof host - 1);
        traceLog_->SetHeader(common::GetVersionInfoValue("FileDescription") + ", Machine " + host + ", Build " +
                             common::GetVersionInfoValue("FileVersion"));
        // The flag is set before the failure is reported: WriteError then finds the trace off and
        // writes to the run log only.
        traceOpen_ = traceLog_->Open();
        // Refused or failed: the run log says why, the trace stays off.
        if (!traceOpen_)
            WriteError(tsManager, "4000", "85", "The trace is not written: " + traceLog_->OpenError(),
                       std::to_string(step_.load()));
    } catch (...) {
        WriteError(tsManager, "4000", "80", MessageOf(std::current_exception()), std::to_string(step_.load()));
    }
}

void TQUARNSynchManager::StopTraceLogging()
{
    try {
        // The exchange lets just one caller go on to Close, and clears the flag first so that
        // writers checking it from now on leave the log alone. Calling this with the trace off
        // does nothing.
        if (!traceOpen_.exchange(false)) return;
        traceLog_->Close();
    } catch (...) {
        WriteError(tsManager, "4000", "90", MessageOf(std::current_exception()), std::to_string(step_.load()));
    }
}

// Applies changed trace settings while the service runs. The result tells only whether an
// exception got this far; a file that could not be opened has been reported by StartTraceLogging.
bool TQUARNSynchManager::ReapplyTraceLogging()
{
    try {
        const TConfigurationValues v = Configuration().Snapshot();
        std::string folder;
        std::string name;
        TraceFileOf(v.LoggingFileName, folder, name);
        // Folder and name are compared as one path. The same open file only gets its new limits
        // and is not interrupted. A new path, an emptied name or a trace that is off goes through
        // stop and start: with an empty name the start returns at once and the trace stays off.
        const bool sameFile = traceOpen_ && !name.empty() && folder + name == traceLog_->Folder() + traceLog_->FileName();
        if (!sameFile) {
            StopTraceLogging();
            StartTraceLogging();
        } else {
            traceLog_->SetNoOfFiles(v.NoOfLoggingFiles);
            traceLog_->SetLinesPerFile(v.LinesPerFile);
        }
        return true;
    } catch (...) {
        WriteError(tsManager, "4000", "350", MessageOf(std::current_exception()), std::to_string(step_.load()));
        return false;
    }
}

TPropertyChangeResult TQUARNSynchManager::ApplyPropertyChange(const std::string& propertyType,
                                                              const std::string& propertySubType,
                                                              const std::string& propertyName,
                                                              const std::string& value,
                                                              TLDAPClientConn* connection, int32_t invokeNumber)
{
    // The namespace must be written out, because inside this method the plain name finds the
    // member and not the free function. The callback lets that function restart the trace when a
    // change calls for it.
    const TPropertyChangeResult result =
        dirsync::ApplyPropertyChange(Configuration(), propertyType, propertySubType, propertyName, value,
                                     [this] { return ReapplyTraceLogging(); });
    // Every other result is final and goes straight back to the caller. With pcrForLink the answer
    // to the client comes later, through MSIClientResEvt with the same connection and invoke
    // number.
    if (result != pcrForLink) return result;
    // Handing the change to the link is the last step of a "Primary" value.
    return PropertyChangeStep("320", [&] {
        // Queued only: the link's own thread does the work and answers.
        std::scoped_lock lock(linkMutex_);
        // The lock is held from this test to the queueing, so FreeLink cannot take the link away
        // in between.
        if (!msiServer_) return pcrNoLink;
        // A link that is stopped or stopping has no session to take it
        // over, and nothing would ever answer the client.
        const TLinkState state = msiServer_->State();
        if (state == lsStopped || state == lsStopping) return pcrNoLink;
        msiServer_->QueueCTPropertyChange(connection, invokeNumber);
        return pcrForLink;
    });
}

// The text must already be escaped and quoted by the caller; only time stamp and tag are put in
// front. The handler uses WriteRunLog and not WriteError, which would turn to the failing trace
// again.
void TQUARNSynchManager::WriteTrace(TTraceSender sender, const std::string& text)
{
    try {
        if (!traceOpen_) return;
        const char* tag = TagOf(sender);
        if (tag == nullptr) return;
        traceLog_->WriteLine(TraceTimeStamp() + tag + text);
    } catch (...) {
        // A failing trace must not take its caller down; the run log keeps it.
        WriteRunLog("4000", "10", MessageOf(std::current_exception()), std::to_string(step_.load()));
    }
}

// The run log comes first and does not depend on the trace. The trace copy joins the four parts
// with colons: a manager error 4000 with sub code 30 at step 60 ends in "|E|MN->4000:30:text:60".
// If that copy fails, the exception is dropped, as the run log already has the error.
void TQUARNSynchManager::WriteError(TTraceSender sender, const std::string& errorCode, const std::string& subCode,
                                    const std::string& description, const std::string& information)
{
    WriteRunLog(errorCode, subCode, description, information);
    try {
        if (!traceOpen_) return;
        const char* tag = ErrorTagOf(sender);
        if (tag == nullptr) return;
        traceLog_->WriteLine(TraceTimeStamp() + tag +
                             common::EscapeLogText(errorCode + ":" + subCode + ":" + description + ":" + information));
    } catch (...) {
    }
}

// For the manager's own progress lines, which need management level 1 or higher; WriteTrace and
// WriteError do not look at the level.
void TQUARNSynchManager::Trace(std::initializer_list<std::string> fields)
{
    if (!traceOpen_ || Configuration().ManagementLevel().Level < 1) return;
    WriteTrace(tsManager, TraceFields(fields));
}

void TQUARNSynchManager::ReportException(const char* subCode, const std::string& message)
{
    WriteError(tsManager, "4000", subCode, message, std::to_string(step_.load()));
}

// The hooks hold a plain pointer to this manager, so a component must be gone before the manager
// is. The sender is fixed for each component and picks its tag; the step marker is read when the
// hook is called, not when it is made.
TComponentEvents TQUARNSynchManager::EventsOf(TTraceSender sender)
{
    TComponentEvents events;
    events.OnTrace = [this, sender](const std::string& text) { WriteTrace(sender, text); };
    events.OnError = [this, sender](const std::string& code, const std::string& sub, const std::string& description,
                                    const std::string& information) {
        WriteError(sender, code, sub, description, information);
    };
    events.StepMarker = [this] { return std::to_string(step_.load()); };
    return events;
}

// Repeats the given connect call until it returns 0, with no limit on the number of attempts.
// False means that the owner was told to terminate, and the caller must then give up its start.
// Marker 40 stands for the first attempt, 50 for the time after at least one has failed.
bool TQUARNSynchManager::WaitForDatabase(int (IICDDatabases::*connect)())
{
    step_ = 40;
    while (((*databases_).*connect)() != 0) {
        if (owner_.Terminated()) return false;
        step_ = 50;
        owner_.ProcessMessages(10);
        // Termination may arrive while messages are pumped; this second test saves another connect
        // attempt, which could hold up the stop.
        if (owner_.Terminated()) return false;
    }
    return true;
}

// Runs the start sequence, moving the step marker so that an error shows how far it came. The
// early returns leave the state at issInitializing with some components unmade; ShutDownManager
// copes with that because its stop routines test for each component.
void TQUARNSynchManager::InitializeManager()
{
    try {
        step_ = 10;
        Configuration().ApplyLogLevels();
        step_ = 20;
        Trace({"InitializeManager", "Initialize", "Started"});
        SetServerState(issInitializing);
        step_ = 25;
        // Started ahead of the databases because the waits below can last as long as a database is
        // away, and administration clients should be served meanwhile.
        StartQuarnUlmetra();
        step_ = 30;
        InitialiseDatabases();
        if (!databases_) return;
        step_ = 35;
        const TSynchronizationMode mode = Configuration().SynchronizationMode();
        if (mode == smBoth) {
            // One attempt only: in smBoth a missing dynamic database does not hold up the start,
            // and CTLinkStatChngEvt tries again when the link reports status 2. In smOffline,
            // below, the start waits for it.
            const bool ok = databases_->ConnectDynamicDatabase() == 0;
            Trace({"InitializeManager", "ConnectDynamicDatabase", "Dynamic Database Connect", ok ? "Success" : "Failure"});
        }
        if (!WaitForDatabase(&IICDDatabases::ConnectStaticDatabase)) return;
        step_ = 55;
        Trace({"InitializeManager", "ConnectStaticDatabase", "Configuration Database Connect", "Success"});
        if (mode == smOffline && !databases_->DynamicConnected()) {
            if (!WaitForDatabase(&IICDDatabases::ConnectDynamicDatabase)) return;
            Trace({"InitializeManager", "ConnectDynamicDatabase", "Dynamic Database Connect", "Success"});
        }
        step_ = 60;
        // A failed fetch is traced but does not stop the start.
        const bool fetched = databases_->FetchConfiguration() == 0;
        Trace({"InitializeManager", "Initialise", "Configuration Fetch", fetched ? "Success" : "Failure"});
        step_ = 70;
        // The link must exist before the external server, which is handed a pointer to it.
        StartQuarnMSIServer();
        step_ = 75;
        StartExternalServer();
        step_ = 80;
        SetServerState(issRunning);
        step_ = 90;
        Trace({"InitializeManager", "Initialize", "Finished"});
        step_ = 100;
    } catch (...) {
        ReportException("30", MessageOf(std::current_exception()));
    }
}

// Stops users before what they use: the external server works with link and databases, and the
// link's events may still reach the databases while it stops. Each stop routine catches its own
// exceptions, so a failure in one does not keep the rest from stopping. The markers reuse numbers
// of the start; sub code 70 instead of 30 tells the two apart.
void TQUARNSynchManager::ShutDownManager()
{
    try {
        Trace({"ShutDownManager", "Started", "issShutdown"});
        SetServerState(issShutdown);
        step_ = 10;
        StopExternalServer();
        step_ = 20;
        StopQuarnMSIServer();
        step_ = 30;
        ShutDownDatabases();
        step_ = 40;
        ShutDownQuarnUlmetra();
        step_ = 50;
        SetServerState(issStopped);
        Trace({"ShutDownManager", "Finished", "issStopped"});
    } catch (...) {
        ReportException("70", MessageOf(std::current_exception()));
    }
}

// --- Component routines ----------------------------------------------------------

void TQUARNSynchManager::InitialiseDatabases()
{
    auto databases = factories_.Databases();
    databases->Events = EventsOf(tsDatabases);
    const TConfigurationValues v = Configuration().Snapshot();
    databases->SetDatabaseEntries(EntryOf(v.Databases.Configuration), EntryOf(v.Databases.Logging));
    databases->SetStaticConfig(staticConfig_.get());
    {
        // Published only once its events, entries and configuration are set, so a reader on
        // another thread sees either no databases or ready ones.
        std::scoped_lock lock(databasesMutex_);
        databases_ = std::move(databases);
    }
    Trace({"ICDDatabase", "Initialise", "Success"});
}

void TQUARNSynchManager::ShutDownDatabases()
{
    try {
        if (databases_) {
            databases_->ShutDown();
            FreeDatabases();
        }
        Trace({"ICDDataBase", "Shutdown", "Success"});
    } catch (...) {
        // The text is taken before the clean-up. The databases are freed after a failed shutdown
        // too, so that the remaining stop steps find none.
        const std::string message = MessageOf(std::current_exception());
        FreeDatabases();
        Trace({"ICDDataBase", "Shutdown", "DataBaseServices", "Exception", message});
        ReportException("60", message);
    }
}

void TQUARNSynchManager::FreeDatabases()
{
    std::unique_ptr<IICDDatabases> databases;
    {
        std::scoped_lock lock(databasesMutex_);
        // Waits for a reader inside WithDatabases to finish; later readers find null. The object
        // is destroyed after the lock is released, so its destructor does not hold them up.
        databases = std::move(databases_);
    }
    databases.reset();
}

bool TQUARNSynchManager::DynamicDatabaseConnected()
{
    std::scoped_lock lock(databasesMutex_);
    return databases_ && databases_->DynamicConnected();
}

void TQUARNSynchManager::FreeExternalServer()
{
    std::unique_ptr<IExternalServer> server;
    {
        std::scoped_lock lock(externalMutex_);
        server = std::move(externalServer_);
    }
    server.reset();
}

TExternalServerFigures TQUARNSynchManager::ExternalServerFigures()
{
    std::scoped_lock lock(externalMutex_);
    return externalServer_ ? externalServer_->Figures() : TExternalServerFigures{};
}

// The callback runs under the lock and gets null when there are no databases. The pointer is good
// only until the callback returns and must not be kept.
void TQUARNSynchManager::WithDatabases(const std::function<void(IICDDatabases*)>& read)
{
    std::scoped_lock lock(databasesMutex_);
    read(databases_.get());
}

bool TQUARNSynchManager::LinkRunning()
{
    std::scoped_lock lock(linkMutex_);
    return msiServer_ && msiServer_->State() == lsRunning;
}

void TQUARNSynchManager::ExtServerInfo(std::vector<std::string>& out, const TReportErrorSink& onError)
{
    std::scoped_lock lock(externalMutex_);
    if (externalServer_) {
        externalServer_->ExtServerInfo(out, onError);
    } else {
        // Without an external server the report is still built, from a null source.
        BuildExtServerInfo(out, nullptr, onError);
    }
}

// False when there is no link, it is not running or it declines; in the first two cases out is
// left as it was.
bool TQUARNSynchManager::LinkReport(TLinkReport& out)
{
    std::scoped_lock lock(linkMutex_);
    return msiServer_ && msiServer_->State() == lsRunning && msiServer_->Report(out);
}

// The locks are taken one after another and not nested, so the parts may stem from slightly
// different moments. The five thread rows are present in every result; a missing component leaves
// its row with a default identity.
TServiceStatus TQUARNSynchManager::ServerStatus()
{
    TServiceStatus status;
    status.State = static_cast<uint8_t>(State());
    status.NetworkClients = realtime_ ? realtime_->ClientConnections.Count() : 0;
    common::TThreadIdentity databases, link, external, receive, send;
    WithDatabases([&](IICDDatabases* d) {
        if (TICDDatabases* engine = d != nullptr ? d->Engine() : nullptr) databases = engine->OfflineThreadIdentity();
    });
    {
        std::scoped_lock lock(linkMutex_);
        if (msiServer_) {
            status.LinkActive = msiServer_->IsRegisteredClient();
            link = msiServer_->ThreadIdentity();
        }
    }
    if (ulmetra_) {
        receive = ulmetra_->ReceiveThreadIdentity();
        send = ulmetra_->SendThreadIdentity();
    }
    {
        std::scoped_lock lock(externalMutex_);
        if (externalServer_) external = externalServer_->ThreadIdentity();
    }
    status.Threads = {{"Quarn Source Offline", databases},
                      {"MSI Server Offline", link},
                      {"Comms Receive", receive},
                      {"Comms Send", send},
                      {"External Server Offline", external}};
    return status;
}

void TQUARNSynchManager::MSIServerInfo(std::vector<std::string>& out)
{
    // LinkReport takes the link's lock inside the callback, so it is not held while the rest of
    // the report is built.
    BuildMSIServerInfo(out, [this](TLinkReport& report) { return LinkReport(report); });
}

bool TQUARNSynchManager::StaticDatabaseConnected()
{
    std::scoped_lock lock(databasesMutex_);
    return databases_ && databases_->StaticConnected();
}

// Handlers and configuration are set before the link is published and asked to start, because its
// events may come from then on. The start is only queued: "Success" in the trace means that the
// request was placed, not that the link is up.
void TQUARNSynchManager::StartQuarnMSIServer()
{
    try {
        auto link = factories_.MSIServer();
        link->Events = EventsOf(tsMSIServer);
        link->OnCTLinkStatus = [this](int32_t status) { CTLinkStatChngEvt(status); };
        link->OnClientResponse = [this](TLDAPClientConn* connection, int32_t invokeNumber, int32_t result) {
            MSIClientResEvt(connection, invokeNumber, result);
        };
        link->OnConfigChange = [this](int32_t elementType, int32_t requestType, const std::string& pur,
                                      const std::string& sur, const std::string& tur, int32_t changeType) {
            MSICfgChngEvent(elementType, requestType, pur, sur, tur, changeType);
        };
        link->SetStaticConfig(staticConfig_.get());
        // Kept because the move below empties the local pointer.
        IQuarnMSIServer* started = link.get();
        {
            std::scoped_lock lock(linkMutex_);
            msiServer_ = std::move(link);
        }
        started->QueueStartRequest();
        Trace({"QuarnMSIServer", "StartQuarnMSIServer", "Success"});
    } catch (...) {
        const std::string message = MessageOf(std::current_exception());
        Trace({"QuarnMSIServer", "StartQuarnMSIServer", "Exception", message});
        ReportException("130", message);
    }
}

// Asks the link to stop, then polls its state until it is lsStopped or the limit has passed; in
// both cases the link is freed. The steady clock keeps a change of the system time from stretching
// or cutting the wait.
void TQUARNSynchManager::StopQuarnMSIServer()
{
    try {
        if (msiServer_) {
            msiServer_->QueueStopRequest();
            // Bounded: a link that never reports stopped must not hold the
            // service's stop for ever.
            const auto until = std::chrono::steady_clock::now() + linkStopLimit_;
            while (msiServer_->State() != lsStopped) {
                if (std::chrono::steady_clock::now() >= until) {
                    ReportException("120", "The server link did not stop within " +
                                               std::to_string(linkStopLimit_.count()) + " ms");
                    break;
                }
                // Pumps instead of sleeping, so that work posted to this thread, which the
                // stopping link may depend on, still runs.
                owner_.ProcessMessages(1);
            }
            FreeLink();
        }
        Trace({"QuarnMSIServer", "Shutdown", "Success"});
    } catch (...) {
        const std::string message = MessageOf(std::current_exception());
        FreeLink();
        Trace({"QuarnMSIServer", "Shutdown", "Exception", message});
        ReportException("120", message);
    }
}

// Status 1 closes the dynamic database in smBoth and 2 opens it; other values leave it as it is.
// The database is switched before the external server hears of the change, and its lock is
// released before the next one is taken. The external server gets true for status 1 and false for
// everything else.
void TQUARNSynchManager::CTLinkStatChngEvt(int32_t status)
{
    try {
        const TLogManagementLevel level = Configuration().ManagementLevel();
        if (level.MSIResponseInd && level.Level >= 1) Trace({"CTLinkStatChngEvt", "CTLink:" + std::to_string(status)});
        // In BOTH the dynamic database is held open exactly while the link
        // is down: the records go straight to the databases then.
        if (Configuration().SynchronizationMode() == smBoth && (status == 1 || status == 2)) {
            std::scoped_lock lock(databasesMutex_);
            if (databases_ && status == 1) {
                TICDDatabases* engine = databases_->Engine();
                // A missing engine is traced as a failure, not skipped.
                const bool ok = engine != nullptr && engine->OfflineDisconnectDatabase(icddtDynamic) == 0;
                Trace({"CTLinkStatChngEvt", "DisconnectDynamicDatabase", "Offline Dynamic Database Disconnect",
                       ok ? "Success" : "Failure"});
            } else if (databases_) {
                const bool ok = databases_->ConnectDynamicDatabase() == 0;
                Trace({"CTLinkStatChngEvt", "ConnectDynamicDatabase", "Dynamic Database Connect",
                       ok ? "Success" : "Failure"});
            }
        }
        // The sources follow the link: a run waiting for it can start.
        std::scoped_lock lock(externalMutex_);
        if (externalServer_) externalServer_->CTLinkChanged(status == 1);
    } catch (...) {
        ReportException("170", MessageOf(std::current_exception()));
    }
}

// Passes a configuration change of the link on to the external server, whether or not it was
// traced. With no external server the change goes no further.
void TQUARNSynchManager::MSICfgChngEvent(int32_t elementType, int32_t requestType, const std::string& pur,
                                         const std::string& sur, const std::string& tur, int32_t changeType)
{
    try {
        const TLogManagementLevel level = Configuration().ManagementLevel();
        if (level.MSIResponseInd && level.Level >= 1)
            Trace({"MSICfgChngEvent", "CfgEvt:" + std::to_string(elementType), "CfgReqTyp:" + std::to_string(requestType),
                   "PUR:" + pur, "SUR:" + sur, "TUR:" + tur, "ChgType:" + Name(static_cast<TUpdateType>(changeType))});
        std::scoped_lock lock(externalMutex_);
        if (externalServer_) externalServer_->ConfigChanged(elementType, requestType, pur, sur, tur, changeType);
    } catch (...) {
        ReportException("620", MessageOf(std::current_exception()));
    }
}

// Carries the link's answer back to the waiting administration client. For invoke number 7 the
// trace body starts "MSIClientResEvt","TN:7"CRR:Success with result 0, and ends that part with
// CRR:Failed(5) with result 5.
void TQUARNSynchManager::MSIClientResEvt(TLDAPClientConn* connection, int32_t invokeNumber, int32_t result)
{
    try {
        // Written whenever the trace is open; the result follows the number's
        // closing quote directly, unquoted.
        if (traceOpen_)
            WriteTrace(tsManager, TraceFields({"MSIClientResEvt", "TN:" + std::to_string(invokeNumber)}) +
                                      (result == 0 ? std::string("CRR:Success") : "CRR:Failed(" + std::to_string(result) + ")") +
                                      "," + (ulmetra_ ? ulmetra_->DescribeConnection(connection) : "\"ClientConnData=nil\""));
        // The administration server outlives the link: it stops after it.
        if (ulmetra_) ulmetra_->AnswerLinkRequest(connection, invokeNumber, result);
    } catch (...) {
        ReportException("340", MessageOf(std::current_exception()));
    }
}

void TQUARNSynchManager::FreeLink()
{
    std::unique_ptr<IQuarnMSIServer> link;
    {
        std::scoped_lock lock(linkMutex_);
        link = std::move(msiServer_);
    }
    // Freed outside the lock: the link's destructor may wait for its thread.
    link.reset();
}

void TQUARNSynchManager::StartExternalServer()
{
    try {
        auto server = factories_.ExternalServer();
        server->Events = EventsOf(tsExternalServer);
        server->ManagerEvents = EventsOf(tsManager);
        // The server gets plain pointers and owns none of them, so it has to be stopped before
        // databases and link are freed. The link is null here if StartQuarnMSIServer failed before
        // storing it.
        server->SetContext(staticConfig_.get(), realtime_.get(), databases_.get(), msiServer_.get());
        {
            std::scoped_lock lock(externalMutex_);
            externalServer_ = std::move(server);
        }
        // Called after publishing, so that link events find the server, and outside the lock, so
        // that they need not wait for the start. If it throws, the object stays in place for
        // StopExternalServer to shut down and free.
        externalServer_->Start();
        Trace({"ExternalServer", "StartExternalServer", "Success"});
    } catch (...) {
        const std::string message = MessageOf(std::current_exception());
        Trace({"ExternalServer", "StartExternalServer", "Exception", message});
        ReportException("100", message);
    }
}

void TQUARNSynchManager::StopExternalServer()
{
    try {
        if (externalServer_) {
            // Runs without the lock, so reports and link events can still get in while the server
            // shuts down; only taking the pointer away needs it.
            externalServer_->ShutDown();
            FreeExternalServer();
        }
        Trace({"ExternalServer", "Shutdown", "Success"});
    } catch (...) {
        const std::string message = MessageOf(std::current_exception());
        FreeExternalServer();
        Trace({"ExternalServer", "Shutdown", "Exception", message});
        ReportException("110", message);
    }
}

void TQUARNSynchManager::StartQuarnUlmetra()
{
    try {
        auto server = factories_.Ulmetra();
        server->Events = EventsOf(tsUlmetra);
        server->SetStaticConfig(staticConfig_.get());
        server->SetManager(this);
        // Stored before listening starts, so that the manager's methods already find the server
        // when the first client arrives.
        ulmetra_ = std::move(server);
        const TConfigurationValues v = Configuration().Snapshot();
        // A failed listen is the administration server's to report; the
        // service runs on without administration access.
        ulmetra_->Listen(v.ServerPortAddress, v.ServerPort);
        Trace({"QuarnUlmetra", "StartQuarnUlmetra", "Success"});
    } catch (...) {
        const std::string message = MessageOf(std::current_exception());
        Trace({"QuarnUlmetra", "StartQuarnUlmetra", "Exception", message});
        ReportException("190", message);
    }
}

void TQUARNSynchManager::ShutDownQuarnUlmetra()
{
    try {
        if (ulmetra_) {
            ulmetra_->Stop();
            ulmetra_.reset();
        }
        Trace({"QuarnUlmetra", "ShutDownQuarnUlmetra", "Success"});
    } catch (...) {
        const std::string message = MessageOf(std::current_exception());
        // Released after a failed stop as well, since nothing later in the shutdown would do it
        // before the destructor.
        ulmetra_.reset();
        Trace({"QuarnUlmetra", "ShutDownQuarnUlmetra", "Exception", message});
        ReportException("180", message);
    }
}

}  // namespace dirsync
