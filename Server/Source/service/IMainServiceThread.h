// IMainServiceThread: what the service needs of the server's main service
// thread, the running server. The service event thread creates one through a
// factory when it handles a start event and stops it with Terminate and
// WaitFor when it handles a stop event; the thread reports each state change
// through the status callback it was created with, on its own thread.
//
// The settings and trace log members are used by the online registry changes
// on the service event thread while the thread runs; the statistics members
// by the statistics replies. None of them may wait for the service event
// thread.
#pragma once

#include "Server/Source/model/CommonModel.h"
#include "common/platform/TDateTime.h"
#include "common/protocol/ServicePortRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TICDCfgDetails;
class TICDStaticDetails;
class TICDEnvironment;
class TICDRealtimeDetails;
class TICDClientConn;

// One thread as the server status report shows it: its name and, when it
// exists, what identifies it to the operating system.
struct TReportThread {
    std::string Name;
    bool Present = false;
    uint64_t Handle = 0;     // the pthread_t value
    uint32_t ThreadId = 0;   // the kernel's thread id
    bool Suspended = false;  // created suspended and not started yet
};

// The calendar client's figures, read under its data lock.
struct TCalendarClientSnapshot {
    uint8_t ServiceStatus = 0;  // TVexaServiceStatus
    int32_t ProfilesCount = 0;
    int32_t MeetingsCount = 0;
    int32_t KeepAliveRetries = 0;
    int32_t ConnectionRetries = 0;
    int32_t TransactionsCount = 0;
    int32_t RuntimeEventsCount = 0;
};

// The single status fields the server status report prints; read without
// a lock (each is one value that its owner sets).
struct TServerStatusSnapshot {
    uint8_t VoiceServerStatus = 0;  // vssUnknown ... vssStopped
    // Absent while the server has no calendar client.
    std::optional<uint8_t> CalendarClientStatus;
    uint16_t NetworkClients = 0;
    bool CTLoggedIn = false;
    uint8_t MessagingStatus = 0;  // TMessageSystemStatus
    bool RecordingConnected = false;
    // The thread blocks in report order: Main, Router, Database, then Call
    // Recording and Calendar Client only when they exist.
    std::vector<TReportThread> Threads;
};

// The main service thread's own waiting work as the offline report shows
// it, each list copied under its own lock.
struct TOfflineState {
    struct TRuntimeEvent {
        common::TDateTime Due;
        uint8_t Type = 0;      // TRuntimeTimerEventType
        int32_t SubKind = 0;
        bool HasQueue = false;  // an out-of-hours event that names its queue
        int32_t QueueType = 0;
        std::string QueueRef;
        std::string QueueName;
    };
    struct TVoiceRequest {
        uint8_t Type = 0;
        int32_t Invoke = 0;
    };
    struct TGatewayEntry {
        std::string Guid;
        int32_t TransactionStatus = 0;
        int32_t OutcomeStatus = 0;
        uint32_t Invoke = 0;
    };
    std::vector<TRuntimeEvent> RuntimeEvents;  // in list order
    int32_t JournalTransactions = 0;           // written to the current update journal file
    int64_t DeadLetters = 0;                   // journal transactions kept in dead-letter files since the start
    std::vector<TVoiceRequest> VoiceRequests;
    std::vector<TGatewayEntry> GatewayItems;
    std::vector<TGatewayEntry> GatewayInvokes;
};

// States the thread reports: 1 starting, 2 running, 3 stopping, 4 stopped.
enum TServerState : uint8_t {
    ssStartPending = 0,  // the service object's own: a start is under way
    ssStarting = 1,
    ssRunning = 2,
    ssStopping = 3,
    ssStopped = 4,
};

struct TBroadcastCounts {
    int32_t Status = 0;
    int32_t Agent = 0;
    int32_t Wallboard = 0;
    int32_t FullStatistics = 0;
};

class IMainServiceThread {
public:
    virtual ~IMainServiceThread() = default;

    // Asks the thread to end; WaitFor returns once it has ended (after its
    // last status report).
    virtual void Terminate() = 0;
    virtual void WaitFor() = 0;

    // Makes the thread write its initialisation report at its next
    // opportunity and at its shutdown.
    virtual void SetInitialisationReportPending(bool Pending) = 0;

