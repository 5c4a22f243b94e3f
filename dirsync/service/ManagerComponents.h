// What the synchronisation manager needs of its four components: the
// databases, the server link, the external server and the administration
// server. Each reports trace and error texts through the two events the
// manager binds; the real components implement these interfaces and are
// made by the factories the program binds at its one wiring place.
#pragma once

#include "common/platform/TProcThreadInformation.h"
#include "dirsync/engine/records/LockOrder.h"
#include "dirsync/service/AdminReports.h"
#include "dirsync/service/HandlerSlot.h"
#include "dirsync/service/TConfigurationDetails.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace dirsync {

class TExternalSource;
struct TLinkReport;
class TICDDatabases;
class TLDAPClientConn;
class TSynchRecord;
struct TSynchRecordRequest;
class TQUARNSynchManager;
class TRealtimeDetails;
class TStaticConfigDetails;

using TTraceEvent = std::function<void(const std::string& text)>;

struct TComponentEvents {
    TTraceEvent OnTrace;
    TErrorSink OnError;
    // The manager's step marker in decimal: the information of the error
    // lines its handlers write (empty: none).
    std::function<std::string()> StepMarker;
};

// One database entry as the databases take it.
struct TDatabaseEntry {
    bool Disabled = true;  // not "Open"
    std::string Driver, Server, Database, Login;
    std::string Password;  // descrambled
    std::string ODBCDataSourceName;
};

class IICDDatabases {
public:
    virtual ~IICDDatabases() = default;
    TComponentEvents Events;
    // "Static Configuration" and "Dynamic Configuration".
    virtual void SetDatabaseEntries(const TDatabaseEntry& staticConfiguration, const TDatabaseEntry& dynamicConfiguration) = 0;
    virtual void SetStaticConfig(TStaticConfigDetails* config) = 0;
    // 0 connected; -1 entry missing or not open; -11 no connection
    // available; otherwise the connect error.
    virtual int ConnectStaticDatabase() = 0;
    virtual int ConnectDynamicDatabase() = 0;
    virtual bool DynamicConnected() const = 0;
    // Whether the configuration database is connected now.
    virtual bool StaticConnected() const { return false; }
    // Reads the configuration database into the static configuration; 0 on success.
    virtual int FetchConfiguration() = 0;
    // Unbinds its events and disconnects both databases.
    virtual void ShutDown() = 0;
    // The engine's databases that the sources read through; null when there
    // are none.
    virtual TICDDatabases* Engine() { return nullptr; }
    // Where a database link's change goes besides its trace (the external
    // server while it runs; empty: nowhere). Any thread; a change being
    // handed over finishes before this returns.
    virtual void SetLinkStatusReceiver(std::function<void(uint8_t dbType, bool connected)>) {}
};

enum TLinkState : uint8_t { lsStopped = 0, lsStarting = 1, lsRunning = 2, lsStopping = 3 };

class IQuarnMSIServer {
public:
    virtual ~IQuarnMSIServer() = default;
    TComponentEvents Events;
    virtual void SetStaticConfig(TStaticConfigDetails* config) = 0;
    // Both queued to the link's own event processing.
    virtual void QueueStartRequest() = 0;
    virtual void QueueStopRequest() = 0;
    // Read from the manager thread while the link's thread moves it.
    virtual TLinkState State() const = 0;
    // A system request of kind 13 (CT property change) for the primary
    // session, queued from the administration server's read thread: the link
    // takes over the new CT connection settings, re-connects when the server
    // name or port changed, and answers the administration connection's
    // request `invokeNumber` when done (failure code 2 without a primary
    // session).
    virtual void QueueCTPropertyChange(TLDAPClientConn* connection, int32_t invokeNumber) = 0;

    // Bound by the manager before the start request; raised on the link's
    // thread. The link became active (1) or was lost (2).
    std::function<void(int32_t status)> OnCTLinkStatus;
    // A change of the server's configuration that the link fetched: element
    // type, request type, the three references, the change type.
    std::function<void(int32_t elementType, int32_t requestType, const std::string& pur, const std::string& sur,
                       const std::string& tur, int32_t changeType)>
        OnConfigChange;
    // The end of a queued CT property change: 0 done, else the failure code.
    std::function<void(TLDAPClientConn* connection, int32_t invokeNumber, int32_t result)> OnClientResponse;

