// The synchronisation manager on fake components: start and stop order and
// states, the database waits by synchronisation mode, a stop during the
// wait, failing routines, the trace log's tags and the error lines.
#include "dirsync/service/TQUARNSynchManager.h"

#include "common/platform/tests/TempRegistry.h"
#include "common/tests/TempProgramFolder.h"
#include "dirsync/service/tests/FakeComponents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace dirsync {
namespace {

using common::testsupport::ReadFile;
using common::testsupport::TTempProgramFolder;
using testing::FakeFactories;
using testing::TFakeScript;
using testing::TJournal;

// An owner whose pump counts its passes and is told to terminate after a
// given number of them.
class TFakeOwner final : public IManagerOwner {
public:
    bool Terminated() const override { return terminated_; }
    // Stands for one pass of the owner's message pump. It ignores its argument and returns at
    // once, so waits in the manager cost no real time and can be counted in passes.
    void ProcessMessages(int) override
    {
        ++passes_;
        // With 25 the 25th pass sets the flag, and nothing here clears it again. The default -1
        // never terminates.
        if (terminateAfter_ >= 0 && passes_ >= terminateAfter_) terminated_ = true;
    }
    int terminateAfter_ = -1;
    int passes_ = 0;
    bool terminated_ = false;
};

// Builds managers on a temporary registry and program folder. Owner, script and journal are
// members, so they outlive the managers made in the test bodies, which work with them until they
// are destroyed.
class ManagerTest : public TempRegistry {
protected:
    void SetUp() override
    {
        // The base fixture goes first, as Configure writes through the registry it prepares.
        TempRegistry::SetUp();
        // This is the configured name. The log adds a number to it, so the file on disk is
        // ldap_0001.log.
        tracePath_ = (home_.Path() / "trace" / "ldap.log").string();
    }
    // The registry of the test: mode, the configuration database's status,
    // the trace file and the management level.
    void Configure(const std::string& mode, bool configOpen = true, int managementLevel = 1, bool trace = true)
    {
        // 0x747 is 1863, one more than the default port, so the journal shows that the value was
        // really read. The management level is appended to seven zeros to make an eight-digit
        // dword and must therefore be a single digit.
        WriteFile("Windows Registry Editor Version 5.00\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Defaults]\n"
                  "\"Synchronization Mode\"=\"" + mode + "\"\n\"Server Port No.\"=dword:00000747\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Runtime Logging]\n"
                  "\"Logging File Name\"=\"" + (trace ? tracePath_ : std::string()) + "\"\n"
                  "\"Management Level\"=dword:0000000" + std::to_string(managementLevel) + "\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n"
                  "\"Status\"=\"" + (configOpen ? "Open" : "Closed") + "\"\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n\"Status\"=\"Open\"\n");
    }
    // Takes the steps in the order they depend on each other: the configuration supplies the trace
    // file and the levels, and the trace has to be open before start-up writes its texts.
    // Configure must have been called before.
    std::unique_ptr<TQUARNSynchManager> Start()
    {
        auto manager = std::make_unique<TQUARNSynchManager>(owner_, FakeFactories(journal_, script_));
        manager->LoadConfiguration();
        manager->StartTraceLogging();
        manager->InitializeManager();
        return manager;
    }
    // The trace lines without their time stamps.
    std::string Trace() const
    {
        // Reads only the first numbered file, which is enough while a test writes fewer lines than
        // one file holds.
        std::istringstream in(common::testsupport::ReadFile(home_.Path() / "trace" / "ldap_0001.log"));
        std::string line, out;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The time stamp stands before the first bar and changes with each run. Cutting there
            // leaves the tag and the text, which can be compared exactly.
            const size_t bar = line.find('|');
            out += (bar == std::string::npos ? line : line.substr(bar)) + "\n";
        }
        return out;
    }
    std::string RunLog() const { return common::testsupport::ReadFile(home_.Path() / "Log" / "LDAPRun.log"); }

    TTempProgramFolder home_;
    std::string tracePath_;
    TJournal journal_;
    TFakeScript script_;
    TFakeOwner owner_;
};

