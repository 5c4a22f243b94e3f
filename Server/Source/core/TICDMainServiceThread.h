// TICDMainServiceThread: the server's main worker thread. It owns the
// in-memory configuration, the realtime state, the databases object, the
// runtime log, the runtime events and the initialisation report's entries;
// the router, the client protocol server and the outside-system clients are
// reached through TMainServiceHooks until they exist.
//
// The thread body starts the components in a fixed order (the steps of the
// application thread go through a blocking Send to the application loop
// given to the constructor, or run on this thread when none is given), runs
// a 50 ms loop that handles at most one due runtime event per pass, and once
// terminated stops everything in a fixed order. It reports its progress
// through the status callback, on this thread: 1 starting, 2 running,
// 3 stopping, 4 stopped (with the stop reason).
//
// Owner's use: construct (the thread starts at once unless created
// suspended, then Start), Terminate, WaitFor, then destroy. The destructor
// terminates and waits for a thread still running.
//
// Locks: the main-loop lock (held by the loop around each pass), the runtime
// event list's own lock, the logon/logout lock, the report entries' lock.
// Order: main-loop lock, then the realtime details' lock or the logon/logout
// lock, then the list locks. No lock of this class is held while the status
// callback runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Server/Source/core/TICDEventLogEntry.h"
#include "Server/Source/core/TMainServiceHooks.h"
#include "Server/Source/core/TRuntimeTimerEventList.h"
#include "Server/Source/model/TRankedMutex.h"
#include "common/TRuntimeTraceLogging.h"
#include "common/platform/IMessageLoop.h"

namespace server {

class TICDCfgDetails;
class TICDDatabases;
class TICDRealtimeDetails;
class TICDStaticDetails;

namespace recording {
class TRecordEnvironment;
class TRecordThread;
struct TDataAttachment;
struct TEventData;
}  // namespace recording

// Status values of the thread.
enum TMainServiceStatus : uint8_t { mssNone = 0, mssStarting = 1, mssRunning = 2, mssStopping = 3, mssStopped = 4 };

// Stop reasons handed over with the status stopped.
inline constexpr int32_t kStopReasonNone = 0;
inline constexpr int32_t kStopReasonConfigurationDatabase = 5;

// Voice client states (kept here, driven by the voice client's code).
enum TVoiceClientState : uint8_t {
    vcsNotStarted = 0,
    vcsStarting = 1,
    vcsRunning = 2,
    vcsStopping = 3,
    vcsStopped = 4,
};

// The process-wide report flag: the initialisation report is still to be
// written. Set at program start, by the service shell on every stop request
// and by the start-up supervision; cleared after a CT link failure wrote it.
void SetInitialisationReportFlag(bool value);
// Where a server run in the foreground shows its start-up failures: each
// error entry of the initialisation report (ERR..., apart from ERR0017, a
// registry value missing that has a default) as one line, as it is added.
// Set once before the server starts; unset, nothing is shown.
void SetStartupFailureSink(std::function<void(const std::string& line)> sink);
bool InitialisationReportFlag();

// The application's exception hook, installed for every message loop of the
// program by the thread body (and left installed after it ended): an
// exception that reaches a loop becomes one run error file record.
void ApplicationExceptionHook(std::exception_ptr failure);

class TICDMainServiceThread {
public:
    using TStatusCallback = std::function<void(TICDMainServiceThread& sender, uint8_t status, int32_t reason)>;

    // applicationLoop: the loop of the program's main thread (not owned;
    // nullptr runs its steps on this thread). The registry file is the
    // process's unless one is given.
    TICDMainServiceThread(common::IMessageLoop* applicationLoop, bool noDialogs, TStatusCallback statusCallback,
                          TMainServiceHooks hooks = {}, bool createSuspended = false,
                          std::string registryFile = {});
    ~TICDMainServiceThread();
    TICDMainServiceThread(const TICDMainServiceThread&) = delete;
    TICDMainServiceThread& operator=(const TICDMainServiceThread&) = delete;

    // The registry file this thread reads and writes.
    const std::string& RegistryFile() const { return registryFile_; }

    // --- thread control (any thread) ---
    void Start();                // a suspended thread only; later calls do nothing
    void Terminate();            // asks the thread to stop; it ends after its shutdown steps
    bool Terminated() const { return terminated_.load(); }
    // Waits until the body has ended; on the application thread it runs the
    // application loop meanwhile (a TMessageLoop), so the body's steps there
    // still run.
    void WaitFor();
    bool Started() const { return started_.load(); }
    uint8_t Status() const { return status_.load(); }
    bool Finished() const { return finished_.load(); }