    // ---- synch records (the external server's thread) ----
    struct TSynchResult {
        TExternalSource* Source = nullptr;
        TSynchRecord* Record = nullptr;
        int32_t Code = 2;
        int32_t TransactionNo = 0;
    };
    using TSynchSink = std::function<void(const TSynchResult&)>;
    // Where the ends of synch records go (any thread); empty drops them.
    // A sink being replaced waits for the deliveries under way to the old
    // one, so that nothing calls a sink after it was taken away.
    void SetSynchSink(TSynchSink sink) { synchSink_.Set(std::move(sink)); }
    // True while a link client is connected and registered.
    virtual bool IsRegisteredClient() const { return false; }
    // Writes one record through the server; its end goes to the sink. A
    // link that cannot write answers 2 at once.
    virtual void PSynchReq(std::unique_ptr<TSynchRecordRequest> request);
    // Drops every record in flight without an answer, before their owner
    // frees them.
    virtual void AbandonSynchRequests() {}
    // The state for the status report; false when the link has none.
    virtual bool Report(TLinkReport& /*out*/) const { return false; }
    // The link's offline thread while it runs (the status report).
    virtual common::TThreadIdentity ThreadIdentity() const { return {}; }

protected:
    // The sink runs in another component: it is called with no lock of the
    // link held.
    void DeliverSynchResult(const TSynchResult& result) { synchSink_.Call(result); }

private:
    THandlerSlot<const TSynchResult&> synchSink_;
};

// What the realtime summary shows of the external server: all 0 while it
// does not run.
struct TExternalServerFigures {
    bool Running = false;
    int32_t ActiveSources = 0;   // other than the administration source: "Y" and connected
    int32_t SynchSources = 0;    // other than the administration source: synchronising
    int32_t PendingTriggers = 0;
    int32_t PendingTransactions = 0;
};

class IExternalServer {
public:
    virtual ~IExternalServer() = default;
    TComponentEvents Events;
    // The manager's own lines: its handlers of records and their results.
    TComponentEvents ManagerEvents;
    virtual void SetContext(TStaticConfigDetails* config, TRealtimeDetails* realtime, IICDDatabases* databases,
                            IQuarnMSIServer* link) = 0;
    // Creates the sources and reports running.
    virtual void Start() = 0;
    // Stops every source and waits for them.
    virtual void ShutDown() = 0;
    // Read from the administration server's read thread while it runs.
    virtual TExternalServerFigures Figures() { return {}; }
    // The external server's offline thread while it runs (the status
    // report); from the administration server's read thread.
    virtual common::TThreadIdentity ThreadIdentity() { return {}; }
    // The external-server report, appended to `out`; from the
    // administration server's read thread. Without a server: its status
    // exsNone and nothing pending.
    virtual void ExtServerInfo(std::vector<std::string>& out, const TReportErrorSink& onError)
    {
        BuildExtServerInfo(out, nullptr, onError);
    }
    // The server link became active (true) or was lost (false); any thread.
    virtual void CTLinkChanged(bool /*up*/) {}
    // A configuration change that the server link fetched; any thread.
    virtual void ConfigChanged(int32_t /*elementType*/, int32_t /*requestType*/, const std::string& /*pur*/,
                               const std::string& /*sur*/, const std::string& /*tur*/, int32_t /*changeType*/)
    {
    }
};

class IQuarnUlmetra {
public:
    virtual ~IQuarnUlmetra() = default;
    TComponentEvents Events;
    virtual void SetStaticConfig(TStaticConfigDetails* config) = 0;
    // The manager whose configuration and statistics the requests read; set
    // before Listen.
    virtual void SetManager(TQUARNSynchManager*) {}
    // True when listening.
    virtual bool Listen(const std::string& address, uint16_t port) = 0;
    // Closes the listener and the connections.
    virtual void Stop() = 0;
    // The server link's answer to a written "CT Connection" "Primary" value:
    // a confirmation for 0, else a failure with the code; dropped when the
    // connection has gone or is no longer logged on.
    virtual void AnswerLinkRequest(TLDAPClientConn*, int32_t /*invokeNumber*/, int32_t /*resultCode*/) {}
    // The fields that describe a connection in trace lines; the connection
    // may have gone meanwhile ("ClientConnData=nil").
    virtual std::string DescribeConnection(TLDAPClientConn*) { return "\"ClientConnData=nil\""; }
    // The TCP server's receive thread and the thread that sends (the
    // status report).
    virtual common::TThreadIdentity ReceiveThreadIdentity() const { return {}; }
    virtual common::TThreadIdentity SendThreadIdentity() const { return {}; }
};

// The factories of the four components. Every one is required: the program
// refuses to start while one is unbound (MissingFactories names them).
struct TManagerComponentFactories {
    std::function<std::unique_ptr<IICDDatabases>()> Databases;
    std::function<std::unique_ptr<IQuarnMSIServer>()> MSIServer;
    std::function<std::unique_ptr<IExternalServer>()> ExternalServer;
    std::function<std::unique_ptr<IQuarnUlmetra>()> Ulmetra;

    // The names of the unbound factories, comma-separated; empty when all are bound.
    std::string MissingFactories() const;
};

}  // namespace dirsync
