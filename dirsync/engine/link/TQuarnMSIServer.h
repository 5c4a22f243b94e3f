// TQuarnMSIServer: the directory service's link to the server. Over the
// server's client protocol it registers as a client service, keeps its link
// client alive, reconnects after a loss and fetches the configuration that
// the server holds for the service.
//
// Threads: every step runs on the link's worker thread, which owns a message
// loop; the link clients are created there, so their socket events arrive
// there too. Other threads only queue timer events (ProcessMSIServerRequest,
// PSysReq), read Status(), CTLinkStatus() and Get_IsRegisteredClient(). The
// events are raised on the worker thread (OnClientResponse also on the
// caller's thread when no link client takes a change, OnSynchResponse on
// PSynchReq's when no link client can write); bind them before the first
// request. A step holds the link's thread lock; the events that reach other
// components (OnCTLinkStatus, OnConfigChange, OnClientResponse,
// OnSynchResponse) are raised after the step lets it go, in the order the
// step found them, with what they carry copied. The locks are ranked
// (dirsync/engine/records/LockOrder.h).
//
// Times are milliseconds of the injected clock's monotonic counter. Equal
// due times keep their order of arrival.
#pragma once

#include "common/multisession/TICDQuarnMultiSession.h"
#include "common/platform/TDateTime.h"
#include "common/platform/TProcThreadInformation.h"
#include "dirsync/engine/records/LockOrder.h"
#include "dirsync/engine/records/SourceConfiguration.h"
#include "dirsync/engine/source/SynchRecords.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dirsync {

// The seven connection values of a link client.
struct TLinkConnectionValues {
    std::string ServerName;
    uint16_t ServerPort = 0;
    int32_t AutomaticServerStartDelay = 0;  // ms
    int32_t ConnectionInterval = 0;         // ms
    int32_t ConnectionRetries = 0;          // 0: without end
    int32_t KeepAliveInterval = 0;          // ms
    int32_t KeepAliveRetries = 0;
};

// When trace lines are written: a level and seven switches.
struct TLinkTraceLevel {
    uint16_t Level = 0;
    bool MSIDebugInd = false, MSIErrorInd = false, TriggersInd = false, KeepAliveRetriesInd = false,
         ConnectionRetriesInd = false, MSIServerActivityInd = false, SynchResponseInd = false;
};

// What the link reads of the service's configuration, each time it needs it.
struct TLinkSettings {
    TLinkConnectionValues Connection;
    int32_t ResponseTimeoutDelay = 15000;  // ms
    std::string ServiceClientName = "System";
    std::string ServiceClientPassword = "System";  // plain; never traced
    TLinkTraceLevel Trace;
};

enum TCTConnectionState : uint8_t {
    ccsUnknown = 0, ccsConnecting = 1, ccsConnected = 2, ccsDisconnecting = 3, ccsDisconnected = 4
};
enum TCTRegisterState : uint8_t {
    crsUnknown = 0, crsRegistering = 1, crsRegistered = 2, crsUnregistering = 3, crsUnregistered = 4
};
enum TCTConnectionType : uint8_t { cpNone = 0, cpPrimary = 1, cpSecondary = 2 };

enum TMTimerEventType : uint8_t {
    mteNoEvent, mteConnect, mteReConnect, mteDisconnect, mteSwapConnection, mteKeepAlive, mteRegister,
    mteUnRegister, mteInitializeMSIServer, mteUninitializeMSIServer, mteFetchConfig, mteCTLinkStatusEvent,
    mteSynchRecord, mtePropertyChange
};
const char* TimerEventName(TMTimerEventType type);
const char* ConnectionStateName(TCTConnectionState state);
const char* RegisterStateName(TCTRegisterState state);

// A link client: the multi-session client with the link's states, its own
// connection values and its own keep-alive counter.
class TQuarnMSIClientEx : public common::TICDQuarnMultiSession {
public:
    TQuarnMSIClientEx();

