// TMainServiceObject: the service object. It owns the service port (a
// TGenericIPCommsServer), the list of service-port clients, the queue of
// service events, the registry configuration and the service event thread;
// it starts and stops the server's main service thread (created by a
// factory) when that thread handles start and stop events, and broadcasts
// the server's status to every client.
//
// Threads: created, initialised and destroyed on the shell's thread, whose
// message loop serves the port; the port handlers (Comms...) run there. The
// service event thread handles the events (HandleEvent). The main service
// thread calls SystemStatusEvent. Status fields are atomic.
//
// Locks, in this order: the service event thread's lock, then the event
// list's or the client list's. The client list's lock is held for a whole
// broadcast; sends go through the port's own lock.
//
// Events: OnStatusLine (each "Server status is ..." line, for the service
// manager), OnSecurityLine (each refusal of a peer or a value, and each
// ignored access setting, also written to the service log), OnSendRecord
// (when set, replaces the port for sending: tests).
//
// Access: each accepted connection is judged by PeerCheck (the service
// port's access rules of ServicePortGuard.h unless replaced); a refused one
// gets nothing, its requests are dropped and its socket is shut down.
#pragma once

#include "Server/Source/service/IMainServiceThread.h"
#include "Server/Source/service/ServicePortGuard.h"
#include "Server/Source/service/TClientConnList.h"
#include "Server/Source/service/TConfiguration.h"
#include "Server/Source/service/TServiceEventList.h"
#include "Server/Source/service/TServiceThread.h"
#include "Server/Source/service/reports/IThreadInformation.h"
#include "common/TGenericIPCommsServer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TMainServiceObject {
public:
    using TSendRecordEvent = std::function<bool(TServiceConnection* Connection, const uint8_t* Bytes, size_t Size)>;

    // Creates the port (not yet listening), the lists and the event thread;
    // the thread is started unless StartEventThread is false (tests then run
    // its passes themselves).
    explicit TMainServiceObject(TMainServiceThreadFactory Factory, bool StartEventThread = true);
    ~TMainServiceObject();
    TMainServiceObject(const TMainServiceObject&) = delete;
    TMainServiceObject& operator=(const TMainServiceObject&) = delete;

    // Reads the registry configuration and opens the service port on "Service
    // Port No." at "Service Port Address". True when the port listens.
    bool InitialiseServiceObject();

    // Queues a start event (type 5, sub-kind 0) due at `Due`, stored as the
    // next start time.
    void QueueStartEvent(common::TDateTime Due);
    // Queues a stop event (type 6) due now.
    void QueueStopEvent(int32_t SubKind);

    void BroadcastServerStatus();
    void SystemStatusEvent(IMainServiceThread* Thread, int32_t Status, int32_t Reason);

    // The service port's handlers.
    void CommsReceiveEvent(TServiceConnection* Connection, const void* Buffer, uint32_t Size);
    void CommsClientInfoEvent(TServiceConnection* Connection, common::TConnInfo Info);
    void CommsErrorEvent(int32_t Origin, common::TErrorEvent Kind, int32_t ErrorCode, TServiceConnection* Connection);
    void CommsServerInfoEvent(common::TConnInfo Info);
    void CommsRuntimeErrorEvent(int32_t Code, const std::string& Context, const std::string& ExceptionText);
    void CommsDebugEvent(const std::string& Text);

    // Replies.
    void PostTransactionConfirmation(TServiceConnection* Connection, uint32_t InvokeId);
    void PostTransactionFailure(TServiceConnection* Connection, uint32_t InvokeId, uint16_t Code);
    void PostTransactionConfirmation2(TServiceConnection* Connection, uint32_t InvokeId,
                                      const common::TRegistryValue& Value);

    // Handles one event on the service event thread (its lock held).
    void HandleEvent(TServiceEventItem& Event);
    // Ends the main service thread, if any (the event thread's last act).
    void FreeMainServiceThread();

    uint8_t ServerStatus() const { return serverStatus_; }
    int32_t ReasonCode() const { return reasonCode_; }
    common::TDateTime NextStartTime() const { return common::TDateTime(nextStart_.load()); }
    bool StopRequested() const { return stopRequested_; }
    // The step of the event in hand, for the error records.
    int32_t Step() const { return step_; }
    // The event thread's own steps around the handling of one event.
    void SetStep(int32_t Step) { step_ = Step; }
    IMainServiceThread* MainServiceThread() const { return mainThread_.get(); }

    std::atomic<bool> ServiceRunning{false};
    TConfiguration& Configuration() { return configuration_; }
    TServiceEventList& EventList() { return events_; }
    TClientConnList& ClientList() { return clients_; }
    common::TGenericIPCommsServer& ServicePort() { return port_; }
    TServiceThread& EventThread() { return *thread_; }

    std::function<void(const std::string& Line)> OnStatusLine;
    std::function<void(const std::string& Line)> OnSecurityLine;
    TSendRecordEvent OnSendRecord;

    // Judges a connection the port has just accepted, on the port's thread.
    using TPeerCheck = std::function<TPeerVerdict(TServiceConnection& Connection)>;
    TPeerCheck PeerCheck;
    // The rules the default PeerCheck applies: read by
    // InitialiseServiceObject, or set before connections arrive.
    void SetServicePortAccess(TServicePortAccess Access);

    // --- diagnostic reports (Server/Source/service/reports), on the service
    // event thread ---
    // One report line record for the event's connection.
    void SendReportLine(TServiceEventItem& Event, const std::string& Text);
    // Sends the lines in order, emptying the list.
    void SendReportLines(TServiceEventItem& Event, std::vector<std::string>& Lines);
    void AddThreadInformation(std::vector<std::string>& Lines, const TReportThread& Thread);
    void BuildServerStatusReport(std::vector<std::string>& Lines);
    void ServerStatusReport(TServiceEventItem& Event);
    void RegistrySettingsReport(TServiceEventItem& Event);
    void StaticConfigurationReport(TServiceEventItem& Event);
    void ReportDefaultDetails(TServiceEventItem& Event);
    void ReportDevices(TServiceEventItem& Event);
    void ReportEnvironmentProperties(TServiceEventItem& Event);
    void ReportResourceGroups(TServiceEventItem& Event);
    void ReportResourceAccessGroups(TServiceEventItem& Event);
    void ReportAgents(TServiceEventItem& Event);
    void ReportSkills(TServiceEventItem& Event);
    void ReportReasonCodes(TServiceEventItem& Event);
    void ReportCompletionCodes(TServiceEventItem& Event);
    void ReportQueues(TServiceEventItem& Event);
    void ReportFilters(TServiceEventItem& Event);
    void ReportQueueMessages(TServiceEventItem& Event);
    void ReportQueueOutOfHours(TServiceEventItem& Event);
    void ReportQueueOverflow(TServiceEventItem& Event);
    void ReportDirectoryRegions(TServiceEventItem& Event);
    void ReportDirectoryBranches(TServiceEventItem& Event);
    void ReportDirectoryDepartments(TServiceEventItem& Event);
    void ReportExternalSources(TServiceEventItem& Event);
    void CalendarClientReport(TServiceEventItem& Event);
    void CommunityDetailsReport(TServiceEventItem& Event);
    void CommunityElementsReport(TServiceEventItem& Event);
    void CommunityItemsReport(TServiceEventItem& Event);
    void PermissionPropertiesReport(TServiceEventItem& Event);
    void PermissionGroupsReport(TServiceEventItem& Event);
    void PermissionGroupItemsReport(TServiceEventItem& Event);
    void PermissionGroupInstancesReport(TServiceEventItem& Event);
    void QueueListReport(TServiceEventItem& Event);
    void CallListReport(TServiceEventItem& Event);
    void DeviceReport(TServiceEventItem& Event);
    void OutOfHoursReport(TServiceEventItem& Event);
    void ConnectionReport(TServiceEventItem& Event);
    void FilterReport(TServiceEventItem& Event);
    void RealtimeStatisticsReport(TServiceEventItem& Event);
    void TappingReport(TServiceEventItem& Event);
    void OfflineReport(TServiceEventItem& Event);
    // The source of the thread blocks' priorities and times (procfs unless
    // replaced).
    void SetThreadInformation(std::unique_ptr<IThreadInformation> Information);