TEST_F(ManagerTest, StartsAndStopsInOrderWithTheirStates)
{
    Configure("ONLINE");
    // Two failed attempts and then a success make three "db.static" entries in the journal, with
    // two pump passes between them.
    script_.StaticFailures = 2;
    auto manager = Start();
    EXPECT_EQ(manager->State(), issRunning);
    EXPECT_EQ(manager->StepMarker(), 100);
    EXPECT_EQ(owner_.passes_, 2);  // a pump pass between attempts
    // The administration server comes first, so it already listens while the manager waits for the
    // database. The link and the external server start only after the configuration has been
    // fetched.
    EXPECT_EQ(journal_.Joined(),
              "adm.create adm.listen:127.0.0.1:1863 db.create db.entries:on/on db.static db.static db.static db.fetch "
              "link.create link.start ext.create ext.context:all ext.start");
    manager->ShutDownManager();
    EXPECT_EQ(manager->State(), issStopped);
    // "ext.start" and the blank after it are 10 characters, so the comparison begins with the
    // first shut-down entry. Components stop in the reverse of their start order, each one freed
    // before the next is stopped.
    EXPECT_EQ(journal_.Joined().substr(journal_.Joined().find("ext.start") + 10),
              "ext.shutdown ext.free link.stop link.free db.shutdown db.free adm.stop adm.free");
    EXPECT_EQ(manager->Databases(), nullptr);
    // Closed after the shut-down, because the shut-down still writes its own lines to the trace.
    manager->StopTraceLogging();
    // The connection to the configuration database appears once, as a success. The two failed
    // attempts before it leave no line, so a long wait does not fill the trace.
    EXPECT_EQ(Trace(),
              "|MN|\"InitializeManager\",\"Initialize\",\"Started\"\n"
              "|MN|\"QuarnUlmetra\",\"StartQuarnUlmetra\",\"Success\"\n"
              "|MN|\"ICDDatabase\",\"Initialise\",\"Success\"\n"
              "|MN|\"InitializeManager\",\"ConnectStaticDatabase\",\"Configuration Database Connect\",\"Success\"\n"
              "|MN|\"InitializeManager\",\"Initialise\",\"Configuration Fetch\",\"Success\"\n"
              "|MN|\"QuarnMSIServer\",\"StartQuarnMSIServer\",\"Success\"\n"
              "|ES|\"ExternalServer\",\"Running\"\n"
              "|MN|\"ExternalServer\",\"StartExternalServer\",\"Success\"\n"
              "|MN|\"InitializeManager\",\"Initialize\",\"Finished\"\n"
              "|MN|\"ShutDownManager\",\"Started\",\"issShutdown\"\n"
              "|MN|\"ExternalServer\",\"Shutdown\",\"Success\"\n"
              "|MN|\"QuarnMSIServer\",\"Shutdown\",\"Success\"\n"
              "|MN|\"ICDDataBase\",\"Shutdown\",\"Success\"\n"
              "|MN|\"QuarnUlmetra\",\"ShutDownQuarnUlmetra\",\"Success\"\n"
              "|MN|\"ShutDownManager\",\"Finished\",\"issStopped\"\n");
    EXPECT_EQ(RunLog(), "<missing>");
}

TEST_F(ManagerTest, DatabaseWaitsBySynchronisationMode)
{
    {
        SCOPED_TRACE("BOTH, dynamic database unreachable: one attempt, traced, start-up goes on");
        Configure("BOTH");
        // -1 makes every attempt fail. In BOTH mode that must not hold up the start.
        script_.DynamicFailures = -1;
        auto manager = Start();
        EXPECT_EQ(manager->State(), issRunning);
        EXPECT_EQ(journal_.CountOf("db.dynamic"), 1);
        EXPECT_NE(Trace().find("\"ConnectDynamicDatabase\",\"Dynamic Database Connect\",\"Failure\""), std::string::npos);
        manager->ShutDownManager();
    }
    {
        SCOPED_TRACE("OFFLINE: waits for the dynamic database after the configuration database");
        // A journal of its own keeps the entries of the block before out of the counts, and
        // resetting the script removes its failures.
        TJournal journal;
        script_ = {};
        script_.DynamicFailures = 3;
        Configure("OFFLINE");
        TQUARNSynchManager manager(owner_, FakeFactories(journal, script_));
        manager.LoadConfiguration();
        manager.InitializeManager();
        EXPECT_EQ(manager.State(), issRunning);
        const std::string j = journal.Joined();
        // Three failures and one success give four attempts, and the fetch has to wait for the
        // last of them.
        EXPECT_NE(j.find("db.static db.dynamic db.dynamic db.dynamic db.dynamic db.fetch"), std::string::npos) << j;
        manager.ShutDownManager();
    }
    {
        SCOPED_TRACE("ONLINE: the dynamic database is not touched");
        TJournal journal;
        script_ = {};
        Configure("ONLINE");
        TQUARNSynchManager manager(owner_, FakeFactories(journal, script_));
        manager.LoadConfiguration();
        manager.InitializeManager();
        EXPECT_EQ(journal.CountOf("db.dynamic"), 0);
        manager.ShutDownManager();
    }
}

