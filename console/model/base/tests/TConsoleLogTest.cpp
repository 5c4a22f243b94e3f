/*
 * Tests the console log against real files in a temporary folder, then the helpers that filter,
 * trim and interpret short texts. The fixture gives each log test a folder of its own and a fixed
 * clock, so that whole lines can be compared. The tests configure the log, open it, write, and
 * search the text of the files found in the folder. The helper tests need no fixture and mostly
 * run through small tables of inputs and results.
 */
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include "common/platform/TDateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>
#include <atomic>

namespace console {
namespace {

namespace fs = std::filesystem;

class TConsoleLogTest : public ::testing::Test {
protected:
    // The process number and the test name keep parallel runs apart, and remove_all clears what an
    // aborted run with the same name may have left.
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("console_log_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // With FormatLine's pattern this time reads 04/03/26 05:06:07.089: the day comes first,
        // and 89 milliseconds are padded to three digits.
        clock_.Set(common::EncodeDateTime({2026, 3, 4, 5, 6, 7, 89}));
        common::SetClock(&clock_);
    }
    void TearDown() override
    {
        // The clock is a member of the fixture, so it must be unhooked before the fixture is
        // destroyed.
        common::SetClock(nullptr);
        fs::remove_all(dir_);
    }

    TConsoleLogSettings Settings(bool on)
    {
        TConsoleLogSettings s;
        s.LoggingOn = on;
        // The trailing backslash sends the location through ResolveFolder's separator handling.
        s.Location = dir_.string() + "\\";
        return s;
    }

    // Joins the files in directory order, which is unspecified, so tests may search the result but
    // not rely on which file comes first.
    std::string AllLogText()
    {
        std::string all;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            std::ifstream in(entry.path());
            std::stringstream ss;
            ss << in.rdbuf();
            all += ss.str();
        }
        return all;
    }

    fs::path dir_;
    common::TFakeClock clock_;
};

// One line is written before the opening, two while open and one after the closing; only the
// middle two may reach the file.
TEST_F(TConsoleLogTest, WritesGoldenLinesOnlyWhileOpenAndOn)
{
    TConsoleLog log;
    log.Configure(Settings(true));
    log.WriteLog("\"before open\"");
    log.OpenLogs();
    ASSERT_TRUE(log.LogsOpen());
    log.WriteLog("\"TAppTimer.ProcessTimers\",\"Resetting G_InvokeIDs.AnswerQCall\"");
    log.LogException("\"TRegistryObject.ReadRegistrySettings\",\"bad value\"");
    log.CloseLogs();
    EXPECT_FALSE(log.LogsOpen());
    log.WriteLog("\"after close\"");
    const std::string text = AllLogText();
    EXPECT_NE(text.find("04/03/26 05:06:07.089->\"TAppTimer.ProcessTimers\",\"Resetting G_InvokeIDs.AnswerQCall\"\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("04/03/26 05:06:07.089->\"EXCEPTION\",\"TRegistryObject.ReadRegistrySettings\",\"bad value\""),
              std::string::npos);
    // The header comes from the TConsoleLog constructor, as this test does not call SetHeader.
    EXPECT_NE(text.find("\"Logging Started\",\"Version: ZOD.1.1.2.371\""), std::string::npos) << text;
    EXPECT_EQ(text.find("before open"), std::string::npos);
    EXPECT_EQ(text.find("after close"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_ / "OPRlog.txt"));
    // Server call control is on: no debug log.
    EXPECT_FALSE(fs::exists(dir_ / "CT_Debug.Txt"));
}

TEST_F(TConsoleLogTest, LoggingOffWritesNothingNotEvenExceptions)
{
    TConsoleLog log;
    log.Configure(Settings(false));
    log.OpenLogs();
    EXPECT_FALSE(log.LogsOpen());
    log.WriteLog("\"x\"");
    log.LogException("\"y\",\"z\"");
    // OpenLogs returned before opening a file, so not even a header line exists.
    EXPECT_TRUE(fs::is_empty(dir_));

    // Switched off while open: writes are skipped as well.
    log.SetLoggingOn(true);
    // The folder from Configure still applies; only the switch has changed since.
    log.OpenLogs();
    ASSERT_TRUE(log.LogsOpen());
    log.SetLoggingOn(false);
    log.WriteLog("\"hidden\"");
    EXPECT_EQ(AllLogText().find("hidden"), std::string::npos);
}

TEST_F(TConsoleLogTest, WithoutServerCallControlTheDebugLogOpensToo)
{
    TConsoleLog log;
    TConsoleLogSettings s = Settings(true);
    // The setting defaults to true, so the debug log has to be asked for.
    s.ServerBasedCallControl = false;
    log.Configure(s);
    log.OpenLogs();
    EXPECT_TRUE(log.LogsOpen());
    EXPECT_TRUE(fs::exists(dir_ / "CT_Debug.Txt"));
}

// Exercises the atomic flags: the writers keep calling WriteLog while the logs close and reopen
// under them. Lines that fall into a closed moment are dropped, so the test looks only for the
// presence of worker lines, not for their number.
TEST_F(TConsoleLogTest, WorkerThreadsWriteWhileTheMainThreadClosesAndReopens)
{
    TConsoleLog log;
    log.Configure(Settings(true));
    log.OpenLogs();
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&log, &stop, t] {
            for (int i = 0; !stop; ++i) log.WriteLog("\"worker\",\"" + std::to_string(t) + "\"");
        });
    }
    for (int round = 0; round < 20; ++round) {
        log.CloseLogs();
        log.OpenLogs();
    }
    stop = true;
    // The threads hold references to log and stop, so they must end before either goes out of
    // scope.
    for (auto& w : writers) w.join();
    log.CloseLogs();
    EXPECT_NE(AllLogText().find("\"worker\""), std::string::npos);
}