    // The keep-alive (256) with the next keep-alive identifier: 0 sent, 1
    // the send failed, 2 not connected. The identifier is used up either way.
    int32_t ICDKeepAlive(int32_t& KeepAliveID);
    // The client-service registration (627): register or unregister. 0 sent.
    int32_t ICDRegisterClientService(int32_t& InvokeID, bool Register);

    // The contact writes, each sent only while logged in: 0 sent (the
    // identifier written), 1 nothing sent (the identifier 0). An identifier
    // is used up by a failed send too.
    int32_t ICDAmendContactDetails(int32_t& InvokeID, const std::string& Contact_Unique_Ref, int32_t ContactType,
                                   const std::string& User_Unique_Ref, const std::string& Source_Unique_Ref,
                                   const std::string& Source_Unique_ID, const std::string& Contact_Category,
                                   const std::string& Rule_Unique_Ref);
    int32_t ICDDeleteContactDetails(int32_t& InvokeID, const std::string& Contact_Unique_Ref);
    int32_t ICDAmendContactNumber(int32_t& InvokeID, const std::string& Number_Unique_Ref,
                                  const std::string& Contact_Unique_Ref, int32_t DeviceType,
                                  const std::string& Device_Number, const std::string& DataSourceType);
    int32_t ICDDeleteContactNumber(int32_t& InvokeID, const std::string& Number_Unique_Ref);
    int32_t ICDAmendContactInfo(int32_t& InvokeID, const std::string& Info_Unique_Ref,
                                const std::string& Contact_Unique_Ref, const std::string& Absent_Message,
                                const std::string& Information);
    int32_t ICDDeleteContactInfo(int32_t& InvokeID, const std::string& Info_Unique_Ref);
    int32_t ICDAmendContactItem(int32_t& InvokeID, const std::string& Contact_Item_Ref,
                                const std::string& Contact_Unique_Ref, const std::string& Contact_Property_Ref,
                                const std::string& Property_Data, int32_t Property_Seq);
    int32_t ICDDeleteContactItem(int32_t& InvokeID, const std::string& Contact_Item_Ref);
    int32_t ICDAmendDirectoryGroupNumber(int32_t& InvokeID, const std::string& Directory_Group_Number_Ref,
                                         const std::string& Directory_Group_Unique_Ref,
                                         const std::string& Contact_Unique_Ref, char BLF);
    int32_t ICDDeleteDirectoryGroupNumber(int32_t& InvokeID, const std::string& Directory_Group_Number_Ref);

    // One contact's writes as one synch record (629), which the server
    // applies all or none: between the two calls the contact writes above
    // are gathered (each answers 0 with the identifier 0) instead of sent;
    // the second sends them as one record with the next invoke identifier,
    // answering as a contact write does (1 also for an empty record). A
    // gathering that is not sent is dropped by the next one.
    void GatherContactWrites();
    int32_t ICDSynchContactRecord(int32_t& InvokeID);

    TLinkConnectionValues ConnectionValues() const;
    void SetConnectionValues(const TLinkConnectionValues& values);

    // Written on the worker thread only; atomics so that other threads can
    // read whether a registered link client exists.
    std::atomic<TCTConnectionState> ConnState{ccsUnknown};
    std::atomic<TCTRegisterState> RegisterState{crsUnknown};
    TCTConnectionType ConnectionType = cpNone;
    // Written on the worker thread; read by the status report too.
    std::atomic<bool> KeepAliveOn{false};
    std::atomic<int32_t> KeepAliveMisses{0};
    std::atomic<int32_t> ConnectionRetries{0};

private:
    // Sends one contact write built by `build` with the next invoke
    // identifier (logged in only).
    int32_t SendContactWrite(const char* name, int32_t& InvokeID, const std::function<std::string(uint32_t)>& build);

