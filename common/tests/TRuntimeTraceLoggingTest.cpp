/*
 * Runs TRuntimeTraceLogging against real files in a temporary program folder and reads the results
 * back from disk. The trace name itself is a small index file holding the number of the file in
 * use; the lines go to numbered files beside it, which rotate after a set number of lines and wrap
 * at a set number of files. Folder, name and limits are set first, then Open picks the next file,
 * and WriteLine appends and rotates. The cases also cover names that Open must refuse, rotations
 * that fail and several threads writing at once.
 */
#include "common/TRuntimeTraceLogging.h"
#include "common/LogText.h"
#include "common/tests/TempProgramFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace common;
namespace fs = std::filesystem;

namespace {

using common::testsupport::ReadFile;
using common::testsupport::WriteFile;

// A fresh program folder (BRENVO_HOME) per test, with a trace folder in it.
class TRuntimeTraceLoggingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_ = folder_.Path();
        // Differs from the default folder, home_/Trace, so a trace that ignored its configured
        // folder would be missed here.
        dir_ = home_ / "t";
        fs::create_directory(dir_);
    }

    // A logger writing "trace.log" into dir_.
    void Configure(TRuntimeTraceLogging& log, uint32_t files, uint32_t lines, const std::string& header)
    {
        // These settings come before Open. The file name is left alone, so trace.log, the default,
        // is what Trace and Index read back.
        log.SetFolder(dir_.string() + "/");
        log.SetNoOfFiles(files);
        log.SetLinesPerFile(lines);
        log.SetHeader(header);
    }

    // Gives the text "<missing>" when the file does not exist, which keeps an absent file apart
    // from an empty one.
    std::string Trace(int n) const { return ReadFile(dir_ / TRuntimeTraceLogging::TraceFileName("trace.log", n)); }
    std::string Index() const { return ReadFile(dir_ / "trace.log"); }

    common::testsupport::TTempProgramFolder folder_;
    fs::path home_, dir_;
};

}  // namespace