    // --- fields the other parts of the server use ---
    std::atomic<int32_t> DebugStep{0};
    const bool NoDialogs;
    // The application thread's loop (nullptr: steps run on the caller).
    common::IMessageLoop* ApplicationLoop() const { return applicationLoop_; }
    std::atomic<bool> ReportWritten{false};
    std::atomic<bool> DatabaseUpdates{false};
    std::atomic<bool> MainTrace{false};
    std::atomic<int32_t> StopReason{kStopReasonNone};
    std::atomic<bool> WriteRecoveryFlag{true};
    std::atomic<uint8_t> VoiceState{vcsNotStarted};
    // The configured platform text shown by the report (set by the PBX SOAP
    // hooks when they read it).
    std::string PlatformText;
    TLogonLogoutMutex LogonLogoutLock;
    // Held shared by the service's diagnostic reports while they read this
    // thread's objects; the thread takes it exclusively (holding no other
    // lock) to change its status. Whatever frees an object the reports read
    // while the thread runs (the calendar client's stop) takes it exclusively
    // too.
    TReportGate ReportGate;
    // The kernel's id of the thread (0 before it runs) and its pthread_t.
    std::atomic<uint32_t> KernelThreadId{0};
    uint64_t NativeHandle() const { return nativeHandle_.load(); }
    // The router's routing lock, which the broadcast runs take before the
    // realtime lock. Bound on this thread by the system's initialisation
    // once the router exists and unbound by the shutdown before the router
    // goes; while none is bound nothing routes and the runs take none.
    void BindRoutingLock(TRoutingMutex* lock);
    std::unique_ptr<TICDStaticDetails> StaticDetails;
    std::unique_ptr<TICDRealtimeDetails> RealtimeDetails;
    std::unique_ptr<TICDDatabases> Databases;
    // Given to the constructor; a component may fill its own hooks before
    // the thread starts (created suspended) or from a start-up step.
    TMainServiceHooks Hooks;

    // Restarts the voice server client when it is stopped (state 4), and
    // with `notStartedToo` also when it has not started (state 0); any
    // thread. Runs the hook of the same name.
    void RestartVoiceServerClient(bool notStartedToo = false);

    // --- runtime events ---
    TRuntimeTimerEventList& RuntimeEvents() { return *runtimeEvents_; }
    // One pass of the loop without its sleep: under the main-loop lock, pops
    // the event due now and dispatches it. True when an event ran.
    bool RuntimeEventPass();
    // One pass of the loop: every event due when it starts runs, one at a
    // time under the main-loop lock (a start with a thousand queues schedules
    // a thousand opening events at once). The events waiting at the start
    // bound it, so an event that re-arms itself as due waits for the next
    // pass. Returns how many ran.
    int RunDueRuntimeEvents();
    // Runs one popped event (re-arming or freeing it); the caller holds the
    // main-loop lock. An exception is reported and the item freed.
    void DispatchRuntimeEvent(std::unique_ptr<TRuntimeTimerEventItem> item);

    // --- registry configuration ---
    // Fills the record from the registry; true when the reading ran to its end.
    bool LoadRegistryConfiguration(TICDCfgDetails& details);
    // The start-up step: the configuration's record, then the thread's
    // database-updates switch and the process-wide log folder.
    void LoadRegistryConfigurationStep();
    // The start-up step that creates the databases object and gives it the
    // configuration's database settings.
    void CreateDatabasesStep();

    // --- initialisation report ---
    void AddReportEntry(const std::string& code, const std::string& subType, const std::string& description,
                        const std::string& label1 = {}, const std::string& value1 = {},
                        const std::string& label2 = {}, const std::string& value2 = {},
                        const std::string& label3 = {}, const std::string& value3 = {});
    // ERR0017 (read) or ERR0016 (write) with "Key": path, while starting only.
    void RegistryErrorEntry(bool write, const std::string& keyPath);
    std::vector<TICDEventLogEntry> ReportEntries() const;
    void WriteInitialisationReport();

