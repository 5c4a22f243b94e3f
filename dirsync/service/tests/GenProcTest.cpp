// The service helpers: text, number and time helpers, the kind table, the
// registry helpers, the two logs (golden lines, a read-only folder, threads
// writing at once) and the list that admits equal keys.
#include "dirsync/service/GenProc.h"

#include "common/platform/tests/TempRegistry.h"
#include "common/tests/TempProgramFolder.h"
#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace dirsync {
namespace {

using common::testsupport::ReadFile;
using common::testsupport::TTempProgramFolder;

TEST(GenProcText, HelpersByTable)
{
    // The scan runs from left to right: the first two letters become "b" and the search goes on
    // behind them, so the third "a" finds no partner and stays.
    EXPECT_EQ(ReplaceAllText("aaa", "aa", "b"), "ba");
    EXPECT_EQ(ReplaceAllText("x", "x", "xx"), "xx");  // replaced text is not scanned again
    // An empty search text would match at every position; the input comes back unchanged instead.
    EXPECT_EQ(ReplaceAllText("abc", "", "z"), "abc");
    EXPECT_EQ(ReplaceAllText("a.b.c", ".", "::"), "a::b::c");
    EXPECT_EQ(QuoteSQLText("O'Brien"), "O''Brien");
    // Only a text that is nothing but a tab turns into an empty one; a tab in front of other text
    // is kept, as the next case shows.
    EXPECT_EQ(QuoteSQLText("\t"), "");
    EXPECT_EQ(QuoteSQLText("\tx"), "\tx");
    // Positions count from 1, so 3 starts at "c". A start beyond the end gives an empty text, and
    // 0 gives the whole text just as 1 would.
    EXPECT_EQ(CopyFrom("abcdef", 3), "cdef");
    EXPECT_EQ(CopyFrom("abc", 9), "");
    EXPECT_EQ(CopyFrom("abc", 0), "abc");
    EXPECT_EQ(BoolToUpperYesNo(true), "YES");
    EXPECT_EQ(BoolToUpperYesNo(false), "NO");
    EXPECT_TRUE(YesNoToBool("YES"));
    // The comparison is exact: another case or a trailing blank already makes the answer false.
    EXPECT_FALSE(YesNoToBool("Yes"));
    EXPECT_FALSE(YesNoToBool("YES "));
}

TEST(GenProcText, IncrementTextNumber)
{
    // The digits are gathered from the whole text and put behind the other characters: "A1B2"
    // yields "AB" and 12, hence "AB13". Leading zeros keep the width ("007" to "008"), and a carry
    // may widen it ("X99" to "X100").
    const struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"ABC0099", "ABC0100"}, {"X99", "X100"}, {"A1B2", "AB13"}, {"007", "008"},
        {"NONE", "unchanged"},  // no digits
        {"A99999999999", "unchanged"},  // beyond a 32-bit number
    };
    for (const auto& c : cases) {
        // Preset so that an input that cannot be incremented shows that the output argument is
        // left untouched.
        std::string result = "unchanged";
        IncrementTextNumber(c.In, result);
        EXPECT_EQ(result, c.Out) << c.In;
    }
}

TEST(GenProcText, AddMillisecondsAndParseDateTime)
{
    const common::TDateTime t = common::EncodeDate(2009, 12, 5);
    // A date value counts in days: 86400000 ms are 24 * 60 * 60 * 1000, exactly 1.0.
    EXPECT_DOUBLE_EQ(AddMilliseconds(86400000, t).Value, t.Value + 1.0);
    EXPECT_EQ(AddMilliseconds(0, t), t);
    // A negative amount is ignored, not subtracted.
    EXPECT_EQ(AddMilliseconds(-5, t), t);

    // The twelve-hour clock at its edges: 12 AM is hour 0, 12 PM stays 12, and 01 PM becomes 13.
    const struct {
        const char* Text;
        int Hour, Minute, Second;
    } cases[] = {
        {"12/05/2009 12:30:15 AM", 0, 30, 15},
        {"12/05/2009 01:30:15 PM", 13, 30, 15},
        {"12/05/2009 12:30:15 PM", 12, 30, 15},
        {"12/05/2009 09:05:01 AM", 9, 5, 1},
    };
    for (const auto& c : cases) {
        // The text has the month first: "12/05/2009" is 5 December, the same day as the encoded
        // date above.
        const auto parts = common::DecodeDateTime(ParseDateTimeText(c.Text));
        EXPECT_EQ(parts.Year, 2009) << c.Text;
        EXPECT_EQ(parts.Month, 12) << c.Text;
        EXPECT_EQ(parts.Day, 5) << c.Text;
        EXPECT_EQ(parts.Hour, c.Hour) << c.Text;
        EXPECT_EQ(parts.Minute, c.Minute) << c.Text;
        EXPECT_EQ(parts.Second, c.Second) << c.Text;
    }
    // A one-digit month leaves "/" among the first two characters; a missing
    // blank after the seconds; a date that does not exist.
    for (const char* bad : {"1/05/2009 12:30:15 AM", "12/05/2009 12:30:15", "13/45/2009 12:30:15 AM", ""})
        EXPECT_THROW(ParseDateTimeText(bad), std::invalid_argument) << bad;
}

