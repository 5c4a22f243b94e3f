/*
 * Checks the initialisation report, the place and switches of the runtime log, the error file and
 * the hook for exceptions that reach a message loop. Report text is built from fixed machine
 * details and compared with stored files. Most other tests use a TSuspendedThread, whose
 * constructor has already opened the log and applied the switches. They change the settings
 * afterwards and must call the opening or switching step again for the change to count, then read
 * the files in the temporary home.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "MainThreadTestSupport.h"
#include "Server/Source/core/InitialisationReport.h"
#include "Server/Source/core/RuntimeLogPlacement.h"
#include "Server/Source/database/TICDDatabases.h"
#include "common/platform/TMessageLoop.h"
#include "BrenvoTestPaths.h"

namespace server {
namespace {

using testing::TSuspendedThread;

// Fixed values keep the report text independent of the machine and the clock, so it can be
// compared with a stored file. A change here needs the same change in the stored reports.
TInitialisationReportInfo FixedInfo()
{
    TInitialisationReportInfo info;
    info.Date = "02/03/2026";
    info.Time = "10:00:00";
    info.Platform = "LINUX";
    info.Version = "2.1.0.0";
    info.FileVersion = "2.1.0.15 (SR2)";
    info.ComputerName = "switchboard";
    info.UserName = "brenvo";
    info.MajorVersion = 6;
    info.MinorVersion = 1;
    info.BuildNumber = 55;
    info.CSDVersion = "#1 SMP PREEMPT_DYNAMIC";
    info.Processors = 4;
    info.ProcessorType = 0x55;
    info.ProcessorArch = "x86_64";
    info.ProcessorLevel = 6;
    return info;
}

// Ends every line, the last one too, with a bare newline. The stored files must have the same
// form, although the report on disk has CR LF ends.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(InitialisationReport, WithoutEntriesSaysTheSystemLoaded)
{
    EXPECT_EQ(Joined(InitialisationReportLines(FixedInfo(), {})),
              testing::ReadFile(std::string(BRENVO_TEST_DATA) + "/report-no-entries.txt"));
}

TEST(InitialisationReport, ALongLabelWidensOnlyItsOwnEntry)
{
    // After the code and two texts, an entry holds up to three pairs of label and value, with
    // empty strings for unused ones. Only the third entry has a label too long for the usual
    // column, so the other two must keep their width.
    const std::vector<TICDEventLogEntry> entries = {
        {"ERR0017", "", "Registry read error.", "Key", "\\Software\\Quarn Solutions\\Brenvo\\Defaults\\Server Name", "",
         "", "", ""},
        {"ERR0022", "Configuration database load failure.", "Table error.", "Table", "Queues", "", "", "", ""},
        {"ERR0011", "", "Invalid business hours time specified.", "Queue", "QUE000001", "From Time (business hours)",
         "25:00", "To Time", "18:00"},
    };
    EXPECT_EQ(Joined(InitialisationReportLines(FixedInfo(), entries)),
              testing::ReadFile(std::string(BRENVO_TEST_DATA) + "/report-long-label.txt"));
}

TEST(InitialisationReport, TheHeaderDescribesThisMachine)
{
    // The details vary with the machine, so mostly their presence is checked. The time must have
    // the form "10:00:00": eight characters with a colon at index 2.
    const TInitialisationReportInfo info = CurrentReportInfo("LINUX");
    EXPECT_EQ(info.Platform, "LINUX");
    EXPECT_FALSE(info.ComputerName.empty());
    EXPECT_FALSE(info.ProcessorArch.empty());
    EXPECT_GT(info.Processors, 0u);
    EXPECT_EQ(info.Time.size(), 8u);
    EXPECT_EQ(info.Time[2], ':');
}

// `Expected` is looked at only when `Opens` is true, so rows for a log that stays closed leave it
// empty.
struct TPlacementCase {
    const char* Name;
    std::string Value;      // "$HOME" stands for the program folder
    bool Opens;
    std::string Expected;   // the log's folder and file, "$HOME" likewise
};

class RuntimeLogFile : public ::testing::TestWithParam<TPlacementCase> {};

std::string Expand(std::string text, const std::string& home)
{
    // The slash is replaced with the marker because the home folder already ends in one. With the
    // home "/tmp/x/", "$HOME/logs/run.log" becomes "/tmp/x/logs/run.log". Text without the marker,
    // such as "run.log", is returned as it is.
    if (const size_t at = text.find("$HOME/"); at != std::string::npos) text.replace(at, 6, home);
    return text;
}

TEST_P(RuntimeLogFile, IsPlacedByItsFileNameSetting)
{
    const TPlacementCase& c = GetParam();
    TSuspendedThread t({}, false);
    ::mkdir((t.Home.Folder + "logs").c_str(), 0700);
    // The constructor opened a log under its own file name. It is closed first so that the row's
    // setting decides where the next one goes.
    t.Thread.UninitializeRuntimeLogging();
    t.Cfg().LoggingFileName = Expand(c.Value, t.Home.Folder);
    t.Thread.InitializeRuntimeLogging();
    EXPECT_EQ(t.Thread.RuntimeLogOpen(), c.Opens);
    if (c.Opens) {
        const TRuntimeLogPlacement placement = RuntimeLogPlacement(t.Cfg().LoggingFileName);
        EXPECT_EQ(placement.Folder + placement.FileName, Expand(c.Expected, t.Home.Folder));
        EXPECT_TRUE(std::filesystem::exists(Expand(c.Expected, t.Home.Folder)));
    }
}

// The test creates only "logs". Rows that end in "Log" therefore also show that opening the log
// creates that folder when the setting names no folder or a missing one.
INSTANTIATE_TEST_SUITE_P(
    Table, RuntimeLogFile,
    ::testing::Values(TPlacementCase{"ExistingFolder", "$HOME/logs/run.log", true, "$HOME/logs/run.log"},
                      TPlacementCase{"ExistingFolderWithBackslash", "$HOME/logs\\run.log", true, "$HOME/logs/run.log"},
                      TPlacementCase{"MissingFolder", "C:\\Logs\\run.log", true, "$HOME/Log/run.log"},
                      TPlacementCase{"NoFolder", "run.log", true, "$HOME/Log/run.log"},
                      TPlacementCase{"ExistingFolderWithoutFileName", "$HOME/logs\\", false, ""},
                      TPlacementCase{"Empty", "", false, ""}),
    [](const ::testing::TestParamInfo<TPlacementCase>& info) { return std::string(info.param.Name); });

TEST(RuntimeLog, EachCategoryFollowsItsSwitchAndOnlyWhileTheLogIsOpen)
{
    // Declared before the thread because the hook refers to it: locals are destroyed in reverse
    // order, so the list outlives the thread.
    std::vector<std::pair<TLogCategory, bool>> switched;
    TMainServiceHooks hooks;
    hooks.SwitchComponentLog = [&](TLogCategory c, bool on) { switched.emplace_back(c, on); };
    TSuspendedThread t(std::move(hooks), false);
    // The thread is suspended and has not run its own start, so the test takes this step itself
    // before it uses `Databases`.
    t.Thread.CreateDatabasesStep();
    t.Cfg().DatabaseProcess = true;
    t.Cfg().RouterProcess = true;
    // The constructor has already applied the switches once and filled the list. Without clearing
    // it, the count and positions below would include those calls.
    switched.clear();
    t.Thread.ApplyLogSwitches();
    EXPECT_FALSE(t.Thread.MainTrace);
    t.Thread.TraceMain("main line");
    t.Thread.Databases->DoLog("database line");
    t.Thread.CommunicationsDebugEvent("comms line");
    ASSERT_EQ(switched.size(), 7u);
    EXPECT_EQ(switched[0], std::make_pair(TLogCategory::Router, true));
    EXPECT_EQ(switched[1], std::make_pair(TLogCategory::CTIFeed, false));
    EXPECT_FALSE(t.Traced("main line"));
    EXPECT_TRUE(t.Traced("|D|database line"));
    EXPECT_TRUE(t.Traced("|C|comms line"));
    // The communications line was written last, so it is the last line of the log. Its time is the
    // start of the fake clock, 2 March 2026 at 10:00.
    const std::string line = t.TraceLines().back();
    // d/m/yyyy h:nn:ss.zzz, then the prefix
    EXPECT_EQ(line.rfind("2/3/2026 10:00:00.000|C|", 0), 0u) << line;

    // Closed: every switch goes off, whatever the settings say.
    t.Cfg().MainProcess = true;
    t.Thread.UninitializeRuntimeLogging();
    switched.clear();
    t.Thread.ApplyLogSwitches();
    EXPECT_FALSE(t.Thread.MainTrace);
    EXPECT_FALSE(t.Thread.Databases->LogEnabled());
    for (const auto& s : switched) EXPECT_FALSE(s.second);
}

TEST(InitialisationReportFile, IsWrittenOnceBesideTheLogAndStaysDueWithoutAFolder)
{
    TSuspendedThread t;
    t.Thread.UninitializeRuntimeLogging();
    t.Cfg().LoggingFileName = "C:\\Logs\\run.log";  // no such folder: the program's "Log" folder, not there yet
    t.Thread.WriteInitialisationReport();
    // Writing the report does not create the folder. The thread stays marked as not having
    // reported, so a later call can still succeed.
    EXPECT_FALSE(t.Thread.ReportWritten);
    ::mkdir((t.Home.Folder + "Log").c_str(), 0700);
    // The flag is shared by the whole process and outlasts this thread, so it is set again below.
    SetInitialisationReportFlag(false);
    t.Thread.WriteInitialisationReport();
    EXPECT_FALSE(t.Thread.ReportWritten);  // the process-wide flag is clear
    SetInitialisationReportFlag(true);
    t.Thread.WriteInitialisationReport();
    EXPECT_TRUE(t.Thread.ReportWritten);
    // Added after the report was written. The second call must leave the file alone, so this entry
    // must not appear in it.
    t.Thread.AddReportEntry("WRN0011", "", "Logging database disabled.", "Reason", "Unknown");
    t.Thread.WriteInitialisationReport();
    const std::string report = testing::ReadFile(t.Home.Folder + "Log/icdinit.log");
    EXPECT_NE(report.find("  ACD/ICD system loaded successfully. No Errors Reported.\r\n"), std::string::npos);
    EXPECT_EQ(report.find("WRN0011"), std::string::npos);  // never a second report from one thread
}

TEST(RuntimeLog, ErrorEventsGoToTheErrorFileUnchanged)
{
    TSuspendedThread t;
    t.Thread.ServerErrorEvent("2007", "1", "socket server close", "port 1859");
    t.Thread.EnvironmentErrorEvent("3001", "4", "router failure", "");
    const std::vector<std::string> records = testing::ReadLines(t.Home.Folder + "icdrun.log");
    // Both events go to one file in the order of the calls, one record each.
    ASSERT_EQ(records.size(), 2u);
    // rfind with position 0 matches only at the start of the record. The part between this prefix
    // and the description is not compared.
    EXPECT_EQ(records[0].rfind("\"ErrorCode:2007\",\"SubCode:1\",", 0), 0u);
    EXPECT_NE(records[0].find("\"Description:socket server close\",\"Information:port 1859\""), std::string::npos);
    EXPECT_EQ(records[1].rfind("\"ErrorCode:3001\",\"SubCode:4\",", 0), 0u);
}

}  // namespace
}  // namespace server

namespace server {
namespace {

TEST(ApplicationExceptionHook, AnExceptionReachingALoopBecomesOneRecord)
{
    testing::TTempHome home;
    // The handler applies to the whole process, so it is taken out again after the loop, before
    // other tests run.
    common::SetLoopExceptionHandler(ApplicationExceptionHook);
    {
        common::TMessageLoop loop;
        loop.Post([] { throw std::out_of_range("index 7"); });
        // Posted after the throwing task: Run returns only if the loop carries on past the
        // exception and reaches this one.
        loop.Post([&loop] { loop.Quit(); });
        loop.Run();
    }
    common::SetLoopExceptionHandler(nullptr);
    const std::vector<std::string> records = testing::ReadLines(home.Folder + "icdrun.log");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].rfind("\"ErrorCode:000001\",\"SubCode:?\",", 0), 0u);
    // The description joins the readable class name and the text of the exception, and the
    // information field stays empty.
    EXPECT_NE(records[0].find("\"Description:[Class:std::out_of_range] - index 7\",\"Information:\""),
              std::string::npos);
}

}  // namespace
}  // namespace server
