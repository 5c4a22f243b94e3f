// TQUARNSynchManager: the hub of the directory service. Created by the
// manager thread, it owns the configuration, the realtime details, the
// trace log and the four components; it starts them in a fixed order
// (administration server, databases, server link, external server), stops
// them in the opposite one, and is the single writer of the trace log:
// every component reports through WriteTrace and WriteError, which tag each
// line with the component it came from.
//
// Start-up, shut-down and the component routines run on the manager thread;
// WriteTrace and WriteError run on any thread.
#pragma once

#include "common/TRuntimeTraceLogging.h"
#include "dirsync/service/AdminReports.h"
#include "dirsync/service/ManagerComponents.h"
#include "dirsync/service/TStaticConfigDetails.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace dirsync {

class TRealtimeDetails;

enum TManagerState : uint8_t { issUnknown = 0, issInitializing = 1, issRunning = 2, issShutdown = 3, issStopped = 4 };

// Who wrote a trace or error line; the tag of the line depends on it.
enum TTraceSender : uint8_t { tsManager, tsDatabases, tsExternalServer, tsMSIServer, tsManagerThread, tsUlmetra, tsOther };

// What the manager needs of the thread that owns it: its terminated flag,
// which ends the database wait loops, and one pass of its message pump.
class IManagerOwner {
public:
    virtual ~IManagerOwner() = default;
    virtual bool Terminated() const = 0;
    // Dispatches the pending messages of the owner thread, waiting up to
    // `waitMs` for one.
    virtual void ProcessMessages(int waitMs) = 0;
};

class TQUARNSynchManager {
public:
    TQUARNSynchManager(IManagerOwner& owner, TManagerComponentFactories factories);
    ~TQUARNSynchManager();
    TQUARNSynchManager(const TQUARNSynchManager&) = delete;
    TQUARNSynchManager& operator=(const TQUARNSynchManager&) = delete;

    // Reads the registry configuration (errors: "4000" "40").
    void LoadConfiguration();
    void StartTraceLogging();
    void StopTraceLogging();
    void InitializeManager();
    void ShutDownManager();
    // After a change of the logging values: re-opens the trace log when its
    // file changed (an empty name leaves it closed), else only takes the new
    // sizes. False on failure ("4000" "350").
    bool ReapplyTraceLogging();
    // Applies a value an administration client wrote (the registry write
    // done), with the trace log re-applied after a Runtime Logging change.
    // A "CT Connection\Primary" value goes on to the server link with the
    // client's connection and invoke number (pcrForLink: the link answers);
    // without a link, or with one that is stopped or stopping, the answer
    // is pcrNoLink.
    TPropertyChangeResult ApplyPropertyChange(const std::string& propertyType, const std::string& propertySubType,
                                              const std::string& propertyName, const std::string& value,
                                              TLDAPClientConn* connection = nullptr, int32_t invokeNumber = 0);

    void WriteTrace(TTraceSender sender, const std::string& text);
    void WriteError(TTraceSender sender, const std::string& errorCode, const std::string& subCode,
                    const std::string& description, const std::string& information);

    void InitialiseDatabases();
    void ShutDownDatabases();
    void StartQuarnMSIServer();
    void StopQuarnMSIServer();
    void StartExternalServer();
    void StopExternalServer();
    void StartQuarnUlmetra();
    void ShutDownQuarnUlmetra();
    void SetServerState(TManagerState state) { state_.store(state); }

