/*
 * Checks the writer that appends transactions to numbered journal files: how a file gets its
 * number, when the writer moves to the next one, and that concurrent writers do not mix their
 * statements. The folder is scanned before the writer is initialised, since the scan finds the
 * highest number already present. Results are checked on the raw bytes for small cases and through
 * the journal reader for large ones.
 */
#include "Server/Source/database/TICDUpdateWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Server/Source/database/TUpdateJournalReader.h"
#include "Server/Source/database/UpdateJournalFormat.h"
#include "Server/Source/database/tests/DatabaseTestSupport.h"

namespace server {
namespace {

using testing::ReadFile;
using testing::TDatabasesFixture;
using testing::WriteFile;

TEST(TICDUpdateWriter, FirstFileIsNumberedAboveTheHighestInTheFolder)
{
    const struct {
        // An empty folder starts at 0, otherwise the next number follows the highest: 3 and 7 give
        // 8. A name that starts with U but has no digits counts as 0, so the first file is 1,
        // while names without the U prefix are ignored. Eight digits are kept whole.
        std::vector<std::string> present;
        const char* first;
    } cases[] = {
        {{}, "U0000000.db"},
        {{"U0000003.db", "U0000007.db"}, "U0000008.db"},
        {{"UX.db"}, "U0000001.db"},
        {{"U12345678.db"}, "U12345679.db"},
        {{"Control.db", "other.txt"}, "U0000000.db"},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so that files from the case before do not raise the number.
        TDatabasesFixture f;
        for (const std::string& name : c.present) WriteFile(f.Updates() / name, "");
        f.Db->ScanUpdateFiles();
        f.Db->UpdateWriter.InitialiseWriter(false);
        EXPECT_EQ(f.Db->UpdateWriter.FileName(), c.first);
        EXPECT_TRUE(std::filesystem::exists(f.Updates() / c.first));
    }
}

TEST(TICDUpdateWriter, ATransactionOfThreeStatementsGivesFiveLines)
{
    TDatabasesFixture f;
    f.Db->ScanUpdateFiles();
    f.Db->UpdateWriter.InitialiseWriter(false);
    ASSERT_TRUE(f.Db->UpdateWriter.WriteUpdates({"insert a", "insert b", "update c"}));
    // The #E mark follows the statement text directly and ends it, which is what allows a
    // statement to contain line breaks of its own.
    EXPECT_EQ(ReadFile(f.Updates() / "U0000000.db"), "#S\r\ninsert a#E\r\ninsert b#E\r\nupdate c#E\r\n#C\r\n");
    EXPECT_EQ(f.Db->UpdateWriter.TransactionCount(), 1);
}

TEST(TICDUpdateWriter, SwitchesFilesAfterThe10001stTransaction)
{
    TDatabasesFixture f;
    f.Db->ScanUpdateFiles();
    f.Db->UpdateWriter.InitialiseWriter(false);
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(f.Db->UpdateWriter.WriteUpdates({"s" + std::to_string(i)}));
    EXPECT_EQ(f.Db->UpdateWriter.FileName(), "U0000000.db");
    // The limit is checked after the write: 10000 transactions leave the file as it is, and the
    // next one still goes into U0000000.db before the writer moves on. That file therefore holds
    // 10001, and the new one starts with a count of 0.
    ASSERT_TRUE(f.Db->UpdateWriter.WriteUpdates({"s10000"}));
    EXPECT_EQ(f.Db->UpdateWriter.FileName(), "U0000001.db");
    EXPECT_EQ(f.Db->UpdateWriter.TransactionCount(), 0);
    ASSERT_TRUE(f.Db->UpdateWriter.WriteUpdates({"next"}));

    TUpdateJournalReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open((f.Updates() / "U0000000.db").string(), error));
    TJournalTransaction t;
    int count = 0;
    while (reader.Next(t)) ++count;
    EXPECT_EQ(count, 10001);
    EXPECT_EQ(ReadFile(f.Updates() / "U0000001.db"), "#S\r\nnext#E\r\n#C\r\n");
}

TEST(TICDUpdateWriter, UninitialiseDeletesTheCurrentFileOnlyWhenEmpty)
{
    {
        TDatabasesFixture f;
        f.Db->ScanUpdateFiles();
        f.Db->UpdateWriter.InitialiseWriter(false);
        f.Db->UpdateWriter.UninitialiseWriter();
        EXPECT_TRUE(f.JournalFiles().empty());
    }
    {
        TDatabasesFixture f;
        f.Db->ScanUpdateFiles();
        f.Db->UpdateWriter.InitialiseWriter(false);
        ASSERT_TRUE(f.Db->UpdateWriter.WriteUpdates({"x"}));
        f.Db.reset();  // the destructor closes the writer
        EXPECT_EQ(f.JournalFiles(), std::vector<std::string>{"U0000000.db"});
    }
}

TEST(TICDUpdateWriter, WithoutAnOpenFileNothingIsWrittenAndFalseComesBack)
{
    TDatabasesFixture f;
    // The writer has not been initialised yet, so there is no file to write to. The second half
    // reaches the same state by another way: the folder does not exist, and the failed open is
    // logged instead of thrown.
    EXPECT_FALSE(f.Db->UpdateWriter.WriteUpdates({"x"}));
    EXPECT_TRUE(f.HasLog("WriteUpdates"));
    f.Db->UpdatesFolder = (f.Updates() / "missing" / "").string();
    f.Db->UpdateWriter.InitialiseWriter(false);
    EXPECT_TRUE(f.HasLog("InitialiseWriter"));
    EXPECT_FALSE(f.Db->UpdateWriter.WriteUpdates({"x"}));
}

TEST(TICDUpdateWriter, TransactionsOfManyThreadsStayWhole)
{
    TDatabasesFixture f;
    f.Db->ScanUpdateFiles();
    f.Db->UpdateWriter.InitialiseWriter(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const std::string tag = std::to_string(t) + ":" + std::to_string(i);
                // The line break inside the second statement makes sure that the reader splits on
                // the marks and not on lines.
                f.Db->UpdateWriter.WriteUpdates({tag + " a", tag + " b\nsecond line", tag + " c"});
            }
        });
    for (auto& th : threads) th.join();
    TUpdateJournalReader reader;
    std::string error;
    // 4 threads with 500 transactions each make 2000, well below the switching limit, so one file
    // holds them all.
    ASSERT_TRUE(reader.Open((f.Updates() / "U0000000.db").string(), error));
    TJournalTransaction t;
    int count = 0;
    while (reader.Next(t)) {
        ++count;
        ASSERT_EQ(t.End, TJournalTransactionEnd::Complete);
        ASSERT_EQ(t.Statements.size(), 3u);
        // Cuts the two characters " a" from the first statement to get the tag, which the other
        // two statements must share if no other thread wrote in between.
        const std::string tag = t.Statements[0].substr(0, t.Statements[0].size() - 2);
        EXPECT_EQ(t.Statements[1], tag + " b\nsecond line");
        EXPECT_EQ(t.Statements[2], tag + " c");
    }
    EXPECT_EQ(count, 2000);
}