    mutable TRankedMutex<TLockRank::LinkClient> lock_;
    TLinkConnectionValues values_;
    int32_t keepAliveCounter_ = 0;
    // The writes gathered for one synch record (the worker thread only).
    bool gathering_ = false;
    std::vector<std::string> gathered_;
};

// A change of the primary's connection values asked for by an
// administration client.
struct TSystemRequest {
    TMTimerEventType EventType = mtePropertyChange;
    void* Requester = nullptr;  // the asking connection; not owned
    uint8_t ConnectionType = 0;
    int32_t TransactionNo = 0;
};

// What the status report shows of the link (any thread).
struct TLinkReport {
    bool Registered = false;
    bool PrimaryFound = false;
    std::string ServerName;
    uint16_t ServerPort = 0;
    TCTConnectionState ConnState = ccsUnknown;
    TCTRegisterState RegisterState = crsUnknown;
    bool KeepAliveOn = false;
    int32_t ConnectionRetries = 0;
    int32_t KeepAliveMisses = 0;
    struct TPending {
        std::string ServerName;
        uint16_t ServerPort = 0;
        TCTConnectionType ConnectionType = cpNone;
        int32_t Number = 0;  // transactions only
        TMTimerEventType EventType = mteNoEvent;
        common::TDateTime Due, Created;
    };
    std::vector<TPending> Transactions, Triggers;
};

class TQuarnMSIServer {
public:
    // `settings` is read whenever the link needs its configuration; required.
    // `startThread` false leaves the worker thread out: a test then calls
    // RunPass on a thread that owns a message loop.
    TQuarnMSIServer(std::function<TLinkSettings()> settings, common::IClock& clock, bool startThread = true);
    ~TQuarnMSIServer();
    TQuarnMSIServer(const TQuarnMSIServer&) = delete;
    TQuarnMSIServer& operator=(const TQuarnMSIServer&) = delete;

    // The caches that the fetches fill and the server's record changes keep
    // up to date: the hunt devices and the external sources' configuration.
    // Null: the records are traced only. Set before the start request; the
    // cache outlives the link.
    void SetConfigurationCache(TSourceConfiguration* cache) { cache_ = cache; }

    // 0 start, 1 stop; both queued, due now. Other values do nothing.
    void ProcessMSIServerRequest(int32_t request);
    // 0 not started, 1 initialising, 2 initialised, 3 shutting down, 4 shut down.
    uint8_t Status() const { return status_.load(); }
    // 0 not yet known, 1 up, 2 down.
    uint8_t CTLinkStatus() const { return ctLinkStatus_.load(); }
    bool Get_IsRegisteredClient() const;
    // A change of the connection values of the link client of the
    // request's connection type; the new values are read from the settings.
    void PSysReq(const TSystemRequest& request);
    // Writes one synch record through the server, one statement at a time
    // (any thread). The link holds the request until it reports the record's
    // end through OnSynchResponse, exactly once; the record stays its owner's,
    // who keeps it alive until that end (the external server's transaction is
    // marked as being written: neither its time-out nor its source's removal
    // frees it meanwhile).
    void PSynchReq(std::unique_ptr<TSynchRecordRequest> request);
    // Drops every synch request in flight without an answer (any thread,
    // between two steps of the worker): their records are about to be freed
    // by their owner. An end found by a step and not yet raised is dropped
    // too, and one being raised on another thread is waited for: none is
    // raised after this returns.
    void AbandonSynchRequests();

    // Events.
    std::function<void(const std::string& text)> OnLinkTrace;
    std::function<void(const std::string& routine, const std::string& detail, const std::string& message,
                       const std::string& information)>
        OnLinkError;
    std::function<void(int32_t status)> OnCTLinkStatus;
    // result 0 done, 1 failed, 2 no such link client
    std::function<void(TQuarnMSIClientEx* client, void* requester, int32_t result, int32_t transactionNo)>
        OnClientResponse;
    // The end of a synch record: 0 written, 1 refused, 2 no registered link
    // client or the link lost, 5 no answer in time, 10 refused by the
    // database.
    std::function<void(TQuarnMSIClientEx* client, TExternalSource* source, TSynchRecord* record, int32_t code,
                       int32_t transactionNo)>
        OnSynchResponse;
    // The end of a fetch other than the hunt devices' pages: element type,
    // request type, the three references and the change type (TUpdateType).
    std::function<void(TQuarnMSIClientEx* client, int32_t elementType, int32_t requestType,
                       const std::string& pur, const std::string& sur, const std::string& tur, int32_t changeType)>
        OnConfigChange;