private:
    void QueueRequest(TServiceConnection* Connection, const uint8_t* Record, size_t Size);
    // A refusal or an access warning: the service log and OnSecurityLine.
    void SecurityLine(const std::string& Line);
    bool SendRecord(TServiceConnection* Connection, const common::TServicePortBytes& Bytes);
    void ProcessStartEvent();
    void ProcessStopEvent(const TServiceEventItem& Event);
    // Online registry changes and remote registry access.
    void ProcessRegistryEvent(TServiceEventItem& Event);
    void ProcessRegistryRead(TServiceEventItem& Event);
    // Reads the request of a registry read or write; answers and gives false
    // when it is malformed.
    bool DecodeRegistryRequest(TServiceEventItem& Event, common::TRegistryRequest& Request, const char* Routine);
    void ProcessRegistryWrite(TServiceEventItem& Event);
    void CommitOnlineRegistryChanges();
    // Version and statistics replies.
    void ProcessVersionInfo(TServiceEventItem& Event);
    void ProcessStatistics(TServiceEventItem& Event);
    void ProcessCustomStatistics(TServiceEventItem& Event);
    template <class TRecord, class TRead, class TEncode>
    void ProcessStatisticsReply(TServiceEventItem& Event, TRead Read, TEncode Encode, const char* FailureLine);
    // Diagnostic reports: the handler of event types 20 to 39.
    void ProcessReportEvent(TServiceEventItem& Event);
    // Frame step 1: the running server, its report gate held in `Gate`; else
    // nullptr after the failure reply 5.
    IMainServiceThread* EnterReport(TServiceEventItem& Event, TReportGateLock& Gate);
    // EnterReport, then the failure reply 2 when the sub-code is not valid
    // (nullptr), else the confirmation.
    IMainServiceThread* EnterSubCodeReport(TServiceEventItem& Event, TReportGateLock& Gate,
                                           bool ValidSubCode);
    // Forms a report's or a section's lines (under the locks `Build` takes,
    // released when it returns or throws), then sends them. A throw ends the
    // text where it happened; the lines formed before it are sent, and the
    // exception is passed on when Rethrow is set.
    void SendBuiltLines(TServiceEventItem& Event, const std::function<void(std::vector<std::string>&)>& Build,
                        bool Rethrow = false);
    // The frame of the calendar, community and permission reports:
    // confirmation, then the lines `Build` forms from the configuration.
    void RuntimeListReport(TServiceEventItem& Event,
                           const std::function<void(IMainServiceThread&, std::vector<std::string>&)>& Build);
    // The frame of the static configuration sections: no confirmation.
    void StaticSection(TServiceEventItem& Event,
                       const std::function<void(IMainServiceThread&, TICDStaticDetails&, std::vector<std::string>&)>&
                           Build);

    common::TGenericIPCommsServer port_;
    TConfiguration configuration_;
    TServiceEventList events_;
    TClientConnList clients_;
    TMainServiceThreadFactory factory_;
    std::unique_ptr<IMainServiceThread> mainThread_;  // event thread only
    std::atomic<uint8_t> serverStatus_{ssStopped};
    std::atomic<int32_t> reasonCode_{0};
    std::atomic<double> nextStart_{0.0};
    std::atomic<bool> stopRequested_{false};
    std::atomic<int32_t> step_{0};
    // Guards the configuration's fields while they are replaced; the status
    // callback reads the restart delay under it. Never held while calling
    // the main service thread.
    TRankedMutex<TLockRank::SharedOnly> configLock_;
    std::unique_ptr<IThreadInformation> threadInformation_;
    TServicePortAccess access_;  // under configLock_
    std::unique_ptr<TServiceThread> thread_;  // created last
};

// True for a key path inside the product's tree ("\Software\Quarn
// Solutions\Brenvo" and below, case-blind, the leading "\" optional); false
// for any other key and for a path with an empty part, a "." or ".." part,
// or a "/".
bool IsProductRegistryKey(std::string_view Key);
// True for a value name holding "Password" (case-blind): such values are
// secrets and read as missing through the service port.
bool IsSecretValueName(std::string_view Name);

}  // namespace server