TEST_F(ManagerTest, StopDuringTheWaitLeavesAtOnceAndShutsDownWhatExists)
{
    // The configuration database is not "Open": -1 on every attempt until
    // the owner is told to terminate.
    Configure("ONLINE", false);
    // The wait has no end of its own here, so this is what lets the test finish.
    owner_.terminateAfter_ = 25;
    auto manager = Start();
    // The state stays at initializing and the marker at 50, which shows that start-up was left in
    // the middle of the wait and not completed.
    EXPECT_EQ(manager->State(), issInitializing);
    EXPECT_EQ(manager->StepMarker(), 50);
    EXPECT_EQ(owner_.passes_, 25);
    EXPECT_NE(manager->Ulmetra(), nullptr);  // administration clients can connect meanwhile
    EXPECT_EQ(manager->MSIServer(), nullptr);
    EXPECT_EQ(manager->ExternalServer(), nullptr);
    EXPECT_EQ(journal_.CountOf("db.fetch"), 0);
    manager->ShutDownManager();
    EXPECT_EQ(manager->State(), issStopped);
    // Counts cannot be negative, so a sum of zero means that neither component was asked to stop.
    EXPECT_EQ(journal_.CountOf("link.stop") + journal_.CountOf("ext.shutdown"), 0);
    const std::string trace = Trace();
    // Shut-down traces a success also for components that were never created. These lines
    // therefore do not prove that the component ran.
    EXPECT_NE(trace.find("\"ExternalServer\",\"Shutdown\",\"Success\""), std::string::npos);
    EXPECT_NE(trace.find("\"QuarnMSIServer\",\"Shutdown\",\"Success\""), std::string::npos);
    // A wait that was broken off is traced neither as a success nor as a failure.
    EXPECT_EQ(trace.find("Configuration Database Connect"), std::string::npos);
}