// The update thread switches files while other threads journal: every
// transaction is in exactly one file, whole, each thread's in the order it
// wrote them, and the files are numbered one after the other.
TEST(TICDUpdateWriter, TheUpdateThreadsSwitchesKeepEveryTransactionWholeAndInOrder)
{
    TDatabasesFixture f;
    f.Db->ScanUpdateFiles();
    f.Db->UpdateWriter.InitialiseWriter(false);
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i)
                ASSERT_TRUE(f.Db->UpdateWriter.WriteUpdates({std::to_string(t) + ":" + std::to_string(i), "second"}));
        });
    std::vector<std::string> closed;
    std::thread switcher([&] {
        while (writing.load()) closed.push_back(f.Db->UpdateWriter.SwitchFile());
    });
    for (auto& th : threads) th.join();
    // The flag is cleared after the writers are done, and the list is touched here only once the
    // switcher has been joined. The file still open at the end was never returned by a switch and
    // is added by hand.
    writing = false;
    switcher.join();
    closed.push_back(f.Db->UpdateWriter.FileName());

    std::vector<int> next(3, 0);
    int count = 0;
    for (size_t n = 0; n < closed.size(); ++n) {
        // Numbering starts at 0 and goes up by one with each switch, so a file's place in the list
        // is its number.
        ASSERT_EQ(closed[n], UpdateFileName(static_cast<int64_t>(n)));
        TUpdateJournalReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open((f.Updates() / closed[n]).string(), error)) << closed[n] << ": " << error;
        TJournalTransaction t;
        while (reader.Next(t)) {
            ++count;
            ASSERT_EQ(t.End, TJournalTransactionEnd::Complete);
            ASSERT_EQ(t.Statements.size(), 2u);
            const std::string& tag = t.Statements[0];
            // A tag such as "1:37" is thread 1, transaction 37. The counter for that thread must
            // stand at 37 here, which catches a lost, repeated or reordered transaction even
            // across files.
            const int thread = tag[0] - '0';
            ASSERT_EQ(tag.substr(2), std::to_string(next[static_cast<size_t>(thread)])) << closed[n];
            ++next[static_cast<size_t>(thread)];
        }
    }
    EXPECT_EQ(count, 1200);
    // Files closed without a transaction stay in the folder, so the counts agree.
    EXPECT_EQ(f.JournalFiles().size(), closed.size());
}

// A switch past the reserved file numbers keeps a new limit before the file
// is made: a start after a crash numbers its files above it.
TEST(TICDUpdateWriter, ASwitchPastTheReservedNumbersReservesMoreFirst)
{
    TDatabasesFixture f;
    f.Db->ScanUpdateFiles();
    f.Db->RuntimeIndexes.ReserveFileNumbers(f.Db->UpdateFileNo.load());
    f.Db->UpdateWriter.InitialiseWriter(false);
    const int64_t reserved = f.Db->RuntimeIndexes.ReservedFileNumber();
    ASSERT_GT(reserved, 0);
    // Moves the current number up to the limit, so that the next switch is the first to pass it.
    // With a limit of R the new file is R + 1, and the stored limit must then lie above R + 1.
    f.Db->UpdateFileNo = reserved;
    EXPECT_EQ(f.Db->UpdateWriter.SwitchFile(), "U0000000.db");
    EXPECT_EQ(f.Db->UpdateWriter.FileName(), UpdateFileName(reserved + 1));
    EXPECT_GT(f.Db->RuntimeIndexes.ReservedFileNumber(), reserved + 1);
    ASSERT_TRUE(f.Db->UpdateWriter.WriteUpdates({"after"}));
    EXPECT_EQ(ReadFile(f.Updates() / UpdateFileName(reserved + 1)), "#S\r\nafter#E\r\n#C\r\n");
}

}  // namespace
}  // namespace server
