/*
 * Checks the order and the single hand-out of the three event lists, and the starting values of an
 * item. Items are told apart by sequence number, since a take moves ownership to the caller and
 * leaves nothing behind to compare. The lists are driven directly on the test's own thread, with
 * small fixed numbers as due times.
 */
#include <gtest/gtest.h>

#include "Server/Source/telephony/recording/TLockedList.h"
#include "Server/Source/telephony/recording/TOfflineEventList.h"
#include "Server/Source/telephony/recording/TTimerEventList.h"

namespace server::recording {
namespace {

std::unique_ptr<TEventItem> Item(uint8_t type, double due, uint32_t sequence = 0)
{
    auto item = std::make_unique<TEventItem>(type);
    item->DueTime = common::TDateTime(due);
    item->Sequence = sequence;
    return item;
}

TEST(TTimerEventList, KeepsDueOrderAndPutsANewItemBeforeEqualOnes)
{
    TTimerEventList list;
    list.Insert(Item(eitCallRecord, 5, 1));
    list.Insert(Item(eitCallRecord, 3, 2));
    list.Insert(Item(eitCallRecord, 5, 3));  // before sequence 1
    list.Insert(Item(eitCheckInterface, 9));
    EXPECT_EQ(list.TakeDue(common::TDateTime(2)), nullptr);
    // The limit is inclusive: at 5 both items due at 5 come out, after the one due at 3, while the
    // check due at 9 stays.
    std::vector<uint32_t> order;
    while (auto item = list.TakeDue(common::TDateTime(5))) order.push_back(item->Sequence);
    EXPECT_EQ(order, (std::vector<uint32_t>{2, 3, 1}));
    EXPECT_EQ(list.Count(), 1u);
    // Type and sequence must both match: the check also has sequence 0, yet a search for a record
    // does not find it.
    EXPECT_EQ(list.TakeSequence(eitCallRecord, 0), nullptr);  // the check is not a record token
    EXPECT_NE(list.TakeSequence(eitCheckInterface, 0), nullptr);
}

TEST(TLockedList, GivesEachCommandOutOnce)
{
    TLockedList list;
    list.Add(Item(eitCallRecord, 0, 7));
    list.Add(Item(eitCallRecord, 0, 8));
    auto first = list.TakeSequence(7);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Sequence, 7u);
    EXPECT_EQ(list.TakeSequence(7), nullptr);
    // Sequence 7 is already gone, so just 8 is left to take.
    EXPECT_EQ(list.TakeAll().size(), 1u);
    EXPECT_EQ(list.Count(), 0u);
}

TEST(TOfflineEventList, TakesInArrivalOrderAndRecordsApart)
{
    TOfflineEventList list;
    list.Add(Item(eitInitialise, 0));
    list.Add(Item(eitCallRecord, 0, 1));
    list.Add(Item(eitShutdown, 0));
    // Reaches past the eitInitialise item at the front; the two others keep their order.
    auto record = list.TakeFirstRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Sequence, 1u);
    EXPECT_EQ(list.TakeFirstRecord(), nullptr);
    EXPECT_EQ(list.TakeFirst()->Type, eitInitialise);
    EXPECT_EQ(list.TakeFirst()->Type, eitShutdown);
    EXPECT_EQ(list.TakeFirst(), nullptr);
}

TEST(TEventItem, StartsUnarmedAndUnsent)
{
    TEventItem item(eitCallRecord);
    EXPECT_TRUE(item.DueTime.IsZero());
    EXPECT_FALSE(item.CreationTime.IsZero());
    EXPECT_EQ(item.Sent, 0);
    EXPECT_EQ(item.CallId, -1);
    EXPECT_EQ(item.AppCallId, -1);
    EXPECT_EQ(EventItemTypeName(eitShutdown), "eitShutdown");
    // A type without a name is shown by its number in brackets.
    EXPECT_EQ(EventItemTypeName(4), "eit[4]");
}

}  // namespace
}  // namespace server::recording