    // One pass of the worker thread: a due timer event, an expired
    // transaction, then the thread's messages for up to `waitMs`.
    void RunPass(int waitMs);
    // The link clients (the primary first); worker thread or test only.
    std::vector<TQuarnMSIClientEx*> Clients() const;
    size_t PendingTimerEvents() const;
    size_t PendingTransactions() const;
    size_t PendingRecordChanges() const;
    TLinkReport Report() const;
    // The worker thread while it runs (the status report); any thread.
    common::TThreadIdentity ThreadIdentity() const { return threadIdentity_.Get(); }

private:
    struct TTimerEvent {
        TQuarnMSIClientEx* Client = nullptr;
        uint64_t DueTime = 0;
        TMTimerEventType EventType = mteNoEvent;
        std::string PUR, SUR, TUR;
        TQuarnMSIClientEx* Other = nullptr;  // mteSwapConnection
        int32_t ElementType = 0;             // mteFetchConfig
        int32_t UpdateType = 0;
        int32_t RequestType = 0;
        int32_t RecordsCount = 0;
        int32_t MaxRecords = 0;
        TSystemRequest Request;  // mtePropertyChange
        TSynchRecordRequest* Synch = nullptr;  // mteSynchRecord; held in requests_
        uint64_t CreateTime = 0;
    };
    struct TTransaction {
        TQuarnMSIClientEx* Client = nullptr;
        int32_t InvokeId = 0;
        TMTimerEventType Type = mteNoEvent;
        // A synch record's statements sent together (629): its confirmation
        // ends the record.
        bool WholeRecord = false;
        uint64_t Expiry = 0;
        uint64_t CreateTime = 0;
        TTimerEvent Event;  // the data of the timer event that sent it
    };

    struct TRecordChangeNode {
        TQuarnMSIClientEx* Client = nullptr;
        std::string UniqueRef;
        uint64_t Expiry = 0;
        TSynchRecordRequest* Synch = nullptr;
        uint64_t CreateTime = 0;
    };

    void Execute();
    void ExecuteREvent();
    void TransactionTimeOut();
    void RecordChangeTimeOut();
    void SynchRecReq(TQuarnMSIClientEx* client, const TTimerEvent& event);
    // Sends the statement with the contact request of its kind (gathered
    // instead while the link client gathers a synch record), with its
    // request and result lines; the sender's answer.
    int32_t SendStatement(TQuarnMSIClientEx* client, TSynchRecordRequest* request, TSynchUpdateItem* item,
                          int32_t& invokeId);
    // A date-time text of a tick of the link's clock, for trace lines.
    std::string TimeText(uint64_t tick) const;
    // The line of a configuration record as it arrives (MSIClientEventEx).
    void TraceConfigurationRecord(TQuarnMSIClientEx* client, int32_t type);
    // The transaction fields of the confirmation and failure lines.
    std::string TransactionFields(bool found, const TTransaction& t) const;
    void ProcRecChangEvt(TQuarnMSIClientEx* client);
    void PSynchResOnline(TQuarnMSIClientEx* client, TSynchRecordRequest* request, int32_t code);
    void NoSessionSynchEventsDP();
    void GenerateTimerEvent(TTimerEvent event);
    // The record's next statement, on the client, at once.
    void QueueSynchStep(TQuarnMSIClientEx* client, TSynchRecordRequest* request);
    void Queue(TQuarnMSIClientEx* client, TMTimerEventType type, uint64_t due);
    void RemoveClientEvents(TQuarnMSIClientEx* client);
    // `wholeRecord`: a synch record's statements sent as one (629).
    void QueueTransaction(TQuarnMSIClientEx* client, int32_t invokeId, const TTimerEvent& event, TMTimerEventType type,
                          bool wholeRecord = false);
    // The fields of the timer-event and transaction trace lines after the
    // routine's name: the type, due and creation times, a synch record's
    // source, and the link client's retry counters when their switches are
    // set; the link client's description last.
    std::string EventFields(TMTimerEventType type, const char* dueKey, uint64_t due, const char* createKey,
                            uint64_t created, const TTimerEvent& event, TQuarnMSIClientEx* client,
                            const TLinkTraceLevel& level) const;
    bool ExtractTransaction(TQuarnMSIClientEx* client, int32_t invokeId, TTransaction& out);

