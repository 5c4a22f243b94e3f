// The external server: owns every running source of the directory service,
// binds their events, keeps the service-wide timer-event and transaction
// lists, and runs the one event thread on which every source step, every
// configuration change and every written record's answer is handled.
//
// Threads: the manager's thread creates, starts, stops and frees the server;
// the server link's and the databases' threads call the three entry points,
// which only queue an event; everything else runs on the event thread. The
// event thread owns a message loop, so sessions that sources create on it
// deliver their notices there.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "common/model/TGenericObjectList.h"
#include "common/platform/TDateTime.h"
#include "common/platform/TProcThreadInformation.h"
#include "dirsync/engine/server/SourceSteps.h"
#include "dirsync/engine/source/TExternalSource.h"

namespace common {
class TMessageLoop;
}

namespace dirsync {

class TExternalServer;

enum TExternalServerStatus : uint8_t {
    exsNone = 0,
    exsInitializing = 1,
    exsRunning = 2,
    exsShuttingdown = 3,
    exsStopped = 4
};

// What the server needs of the service around it: the links, the settings
// read from the registry, the databases and the statistics blocks.
class IExternalServerContext {
public:
    virtual ~IExternalServerContext() = default;
    virtual TICDDatabases* Databases() = 0;
    virtual bool StaticDBLinkActive() = 0;
    virtual bool DynamicDBLinkActive() = 0;
    virtual bool CTLinkActive() = 0;
    virtual TSynchronizationMode SynchronizationMode() = 0;
    virtual int32_t ResponseTimeoutDelay() = 0;
    virtual bool DeleteObsoleteContactProperties() = 0;
    virtual uint32_t ExternalSourceLevel() = 0;
    // "LDAP CA File" (empty: the system's store).
    virtual std::string DirectoryCAFile() { return std::string(); }
    // "PBX SOAP CA File" (empty: the system's store) and "DVNPlatform".
    virtual std::string PbxCAFile() { return std::string(); }
    virtual std::string PbxPlatform() { return "WINDOWS"; }
    // A new statistics block under `key`, linked to `source`; returns its
    // count of runs started, or null when a block is already there (a block
    // outlives its source and is never linked to a later one).
    virtual const std::atomic<int32_t>* CreateSourceStats(const std::string& key, TExternalSource* source) = 0;
    // The source is about to be freed: a block linked to it forgets it (the
    // block stays). Called under the server's lock.
    virtual void ReleaseSourceStats(const std::string& key, TExternalSource* source) = 0;
};

// Makes the running source of a directory kind (skLDAP, skZelk, skDVNH) for
// a header; null when the kind is not available.
using TSourceKindFactory =
    std::function<std::unique_ptr<TExternalSource>(ISourceOwner& owner, uint8_t kind, TSourceHeader& header)>;
// Makes the administration source.
using TAdminSourceFactory = std::function<std::unique_ptr<TExternalSource>(ISourceOwner& owner)>;

// The running sources by Source_Unique_Ref, the administration source under
// "ADMSOURCE"; owns them and locks itself.
class TExtSourceList : public common::TGenericObjectList<TExternalSource, common::TOwnership::Owns> {
public:
    explicit TExtSourceList(TExternalServer& server) : TGenericObjectList(true), Server(server)
    {
        RankAs<TLockRank::SourceList>();
    }
    TExternalServer& Server;
};

class TExternalServer : public ISourceOwner {
public:
    static constexpr const char* kAdminSourceKey = "ADMSOURCE";

    // `startThread` false leaves the event thread out: a test then runs the
    // three passes itself.
    TExternalServer(TSourceConfiguration* config, IExternalServerContext& context, common::IClock& clock,
                    TAdminSourceFactory adminFactory, TSourceKindFactory kindFactory = nullptr,
                    bool startThread = true);
    ~TExternalServer() override;
    TExternalServer(const TExternalServer&) = delete;
    TExternalServer& operator=(const TExternalServer&) = delete;

    // Manager thread.
    void InitExternalServer();
    // Logs every running source out and waits for their logouts, at most
    // ShutdownWaitMs, then one more second.
    void ShutDownExternalServer();
    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    // Any thread: each queues an event due now, nothing while stopping.
    // A response whose transaction is no longer listed is dropped (freed).
    void ProcessSynchRecordResp(std::unique_ptr<TSynchRecordResponse> response);
    void PConfigChangeEvent(std::unique_ptr<TConfigChangeEvent> change);
    void ProcessSessionLinkEvent(std::unique_ptr<TSessionLinkEvent> link);

    // The event thread's three passes (a test without the thread calls them).
    // True when an event ran (another may be due at once).
    bool ExecuteREvent();
    void ProcessPendingNotifications();
    void TransactionTimeOut();

    // Internal operations, public for the event thread's tests.
    TExternalSource* CreateSourceObject(TSourceHeader* header);
    bool CreateRTSourceObject(TExternalSource* source, const std::string& key);
    void BindSourceEvents(TExternalSource* source);
    // The item by rvalue reference, as `TExternalSource::AddTimerEvent`
    // (callers pass `e->REventTDS, std::move(e)`).
    void GenerateTimerEvent(TExternalSource* source, TTimerEventType type, common::TDateTime due,
                            std::unique_ptr<TTimerEventItem>&& item);
    void QueueTransaction(TExternalSource* source, int32_t tranNo, std::unique_ptr<TTransactionNode> node,
                          TTimerEventType type);