TEST(GenProcRegistry, KeysAndKinds)
{
    std::string key;
    // A name that is a single blank counts as absent, so no level and no trailing backslash is
    // added for it.
    BuildRegistryKey("Defaults", " ", key);
    EXPECT_EQ(key, "\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Defaults");
    BuildRegistryKey("", "", key);
    EXPECT_EQ(key, "\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server");
    BuildRegistryKey("CT Connection", "Primary", key);
    EXPECT_EQ(key, "\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\CT Connection\\Primary");

    // Blanks around the name are trimmed before the look-up, but its case must match, as the next
    // line shows.
    EXPECT_EQ(RegistryValueKind(" Server Name "), rvkText);
    EXPECT_EQ(RegistryValueKind("server name"), rvkNone);
    EXPECT_EQ(RegistryValueKind("Lines Per File"), rvkInteger);
    EXPECT_EQ(RegistryValueKind("Delete Obsolete Contact Properties"), rvkText);
    EXPECT_EQ(RegistryValueKind("Synchronization Mode"), rvkNone);
}

class GenProcRegistryFile : public TempRegistry {};

TEST_F(GenProcRegistryFile, ReadAndWriteHelpers)
{
    const std::string key = std::string(kServiceKey) + "\\Defaults";
    std::string text = "x";
    int32_t number = 7;
    // Text writes and all reads never create the key; integer writes do.
    EXPECT_FALSE(WriteRegistryString(key, "Server Name", "srv"));
    // The key is still missing here, which proves that the failed text write left nothing behind.
    EXPECT_FALSE(ReadRegistryString(key, "Server Name", text));
    EXPECT_FALSE(ReadRegistryInteger(key, "Server Port No.", number));
    EXPECT_TRUE(WriteRegistryInteger(key, "Server Port No.", 1900));
    EXPECT_TRUE(ReadRegistryInteger(key, "Server Port No.", number));
    EXPECT_EQ(number, 1900);
    // The same call that failed above succeeds now, because the integer write has made the key.
    EXPECT_TRUE(WriteRegistryString(key, "Server Name", "srv"));
    EXPECT_TRUE(ReadRegistryString(key, "Server Name", text));
    EXPECT_EQ(text, "srv");
    // A missing text reads as empty; a missing integer or a wrong type fails.
    EXPECT_TRUE(ReadRegistryString(key, "Nothing", text));
    // The variable still held "srv" from the read before, so the empty text comes from this read.
    EXPECT_EQ(text, "");
    EXPECT_FALSE(ReadRegistryInteger(key, "Nothing", number));
    EXPECT_FALSE(ReadRegistryInteger(key, "Server Name", number));
    EXPECT_FALSE(ReadRegistryString(key, "Server Port No.", text));
}

// --- Logs ------------------------------------------------------------------------

class GenProcLog : public ::testing::Test {
protected:
    // The fixed time makes the date and time in each log line predictable, which the golden
    // comparison relies on.
    void SetUp() override { common::SetClock(&clock_); }
    // The clock is a member of the fixture, so its pointer must be withdrawn before the fixture is
    // destroyed.
    void TearDown() override { common::SetClock(nullptr); }
    std::string RunLog() const { return ReadFile(home_.Path() / "Log" / "LDAPRun.log"); }

    TTempProgramFolder home_;
    common::TFakeClock clock_{common::EncodeDateTime({2026, 3, 7, 9, 5, 3, 0})};
};

TEST_F(GenProcLog, LinesMatchTheGoldenFile)
{
    // A missing Log folder is made on the first line; lines follow each
    // other; quotes stay as they are, a line break inside a value is escaped.
    WriteRunLog("4000", "50", "He said \"no\", twice", "12");
    WriteRunLog("ExtSrv", "DC:7", "line one\r\nline two", "");
    WriteWarningLog("2", "Directory text\twith a tab");
    // One golden file covers both logs, the run log first and the warnings behind it.
    const std::string golden = ReadFile(std::string(BRENVO_TEST_DATA) + "/logs.golden");
    EXPECT_EQ(RunLog() + ReadFile(home_.Path() / "Log" / "LDAPWarnings.log"), golden);
}

TEST_F(GenProcLog, ExistingFileIsAppendedTo)
{
    std::filesystem::create_directories(home_.Path() / "Log");
    common::testsupport::WriteFile(home_.Path() / "Log" / "LDAPRun.log", "old line\r\n");
    WriteRunLog("1", "2", "3", "4");
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test. The date is written day first: 7 March 2026 gives 07/03/2026.
    EXPECT_EQ(RunLog().rfind("old line\r\n\"Date:07/03/2026\"", 0), 0u) << RunLog();
}