    void InitMSIServer();
    bool InitCTConn(const TLinkConnectionValues& values);
    void ShutDownMSIServer();
    void CTConnReq(TQuarnMSIClientEx* client);
    void CTDconnReq(TQuarnMSIClientEx* client);
    void MSIClientEventEx(TQuarnMSIClientEx* client, int32_t event);
    void ProcConEvt(TQuarnMSIClientEx* client);
    void FailOverProcess(TQuarnMSIClientEx* client, bool connected);
    void SwExCltKAState(TQuarnMSIClientEx* client, bool on);
    void SwExCltRegState(TQuarnMSIClientEx* client, bool registerIt, uint64_t due);
    void CTKAReq(TQuarnMSIClientEx* client, const TTimerEvent& event);
    void ProcKAEvt(TQuarnMSIClientEx* client);
    void CTRUReq(TQuarnMSIClientEx* client, const TTimerEvent& event);
    void ProcRegEvent(TQuarnMSIClientEx* client);
    void CTSwapConn(TQuarnMSIClientEx* client, const TTimerEvent& event);
    void ProcConfirmEvt(TQuarnMSIClientEx* client);
    void ProcFailureEvt(TQuarnMSIClientEx* client);
    void CTCfgReq(TQuarnMSIClientEx* client, const TTimerEvent& event);
    void ProcessCfgStartEndEvent(TQuarnMSIClientEx* client, bool begin);
    void ProcessHuntDeviceDetailsEvent(TQuarnMSIClientEx* client);
    void PostCTLinkStatusEvent();
    void CTPropChngReq(TQuarnMSIClientEx* client, const TTimerEvent& event);
    bool MapCTConProp(TQuarnMSIClientEx* client, const TLinkConnectionValues& values);
    // Copies the seven connection values into the link client's own copy;
    // false (and its error line) when that failed.
    bool MapCTConfig(TQuarnMSIClientEx* client, const TLinkConnectionValues& values);
    bool ResetCTConn(TQuarnMSIClientEx* client);
    void ResetProperties(TQuarnMSIClientEx* client);
    void LinkDown();

    // Searches (first match or null).
    TQuarnMSIClientEx* Find(const std::function<bool(TQuarnMSIClientEx*)>& match) const;

    uint64_t Now() const { return clock_.TickCountMs(); }
    uint64_t After(int32_t ms) const { return ms <= 0 ? Now() : Now() + static_cast<uint64_t>(ms); }
    TLinkTraceLevel Level() const;
    void Trace(const std::string& line);
    void Error(const std::string& routine, const std::string& detail, const std::string& message,
               const std::string& information) const;
    // The link client description that ends a line about it; empty (and
    // its own error line) when it cannot be built.
    std::string ClientLog(const TQuarnMSIClientEx* client) const;

    std::function<TLinkSettings()> settings_;
    common::IClock& clock_;
    std::atomic<uint8_t> status_{0};
    std::atomic<uint8_t> ctLinkStatus_{0};
    std::atomic<int32_t> stepMarker_{0};
    int32_t connectedCount_ = 0;
    int32_t keepAliveCount_ = 0;