    TExternalServerStatus Status() const { return status_.load(); }
    int32_t ConnectedSources() const { return connected_.load(); }
    TExtSourceList& Sources() { return sources_; }
    TTransactionList& Transactions() { return transactions_; }
    TExternalSource* FindSource(std::string_view key) const { return sources_.FindObject(key); }
    bool ThreadRunning() const { return running_.load(); }

    // ISourceOwner.
    bool ServerStopping() const override;
    TTimerEventList& TimerEvents() override { return timers_; }
    TICDDatabases* Databases() override { return context_.Databases(); }
    bool StaticDBLinkActive() override { return context_.StaticDBLinkActive(); }
    bool DynamicDBLinkActive() override { return context_.DynamicDBLinkActive(); }
    bool CTLinkActive() override { return context_.CTLinkActive(); }
    TSourceConfiguration* StaticConfig() override { return config_; }
    TSynchronizationMode SynchronizationMode() override { return context_.SynchronizationMode(); }
    int32_t ResponseTimeoutDelay() override { return context_.ResponseTimeoutDelay(); }
    std::string DirectoryCAFile() override { return context_.DirectoryCAFile(); }
    std::string PbxCAFile() override { return context_.PbxCAFile(); }
    std::string PbxPlatform() override { return context_.PbxPlatform(); }
    bool DeleteObsoleteContactProperties() override { return context_.DeleteObsoleteContactProperties(); }
    uint32_t ExternalSourceLevel() override { return context_.ExternalSourceLevel(); }
    common::IClock& Clock() override { return clock_; }
    // The server is initialising or running: the sources' run steps go on.
    bool Serving() const;

    // The upper bound of the shut-down's wait for the logouts.
    uint32_t ShutdownWaitMs = 10000;

    // Events, called only when assigned.
    std::function<void(const std::string& text)> OnTrace;
    std::function<void(const std::string& code, const std::string& subCode, const std::string& description,
                       const std::string& information)>
        OnError;
    // Takes the request; the record stays with its transaction.
    std::function<void(std::unique_ptr<TSynchRecordRequest> request)> OnSynchRequest;
    std::function<void(TExternalSource* source)> OnSynchState;
    std::function<void(const std::string& level, const std::string& detail)> OnWarning;

    // The offline thread while it runs (the status report); any thread.
    common::TThreadIdentity ThreadIdentity() const { return threadIdentity_.Get(); }

private:
    // Event handlers on the event thread.
    void Dispatch(TTimerEventItem& event);
    void ConfigChangeEventDP(TTimerEventItem& event);
    void SessionLinkEventDP(TTimerEventItem& event);
    void DestroySource(TTimerEventItem& event);
    void PostOfflineTranTimeoutResponse(std::unique_ptr<TTransactionNode> node);
    void DirectoryGroupDeleted(const TConfigChangeEvent& change);
    void QueueDestroy(TSourceHeader* header);
    // Frees a source with its events and transactions; its statistics block stays.
    void RemoveSource(TExternalSource* source, const std::string& key);
    void AmendSource(TExternalSource& source, const std::function<void(IOnlineAmendment&)>& amend);
    // After a whole transfer: whether a header the server did not bring is
    // kept (its marks cleared) because the configuration database holds it.
    bool KeptUnknownSource(TSourceHeader& header);

    // Source events.
    void SSynchRecordEvtHand(TExternalSource* source, TSynchRecord* record, common::TDateTime when, int32_t tranNo);
    void SourceSessionStatusEvt(TExternalSource* source);

    void Execute();
    void Pump();
    void Trace(std::initializer_list<std::string> fields);
    void TraceLine(const std::string& line);
    void ReportError(const std::string& code, const std::string& subCode, const std::string& description,
                     const std::string& information);
    // A timer-event trace: above level 4 with the triggers switch (not for the
    // session types), the server switch (`serverSteps`: queued events and
    // transactions, not executed ones), or the connection switch (only the
    // session types).
    bool EventTraced(TTimerEventType type, bool serverSteps = true) const;
    bool ServerTraced() const;
    std::string SourceText(TExternalSource* source);

    TSourceConfiguration* config_;
    IExternalServerContext& context_;
    common::IClock& clock_;
    TAdminSourceFactory adminFactory_;
    TSourceKindFactory kindFactory_;

    TRankedRecursiveMutex<TLockRank::ExternalServerList> lock_;  // the source list against the status report
    TRankedRecursiveMutex<TLockRank::ExternalServerPass> threadLock_;  // each pass of the event thread
    std::atomic<TExternalServerStatus> status_{exsNone};
    std::atomic<int32_t> connected_{0};
    // The sources counted as connected: each counts once up and once down.
    std::set<TExternalSource*> connectedSet_;
    int32_t dc_ = 0;
    int32_t threadDC_ = 0;

    TTimerEventList timers_;
    TTransactionList transactions_;
    TExtSourceList sources_;

    std::atomic<bool> terminated_{false};
    std::atomic<bool> running_{false};
    common::TThreadIdentityCell threadIdentity_;
    // The event thread's loop while it runs: an event queued from another
    // thread wakes it rather than waiting for the pass's 10 ms.
    TLeafMutex loopMutex_;
    common::TMessageLoop* loop_ = nullptr;  // under loopMutex_
    std::thread thread_;
};

}  // namespace dirsync