TEST_F(ManagerTest, FailingRoutinesAreContainedAndReported)
{
    const struct {
        // Names the journal entry whose call throws. The exception's text is that entry followed
        // by " failed", which the checks below rely on.
        const char* Throws;
        // The state after start-up and before the shut-down. Cases that fail during the shut-down
        // therefore still show issRunning.
        TManagerState State;
        // Each routine reports under its own sub-code, so the error line tells where the failure
        // was caught.
        const char* SubCode;
        const char* TraceText;  // the Exception trace, when the routine has one
    } cases[] = {
        {"ext.start", issRunning, "100", "|MN|\"ExternalServer\",\"StartExternalServer\",\"Exception\",\"ext.start failed\""},
        {"link.create", issRunning, "130", "|MN|\"QuarnMSIServer\",\"StartQuarnMSIServer\",\"Exception\",\"link.create failed\""},
        {"adm.listen:127.0.0.1:1863", issRunning, "190",
         "|MN|\"QuarnUlmetra\",\"StartQuarnUlmetra\",\"Exception\",\"adm.listen:127.0.0.1:1863 failed\""},
        // Start-up ends there: no link, no external server.
        {"db.create", issInitializing, "30", nullptr},
        {"db.static", issInitializing, "30", nullptr},
        {"ext.shutdown", issRunning, "110", "|MN|\"ExternalServer\",\"Shutdown\",\"Exception\",\"ext.shutdown failed\""},
        {"db.shutdown", issRunning, "60", "|MN|\"ICDDataBase\",\"Shutdown\",\"DataBaseServices\",\"Exception\",\"db.shutdown failed\""},
        {"adm.stop", issRunning, "180", "|MN|\"QuarnUlmetra\",\"ShutDownQuarnUlmetra\",\"Exception\",\"adm.stop failed\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Throws);
        // Emptied for each case; otherwise the run log and the trace would still hold lines of the
        // case before, and a search could find those.
        std::filesystem::remove_all(home_.Path());
        std::filesystem::create_directories(home_.Path());
        Configure("ONLINE");
        TJournal journal;
        script_ = {};
        script_.Throws = c.Throws;
        {
            TQUARNSynchManager manager(owner_, FakeFactories(journal, script_));
            manager.LoadConfiguration();
            manager.StartTraceLogging();
            manager.InitializeManager();
            // Failures in the link, the external server or the administration server do not stop
            // the start. An exception from the database does, unlike a failed connection attempt,
            // which is repeated.
            EXPECT_EQ(manager.State(), c.State);
            manager.ShutDownManager();
            // Every other component still stops, and the state ends stopped.
            EXPECT_EQ(manager.State(), issStopped);
            EXPECT_EQ(manager.Databases(), nullptr);
            EXPECT_EQ(manager.Ulmetra(), nullptr);
            manager.StopTraceLogging();
        }
        // A component that was created is freed exactly once, even when its own stop call throws.
        EXPECT_EQ(journal.CountOf("adm.free"), journal.CountOf("adm.create") > 0 ? 1 : 0);
        const std::string run = RunLog();
        // The run log has the error as named fields. The trace, checked below, has the same error
        // as "code:subcode:description:" behind the sender's tag.
        EXPECT_NE(run.find(std::string("\"ErrorCode:4000\",\"SubCode:") + c.SubCode + "\",\"Description:" + c.Throws +
                           " failed\""),
                  std::string::npos)
            << run;
        const std::string trace = Trace();
        if (c.TraceText != nullptr) EXPECT_NE(trace.find(c.TraceText), std::string::npos) << trace;
        EXPECT_NE(trace.find(std::string("|E|MN->4000:") + c.SubCode + ":" + c.Throws + " failed:"), std::string::npos)
            << trace;
    }
}

TEST_F(ManagerTest, ALinkThatNeverStopsIsFreedAfterTheBound)
{
    Configure("ONLINE");
    script_.LinkNeverStops = true;
    auto manager = Start();
    // Shortened so that the test does not have to sit out the regular limit.
    manager->SetLinkStopLimit(std::chrono::milliseconds(50));
    manager->ShutDownManager();
    EXPECT_EQ(manager->MSIServer(), nullptr);
    // The link is freed although it never reported a stop, so shut-down cannot hang on it.
    EXPECT_EQ(journal_.CountOf("link.free"), 1);
    // The pump keeps running during the wait for the link.
    EXPECT_GT(owner_.passes_, 0);
    EXPECT_NE(RunLog().find("\"SubCode:120\",\"Description:The server link did not stop within 50 ms\""),
              std::string::npos);
    EXPECT_EQ(manager->State(), issStopped);
}

TEST_F(ManagerTest, TraceTagsAndTheirGates)
{
    // Level 0 silences the manager's own progress texts, which leaves the trace nearly empty and
    // lets the test compare it as a whole.
    Configure("ONLINE", true, 0);
    auto manager = Start();
    const struct {
        TTraceSender Sender;
        const char* Tag;
        // Null means that the sender's errors go to the run log only. The manager thread has a tag
        // for texts but none for errors, and tsOther has neither.
        const char* ErrorTag;
    } senders[] = {
        {tsManager, "|MN|", "|E|MN->"},      {tsDatabases, "|DB|", "|E|DB->"}, {tsExternalServer, "|ES|", "|E|ES->"},
        {tsMSIServer, "|MS|", "|E|MS->"},    {tsManagerThread, "|SM|", nullptr}, {tsUlmetra, "|SR|", "|E|SR->"},
        {tsOther, nullptr, nullptr},
    };
    for (const auto& s : senders) {
        // These texts appear in spite of level 0, the manager's own tag included. The level is
        // therefore applied where the manager writes its progress, not inside WriteTrace.
        manager->WriteTrace(s.Sender, "text");
        manager->WriteError(s.Sender, "E", "S", "D", "I");
    }
    // TraceFields puts each field in quotes, joins them with commas and writes a line break as the
    // two characters \n, so one entry stays on one line.
    manager->WriteTrace(tsManager, TraceFields({"Peer", "line\nbreak"}));
    manager->ShutDownManager();
    manager->StopTraceLogging();
    // A component's own traces follow its own levels, not the manager's.
    std::string expected = "|ES|\"ExternalServer\",\"Running\"\n";
    // Repeats the order of the calls above: for each sender the text first and then the error.
    for (const auto& s : senders) {
        if (s.Tag) expected += std::string(s.Tag) + "text\n";
        if (s.ErrorTag) expected += std::string(s.ErrorTag) + "E:S:D:I\n";
    }
    expected += "|MN|\"Peer\",\"line\\nbreak\"\n";
    // Management level 0: none of the manager's own start-up texts.
    EXPECT_EQ(Trace(), expected);
    // Every error reaches the run log, the manager thread's and other senders' too.
    std::istringstream in(RunLog());
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) ++lines;
    // Seven senders make seven lines, which also shows that start and shut-down added no error of
    // their own.
    EXPECT_EQ(lines, 7);
}

