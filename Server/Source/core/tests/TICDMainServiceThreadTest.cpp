/*
 * Tests the life of the main service thread from its start-up steps through the running loop to
 * its shutdown. The work of each step is replaced by hooks, and TRecorder notes the order in which
 * they ran, on which thread, and the statuses reported. Some steps run on the application thread,
 * so the test has to keep that thread's message loop going with PumpUntil or wait in WaitFor.
 * Registry, logs and reports live in a temporary home folder. Reports and traces are mostly read
 * after the thread has stopped.
 */
#include "Server/Source/core/TICDMainServiceThread.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>

#include "CoreTestSupport.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/platform/TMessageLoop.h"

namespace server {
namespace {

// Records what the thread reports and which hooks ran, on which thread.
struct TRecorder {
    // Guards the three lists, since steps and status reports arrive from the service thread as
    // well as from the application thread.
    std::mutex Mutex;
    // Pairs of status and stop reason, in the order reported.
    std::vector<std::pair<int, int32_t>> Statuses;
    std::vector<std::string> Steps;
    std::vector<std::string> OnApplicationThread;

    // The callback captures this, so the recorder has to outlive the thread it is given to.
    TICDMainServiceThread::TStatusCallback Status()
    {
        return [this](TICDMainServiceThread&, uint8_t status, int32_t reason) {
            std::scoped_lock lock(Mutex);
            Statuses.emplace_back(status, reason);
        };
    }
    // The application thread's id is fixed when the hook is made and compared with the current
    // thread when the hook runs. That way one hook records both the order and the place of a step.
    TMainServiceHooks::TStep Step(const char* name, std::thread::id application)
    {
        return [this, name, application](TICDMainServiceThread&) {
            std::scoped_lock lock(Mutex);
            Steps.push_back(name);
            if (std::this_thread::get_id() == application) OnApplicationThread.push_back(name);
        };
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<std::pair<int, int32_t>> StatusList()
    {
        std::scoped_lock lock(Mutex);
        return Statuses;
    }
    bool Ran(const std::string& name)
    {
        std::scoped_lock lock(Mutex);
        return std::find(Steps.begin(), Steps.end(), name) != Steps.end();
    }
};

// The order matters: the first test joins this list and the next one and expects exactly that
// sequence.
const char* const kStartSteps[] = {"CreateRouter",           "CreateClientProtocolServer", "InitialiseCallRecording",
                                   "InitialiseVoiceErrorLog", "InitializeSystem",           "StartVoiceServerClient",
                                   "StartCalendarClient",     "StartPresenceManager"};
const char* const kStopSteps[] = {"ShutdownVoiceServerClient", "StopCalendarClient",          "StopZelk",
                                  "ShutdownPresenceManager",   "ShutdownComponents",
                                  "ShutdownRemainingComponents",
                                  "WriteRecoveryControlFlag",  "ReleaseVoiceServerClient",    "CloseVoiceErrorLog"};

// Must be called on the application thread, because it takes the calling thread's id as the one
// the application steps are compared with.
TMainServiceHooks RecordingHooks(TRecorder& r)
{
    const std::thread::id app = std::this_thread::get_id();
    TMainServiceHooks h;
    h.CreateRouter = r.Step("CreateRouter", app);
    h.CreateClientProtocolServer = r.Step("CreateClientProtocolServer", app);
    h.InitialiseCallRecording = r.Step("InitialiseCallRecording", app);
    h.InitialiseVoiceErrorLog = r.Step("InitialiseVoiceErrorLog", app);
    h.InitializeSystem = r.Step("InitializeSystem", app);
    h.StartVoiceServerClient = r.Step("StartVoiceServerClient", app);
    h.StartCalendarClient = r.Step("StartCalendarClient", app);
    h.StartPresenceManager = r.Step("StartPresenceManager", app);
    h.ShutdownVoiceServerClient = r.Step("ShutdownVoiceServerClient", app);
    h.StopCalendarClient = r.Step("StopCalendarClient", app);
    h.StopZelk = r.Step("StopZelk", app);
    h.ShutdownPresenceManager = r.Step("ShutdownPresenceManager", app);
    h.ShutdownComponents = r.Step("ShutdownComponents", app);
    h.ShutdownRemainingComponents = r.Step("ShutdownRemainingComponents", app);
    h.WriteRecoveryControlFlag = r.Step("WriteRecoveryControlFlag", app);
    h.ReleaseVoiceServerClient = r.Step("ReleaseVoiceServerClient", app);
    h.CloseVoiceErrorLog = r.Step("CloseVoiceErrorLog", app);
    return h;
}

// Runs the application loop until the thread reaches the status.
void PumpUntil(common::TMessageLoop& loop, TICDMainServiceThread& thread, uint8_t status)
{
    while (thread.Status() < status && !thread.Finished()) loop.ProcessPending(10);
}

// The members outlive a thread declared in the test body, so its destructor can still use the
// loop, report to the recorder and write to the home folder.
class MainServiceThread : public ::testing::Test {
protected:
    testing::TTempHome home;
    common::TMessageLoop loop;
    TRecorder recorder;
};

// Follows one complete run. After start-up the databases and the log must be open; after the stop
// both are gone, the report is written, and the steps have run in the order of the two lists.
TEST_F(MainServiceThread, StartsRunsAndStopsInOrderWithTheApplicationStepsOnTheApplicationThread)
{
    // The file name is what makes the log open, and "Main Process" is what turns on the main trace
    // checked below.
    home.WriteRegistry("[$ROOT\\Server\\Runtime Logging]\n\"Logging File Name\"=\"" + home.Folder +
                       "run.log\"\n\"Main Process\"=\"YES\"\n");
    TICDMainServiceThread thread(&loop, true, recorder.Status(), RecordingHooks(recorder), false, home.RegistryFile);
    // The loop has to be pumped here, because start-up steps such as CreateClientProtocolServer
    // wait for the application thread. It also ends if the thread finishes early, so a failed
    // start does not hang the test.
    PumpUntil(loop, thread, mssRunning);
    EXPECT_TRUE(thread.Databases != nullptr);
    EXPECT_TRUE(thread.RuntimeLogOpen());
    EXPECT_TRUE(thread.MainTrace);
    thread.Terminate();
    // Half of the application steps belong to the shutdown, so waiting has to keep serving them
    // and cannot simply block.
    thread.WaitFor();
    EXPECT_EQ(recorder.StatusList(), (std::vector<std::pair<int, int32_t>>{{1, 0}, {2, 0}, {3, 0}, {4, 0}}));
    std::vector<std::string> expected(std::begin(kStartSteps), std::end(kStartSteps));
    expected.insert(expected.end(), std::begin(kStopSteps), std::end(kStopSteps));
    // Read without the lock, as the thread has ended and nothing adds to the list any more.
    EXPECT_EQ(recorder.Steps, expected);
    // The remaining steps, for example CreateRouter, InitializeSystem and StopZelk, must run on
    // the service thread itself.
    EXPECT_EQ(recorder.OnApplicationThread,
              (std::vector<std::string>{"CreateClientProtocolServer", "InitialiseCallRecording",
                                        "InitialiseVoiceErrorLog", "StartVoiceServerClient", "StartCalendarClient",
                                        "ShutdownVoiceServerClient", "StopCalendarClient", "WriteRecoveryControlFlag",
                                        "ReleaseVoiceServerClient", "CloseVoiceErrorLog"}));
    EXPECT_EQ(thread.Databases, nullptr);
    EXPECT_FALSE(thread.RuntimeLogOpen());
    EXPECT_TRUE(thread.ReportWritten);
    const std::string trace = testing::ReadFile(thread.RuntimeTraceLog().FilePath());
    EXPECT_NE(trace.find("|M|\"InitializeICDSystem\",\"Initialize\",\"Started\""), std::string::npos);
    EXPECT_NE(trace.find("|M|\"ShutdownServices\",\"Shutdown\",\"Completed\""), std::string::npos);
}

// Terminate() is called from the very first step. The remaining start-up steps must still run and
// all four statuses be reported, so that the shutdown always meets a fully started system.
TEST_F(MainServiceThread, AStopDuringStartUpTakesEffectAfterTheLastStep)
{
    TMainServiceHooks hooks = RecordingHooks(recorder);
    // Replaces the recording hook, so "CreateRouter" is missing from the steps in this test.
    hooks.CreateRouter = [](TICDMainServiceThread& t) { t.Terminate(); };
    TICDMainServiceThread thread(&loop, true, recorder.Status(), std::move(hooks), false, home.RegistryFile);
    // Nobody pumps the loop here: WaitFor alone has to carry the application steps of both
    // start-up and shutdown.
    thread.WaitFor();
    EXPECT_EQ(recorder.StatusList(), (std::vector<std::pair<int, int32_t>>{{1, 0}, {2, 0}, {3, 0}, {4, 0}}));
    EXPECT_TRUE(recorder.Ran("StartPresenceManager"));
    EXPECT_TRUE(recorder.Ran("CloseVoiceErrorLog"));
}

// A step may set the stop reason before it ends the thread. The reason, here 5, must accompany the
// last status only; the earlier ones keep 0.
TEST_F(MainServiceThread, AConfigurationDatabaseFailureStopsWithReasonFive)
{
    TMainServiceHooks hooks;
    hooks.InitializeSystem = [](TICDMainServiceThread& t) {
        t.StopReason = kStopReasonConfigurationDatabase;
        t.Terminate();
    };
    TICDMainServiceThread thread(&loop, true, recorder.Status(), std::move(hooks), false, home.RegistryFile);
    thread.WaitFor();
    EXPECT_EQ(recorder.StatusList(), (std::vector<std::pair<int, int32_t>>{{1, 0}, {2, 0}, {3, 0}, {4, 5}}));
}

// Unlike a call of Terminate(), an exception skips everything that follows, including the shutdown
// steps: the status goes straight from 1 to 4. The hook that throws runs on the application
// thread, so the failure also has to cross over to the service thread.
TEST_F(MainServiceThread, AnExceptionInAStepEndsTheBodyAtOnce)
{
    TMainServiceHooks hooks = RecordingHooks(recorder);
    hooks.CreateClientProtocolServer = [](TICDMainServiceThread&) { throw std::runtime_error("no server"); };
    TICDMainServiceThread thread(&loop, true, recorder.Status(), std::move(hooks), false, home.RegistryFile);
    thread.WaitFor();
    EXPECT_EQ(recorder.StatusList(), (std::vector<std::pair<int, int32_t>>{{1, 0}, {4, 0}}));
    EXPECT_TRUE(recorder.Ran("CreateRouter"));
    EXPECT_FALSE(recorder.Ran("InitialiseCallRecording"));
    EXPECT_FALSE(recorder.Ran("ShutdownComponents"));
}

// The log is placed in a subfolder, so finding icdrun.log there proves that the record goes next
// to the configured log and not simply into the home folder.
TEST_F(MainServiceThread, AnExceptionInAStepIsRecordedBesideTheLog)
{
    ::mkdir((home.Folder + "logs").c_str(), 0700);
    home.WriteRegistry("[$ROOT\\Server\\Runtime Logging]\n\"Logging File Name\"=\"" + home.Folder +
                       "logs/run.log\"\n");
    TMainServiceHooks hooks;
    hooks.CreateRouter = [](TICDMainServiceThread&) { throw std::runtime_error("no router"); };
    TICDMainServiceThread thread(&loop, true, recorder.Status(), std::move(hooks), false, home.RegistryFile);
    thread.WaitFor();
    const std::vector<std::string> records = testing::ReadLines(home.Folder + "logs/icdrun.log");
    // Exactly one record: the exception must not be reported a second time on its way out of the
    // body.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].rfind("\"ErrorCode:1000\",\"SubCode:0\",", 0), 0u);
    EXPECT_NE(records[0].find("\"Description:no router\",\"Information:1030\""), std::string::npos);
}

// The registry written here lacks the Defaults key, which gives the first entry, ERR0017. The hook
// then adds a write error during start-up, ERR0016, which comes last. The same kind of call after
// start-up must add nothing.
TEST_F(MainServiceThread, RegistryProblemsBecomeReportEntriesOnlyWhileStarting)
{
    home.WriteRegistry("[$ROOT\\Server\\Runtime Logging]\n\"Logging File Name\"=\"" + home.Folder + "run.log\"\n");
    TMainServiceHooks hooks;
    // True stands for a failed write, as the description checked below shows.
    hooks.CreateRouter = [](TICDMainServiceThread& t) { t.RegistryErrorEntry(true, "\\Some\\Key"); };
    TICDMainServiceThread thread(&loop, true, recorder.Status(), std::move(hooks), false, home.RegistryFile);
    PumpUntil(loop, thread, mssRunning);
    // Counted once the thread is running, so that the late call can be compared with it.
    const size_t atStart = thread.ReportEntries().size();
    thread.RegistryErrorEntry(false, "\\Late\\Key");
    EXPECT_EQ(thread.ReportEntries().size(), atStart);
    thread.Terminate();
    thread.WaitFor();
    const std::vector<TICDEventLogEntry> entries = thread.ReportEntries();
    ASSERT_GT(entries.size(), 2u);
    EXPECT_EQ(entries.front().Code, "ERR0017");
    EXPECT_EQ(entries.front().Value1, "\\Software\\Quarn Solutions\\Brenvo\\Defaults");
    EXPECT_EQ(entries.back().Code, "ERR0016");
    EXPECT_EQ(entries.back().Description, "Registry write error.");
    const std::string report = testing::ReadFile(home.Folder + "icdinit.log");
    EXPECT_NE(report.find("  Key               : \\Software\\Quarn Solutions\\Brenvo\\Defaults\r\n"),
              std::string::npos);
}

// A report holds the gate shared while it reads the thread's data. The status change at shutdown
// has to wait for it, and the databases must not be freed before that, or the report would read
// freed objects.
TEST_F(MainServiceThread, ItsStatusChangesOnlyWhileNoReportHoldsTheReportGate)
{
    TICDMainServiceThread thread(&loop, true, recorder.Status(), TMainServiceHooks{}, false, home.RegistryFile);
    PumpUntil(loop, thread, mssRunning);
    EXPECT_NE(thread.KernelThreadId.load(), 0u);
    EXPECT_NE(thread.NativeHandle(), 0u);
    {
        // Released at the end of the block; only then can WaitFor below return.
        std::shared_lock report(thread.ReportGate);
        thread.Terminate();
        // The shutdown reaches its status change and waits there.
        for (int i = 0; i < 30; ++i) loop.ProcessPending(10);
        // The thread was told to stop many rounds ago, so only the held gate can keep it in this
        // status.
        EXPECT_EQ(thread.Status(), mssRunning);
        EXPECT_NE(thread.Databases, nullptr);
    }
    thread.WaitFor();
    EXPECT_EQ(thread.Status(), mssStopped);
    EXPECT_EQ(thread.Databases, nullptr);
}

// Neither Terminate() nor WaitFor() is called: destroying the object has to do both and also free
// the events that are still queued.
TEST_F(MainServiceThread, TheDestructorStopsARunningThreadAndFreesEverything)
{
    auto thread = std::make_unique<TICDMainServiceThread>(&loop, true, recorder.Status(), TMainServiceHooks{}, false,
                                                          home.RegistryFile);
    PumpUntil(loop, *thread, mssRunning);
    for (int i = 0; i < 3; ++i) {
        auto item = std::make_unique<TRuntimeTimerEventItem>(rtePresence);
        // One day ahead, so none of the items comes due during the test and all three are still in
        // the queue, each with its request, when the thread is destroyed.
        item->DueTime = common::TDateTime(common::Now().Value + 1.0);
        item->PresenceRequest = std::make_unique<TPresenceEventRequest>(prtPresenceStatus, "PRS000001", false);
        thread->RuntimeEvents().Add(std::move(item));
    }
    thread.reset();  // AddressSanitizer reports anything left behind
    // The recorder belongs to the fixture, so it can still be asked after the thread is gone.
    EXPECT_EQ(recorder.StatusList().back().first, mssStopped);
}

// The same database event has two destinations. During start-up it becomes a report entry, with
// ERR0022 for the static and ERR0023 for the dynamic database, while a contact table gives no such
// entry. Once the thread is running it is only traced.
TEST_F(MainServiceThread, DatabaseEventsBecomeEntriesWhileStartingAndTracesWhileRunning)
{
    home.WriteRegistry("[$ROOT\\Server\\Runtime Logging]\n\"Logging File Name\"=\"" + home.Folder +
                       "run.log\"\n\"Main Process\"=\"YES\"\n");
    std::vector<std::pair<std::string, int32_t>> broadcasts;
    TMainServiceHooks hooks;
    // This hook runs during start-up, which is what makes these three events candidates for the
    // report.
    hooks.InitializeSystem = [](TICDMainServiceThread& t) {
        t.Databases->OnDatabaseTableErrorEvent.Fire(icddtStatic, "Queues", 10024);
        t.Databases->OnDatabaseTableErrorEvent.Fire(icddtDynamic, "Agents", 10024);
        t.Databases->OnDatabaseTableErrorEvent.Fire(icddtContact, "Contacts", 10024);
    };
    hooks.BroadcastServiceStatus = [&](const std::string& service, int32_t status) {
        broadcasts.emplace_back(service, status);
    };
    TICDMainServiceThread thread(&loop, true, recorder.Status(), std::move(hooks), false, home.RegistryFile);
    PumpUntil(loop, thread, mssRunning);
    // Fired after start-up, so "Devices" must be missing from the entries and appear in the trace.
    thread.Databases->OnDatabaseTableErrorEvent.Fire(icddtStatic, "Devices", 13059);
    // A status event is also passed on to the clients: the dynamic database is announced to them
    // as "LOGGINGDB".
    thread.Databases->OnDatabaseStatusEvent.Fire(icddtDynamic, true);
    const std::vector<TICDEventLogEntry> entries = thread.ReportEntries();
    std::vector<std::string> codes;
    for (const auto& e : entries) {
        // Other problems, such as a missing registry key, add entries too, so only the table
        // errors are picked out.
        if (e.Description == "Table error.") codes.push_back(e.Code + ":" + e.SubType + ":" + e.Value1);
    }
    EXPECT_EQ(codes, (std::vector<std::string>{
                         "ERR0022:Configuration database load failure.:Queues",
                         "ERR0023:Configuration database mapping to logging database failure.:Agents"}));
    EXPECT_EQ(broadcasts, (std::vector<std::pair<std::string, int32_t>>{{"LOGGINGDB", 1}}));
    const std::string trace = testing::ReadFile(thread.RuntimeTraceLog().FilePath());
    EXPECT_NE(trace.find("\"DatabaseTableErrorEvent\",\"Exception\",\"icddtStatic\",\"Table:Devices\",\"Error:13059\""),
              std::string::npos);
    EXPECT_NE(trace.find("\"DatabaseStatusEvent\",\"DatabaseType\",\"1\",\"DBStatus\",\"1\""), std::string::npos);
    thread.Terminate();
    thread.WaitFor();
}

// Uses real SQLite files in place of events fired by hand, so the path from a failing table up to
// the report is covered as a whole.
TEST_F(MainServiceThread, RealDatabaseEventsReachTheReportTheLogAndTheClients)
{
    // Shared by both databases, which differ only in the file they name.
    const std::string databaseKey = "\"Status\"=\"Open\"\n\"Driver\"=\"SQLite3\"\n\"Server\"=\"\"\n";
    home.WriteRegistry("[$ROOT\\Configuration Database]\n" + databaseKey + "\"Database\"=\"" + home.Folder +
                       "config.db\"\n\n[$ROOT\\Logging Database]\n" + databaseKey + "\"Database\"=\"" + home.Folder +
                       "logging.db\"\n\n[$ROOT\\Server\\Runtime Logging]\n\"Logging File Name\"=\"" + home.Folder +
                       "run.log\"\n\"Main Process\"=\"YES\"\n");
    // The connections are made in a start-up step, so the broadcasts may come from the service
    // thread and need a lock.
    std::mutex mutex;
    std::vector<std::pair<std::string, int32_t>> broadcasts;
    TMainServiceHooks hooks;
    hooks.BroadcastServiceStatus = [&](const std::string& service, int32_t status) {
        std::scoped_lock lock(mutex);
        broadcasts.emplace_back(service, status);
    };
    hooks.InitializeSystem = [](TICDMainServiceThread& t) {
        // A failed assertion inside this lambda leaves only the lambda. The thread still starts,
        // and the checks below then fail as well.
        ASSERT_EQ(t.Databases->ConnectStaticDatabase(), 0);
        ASSERT_EQ(t.Databases->ConnectDynamicDatabase(), 0);
        // Both databases are empty: the logging database has none of the tables to mirror into.
        t.Databases->ProcessStaticToDynamicMap(t.StaticDetails.get());
    };
    TICDMainServiceThread thread(&loop, true, recorder.Status(), std::move(hooks), false, home.RegistryFile);
    PumpUntil(loop, thread, mssRunning);
    thread.Terminate();
    thread.WaitFor();
    {
        std::scoped_lock lock(mutex);
        // Only the first two are compared, in the order of the connections; later broadcasts are
        // allowed.
        ASSERT_GE(broadcasts.size(), 2u);
        EXPECT_EQ(broadcasts[0], std::make_pair(std::string("STATICDB"), 1));
        EXPECT_EQ(broadcasts[1], std::make_pair(std::string("LOGGINGDB"), 1));
    }
    int mappingEntries = 0;
    for (const TICDEventLogEntry& e : thread.ReportEntries()) {
        if (e.Code == "ERR0023") {
            ++mappingEntries;
            EXPECT_EQ(e.SubType, "Configuration database mapping to logging database failure.");
            EXPECT_EQ(e.Label1, "Table");
        }
    }
    // The exact number depends on how many tables are mirrored, so a single entry is enough.
    EXPECT_GT(mappingEntries, 0);
    const std::string trace = testing::ReadFile(thread.RuntimeTraceLog().FilePath());
    EXPECT_NE(trace.find("\"DatabaseStatusEvent\",\"DatabaseType\",\"0\",\"DBStatus\",\"1\""), std::string::npos);
    const std::string report = testing::ReadFile(home.Folder + "icdinit.log");
    EXPECT_NE(report.find("  Error Type        : ERR0023\r\n"), std::string::npos);
}

// Each pass of the running main loop lets the presence status manager raise
// its queued events there (never on the application thread); a failure in
// one pass does not stop the loop.
TEST_F(MainServiceThread, EachPassDispatchesThePresenceEventsOnTheMainThread)
{
    TMainServiceHooks hooks = RecordingHooks(recorder);
    // Atomic, because the hook counts on the service thread while the test reads the value in its
    // own loop.
    std::atomic<int> passes{0};
    std::atomic<bool> onApplicationThread{false};
    const std::thread::id app = std::this_thread::get_id();
    hooks.DispatchPresenceEvents = [&] {
        if (std::this_thread::get_id() == app) onApplicationThread = true;
        // Only the first pass fails, so reaching the third one proves that the loop survived the
        // exception.
        if (++passes == 1) throw std::runtime_error("dispatch failed");
    };
    TICDMainServiceThread thread(&loop, true, recorder.Status(), std::move(hooks), false, home.RegistryFile);
    PumpUntil(loop, thread, mssRunning);
    // Waits for three passes and keeps the application loop going meanwhile; the limit of 60
    // seconds only stops a failing test from hanging.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         passes.load() < 3 && std::chrono::steady_clock::now() < until;)
        loop.ProcessPending(10);
    thread.Terminate();
    thread.WaitFor();
    EXPECT_GE(passes.load(), 3);
    EXPECT_FALSE(onApplicationThread.load());
}

}  // namespace
}  // namespace server