TEST_F(GenProcLog, ReadOnlyFolderLosesTheLineQuietly)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
    // The folder is made beforehand so that creating the file is what fails, not creating the
    // folder.
    std::filesystem::create_directories(home_.Path() / "Log");
    ::chmod((home_.Path() / "Log").c_str(), 0500);
    WriteRunLog("1", "2", "3", "4");
    ::chmod((home_.Path() / "Log").c_str(), 0700);
    // This is what the reader returns for a file that does not exist: not even an empty log was
    // made.
    EXPECT_EQ(RunLog(), "<missing>");
}

TEST_F(GenProcLog, ProgramFolderThatIsAFileLosesTheLineQuietly)
{
    // Also for root: "Log" is a file, so the folder cannot be made.
    common::testsupport::WriteFile(home_.Path() / "Log", "not a folder");
    WriteRunLog("1", "2", "3", "4");
    WriteWarningLog("1", "2");
    EXPECT_EQ(ReadFile(home_.Path() / "Log"), "not a folder");
}

TEST_F(GenProcLog, ThreadsWritingAtOnceLoseNoLine)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // The long value makes each line over 300 characters, so that writes running into each
            // other would show up as torn lines.
            for (int i = 0; i < kLines; ++i) WriteRunLog("T" + std::to_string(t), std::to_string(i), std::string(300, 'x'), "");
        });
    for (auto& th : threads) th.join();
    std::istringstream in(RunLog());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        ASSERT_EQ(line.rfind("\"Date:", 0), 0u) << line;
        // Reading by line removes the line feed and leaves the carriage return. The check before
        // has already ruled out an empty line, for which back() would be undefined.
        ASSERT_EQ(line.back(), '\r') << line;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

// --- TAllowDuplicateObjectList ----------------------------------------------------

TEST(AllowDuplicateObjectList, SortedKeepsEqualKeysInTheOrderAdded)
{
    int a = 1, A = 2, b = 3, B = 4, c = 5, d = 6;
    TAllowDuplicateObjectList<int> list;
    list.AddKeyedObject("b", &b);
    list.AddKeyedObject("A", &A);
    list.AddKeyedObject("a", &a);
    list.AddKeyedObject("B", &B);
    ASSERT_EQ(list.Count(), 4);
    // Keys compare without regard to case and equal ones keep their order of arrival: "A" came
    // before "a", and "b" before "B".
    EXPECT_EQ(list.KeyAt(0) + list.KeyAt(1) + list.KeyAt(2) + list.KeyAt(3), "AabB");
    EXPECT_EQ(list.GetObjectAt(3), &B);

    TAllowDuplicateObjectList<int> second;
    for (const char* k : {"a", "b", "b", "d"}) second.AddKeyedObject(k, &d);
    // In a, b, b, d the new key belongs at index 3, in front of "d".
    EXPECT_EQ(second.FindInsertPosition("c"), 3);
    // -1 means that no entry sorts behind the key, so it goes at the end; an empty list answers
    // the same.
    EXPECT_EQ(second.FindInsertPosition("z"), -1);
    second.AddKeyedObject("c", &c);
    EXPECT_EQ(second.KeyAt(3), "c");
    // Five entries are in the list by now, so 4 is the last valid index.
    EXPECT_THROW(second.GetObjectAt(5), std::out_of_range);
    EXPECT_EQ(TAllowDuplicateObjectList<int>().FindInsertPosition("a"), -1);
}

TEST(AllowDuplicateObjectList, UnsortedKeepsTheOrderAddedUntilSorted)
{
    int x = 0;
    TAllowDuplicateObjectList<int> list;
    list.SetSorted(false);
    for (const char* k : {"c", "B", "a", "b"}) list.AddKeyedObject(k, &x);
    EXPECT_EQ(list.KeyAt(0) + list.KeyAt(1) + list.KeyAt(2) + list.KeyAt(3), "cBab");
    list.SetSorted(true);
    // Switching sorting on reorders the entries already present, and "B" stays ahead of "b"
    // because it was added first.
    EXPECT_EQ(list.KeyAt(0) + list.KeyAt(1) + list.KeyAt(2) + list.KeyAt(3), "aBbc");
}

TEST(AllowDuplicateObjectList, OwningListFreesItsObjects)
{
    auto probe = std::make_shared<int>(1);
    {
        TAllowDuplicateObjectList<std::shared_ptr<int>, common::TOwnership::Owns> list(true);
        list.AddKeyedObject("k", std::make_unique<std::shared_ptr<int>>(probe));
        list.AddKeyedObject("k", std::make_unique<std::shared_ptr<int>>(probe));
        // The probe itself and the copies in the two listed objects make three references.
        EXPECT_EQ(probe.use_count(), 3);
        list.ClearObjects();
        EXPECT_EQ(probe.use_count(), 1);
        // Left in the list on purpose: the count after the block shows that the destructor frees
        // it too.
        list.AddKeyedObject("k", std::make_unique<std::shared_ptr<int>>(probe));
    }
    EXPECT_EQ(probe.use_count(), 1);
}

}  // namespace
}  // namespace dirsync