    // --- runtime log ---
    void InitializeRuntimeLogging();
    void UninitializeRuntimeLogging();
    void ApplyLogSwitches();
    void WriteRuntimeLine(std::string_view text);
    void TraceMain(std::string_view text);
    // TraceMain of the fields, each in double quotes, separated by commas.
    void TraceFields(std::initializer_list<std::string_view> fields);
    bool RuntimeLogOpen() const { return logOpen_.load(); }
    common::TRuntimeTraceLogging& RuntimeTraceLog() { return *runtimeTraceLog_; }
    void DatabaseDebugEvent(const std::string& text);
    void CommunicationsDebugEvent(const std::string& text);
    void ServerErrorEvent(const std::string& code, const std::string& subCode, const std::string& description,
                          const std::string& information);
    void EnvironmentErrorEvent(const std::string& code, const std::string& subCode, const std::string& description,
                               const std::string& information);
    void DatabaseTableErrorEvent(int32_t type, const std::string& table, int32_t error);
    void DatabaseStatusEvent(int32_t type, int32_t status);

    // --- call recording (TICDMainServiceThreadRecording.cpp) ---
    // The start-up step: creates the recording environment when "Recording
    // Type" names the system the server drives.
    void InitialiseRecordingInterface();
    // The system start-up's connect step (step 107000): asks a recording
    // environment to connect; nothing without one.
    void ConnectRecordingInterface();
    // Frees the environment (its thread stops, every request still held is
    // answered); the shutdown's step 55.
    void ShutdownRecordingInterface();
    // The environment's interface event: client answers and the "RECORD"
    // service status. Runs on the recording thread.
    void RecordInterfaceEvent(TICDClientConn* connection, int32_t code, const recording::TDataAttachment* attachment,
                              const recording::TEventData& data, int32_t invokeId, int32_t status);
    // Hands a client's record request to the environment; false when there
    // is none (the caller answers the client itself).
    bool StartRecord(int32_t invokeId, TICDClientConn* connection,
                     std::unique_ptr<recording::TDataAttachment> attachment, int32_t appCallId, int32_t callId,
                     const std::string& device);
    // The recording environment exists and its link is up.
    bool RecordingConnected() const;
    // "  Call Recording Server: Active" or "  Call Recording Server: Inactive".
    std::string RecordingServerStatusLine() const;
    // The recording thread, for the thread report; nullptr without one.
    recording::TRecordThread* RecordingThread() const;
    // The recording thread's handle and kernel id (0 while it does not run),
    // read under the environment's lock; false without an environment.
    bool RecordingThreadIdentity(uint64_t& Handle, uint32_t& ThreadId) const;

private:
    // Connects the recording environment's debug event to "|T|" or not.
    void SwitchRecordingLog(bool on);

    // The thread body.
    void Execute();
    void ReportStatus(uint8_t status, int32_t reason = 0);
    // Runs the step on the application thread and waits; what it throws is
    // thrown again here.
    void OnApplicationThread(const std::function<void()>& step);
    void RunHook(const TMainServiceHooks::TStep& hook);
    void Yield() const;
    void StartupSteps();
    void ShutdownSteps();
    void InitializeICDSystem();
    void ShutdownServices();
    void ReportLoopException(const TRuntimeTimerEventItem* item, const std::string& message);
    void Rearm(std::unique_ptr<TRuntimeTimerEventItem> item, common::TDateTime due);
    void DispatchBroadcast(std::unique_ptr<TRuntimeTimerEventItem> item);
    void DispatchServiceStart(std::unique_ptr<TRuntimeTimerEventItem> item);
    void ResetStatistics();
    common::TDateTime NowPlus(int64_t ms) const;

    common::IMessageLoop* const applicationLoop_;
    const TStatusCallback statusCallback_;
    const std::string registryFile_;
    std::atomic<uint8_t> status_{mssNone};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> logOpen_{false};
    std::unique_ptr<TRuntimeTimerEventList> runtimeEvents_;
    std::unique_ptr<common::TRuntimeTraceLogging> runtimeTraceLog_;
    TRankedMutex<TLockRank::MainLoop> mainLoopLock_;
    mutable std::mutex entriesLock_;  // never held while another is taken
    std::vector<TICDEventLogEntry> entries_;
    // Guards the pointer, not the environment: any thread may ask it while
    // the start-up creates it and the shutdown frees it (outside the lock).
    mutable std::mutex recordLock_;  // never held while another is taken
    std::shared_ptr<recording::TRecordEnvironment> recordEnvironment_;
    std::atomic<TRoutingMutex*> routingLock_{nullptr};
    std::atomic<uint64_t> nativeHandle_{0};
    std::mutex threadLock_;  // never held while another is taken: guards thread_ (Start, WaitFor)
    std::thread thread_;
};

}  // namespace server