TEST_F(ManagerTest, CTConnectionChangesGoToTheLinkWhileItExists)
{
    Configure("ONLINE");
    auto manager = Start();
    // The last argument is handed on to the link with the change, as the journal entry
    // "link.ct:42" shows.
    EXPECT_EQ(manager->ApplyPropertyChange("CT Connection", "Primary", "Server Port No.", "1900", nullptr, 42), pcrForLink);
    EXPECT_EQ(journal_.CountOf("link.ct:42"), 1);
    // The new port is stored in the configuration as well as passed on.
    EXPECT_EQ(manager->Configuration().Snapshot().CTConnection.ServerPort, 1900);
    // This setting has the same first key part but is applied by the service itself and does not
    // involve the link.
    EXPECT_EQ(manager->ApplyPropertyChange("CT Connection", "", "Response Timeout Delay", "900"), pcrApplied);
    manager->ShutDownManager();
    // Shut-down has freed the link, so the change is answered with pcrNoLink and nothing is passed
    // on.
    EXPECT_EQ(manager->ApplyPropertyChange("CT Connection", "Primary", "Server Name", "obr3", nullptr, 43), pcrNoLink);
    EXPECT_EQ(journal_.CountOf("link.ct:43"), 0);
}

TEST_F(ManagerTest, NoTraceFileWithoutALoggingFileName)
{
    // The management level is 3, so it is the missing file name alone that keeps the trace closed.
    Configure("ONLINE", true, 3, false);
    auto manager = Start();
    // Errors reach the run log without any trace file being open.
    manager->WriteError(tsManager, "4000", "1", "still logged", "");
    manager->ShutDownManager();
    manager->StopTraceLogging();
    EXPECT_FALSE(manager->TraceOpen());
    // Not even the folder may be created.
    EXPECT_FALSE(std::filesystem::exists(home_.Path() / "trace"));
    EXPECT_NE(RunLog().find("still logged"), std::string::npos);
}

TEST_F(ManagerTest, LoggingFileNameChangeMovesOrStopsTheTrace)
{
    Configure("ONLINE");
    auto manager = Start();
    ASSERT_TRUE(manager->TraceOpen());
    // The name mixes both separators on purpose; the backslash has to count as a folder border for
    // "second" to become the file's name.
    const std::string moved = (home_.Path() / "moved").string() + "\\second.log";
    // The same file: only the sizes change, the file stays.
    EXPECT_EQ(manager->ApplyPropertyChange("Runtime Logging", "", "Lines Per File", "5000"), pcrApplied);
    EXPECT_EQ(manager->TraceLog().LinesPerFile(), 5000u);
    // Moving to a new file here would break up the trace each time a size is changed.
    EXPECT_EQ(manager->TraceLog().FilePath(), (home_.Path() / "trace" / "ldap_0001.log").string());
    EXPECT_EQ(manager->ApplyPropertyChange("Runtime Logging", "", "Logging File Name", moved), pcrApplied);
    EXPECT_TRUE(manager->TraceOpen());
    // The new file starts with its own number 0001, in a folder that did not exist before.
    EXPECT_EQ(manager->TraceLog().FilePath(), (home_.Path() / "moved" / "second_0001.log").string());
    manager->WriteTrace(tsManager, "after the move");
    // Read while the log is still open, so a written line must already be in the file and not wait
    // for the close.
    EXPECT_NE(common::testsupport::ReadFile(home_.Path() / "moved" / "second_0001.log").find("|MN|after the move"), std::string::npos);
    EXPECT_EQ(Trace().find("after the move"), std::string::npos);
    // An empty name closes the trace and is a valid change, not a refused one.
    EXPECT_EQ(manager->ApplyPropertyChange("Runtime Logging", "", "Logging File Name", ""), pcrApplied);
    EXPECT_FALSE(manager->TraceOpen());
    // Writing with the trace closed does nothing and raises no error, so callers need not check
    // TraceOpen first.
    manager->WriteTrace(tsManager, "after the stop");
    EXPECT_EQ(common::testsupport::ReadFile(home_.Path() / "moved" / "second_0001.log").find("after the stop"), std::string::npos);
    manager->ShutDownManager();
}

}  // namespace
}  // namespace dirsync