TEST(TConsoleLogFolder, SeparatorsAndEmptyLocations)
{
    EXPECT_EQ(TConsoleLog::ResolveFolder("/var/log/console\\"), "/var/log/console/");
    EXPECT_EQ(TConsoleLog::ResolveFolder("\\tmp\\logs"), "/tmp/logs/");
    // The program folder depends on where the test runs, so the other spellings are compared with
    // this result instead of a fixed path.
    const std::string programFolder = TConsoleLog::ResolveFolder("");
    EXPECT_FALSE(programFolder.empty());
    EXPECT_EQ(TConsoleLog::ResolveFolder("\\"), programFolder);
    EXPECT_EQ(TConsoleLog::ResolveFolder("/"), programFolder);
}

struct TTextCase {
    std::string input;
    std::string expected;
};

TEST(ConsoleText, DiallingFilters)
{
    // Digits, "#" and "*" are kept and "+" is dropped; the second argument names further
    // characters to keep, such as the comma below.
    EXPECT_EQ(KeepNumericChars("0(1234) 567-89", ""), "0123456789");
    EXPECT_EQ(KeepNumericChars("+44 #1*2", ""), "44#1*2");
    EXPECT_EQ(KeepNumericChars("a1,2", ","), "1,2");
    EXPECT_EQ(ReturnDialableCharsOnly("+44 (0)20-7946"), "+440207946");
    // A bracketed part goes with its content, but a bracket without a partner loses only itself:
    // in "1)2(3)4" the first ")" and then "(3)" vanish, leaving "124".
    const TTextCase brackets[] = {
        {"+44 (0)20 7946", "+44207946"},
        {"1)2(3)4", "124"},
        {"(12", "12"},
        {"(a)(b)5", "5"},
        {"", ""},
    };
    for (const auto& c : brackets) EXPECT_EQ(RemoveBracketedParts(c.input), c.expected) << c.input;
    EXPECT_EQ(GP_RemoveChars("o'brien-smith", "'-"), "obriensmith");
}

// Texts compare equal once trimmed of blanks at both ends, letters in any
// case; blanks within, other letters and other lengths differ.
TEST(ConsoleText, SameTextTrimmed)
{
    struct TPair {
        const char* a;
        const char* b;
        bool same;
    };
    const TPair pairs[] = {
        {"LAST_NAME", "last_name", true},   {"  Y\t", "y", true},       {"Y\r\n", "Y", true},
        {"", "  ", true},                   {"Y", "N", false},          {"Y", "YY", false},
        {"first name", "first  name", false}, {"ab", "a b", false},     {"INTNL", " intnl ", true},
    };
    // Each pair is compared both ways round, since the answer must not depend on the order of the
    // arguments.
    for (const TPair& p : pairs) {
        EXPECT_EQ(SameTextTrimmed(p.a, p.b), p.same) << p.a << " / " << p.b;
        EXPECT_EQ(SameTextTrimmed(p.b, p.a), p.same) << p.b << " / " << p.a;
    }
    // A blank may be a zero byte (a fixed-width field's padding).
    EXPECT_TRUE(SameTextTrimmed(std::string_view("Y\0\0", 3), "Y"));
}

// The copy of a text kept whole unless a blank stands at either end gives
// what Trim gives: blanks of each kind at the front, the back, both, within
// only, a text of blanks only, one character, none.
TEST(ConsoleText, TrimmedCopyAnswersAsTrim)
{
    const std::string texts[] = {"C100000", " C1", "C1 ", "\tC1\r\n", "a b", " ", "  \t ", "", "x",
                                 std::string("Y\0\0", 3), std::string("\0Y", 2), "  padded name  ", "name\n"};
    // Trim serves as the reference, so the table needs no expected results.
    for (const std::string& text : texts) EXPECT_EQ(TrimmedCopy(text), Trim(std::string_view(text))) << "[" << text << "]";
}

TEST(ConsoleText, YesNoAndDottedAddresses)
{
    for (const char* yes : {"yes", "YES", "Yes"}) EXPECT_TRUE(GP_GetBoolFromStr(yes)) << yes;
    // Only the word "yes" counts, in any case; " Yes" fails because the text is not trimmed first.
    for (const char* no : {"Y", "1", "True", "", " Yes", "No"}) EXPECT_FALSE(GP_GetBoolFromStr(no)) << no;
    EXPECT_EQ(GP_GetStrFromBool(true), "Yes");
    EXPECT_EQ(GP_GetStringValue(false), "No");
    EXPECT_TRUE(GP_IsIPAddress("10.1.1.5"));
    EXPECT_TRUE(GP_IsIPAddress("192.168.0.1"));
    EXPECT_FALSE(GP_IsIPAddress("1.2.3"));
    EXPECT_FALSE(GP_IsIPAddress("server.example.co.uk"));
    // Three dots are not enough: this name has them too, but its parts are not numbers.
    EXPECT_FALSE(GP_IsIPAddress("hosts.a.b.c"));
    // An empty first part is accepted, whereas a fourth dot at the end, as in the next line, is
    // not.
    EXPECT_TRUE(GP_IsIPAddress(".1.2.3"));
    EXPECT_FALSE(GP_IsIPAddress("10.1.1.5."));
}

}  // namespace
}  // namespace console