TEST(EscapeLogText, ControlCharactersBecomeEscapesAndTheRestStays)
{
    // The case with control bytes passes its length, 7, because its last byte is a zero that would
    // otherwise end the string.
    const struct {
        std::string In, Out;
    } cases[] = {
        {"demo1", "demo1"},
        {"HKLM\\Software\\x", "HKLM\\Software\\x"},  // backslashes stay
        {"EVIL\r\nINJECTED-LOG-LINE", "EVIL\\r\\nINJECTED-LOG-LINE"},
        {"a\tb", "a\\tb"},
        {std::string("\x1b[31m\x7f\x00", 7), "\\x1B[31m\\x7F\\x00"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 stays
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeLogText(c.In), c.Out) << c.In;
}

// Text at or above the width comes back whole: cutting "12345" to four characters would change the
// number.
TEST(PadLeft, PadsShortTextsOnly)
{
    EXPECT_EQ(PadLeft("3", 4, '0'), "0003");
    EXPECT_EQ(PadLeft("", 2, 'x'), "xx");
    EXPECT_EQ(PadLeft("ab", 2, '0'), "ab");
    EXPECT_EQ(PadLeft("12345", 4, '0'), "12345");
}

TEST(TRuntimeTraceLogging, TraceFileNamesPutTheNumberBeforeTheExtension)
{
    // The number goes before the last dot of the file name. A dot in a folder does not count, so
    // dir.x/trace gets its number at the end. Four digits are a minimum, and 12345 keeps all five.
    struct {
        const char* Name;
        uint32_t Number;
        const char* Expected;
    } cases[] = {
        {"trace.log", 3, "trace_0003.log"},   {"trace.log", 9999, "trace_9999.log"},
        {"trace.log", 12345, "trace_12345.log"}, {"trace", 3, "trace_0003"},
        {"a.b.log", 1, "a.b_0001.log"},      {"dir.x/trace", 2, "dir.x/trace_0002"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TRuntimeTraceLogging::TraceFileName(c.Name, c.Number), c.Expected) << c.Name << " " << c.Number;
    }
}

TEST_F(TRuntimeTraceLoggingTest, DefaultsAreTraceLogInTheProgramTraceFolder)
{
    TRuntimeTraceLogging log;
    EXPECT_EQ(log.FileName(), "trace.log");
    EXPECT_EQ(log.Folder(), home_.string() + "/Trace/");
    EXPECT_EQ(log.NoOfFiles(), 10u);
    EXPECT_EQ(log.LinesPerFile(), 1000u);
    EXPECT_EQ(log.Header(), "");
    // Open creates the default folder itself.
    EXPECT_TRUE(log.Open());
    EXPECT_EQ(ReadFile(home_ / "Trace" / "trace.log"), "1");
    EXPECT_EQ(ReadFile(home_ / "Trace" / "trace_0001.log"), "");
    // Traces carry what peers sent: the owner's alone.
    const auto mode = [](const fs::path& p) {
        struct stat st {};
        // Masks the permission bits. A file that cannot be examined gives 01000, outside the mask,
        // so it cannot match an expected mode by chance.
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000U;
    };
    EXPECT_EQ(mode(home_ / "Trace"), 0700U);
    EXPECT_EQ(mode(home_ / "Trace" / "trace.log"), 0600U);
    EXPECT_EQ(mode(home_ / "Trace" / "trace_0001.log"), 0600U);
}

TEST_F(TRuntimeTraceLoggingTest, FirstRunWritesIndexOneAndStartsFileOneWithTheHeader)
{
    TRuntimeTraceLogging log;
    Configure(log, 10, 1000, "Obrantis, Machine pc1, Build 1.0.0");
    ASSERT_TRUE(log.Open());
    EXPECT_EQ(Index(), "1");
    EXPECT_EQ(log.FileNumber(), 1u);
    EXPECT_EQ(log.FilePath(), (dir_ / "trace_0001.log").string());
    log.WriteLine("\"|M|\",\"Start\"");
    // An empty line is still a line and leaves a bare line break in the file.
    log.WriteLine("");
    EXPECT_EQ(Trace(1), "Obrantis, Machine pc1, Build 1.0.0\r\n\"|M|\",\"Start\"\r\n\r\n");
}

// A peer's text with a line break stays inside its one line.
TEST_F(TRuntimeTraceLoggingTest, AControlCharacterInALineNeverStartsAnother)
{
    TRuntimeTraceLogging log;
    Configure(log, 10, 1000, "");
    ASSERT_TRUE(log.Open());
    // The break is written as the characters \r\n in text form, so one WriteLine call stays one
    // line for a reader and for the line count.
    log.WriteLine("\"ClientLogonEvent.Logon\",\"EVIL\r\nINJECTED-LOG-LINE\"");
    EXPECT_EQ(Trace(1), "\"ClientLogonEvent.Logon\",\"EVIL\\r\\nINJECTED-LOG-LINE\"\r\n");
}

// What the index file holds before Open, and the file Open starts (10 files).
TEST_F(TRuntimeTraceLoggingTest, OpenStartsTheFileAfterTheOneInTheIndex)
{
    // With 10 files, 9 leads to 10 and 10 wraps to 1. Blanks around the number are accepted. Empty
    // text, a negative number and values beyond 32 bits, such as 4294967296, are treated as no
    // index and start at 1.
    struct {
        const char* Held;
        uint32_t Next;
    } cases[] = {
        {"3", 4}, {"9", 10}, {"10", 1}, {"0", 1}, {"  7\r\n", 8}, {"", 1}, {"-5", 1}, {"4294967296", 1},
        {"99999999999999999999", 1},
    };
    for (const auto& c : cases) {
        WriteFile(dir_ / "trace.log", c.Held);
        // Fills the file that Open should pick, so the check below can tell an emptied file from
        // one that was left as it was.
        WriteFile(dir_ / TRuntimeTraceLogging::TraceFileName("trace.log", c.Next), "old content");
        TRuntimeTraceLogging log;
        Configure(log, 10, 1000, "");
        ASSERT_TRUE(log.Open()) << c.Held;
        EXPECT_EQ(log.FileNumber(), c.Next) << c.Held;
        EXPECT_EQ(Index(), std::to_string(c.Next)) << c.Held;
        EXPECT_EQ(Trace(c.Next), "") << "an existing file is emptied: " << c.Held;
    }
}

// A name that would make the trace destroy a file is refused before any file
// is touched, whatever the name's setting comes from.
TEST_F(TRuntimeTraceLoggingTest, ANameThatWouldDestroyAFileIsRefusedAndTouchesNothing)
{
    const fs::path elsewhere = home_ / "elsewhere";
    fs::create_directory(elsewhere);
    const std::string database(4096, '\x01');
    // The registry of this test, naming the configuration database (not
    // made yet) and the logging database (made).
    const fs::path registry = home_ / "registry.reg";
    const char* savedRegistry = std::getenv("BRENVO_REGISTRY");
    // Copied at once, because the setenv below may overwrite the text that getenv points to.
    const std::string saved = savedRegistry ? savedRegistry : "";
    ::setenv("BRENVO_REGISTRY", registry.c_str(), 1);
    // The configuration database is given without a folder and is expected in the program folder;
    // the logging database has a full path. Both forms have to be recognised.
    WriteFile(registry, "Windows Registry Editor Version 5.00\n\n"
                        "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n"
                        "\"Database\"=\"config.db\"\n\n"
                        "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n"
                        "\"Database\"=\"" + (dir_ / "logging.db").string() + "\"\n");
    WriteFile(dir_ / "logging.db", database);
    WriteFile(dir_ / "notes.db", database);
    WriteFile(dir_ / "words.log", "not a number");
    // The content is a valid index, so the case can fail for no reason but the symbolic link that
    // leads here.
    WriteFile(elsewhere / "target.log", "7");
    fs::create_symlink(elsewhere / "target.log", dir_ / "link.log");
    fs::create_symlink(elsewhere, dir_ / "linked");
    WriteFile(dir_ / "twice.log", "3");
    // Also a valid index. The second name is what must cause the refusal, since emptying one name
    // would empty the other.
    fs::create_hard_link(dir_ / "twice.log", elsewhere / "twice.log");
    struct Case {
        const char* What;
        fs::path Folder;
        std::string Name;
        // Compared as a part of the message, so the wording around it may vary.
        const char* Reason;
    } cases[] = {
        {"an existing database file", dir_, "notes.db", "is an existing file that is not a trace file"},
        {"an existing file of text", dir_, "words.log", "is an existing file that is not a trace file"},
        {"the logging database", dir_, "logging.db", "is the logging database"},
        {"the configuration database before it is made", home_, "config.db", "is the configuration database"},
        {"its journal", home_, "config.db-journal", "is the configuration database"},
        {"the registry", home_, "registry.reg", "is the registry file"},
        {"the registry's lock", home_, "registry.reg.lock", "is the registry file"},
        {"a status file", home_, "ulmetra.status", "is a status file of the program"},
        {"a pid file", home_, "obrantis.pid", "is a status file of the program"},
        {"the journal folder", home_ / "Updates", "upd.log", "is in the journal folder"},
        {"a symbolic link", dir_, "link.log", "is a symbolic link"},
        {"a folder through a symbolic link", dir_ / "linked", "target.log", "goes through the symbolic link"},
        {"a file of two names", dir_, "twice.log", "is an existing file that is not a trace file"},
        {"a name with a folder in it", dir_, "../escape.log", "names no file"},
        {"no name", dir_, "", "names no file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Asks for the reason without a logger. Open must then give exactly the same text through
        // OpenError, so a settings screen and the writer cannot disagree.
        const std::string refusal = TRuntimeTraceLogging::Refusal(c.Folder.string() + "/", c.Name);
        EXPECT_NE(refusal.find(c.Reason), std::string::npos) << refusal;
        TRuntimeTraceLogging log;
        log.SetFolder(c.Folder.string() + "/");
        log.SetFileName(c.Name);
        EXPECT_FALSE(log.Open());
        EXPECT_EQ(log.OpenError(), refusal);
        // A refused Open leaves the trace closed, and this line must not create or change a file
        // either. The checks after the loop look for that.
        log.WriteLine("dropped");
    }
    EXPECT_EQ(ReadFile(dir_ / "notes.db"), database);
    EXPECT_EQ(ReadFile(dir_ / "logging.db"), database);
    EXPECT_EQ(ReadFile(dir_ / "words.log"), "not a number");
    EXPECT_EQ(ReadFile(elsewhere / "target.log"), "7");
    EXPECT_EQ(ReadFile(dir_ / "twice.log"), "3");
    // These names were refused before the files existed, so a refusal that came after creating
    // them would be seen here.
    for (const char* made : {"config.db", "config.db-journal", "ulmetra.status", "obrantis.pid", "Updates/upd.log"})
        EXPECT_FALSE(fs::exists(home_ / made)) << made;
    EXPECT_FALSE(fs::exists(elsewhere / "target_0001.log"));
    // A trace file of this writer and a fresh name are taken.
    EXPECT_EQ(TRuntimeTraceLogging::Refusal(dir_.string() + "/", "fresh.log"), "");
    WriteFile(dir_ / "trace.log", "4");
    EXPECT_EQ(TRuntimeTraceLogging::Refusal(dir_.string() + "/", "trace.log"), "");
    // Later cases in the same process read this variable. The checks above are EXPECT ones for
    // that reason: an ASSERT would return before it is put back.
    if (savedRegistry) ::setenv("BRENVO_REGISTRY", saved.c_str(), 1);
    else ::unsetenv("BRENVO_REGISTRY");
}

// A numbered file that turns out to be a link or a file of two names is not
// emptied: the rotation stops there and the trace stays closed.
TEST_F(TRuntimeTraceLoggingTest, ANumberedFileThatIsALinkIsNotEmptied)
{
    const fs::path elsewhere = home_ / "elsewhere";
    fs::create_directory(elsewhere);
    WriteFile(elsewhere / "precious", "keep me");
    fs::create_symlink(elsewhere / "precious", dir_ / TRuntimeTraceLogging::TraceFileName("trace.log", 2));
    TRuntimeTraceLogging log;
    Configure(log, 3, 1, "");
    // Succeeds although file 2 is a link, because Open deals with the index and file 1.
    ASSERT_TRUE(log.Open());
    // Fills file 1, since the limit is one line, and the move to file 2 stops at the link. The
    // next line is dropped, not added to file 1.
    log.WriteLine("a");
    log.WriteLine("b");
    EXPECT_EQ(ReadFile(elsewhere / "precious"), "keep me");
    EXPECT_EQ(Trace(1), "a\r\n");
    // Removes the link and leaves its target, which then gets a second name as file 3.
    fs::remove(dir_ / TRuntimeTraceLogging::TraceFileName("trace.log", 2));
    fs::create_hard_link(elsewhere / "precious", dir_ / TRuntimeTraceLogging::TraceFileName("trace.log", 3));
    ASSERT_FALSE(log.Open());  // index 2: file 3 is the precious one
    EXPECT_NE(log.OpenError().find("has other names"), std::string::npos) << log.OpenError();
    EXPECT_EQ(ReadFile(elsewhere / "precious"), "keep me");
}

TEST_F(TRuntimeTraceLoggingTest, RotatesByLinesWithTheHeaderInEachFile)
{
    TRuntimeTraceLogging log;
    Configure(log, 10, 3, "H");
    ASSERT_TRUE(log.Open());
    // The header does not count towards the limit of 3. Seven lines give two full files and one
    // line in the third, so a fourth file is not started.
    for (int i = 1; i <= 7; ++i) log.WriteLine("line " + std::to_string(i));
    EXPECT_EQ(Trace(1), "H\r\nline 1\r\nline 2\r\nline 3\r\n");
    EXPECT_EQ(Trace(2), "H\r\nline 4\r\nline 5\r\nline 6\r\n");
    EXPECT_EQ(Trace(3), "H\r\nline 7\r\n");
    EXPECT_EQ(Trace(4), "<missing>");
    EXPECT_EQ(Index(), "3");
}

TEST_F(TRuntimeTraceLoggingTest, RotationWrapsAtNoOfFilesAndEmptiesTheReusedFile)
{
    TRuntimeTraceLogging log;
    Configure(log, 2, 1, "H");
    ASSERT_TRUE(log.Open());
    log.WriteLine("a");  // file 1 full: on to 2
    log.WriteLine("b");  // file 2 full: back to 1
    EXPECT_EQ(Index(), "1");
    log.WriteLine("c");  // file 1 full: on to 2, emptied
    EXPECT_EQ(Trace(1), "H\r\nc\r\n");
    // The move happens right after the line that fills a file, not at the next write. File 2
    // therefore holds its header and nothing else.
    EXPECT_EQ(Trace(2), "H\r\n");
    EXPECT_EQ(Index(), "2");
    log.Close();
    // The next start follows the file in use.
    TRuntimeTraceLogging again;
    // The index says 2 of 2, so a new logger wraps to file 1 and takes the number from disk, not
    // from memory.
    Configure(again, 2, 1, "H");
    ASSERT_TRUE(again.Open());
    EXPECT_EQ(again.FileNumber(), 1u);
}

TEST_F(TRuntimeTraceLoggingTest, NoOfFilesZeroUsesOnlyFileOne)
{
    // With an index of 1, a normal count would go on to file 2. A count of zero stays on file 1.
    WriteFile(dir_ / "trace.log", "1");
    TRuntimeTraceLogging log;
    Configure(log, 0, 1, "");
    ASSERT_TRUE(log.Open());
    EXPECT_EQ(log.FileNumber(), 1u);
    log.WriteLine("a");
    log.WriteLine("b");
    EXPECT_EQ(Trace(1), "");  // emptied again by each rotation
    EXPECT_EQ(Trace(2), "<missing>");
    EXPECT_EQ(Index(), "1");
}

TEST_F(TRuntimeTraceLoggingTest, LinesPerFileZeroMeansAThousand)
{
    TRuntimeTraceLogging log;
    Configure(log, 10, 0, "H");
    EXPECT_EQ(log.LinesPerFile(), 1000u);
    ASSERT_TRUE(log.Open());
    for (int i = 1; i <= 1001; ++i) log.WriteLine(std::to_string(i));
    EXPECT_EQ(Trace(2), "H\r\n1001\r\n");
    const std::string first = Trace(1);
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1001);  // header and 1000 lines
}

TEST_F(TRuntimeTraceLoggingTest, FileNameWithoutExtensionNamesTheTraceFiles)
{
    TRuntimeTraceLogging log;
    Configure(log, 10, 1, "");
    log.SetFileName("runlog");
    ASSERT_TRUE(log.Open());
    log.WriteLine("x");
    // One line fills file 1, so the index already names file 2, which exists and is empty.
    EXPECT_EQ(ReadFile(dir_ / "runlog"), "2");
    EXPECT_EQ(ReadFile(dir_ / "runlog_0001"), "x\r\n");
    EXPECT_EQ(ReadFile(dir_ / "runlog_0002"), "");
}

TEST_F(TRuntimeTraceLoggingTest, SetFolderCreatesOneLevelOrFallsBackToTheProgramTraceFolder)
{
    TRuntimeTraceLogging log;
    log.SetFolder((home_ / "new").string());  // no separator at the end
    EXPECT_EQ(log.Folder(), (home_ / "new").string() + "/");
    EXPECT_TRUE(fs::is_directory(home_ / "new"));

    // Two levels are missing, and creating the first alone would leave a stray folder. The setting
    // falls back to the default and does not keep the folder set just before.
    log.SetFolder((home_ / "missing" / "deeper").string() + "/");
    EXPECT_EQ(log.Folder(), home_.string() + "/Trace/");
    EXPECT_FALSE(fs::exists(home_ / "missing"));

    WriteFile(home_ / "plainfile", "x");
    // An existing path that is no folder takes the same way back to the default.
    log.SetFolder((home_ / "plainfile").string() + "/");
    EXPECT_EQ(log.Folder(), home_.string() + "/Trace/");

    log.SetFolder("");
    EXPECT_EQ(log.Folder(), home_.string() + "/Trace/");
}

TEST_F(TRuntimeTraceLoggingTest, WriteLineBeforeOpenWritesNothing)
{
    TRuntimeTraceLogging log;
    Configure(log, 10, 3, "H");
    log.WriteLine("lost");
    log.Close();
    // Neither the dropped line nor Close on a log that was not opened may create a file, the index
    // included.
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TRuntimeTraceLoggingTest, OpenFailsWhenTheIndexFileCannotBeOpened)
{
    // A folder in place of the index file makes opening it for writing fail for any user, which
    // removed permissions would not do for root.
    fs::create_directory(dir_ / "trace.log");
    TRuntimeTraceLogging log;
    Configure(log, 10, 3, "H");
    EXPECT_FALSE(log.Open());
    log.WriteLine("dropped");
    EXPECT_EQ(Trace(1), "<missing>");
}

TEST_F(TRuntimeTraceLoggingTest, FailedRotationDropsLinesUntilTheNextOpen)
{
    fs::create_directory(dir_ / "trace_0002.log");  // file 2 cannot be created
    TRuntimeTraceLogging log;
    Configure(log, 3, 1, "");
    ASSERT_TRUE(log.Open());
    // Fills file 1. The index moves to 2 before file 2 turns out to be unusable, and "b" is then
    // lost.
    log.WriteLine("a");
    log.WriteLine("b");
    EXPECT_EQ(Trace(1), "a\r\n");
    EXPECT_EQ(Index(), "2");
    // Works because the index kept the failed number: the next file is 3. Had it stayed at 1, this
    // Open would run into file 2 again.
    ASSERT_TRUE(log.Open());  // on to file 3
    log.WriteLine("c");
    EXPECT_EQ(Trace(3), "c\r\n");
}

TEST_F(TRuntimeTraceLoggingTest, ReopeningStartsTheNextFile)
{
    TRuntimeTraceLogging log;
    Configure(log, 10, 5, "");
    ASSERT_TRUE(log.Open());
    log.WriteLine("first run");
    // Open without a Close before it still moves on, and the first file keeps its line.
    ASSERT_TRUE(log.Open());
    log.WriteLine("second run");
    EXPECT_EQ(Trace(1), "first run\r\n");
    EXPECT_EQ(Trace(2), "second run\r\n");
    EXPECT_EQ(Index(), "2");
}

TEST_F(TRuntimeTraceLoggingTest, ConcurrentWritersLoseAndSplitNoLine)
{
    constexpr int kThreads = 4, kEach = 500, kPerFile = 100;
    TRuntimeTraceLogging log;
    // 100 files are more than the 20 that 2000 lines fill, so no file is reused and no line is
    // overwritten.
    Configure(log, 100, kPerFile, "H");
    ASSERT_TRUE(log.Open());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while the threads run; the log is shared on
        // purpose.
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kEach; ++i) log.WriteLine("t" + std::to_string(t) + "-" + std::to_string(i));
        });
    }
    for (auto& th : threads) th.join();
    log.Close();

    std::set<std::string> seen;
    const int files = kThreads * kEach / kPerFile;
    for (int f = 1; f <= files; ++f) {
        std::istringstream in(Trace(f));
        std::string line;
        int count = 0;
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "H\r");
        // getline removes the line feed and leaves the carriage return. A line without one at its
        // end was split or mixed with another.
        while (std::getline(in, line)) {
            ASSERT_FALSE(line.empty());
            ASSERT_EQ(line.back(), '\r');
            line.pop_back();
            // insert reports false for a text seen before, so a line written twice fails here.
            EXPECT_TRUE(seen.insert(line).second) << line;
            ++count;
        }
        // Exactly 100 in each file shows that the count and the move to the next file happen as
        // one step among the threads.
        EXPECT_EQ(count, kPerFile) << "file " << f;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
    // The last line filled file 20, so file 21 was started and holds its header alone.
    EXPECT_EQ(Trace(files + 1), "H\r\n");
}
