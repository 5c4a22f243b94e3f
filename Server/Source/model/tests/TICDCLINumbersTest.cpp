/*
 * Checks the two number tables, which own their records and find them by unique reference or by
 * stripped number. AddNumber takes the caller's unique_ptr by reference and empties it only on
 * success, so each test can see who owns the record afterwards. The stripped-number lookup has to
 * keep in step with adds, changes and deletes, since it leads to records that a delete frees.
 */
#include "Server/Source/model/TICDCLINumbers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace server {
namespace {

// The reference data is derived from the tag but differs from it, so a lookup that mixed up the
// two outputs would be noticed.
std::unique_ptr<TICDCLINumber> Cli(const std::string& ref, const std::string& stripped, const std::string& tag)
{
    auto n = std::make_unique<TICDCLINumber>();
    n->Unique_Ref_No = ref;
    n->CLI_Stripped_No = stripped;
    n->CLI_Tag = tag;
    n->CLI_Ref_Data = "data " + tag;
    return n;
}

TEST(TICDCLINumbers, RefusesARepeatedReferenceAndLeavesTheRecordToTheCaller)
{
    TICDCLINumbers table;
    auto first = Cli("CLI000001", "01234", "Head office");
    EXPECT_TRUE(table.AddNumber(first));
    EXPECT_EQ(first, nullptr);  // taken
    auto again = Cli("CLI000001", "05678", "Other");
    EXPECT_FALSE(table.AddNumber(again));
    ASSERT_NE(again, nullptr);  // still the caller's
    std::string ref, tag, data;
    // The refused record must not be reachable by its stripped number either; the caller may free
    // it at any time.
    EXPECT_FALSE(table.GetNumberDetails("05678", ref, tag, data));
    EXPECT_EQ(table.Count(), 1);
}

TEST(TICDCLINumbers, AnswersWithTheRecordAddedLastForAStrippedNumber)
{
    TICDCLINumbers table;
    auto a = Cli("CLI000001", "01234", "Old");
    auto b = Cli("CLI000002", "01234", "New");
    table.AddNumber(a);
    table.AddNumber(b);
    // A marker value: after a failed lookup it shows that the output was left as it was.
    std::string ref = "untouched", tag, data;
    ASSERT_TRUE(table.GetNumberDetails("01234", ref, tag, data));
    EXPECT_EQ(ref, "CLI000002");
    EXPECT_EQ(tag, "New");
    EXPECT_EQ(data, "data New");
    ref = "untouched";
    EXPECT_FALSE(table.GetNumberDetails("999", ref, tag, data));
    EXPECT_EQ(ref, "untouched");
    EXPECT_EQ(table.IndexOfNumber("CLI000002"), 1);
    // "CLI000001A" sorts after "CLI000001" and before "CLI000002", so the nearest index is 1.
    EXPECT_EQ(table.FindNearestIndex("CLI000001A"), 1);
    EXPECT_EQ(table.FindNearestIndex("CLI000003"), -1);
}

TEST(TICDCLINumbers, ChangesAndDeletesLeaveNoIndexPointingAtAFreedRecord)
{
    TICDCLINumbers table;
    auto a = Cli("CLI000001", "01234", "A");
    table.AddNumber(a);
    EXPECT_FALSE(table.ChangeStrippedNumber("01234", "01234"));
    EXPECT_FALSE(table.ChangeStrippedNumber("55555", "66666"));
    EXPECT_TRUE(table.ChangeStrippedNumber("01234", "09999"));  // the record's own field still says 01234
    EXPECT_FALSE(table.DeleteNumber("CLI000009"));
    // The lookup now holds this record under 09999 while its field says 01234. Removing the lookup
    // entry by the field alone would miss it and leave 09999 leading to a freed record.
    EXPECT_TRUE(table.DeleteNumber("CLI000001"));
    std::string ref, tag, data;
    EXPECT_FALSE(table.GetNumberDetails("09999", ref, tag, data));
    EXPECT_FALSE(table.GetNumberDetails("01234", ref, tag, data));
    EXPECT_EQ(table.FindNumber("CLI000001"), nullptr);
}

TEST(TICDCLINumbers, TheCallerMayHoldTheLockAcrossSeveralOperations)
{
    TICDCLINumbers table;
    auto a = Cli("CLI000001", "01234", "A");
    table.AddNumber(a);
    table.Lock();
    EXPECT_NE(table.FindNumber("CLI000001"), nullptr);
    std::thread other([&] { EXPECT_EQ(table.IndexOfNumber("CLI000001"), 0); });  // waits for Unlock
    // The holder can go on reading while the other thread waits.
    EXPECT_EQ(table.GetNumberAt(0)->CLI_Tag, "A");
    // Must come before join: the other thread needs the lock to finish, so joining first would
    // wait forever.
    table.Unlock();
    other.join();
}

TEST(TICDDDINumbers, AnswersWithoutReferenceData)
{
    TICDDDINumbers table;
    auto n = std::make_unique<TICDDDINumber>();
    n->Unique_Ref_No = "DDI000001";
    n->DDI_Stripped_No = "8000";
    n->DDI_Tag = "Sales";
    EXPECT_TRUE(table.AddNumber(n));
    std::string ref, tag;
    // Two outputs only; these records have no reference data to return.
    ASSERT_TRUE(table.GetNumberDetails("8000", ref, tag));
    EXPECT_EQ(ref, "DDI000001");
    EXPECT_EQ(tag, "Sales");
    EXPECT_TRUE(table.DeleteNumber("DDI000001"));
    EXPECT_FALSE(table.GetNumberDetails("8000", ref, tag));
}

}  // namespace
}  // namespace server
