// The record of configuration changes whose logging copy is not known to be
// in: what a start finds due after a kill at each moment of a change, what a
// cut line leaves, and that the file empties itself once nothing is open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Server/Source/database/TLoggingCopyIntents.h"
#include "common/tests/TempProgramFolder.h"

namespace server {
namespace {

using TRows = TLoggingCopyIntents::TRows;

class LoggingCopyIntents : public ::testing::Test {
protected:
    std::string FolderName() const { return folder_.Path().string() + "/"; }
    std::string FileText() const
    {
        std::ifstream in(folder_.Path() / TLoggingCopyIntents::FileName, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The changes a new start finds due.
    std::vector<TLoggingCopyIntents::TChange> DueAtRestart() const
    {
        TLoggingCopyIntents again;
        EXPECT_TRUE(again.Open(FolderName()));
        return again.Due();
    }
    common::testsupport::TTempProgramFolder folder_;
};

TEST_F(LoggingCopyIntents, AKillBeforeTheCopyLeavesTheChangeDueAndADoneChangeEmptiesTheFile)
{
    const TRows dial{"Speed_Dials", " where Speed_Dials_Unique_Ref = 'SPD000001'"};
    // A value with a line break and a tab stands on one line.
    const TRows odd{"Contact_Header", " where Contact_Name = 'a\r\nb\tc'"};
    TLoggingCopyIntents intents;
    ASSERT_TRUE(intents.Open(FolderName()));
    EXPECT_EQ(intents.Begin({}), 0);  // nothing to record
    const int64_t first = intents.Begin({dial, odd});
    ASSERT_GT(first, 0);
    // The process dies here (after the commit, before the copy).
    auto due = DueAtRestart();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].Id, first);
    EXPECT_EQ(due[0].Rows, (std::vector<TRows>{dial, odd}));

    // Two changes open at once: the first done leaves a mark, the last done
    // empties the file.
    const int64_t second = intents.Begin({dial});
    intents.Done(first);
    due = DueAtRestart();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].Id, second);
    intents.Done(second);
    EXPECT_EQ(FileText(), "");
    EXPECT_TRUE(DueAtRestart().empty());

    // A copy that could not be written is due in this run and at the next
    // start, until it is repaired.
    const int64_t lost = intents.Begin({odd});
    intents.Keep(lost);
    ASSERT_TRUE(intents.RepairDue());
    EXPECT_EQ(intents.Due().at(0).Rows, std::vector<TRows>{odd});
    EXPECT_EQ(DueAtRestart().size(), 1u);
    intents.Repaired(lost);
    EXPECT_FALSE(intents.RepairDue());
    EXPECT_EQ(FileText(), "");
}

TEST_F(LoggingCopyIntents, ARecordCutByAKillIsNoChangeAndNumbersGoOnAboveTheLast)
{
    {
        TLoggingCopyIntents intents;
        ASSERT_TRUE(intents.Open(FolderName()));
        ASSERT_EQ(intents.Begin({{"Speed_Dials", " where Speed_Dials_Unique_Ref = 'SPD000001'"}}), 1);
    }
    // A second change whose record the kill cut before its end: it never
    // reached its commit.
    std::ofstream(folder_.Path() / TLoggingCopyIntents::FileName, std::ios::app | std::ios::binary)
        << "#B 7\r\n#R Speed_Dials\t where Speed_Dials_Unique_Ref = 'SPD000002'#E\r\n#C";
    TLoggingCopyIntents intents;
    ASSERT_TRUE(intents.Open(FolderName()));
    const auto due = intents.Due();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].Id, 1);
    EXPECT_EQ(intents.Begin({{"Speed_Dials", ""}}), 8);
}

}  // namespace
}  // namespace server