    // The running server's registry settings; nullptr while it has none.
    virtual TICDCfgDetails* CfgDetails() = 0;
    // The runtime trace log.
    virtual bool RuntimeLogActive() = 0;
    virtual void WriteRuntimeLog(const std::string& Text) = 0;
    virtual void StartRuntimeLogging() = 0;
    virtual void StopRuntimeLogging() = 0;
    virtual void ApplyRuntimeLoggingSwitches() = 0;
    virtual void SetTraceLogNoOfFiles(int32_t Count) = 0;
    virtual void SetTraceLogLinesPerFile(int32_t Count) = 0;
    // Starts the voice server client again when it is stopped.
    virtual void RestartVoiceServerClient() = 0;
    // Lets the calendar client start, stop or reconnect after its server
    // name or port changed.
    virtual void CalendarServerChanged() = 0;
    // Hands the registry values that the records to clients carry to the
    // client protocol server again.
    virtual void ServerSettingsChanged() = 0;

    // Snapshots for the statistics replies; false when the objects they come
    // from do not exist (early in start-up, late in shutdown).
    virtual bool ReadStatistics(common::TStatisticsRecord& Stats) = 0;
    virtual bool ReadCustomStatistics(common::TCustomStatisticsRecord& Stats) = 0;

    // --- diagnostic reports (service event thread) ---
    // The gate the reports hold (shared) while they read the server's
    // objects; the thread takes it exclusively, holding no other lock,
    // before it changes its status or frees what the reports read. A report
    // checks SystemStatus under the gate.
    virtual TReportGate& ReportGate() = 0;
    // 0 unknown, 1 initialising, 2 running, 3 shutting down, 4 stopped.
    virtual uint8_t SystemStatus() = 0;
    // The in-memory configuration; nullptr while there is none.
    virtual TICDStaticDetails* StaticDetails() = 0;
    // The routing lock: the configuration lists without a lock of their own
    // are read and changed under it. Taken before any list's own lock.
    virtual void LockRouter() = 0;
    virtual void UnlockRouter() = 0;
    virtual void ReadServerStatus(TServerStatusSnapshot& Status) = 0;
    // False while there is no calendar client.
    virtual bool ReadCalendarClient(TCalendarClientSnapshot& Calendar) = 0;
    // The routing engine and the realtime lists while the server runs;
    // nullptr otherwise. Read under the report gate, the engine's lists under
    // the routing lock.
    virtual TICDEnvironment* Router() { return nullptr; }
    virtual TICDRealtimeDetails* RealtimeDetails() { return nullptr; }
    // The number of clients on each realtime broadcast list; false while the
    // lists do not exist.
    virtual bool ReadBroadcastCounts(TBroadcastCounts& Counts)
    {
        (void)Counts;
        return false;
    }
    // The clients that tap the whole CT link, read under the list's own lock
    // inside the routing lock; nullptr while there is no such list.
    virtual TGenericPointerList<TICDClientConn>* CTLinkTappers() { return nullptr; }
    // The client protocol server's socket server writes its own connection
    // report to its debug output; nothing while there is none.
    virtual void ClientServerOutput() {}
    // The client protocol server makes the client object of every connection
    // that has sent nothing yet, so that a report lists it; nothing while
    // there is none. Not with the client list's lock held.
    virtual void MakeIdleClients() {}
    // The status text of one client connection for the connection report,
    // read under the connection's lock; "No Comms Parent" while there is no
    // client protocol server to ask.
    virtual std::string CommsStatusText(TICDClientConn* Connection)
    {
        (void)Connection;
        return "No Comms Parent";
    }
    // The main service thread's waiting work; false while it cannot be read.
    virtual bool ReadOfflineState(TOfflineState& State)
    {
        (void)State;
        return false;
    }
};

// The status callback: (thread, state, reason); the reason only with state 4
// (0 a stop on request, 1 to 3 a CT link failure, 5 the configuration
// database failed at start-up).
using TSystemStatusEvent = std::function<void(IMainServiceThread* Thread, int32_t State, int32_t Reason)>;

// Creates and starts the main service thread.
using TMainServiceThreadFactory = std::function<std::unique_ptr<IMainServiceThread>(TSystemStatusEvent OnStatus)>;

}  // namespace server