    TManagerState State() const { return state_.load(); }
    int32_t StepMarker() const { return step_.load(); }
    TStaticConfigDetails& StaticConfig() { return *staticConfig_; }
    TConfigurationDetails& Configuration() { return staticConfig_->Configuration; }
    TRealtimeDetails& Realtime() { return *realtime_; }
    common::TRuntimeTraceLogging& TraceLog() { return *traceLog_; }
    bool TraceOpen() const { return traceOpen_.load(); }
    IICDDatabases* Databases() const { return databases_.get(); }
    // Whether the dynamic database is connected, from any thread: the
    // databases are not freed meanwhile.
    bool DynamicDatabaseConnected();
    bool StaticDatabaseConnected();
    // Whether the server link runs, from any thread.
    bool LinkRunning();
    // The server link report, appended to `out`: the running link's state,
    // else not running.
    void MSIServerInfo(std::vector<std::string>& out);
    // What the server status report shows: state, administration
    // connections, the link, and the five threads; from any thread.
    TServiceStatus ServerStatus();
    // The external-server report, appended to `out`; from any thread.
    void ExtServerInfo(std::vector<std::string>& out, const TReportErrorSink& onError);
    // The running link's state (its primary session and pending lists);
    // false when the link does not exist or does not run. From any thread.
    bool LinkReport(TLinkReport& out);
    // Calls `read` with the databases (null when there are none), from any
    // thread: they are not freed meanwhile.
    void WithDatabases(const std::function<void(IICDDatabases*)>& read);
    // The external server's figures for the realtime summary, from any thread.
    TExternalServerFigures ExternalServerFigures();
    IQuarnMSIServer* MSIServer() const { return msiServer_.get(); }
    IExternalServer* ExternalServer() const { return externalServer_.get(); }
    IQuarnUlmetra* Ulmetra() const { return ulmetra_.get(); }

    // How long StopQuarnMSIServer waits for the link to report stopped.
    void SetLinkStopLimit(std::chrono::milliseconds limit) { linkStopLimit_ = limit; }

private:
    // A trace of the manager's own start-up and shut-down texts: written
    // when the management level is at least 1.
    void Trace(std::initializer_list<std::string> fields);
    // The server link's events (its thread).
    void CTLinkStatChngEvt(int32_t status);
    void MSIClientResEvt(TLDAPClientConn* connection, int32_t invokeNumber, int32_t result);
    void MSICfgChngEvent(int32_t elementType, int32_t requestType, const std::string& pur, const std::string& sur,
                         const std::string& tur, int32_t changeType);
    void ReportException(const char* subCode, const std::string& message);
    TComponentEvents EventsOf(TTraceSender sender);
    // Repeats a connect until it answers 0; false when the owner was told to
    // terminate first.
    bool WaitForDatabase(int (IICDDatabases::*connect)());
    void FreeLink();
    void FreeDatabases();
    void FreeExternalServer();

    IManagerOwner& owner_;
    TManagerComponentFactories factories_;
    std::atomic<int32_t> step_{0};
    std::atomic<TManagerState> state_{issUnknown};
    std::unique_ptr<TStaticConfigDetails> staticConfig_;
    std::unique_ptr<TRealtimeDetails> realtime_;
    std::unique_ptr<common::TRuntimeTraceLogging> traceLog_;
    std::atomic<bool> traceOpen_{false};
    // Guards the external server's holder against the administration
    // server's read thread; written on the manager thread only.
    TRankedMutex<TLockRank::ManagerHolder> externalMutex_;
    std::unique_ptr<IExternalServer> externalServer_;
    // Guards the link's holder against the administration server's read
    // thread, which hands CT property changes to it.
    TRankedMutex<TLockRank::ManagerHolder> linkMutex_;
    std::unique_ptr<IQuarnMSIServer> msiServer_;
    std::unique_ptr<IQuarnUlmetra> ulmetra_;
    // Guards the databases' holder against the administration server's read
    // thread, which reads their state for the realtime summary; written on
    // the manager thread only.
    TRankedMutex<TLockRank::ManagerHolder> databasesMutex_;
    std::unique_ptr<IICDDatabases> databases_;
    std::chrono::milliseconds linkStopLimit_{10000};
};

// "a","b","c": fields in double quotes joined by commas, control
// characters escaped so that a field cannot break the line.
std::string TraceFields(std::initializer_list<std::string> fields);

}  // namespace dirsync
