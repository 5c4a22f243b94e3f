/*
 * Carries the server through its whole life on one thread: Execute runs the start-up steps, polls
 * until Terminate is called, then runs the shutdown steps. Steps bound to the application thread
 * are sent to its loop and waited for, so that loop has to be pumped from start to stop, even
 * while WaitFor blocks its owner. The registry step fills the configuration in StaticDetails,
 * which the database step then reads. DebugStep holds the current position for the error logs, and
 * start-up problems collect in a locked entry list.
 */
#include "Server/Source/core/TICDMainServiceThread.h"

#include <cstdio>

#include <unistd.h>

#include <chrono>
#include <thread>
#include <stdexcept>

#include "Server/Source/core/ExceptionMessage.h"
#include "Server/Source/core/RegistryConfiguration.h"
#include "Server/Source/core/RuntimeLogPlacement.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/DiagnosticStep.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/telephony/recording/TRecordEnvironment.h"
#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"
#include "common/platform/TMessageLoop.h"
#include "common/platform/TRegistryFile.h"
#include "common/platform/VersionInfo.h"

namespace server {

namespace {

// One flag for the whole process, atomic because the thread that sets it need not be the one that
// reads it.
std::atomic<bool> g_reportFlag{true};

}  // namespace

void SetInitialisationReportFlag(bool value) { g_reportFlag.store(value); }
bool InitialisationReportFlag() { return g_reportFlag.load(); }

// Starting comes last, because Execute may use the detail objects as soon as the thread exists. An
// empty registryFile selects the default path.
TICDMainServiceThread::TICDMainServiceThread(common::IMessageLoop* applicationLoop, bool noDialogs,
                                             TStatusCallback statusCallback, TMainServiceHooks hooks,
                                             bool createSuspended, std::string registryFile)
    : NoDialogs(noDialogs),
      Hooks(std::move(hooks)),
      applicationLoop_(applicationLoop),
      statusCallback_(std::move(statusCallback)),
      registryFile_(registryFile.empty() ? common::TRegistryFile::DefaultPath() : std::move(registryFile))
{
    StaticDetails = std::make_unique<TICDStaticDetails>();
    RealtimeDetails = std::make_unique<TICDRealtimeDetails>();
    runtimeEvents_ = std::make_unique<TRuntimeTimerEventList>();
    runtimeTraceLog_ = std::make_unique<common::TRuntimeTraceLogging>();
    // Time texts always use ":" (common::FormatDateTime), whatever the locale.
    if (!createSuspended) Start();
}

TICDMainServiceThread::~TICDMainServiceThread()
{
    // The body must have ended before members are freed, as it uses them without a lock. For a
    // thread that was not started, the wait returns at once.
    Terminate();
    WaitFor();
    try {
        DebugStep = 1900;
        // A body that ended on an exception may leave the databases object.
        Databases.reset();
        {
            std::scoped_lock lock(entriesLock_);
            entries_.clear();
        }
        // Each release has its own catch, so one failure is logged with its step and the next
        // release still runs: an exception while freeing StaticDetails is logged as "D.1910".
        const auto guarded = [this](int32_t step, auto&& free) {
            DebugStep = step;
            try {
                free();
            } catch (...) {
                WriteRunErrorLog("1000", "D." + std::to_string(DebugStep.load()), CurrentExceptionMessage(),
                                 "DCEx=" + std::to_string(DiagnosticStep()));
            }
        };
        // A recording environment left by a body that ended early.
        guarded(1905, [this] { ShutdownRecordingInterface(); });
        // Freed after Databases, which holds a plain pointer to this object.
        guarded(1910, [this] { StaticDetails.reset(); });
        guarded(1920, [this] { RealtimeDetails.reset(); });
        DebugStep = 1930;
        runtimeEvents_->Clear();
        DebugStep = 1950;
        DebugStep = 1995;
        runtimeTraceLog_->Close();
        DebugStep = 1999;
    } catch (...) {
        WriteRunErrorLog("1000", "D." + std::to_string(DebugStep.load()), CurrentExceptionMessage(), "");
    }
}

// Starts the body at most once: started_ is not cleared when the body ends, so a later call does
// nothing. The lock is shared with WaitFor, which therefore can't join a half-assigned thread.
void TICDMainServiceThread::Start()
{
    std::scoped_lock lock(threadLock_);
    if (started_) return;
    started_ = true;
    thread_ = std::thread([this] { Execute(); });
    nativeHandle_ = static_cast<uint64_t>(thread_.native_handle());
}

void TICDMainServiceThread::BindRoutingLock(TRoutingMutex* lock) { routingLock_ = lock; }

// Only sets a flag. Execute looks at it between polling rounds, so a start-up under way is not cut
// short by it, and the shutdown steps still run on the service thread.
void TICDMainServiceThread::Terminate() { terminated_ = true; }

void TICDMainServiceThread::WaitFor()
{
    // On the application thread the body's steps need this loop to run
    // while we wait for them.
    if (applicationLoop_ != nullptr && applicationLoop_->IsOwnerThread()) {
        if (auto* loop = dynamic_cast<common::TMessageLoop*>(applicationLoop_)) {
            while (Started() && !finished_) {
                // When nothing was processed and the loop has already stopped, the 1 ms sleep
                // keeps this wait from spinning.
                if (!loop->ProcessPending(10) && loop->Stopped())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    std::scoped_lock lock(threadLock_);
    // A thread cannot join itself, so a call from the body returns without joining. After the
    // first join thread_ is no longer joinable, which makes repeated calls harmless, such as the
    // one in the destructor.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TICDMainServiceThread::ReportStatus(uint8_t status, int32_t reason)
{
    {
        // No report runs while the status changes; one that starts later
        // finds the new status and reads nothing the shutdown frees.
        std::unique_lock gate(ReportGate);
        status_ = status;
    }
    // Fired after the gate is released, so a handler that takes ReportGate itself does not
    // deadlock against this call.
    common::FireEvent(statusCallback_, *this, status, reason);
}

// Runs the step directly when there is no loop or the caller already owns it; sending to oneself
// and waiting would never finish. Otherwise it relies on Send returning only after the step has
// run, since the lambda refers to locals of this call.
void TICDMainServiceThread::OnApplicationThread(const std::function<void()>& step)
{
    if (applicationLoop_ == nullptr || applicationLoop_->IsOwnerThread()) {
        step();
        return;
    }
    std::exception_ptr failure;
    const bool ran = applicationLoop_->Send([&] {
        try {
            step();
        } catch (...) {
            // The exception is carried back and rethrown on the calling thread, so a failed step
            // ends the caller's sequence and doesn't unwind through the application loop.
            failure = std::current_exception();
        }
    });
    if (!ran) throw std::runtime_error("The application thread no longer runs its loop");
    if (failure) std::rethrow_exception(failure);
}

// An empty hook is skipped without error, so a program can leave out components it does not have.
void TICDMainServiceThread::RunHook(const TMainServiceHooks::TStep& hook)
{
    if (hook) hook(*this);
}

void TICDMainServiceThread::RestartVoiceServerClient(bool notStartedToo)
{
    if (Hooks.RestartVoiceServerClient) Hooks.RestartVoiceServerClient(notStartedToo);
}

void TICDMainServiceThread::Yield() const { std::this_thread::yield(); }

void TICDMainServiceThread::Execute()
{
    DebugStep = 1000;
    KernelThreadId = static_cast<uint32_t>(::gettid());
    common::SetLoopExceptionHandler(ApplicationExceptionHook);
    // This thread's messages (the sockets of its components).
    std::unique_ptr<common::TMessageLoop> ownLoop;
    // Made only when the thread has no loop yet, and declared outside the try so that it lives
    // through the shutdown steps and the failure handling.
    if (common::IMessageLoop::Current() == nullptr) ownLoop = std::make_unique<common::TMessageLoop>();
    try {
        // Has to precede the start-up steps: RegistryErrorEntry records problems only while the
        // status is mssStarting.
        ReportStatus(mssStarting);
        StartupSteps();
        // Reached only when no start-up step let an exception out. Otherwise control goes straight
        // to the catch below, skipping both the polling loop and ShutdownSteps; the destructor
        // then frees what is left.
        ReportStatus(mssRunning);
        DebugStep = 1100;
        while (!Terminated()) {
            // Sets the pace of the polling, at most 20 rounds a second, and adds up to 50 ms
            // before a stop request is noticed.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            RunDueRuntimeEvents();
            try {
                if (Hooks.DispatchPresenceEvents) Hooks.DispatchPresenceEvents();
            } catch (...) {
                // The presence events' own handlers report their failures.
            }
            try {
                if (ownLoop) ownLoop->ProcessPending(0);
            } catch (...) {
                // A message's failure never stops the loop.
            }
        }
        ShutdownSteps();
    } catch (...) {
        const std::string message = CurrentExceptionMessage();
        if (MainTrace) TraceFields({"TICDMainServiceThread", "Exception", message});
        WriteRunErrorLog("1000", "0", message, std::to_string(DebugStep.load()));
        // Never in silence, whatever the trace settings.
        std::fprintf(stderr, "Main service thread failed at step %d: %s\n", static_cast<int>(DebugStep.load()),
                     message.c_str());
        std::fflush(stderr);
    }
    // Reported after a normal end and after a failure alike, so whoever waits for mssStopped is
    // released in both cases. finished_ follows the callback, so a WaitFor on the application
    // thread keeps pumping until the handler has returned.
    ReportStatus(mssStopped, StopReason.load());
    finished_ = true;
}

// The order matters: the registry step comes first because the database step takes its connection
// settings from it. The router, InitializeICDSystem, the presence manager and the final check run
// on this thread; the other steps go to the application thread. The number set before a step shows
// where a failure happened: an exception in CreateDatabasesStep is logged with 1020 unless the
// step moved it.
void TICDMainServiceThread::StartupSteps()
{
    OnApplicationThread([this] { LoadRegistryConfigurationStep(); });
    Yield();
    DebugStep = 1020;
    OnApplicationThread([this] { CreateDatabasesStep(); });
    Yield();
    DebugStep = 1030;
    RunHook(Hooks.CreateRouter);
    Yield();
    DebugStep = 1040;
    OnApplicationThread([this] { RunHook(Hooks.CreateClientProtocolServer); });
    Yield();
    DebugStep = 1045;
    OnApplicationThread([this] {
        // The hook replaces the built-in recording set-up; the two are not both run.
        if (Hooks.InitialiseCallRecording) {
            RunHook(Hooks.InitialiseCallRecording);
        } else {
            InitialiseRecordingInterface();
        }
    });
    Yield();
    DebugStep = 1050;
    OnApplicationThread([this] { InitializeRuntimeLogging(); });
    Yield();
    DebugStep = 1060;
    OnApplicationThread([this] { RunHook(Hooks.InitialiseVoiceErrorLog); });
    Yield();
    DebugStep = 1070;
    // Catches its own exceptions, so a failure inside it is logged and the start-up goes on with
    // the next step.
    InitializeICDSystem();
    Yield();
    DebugStep = 1080;
    OnApplicationThread([this] { RunHook(Hooks.StartVoiceServerClient); });
    Yield();
    DebugStep = 1090;
    OnApplicationThread([this] { RunHook(Hooks.StartCalendarClient); });
    Yield();
    DebugStep = 1095;
    RunHook(Hooks.StartPresenceManager);
    Yield();
    DebugStep = 1099;
    RunHook(Hooks.CheckStartup);
}

void TICDMainServiceThread::ShutdownSteps()
{
    // Written while the status is still mssRunning and the components exist; after the change to
    // mssStopping they are taken down.
    OnApplicationThread([this] { WriteInitialisationReport(); });
    DebugStep = 1500;
    ReportStatus(mssStopping);
    // Only begins the voice client's shutdown. ShutdownServices waits for it to finish, and the
    // client is released further down, after the router and the databases.
    OnApplicationThread([this] { RunHook(Hooks.ShutdownVoiceServerClient); });
    OnApplicationThread([this] { RunHook(Hooks.StopCalendarClient); });
    DebugStep = 1589;
    RunHook(Hooks.StopZelk);
    DebugStep = 1590;
    RunHook(Hooks.ShutdownPresenceManager);
    ShutdownServices();
    // Must come after ShutdownServices, which clears WriteRecoveryFlag when the databases report
    // that their disconnection failed.
    OnApplicationThread([this] { RunHook(Hooks.WriteRecoveryControlFlag); });
    OnApplicationThread([this] {
        TraceFields({"ShutdownVoiceServices", "Shutdown", "Started"});
        RunHook(Hooks.ReleaseVoiceServerClient);
        TraceFields({"VoiceServerClient", "Shutdown", "Success"});
        TraceFields({"ShutdownVoiceServices", "Shutdown", "Completed"});
    });
    OnApplicationThread([this] { RunHook(Hooks.CloseVoiceErrorLog); });
    // Last of the steps, so that the traces written by the earlier ones still find the runtime log
    // open.
    OnApplicationThread([this] { UninitializeRuntimeLogging(); });
    DebugStep = 1900;
}

void TICDMainServiceThread::InitializeICDSystem()
{
    try {
        DebugStep = 100000;
        ApplyLogSwitches();
        TraceFields({"InitializeICDSystem", "Initialize", "Started"});
        TraceFields({"InitializeICDSystem", "Initialize", "Platform", PlatformText});
        TraceFields({"InitializeICDSystem", "Initialize", "FileVersion", common::GetFileVersionText(),
                     common::GetProductVersionText()});
        RunHook(Hooks.InitializeSystem);
    } catch (...) {
        const std::string message = CurrentExceptionMessage();
        // Taken once, before anything else is called, so that the trace and the error log name the
        // same step.
        const std::string step = std::to_string(DebugStep.load());
        TraceFields({"InitializeICDSystem", "Exception", message, "DC=" + step});
        WriteRunErrorLog("1003", step, message, "");
    }
}

void TICDMainServiceThread::ShutdownServices()
{
    TraceFields({"ShutdownServices", "Shutdown", "Started"});
    // Runs one part of the shutdown and keeps its exception from stopping the others: a failure in
    // the database part is logged as "1001" with "50", and the recording part still follows.
    const auto step = [this](const char* name, const char* subCode, auto&& body) {
        try {
            body();
        } catch (...) {
            const std::string message = CurrentExceptionMessage();
            TraceFields({"ShutdownServices", "Shutdown", name, "Exception", message});
            WriteRunErrorLog("1001", subCode, message, "");
        }
    };
    // The voice client's unregister is answered on the application thread;
    // the router, which the voice client serves, goes only once it is done,
    // or after a minute at most.
    step("VoiceClientServices", "10", [this] {
        // The thread's own messages go on meanwhile.
        auto* own = dynamic_cast<common::TMessageLoop*>(common::IMessageLoop::Current());
        // The steady clock keeps the one-minute limit independent of changes to the system time.
        // The state is polled every 100 ms, and there is no wait at all unless it is vcsStopping.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60000);
        while (VoiceState.load() == vcsStopping && std::chrono::steady_clock::now() < until) {
            if (own != nullptr) own->ProcessPending(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        TraceFields({"VoiceServerClient", "ShutdownMonitor", "Success"});
    });
    step("RouterServices", "20", [this] { RunHook(Hooks.ShutdownComponents); });
    step("DataBaseServices", "50", [this] {
        if (!Databases) return;
        // Detached before disconnecting, so that closing the connections does not call back into
        // this thread's error and status handlers.
        Databases->OnDebugEvent = nullptr;
        Databases->OnDatabaseTableErrorEvent = nullptr;
        Databases->OnDatabaseStatusEvent = nullptr;
        // Counters that could not be saved leave the recovery flag on, so
        // that the next start takes them from the logging database.
        if (!Databases->DisconnectDatabases(WriteRecoveryFlag.load())) WriteRecoveryFlag = false;
        // Done while StaticDetails still exists, because the databases object points to it. The
        // reset in the destructor then finds nothing to free.
        Databases.reset();
        TraceFields({"ICDDataBase", "Shutdown", "Success"});
    });
    step("RecordInterface", "55", [this] {
        ShutdownRecordingInterface();
        RunHook(Hooks.ShutdownRemainingComponents);
    });
    TraceFields({"ShutdownServices", "Shutdown", "Completed"});
}

bool TICDMainServiceThread::LoadRegistryConfiguration(TICDCfgDetails& details)
{
    // Each path that could not be read becomes a report entry through RegistryErrorEntry; the
    // result passes on whether the reading ran to its end.
    return ReadRegistryConfiguration(
        details, [this](const std::string& path) { RegistryErrorEntry(false, path); }, registryFile_);
}

void TICDMainServiceThread::LoadRegistryConfigurationStep()
{
    TICDCfgDetails& cfg = *StaticDetails->CfgDetails;
    // A registry that cannot be read does not stop the start-up: the problem is entered in the
    // report and the record keeps the values it had.
    LoadRegistryConfiguration(cfg);
    DatabaseUpdates = cfg.DatabaseUpdates;
    // Needs the loaded configuration, since the run error log shares the folder worked out from
    // the logging file name.
    SetRunErrorLogFolder(RuntimeLogPlacement(cfg.LoggingFileName).Folder);
}

void TICDMainServiceThread::CreateDatabasesStep()
{
    const TICDCfgDetails& cfg = *StaticDetails->CfgDetails;
    // Built in a local and moved to Databases only once the handlers and settings are in place. If
    // something throws before that, the unfinished object is freed and Databases stays as it was.
    auto databases = std::make_unique<TICDDatabases>(this);
    databases->OnDatabaseTableErrorEvent = [this](int32_t type, const std::string& table, int32_t error) {
        DatabaseTableErrorEvent(type, table, error);
    };
    databases->OnDatabaseStatusEvent = [this](int32_t type, bool connected) {
        DatabaseStatusEvent(type, connected ? 1 : 0);
    };
    const auto fill = [](common::TSQLDatabaseItem& item, uint8_t status, const std::string& driver,
                         const std::string& server, const std::string& database, const std::string& login,
                         const std::string& password, const std::string& dsn) {
        // Only status 1 enables a database; 0, 2 or any other value disables it, though its
        // connection settings are still filled in.
        item.Disabled = status != 1;
        item.DriverName = driver;
        item.ServerName = server;
        item.DatabaseName = database;
        item.UserName = login;
        item.Password = password;
        item.DataSourceName = dsn;
    };
    fill(*databases->StaticDatabase, cfg.ConfigDatabaseStatus, cfg.ConfigDatabaseDriver, cfg.ConfigDatabaseServer,
         cfg.ConfigDatabaseDatabase, cfg.ConfigDatabaseLogin, cfg.ConfigDatabasePassword, cfg.ConfigDatabaseDSN);
    fill(*databases->DynamicDatabase, cfg.LoggingDatabaseStatus, cfg.LoggingDatabaseDriver,
         cfg.LoggingDatabaseServer, cfg.LoggingDatabaseDatabase, cfg.LoggingDatabaseLogin,
         cfg.LoggingDatabasePassword, cfg.LoggingDatabaseDSN);
    // A plain pointer without ownership: StaticDetails has to outlive the databases object.
    databases->StaticDetails = StaticDetails.get();
    Databases = std::move(databases);
    TraceFields({"ICDDatabase", "Initialise", "Success"});
}

namespace {
std::function<void(const std::string&)>& StartupFailureSink()
{
    // Created on first use, so a sink can be set during static initialisation without depending on
    // the order of other globals.
    static std::function<void(const std::string&)> sink;
    return sink;
}
}  // namespace

// One sink serves the whole process and is read without a lock, so set it before starting a thread
// that may add entries.
void SetStartupFailureSink(std::function<void(const std::string& line)> sink) { StartupFailureSink() = std::move(sink); }

void TICDMainServiceThread::AddReportEntry(const std::string& code, const std::string& subType,
                                           const std::string& description, const std::string& label1,
                                           const std::string& value1, const std::string& label2,
                                           const std::string& value2, const std::string& label3,
                                           const std::string& value3)
{
    {
        // Held only for the insertion; the sink runs after its release and may therefore call
        // ReportEntries without a deadlock.
        std::scoped_lock lock(entriesLock_);
        entries_.push_back({code, subType, description, label1, value1, label2, value2, label3, value3});
    }
    const auto& sink = StartupFailureSink();
    // Only codes that begin with "ERR" go to the sink, so warnings stay in the report alone.
    // ERR0017, the registry read error, is held back too, as one start-up can produce many of
    // them.
    if (!sink || code.rfind("ERR", 0) != 0 || code == "ERR0017") return;
    std::string line = code + " " + description;
    // A pair is left out only when both its label and its value are empty. With the label "Key"
    // and the value "\A\B", ERR0016 gives "ERR0016 Registry write error. Key: \A\B".
    for (const auto& [label, value] : {std::pair{&label1, &value1}, {&label2, &value2}, {&label3, &value3}})
        if (!label->empty() || !value->empty()) line += " " + *label + ": " + *value;
    try {
        sink(line);
    } catch (...) {
        // Showing the failure must not add one.
    }
}

void TICDMainServiceThread::RegistryErrorEntry(bool write, const std::string& keyPath)
{
    // Registry errors are entered during start-up only; once the status has moved on, they are
    // dropped here.
    if (Status() != mssStarting) return;
    if (write) {
        AddReportEntry("ERR0016", "", "Registry write error.", "Key", keyPath);
    } else {
        AddReportEntry("ERR0017", "", "Registry read error.", "Key", keyPath);
    }
}

std::vector<TICDEventLogEntry> TICDMainServiceThread::ReportEntries() const
{
    // The copy is made under the lock, so the caller can walk through it while other threads add
    // entries.
    std::scoped_lock lock(entriesLock_);
    return entries_;
}

}  // namespace server
