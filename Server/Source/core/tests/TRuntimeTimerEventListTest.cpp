/*
 * Checks a list of timed events kept in order with the latest due time first, so the earliest
 * event sits at the end and is the one PopDue can hand out. Items built by Item go into the list
 * as unique_ptr and come back the same way from PopDue or Remove, so ownership moves with them.
 * The later tests cover adding from several threads and the starting values of a new item.
 */
#include "Server/Source/core/TRuntimeTimerEventList.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "CoreTestSupport.h"

namespace server {
namespace {

using common::TDateTime;

std::unique_ptr<TRuntimeTimerEventItem> Item(double due, int32_t tag = 0)
{
    auto item = std::make_unique<TRuntimeTimerEventItem>(rteSystemStatus);
    item->DueTime = TDateTime(due);
    item->SubType = tag;
    return item;
}

std::vector<double> DueTimes(const TRuntimeTimerEventList& list)
{
    std::vector<double> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list.Items(i)->DueTime.Value);
    return out;
}

TEST(TRuntimeTimerEventList, KeepsItemsLatestFirstWhateverTheOrderOfAdding)
{
    TRuntimeTimerEventList list;
    for (double due : {5.0, 1.0, 9.0, 3.0, 7.0, 2.0, 8.0}) list.Add(Item(due));
    // A null item is not stored: the list still holds just the seven times.
    list.Add(nullptr);
    EXPECT_EQ(DueTimes(list), (std::vector<double>{9, 8, 7, 5, 3, 2, 1}));
}

// With 9, 7 and 5 in the list, the index is the place that keeps the order: 8 gives 1, ahead of 7.
// An equal time gives the index of the item already there. -1 stands for the end, both for an
// empty list and for a time below the last one, such as 4.
TEST(TRuntimeTimerEventList, FindInsertIndexAnswersTheBinarySearchLandingPoint)
{
    TRuntimeTimerEventList list;
    EXPECT_EQ(list.FindInsertIndex(TDateTime(1.0)), -1);  // empty
    for (double due : {9.0, 7.0, 5.0}) list.Add(Item(due));
    struct TCase {
        double Due;
        int Index;
    };
    for (const TCase& c : std::vector<TCase>{{10.0, 0}, {8.0, 1}, {6.0, 2}, {4.0, -1}, {7.0, 1}, {5.0, 2}}) {
        EXPECT_EQ(list.FindInsertIndex(TDateTime(c.Due)), c.Index) << c.Due;
    }
}

TEST(TRuntimeTimerEventList, PopDueTakesOnlyTheEarliestAndOnlyOnceDue)
{
    TRuntimeTimerEventList list;
    EXPECT_EQ(list.PopDue(TDateTime(100.0)), nullptr);  // empty
    list.Add(Item(2.0, 2));
    list.Add(Item(1.0, 1));
    EXPECT_EQ(list.PopDue(TDateTime(0.5)), nullptr);
    auto first = list.PopDue(TDateTime(1.0));  // due exactly now
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->SubType, 1);
    EXPECT_EQ(list.PopDue(TDateTime(1.5)), nullptr);
    EXPECT_EQ(list.PopDue(TDateTime(3.0))->SubType, 2);
    EXPECT_EQ(list.Count(), 0);
}

TEST(TRuntimeTimerEventList, EqualDueTimesAreAllPoppedOneAtATime)
{
    TRuntimeTimerEventList list;
    for (int tag = 1; tag <= 3; ++tag) list.Add(Item(4.0, tag));
    std::vector<int> popped;
    while (auto item = list.PopDue(TDateTime(4.0))) popped.push_back(item->SubType);
    EXPECT_EQ(popped.size(), 3u);
}

TEST(TRuntimeTimerEventList, RemoveHandsBackOnlyAnItemItHolds)
{
    TRuntimeTimerEventList list;
    list.Add(Item(1.0));
    auto second = Item(2.0);
    // Remove goes by address, so the raw pointer is taken before the move empties second.
    const TRuntimeTimerEventItem* held = second.get();
    list.Add(std::move(second));
    TRuntimeTimerEventItem stranger(rteEndOfDay);
    EXPECT_EQ(list.Remove(&stranger), nullptr);
    auto removed = list.Remove(held);
    EXPECT_EQ(removed.get(), held);
    EXPECT_EQ(list.Count(), 1);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(TRuntimeTimerEventList, ThreadsAddingAtOnceLoseNothing)
{
    TRuntimeTimerEventList list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&list, t] {
            // 7 and 50 share no factor, so 200 steps give each thread every value from 0 to 49
            // four times. The 800 items thus hold many equal times, and the order check below has
            // to allow equals.
            for (int i = 0; i < 200; ++i) list.Add(Item(static_cast<double>((i * 7 + t) % 50)));
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(list.Count(), 800);
    double previous = 1e9;
    for (double due : DueTimes(list)) {
        EXPECT_LE(due, previous);
        previous = due;
    }
}

TEST(TRuntimeTimerEventItem, StartsDueNowWithNoReferences)
{
    // Set before the item is built, because the item takes its DueTime from the clock on
    // construction.
    testing::TClockScope clock(common::EncodeDate(2026, 3, 1));
    TRuntimeTimerEventItem item(rteLogin);
    EXPECT_EQ(item.DueTime, common::EncodeDate(2026, 3, 1));
    EXPECT_EQ(item.LastProcessed, item.DueTime);
    EXPECT_EQ(item.SubType, 0);
    EXPECT_EQ(item.EventObject, nullptr);
    EXPECT_EQ(item.EventData, nullptr);
    EXPECT_STREQ(RuntimeTimerEventTypeName(rteLogin), "rteLogin");
    EXPECT_STREQ(RuntimeTimerEventTypeName(12), "rte???");
}

}  // namespace
}  // namespace server