    using TQueueMutex = TRankedMutex<TLockRank::LinkQueue>;
    mutable TRankedMutex<TLockRank::LinkClients> clientsMutex_;
    std::vector<std::unique_ptr<TQuarnMSIClientEx>> clients_;
    mutable TQueueMutex timersMutex_;
    std::vector<TTimerEvent> timers_;  // ascending DueTime
    mutable TQueueMutex transactionsMutex_;
    std::vector<TTransaction> transactions_;  // ascending Expiry
    mutable TQueueMutex recordChangesMutex_;
    std::vector<TRecordChangeNode> recordChanges_;  // ascending Expiry
    // The synch requests in flight, until their end is reported.
    TQueueMutex requestsMutex_;
    std::map<TSynchRecordRequest*, std::unique_ptr<TSynchRecordRequest>> requests_;
    // Configuration transactions: confirmed fetches by invoke identifier.
    std::vector<TTransaction> configTransactions_;

    // One step of the worker holds the thread lock (TStep); an event found
    // by a step is queued (RaiseAfterStep) and raised once the outermost
    // step of its thread has let the lock go.
    class TStep;
    struct TAfterStep {
        std::thread::id Thread;  // the step's: only its thread raises it
        bool SynchResponse = false;
        const char* Routine = "";
        std::function<void()> Call;
    };
    void RaiseAfterStep(const char* routine, bool synchResponse, std::function<void()> call);
    void RaiseQueued() noexcept;
    void RaiseConfigChange(TQuarnMSIClientEx* c, int32_t elementType, int32_t requestType, const std::string& pur,
                           const std::string& sur, const std::string& tur, int32_t changeType);
    void RaiseCTLinkStatus(int32_t status);
    void RaiseClientResponse(const char* routine, TQuarnMSIClientEx* c, void* requester, int32_t result,
                             int32_t transactionNo);
    TRankedRecursiveMutex<TLockRank::LinkStep> threadLock_;
    int stepDepth_ = 0;                          // under threadLock_
    std::atomic<std::thread::id> stepThread_{};  // the thread in a step
    TRankedMutex<TLockRank::LinkRaise> raiseMutex_;
    std::condition_variable_any raised_;
    std::vector<TAfterStep> afterStep_;  // under raiseMutex_
    std::thread::id raisingSynch_;       // under raiseMutex_: a synch end being raised
    std::atomic<bool> terminated_{false};
    common::TThreadIdentityCell threadIdentity_;
    std::atomic<TSourceConfiguration*> cache_{nullptr};
    // The source configuration records (element types 40, 41, 72-75) into
    // the cache; the server's changes of the cached elements.
    void ProcExtSourceCfEvent(TQuarnMSIClientEx* c, int32_t elementType);
    void ProcessHuntDeviceDetailsRecChangeEvent(TQuarnMSIClientEx* c);
    void ProcessExtSourceRecChangeEvent(TQuarnMSIClientEx* c, int32_t elementType);
    std::thread thread_;
};

// Holds the link's thread lock for one step; the outermost step of a thread
// raises, after letting the lock go, what it queued.
class TQuarnMSIServer::TStep {
public:
    explicit TStep(TQuarnMSIServer& link) : link_(link)
    {
        link_.threadLock_.lock();
        if (link_.stepDepth_++ == 0) link_.stepThread_ = std::this_thread::get_id();
    }
    ~TStep()
    {
        const bool outermost = --link_.stepDepth_ == 0;
        if (outermost) link_.stepThread_ = std::thread::id();
        link_.threadLock_.unlock();
        if (outermost) link_.RaiseQueued();
    }
    TStep(const TStep&) = delete;
    TStep& operator=(const TStep&) = delete;

private:
    TQuarnMSIServer& link_;
};

}  // namespace dirsync
