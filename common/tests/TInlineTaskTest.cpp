#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/TInlineTask.h"

namespace common {
namespace {

using TTask = TInlineTask<64>;

// A capture that counts the callables alive: a task that lost or doubled
// its callable on a move shows in the count.
struct TCounted {
    std::shared_ptr<int> Alive;
};

TEST(InlineTask, ACallableInsideOrOnTheHeapRunsOnceMovedAndEndsOnce)
{
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "on the heap" : "inside");
        auto alive = std::make_shared<int>(0);
        std::string ran;
        {
            TTask task;
            if (large) {
                std::array<char, 200> padding{};
                padding[0] = 'L';
                task = TTask([counted = TCounted{alive}, padding, &ran] { ran += padding[0]; });
            } else {
                task = TTask([counted = TCounted{alive}, &ran] { ran += 'S'; });
            }
            EXPECT_EQ(alive.use_count(), 2);
            TTask moved(std::move(task));
            EXPECT_FALSE(task);  // NOLINT(bugprone-use-after-move): a moved-from task is empty
            ASSERT_TRUE(moved);
            EXPECT_EQ(alive.use_count(), 2);
            TTask assigned;
            assigned = std::move(moved);
            EXPECT_EQ(alive.use_count(), 2);
            assigned();
            assigned();
        }
        EXPECT_EQ(ran, large ? "LL" : "SS");
        EXPECT_EQ(alive.use_count(), 1);
    }
}

TEST(InlineTask, AssigningOverAHeldCallableEndsIt)
{
    auto first = std::make_shared<int>(0);
    auto second = std::make_shared<int>(0);
    TTask task([counted = TCounted{first}] {});
    task = TTask([counted = TCounted{second}] {});
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(second.use_count(), 2);
}

// The routing thread's queue: tasks moved when the vector grows keep their
// order and their callables.
TEST(InlineTask, AQueueThatGrowsKeepsEveryTaskInOrder)
{
    auto alive = std::make_shared<int>(0);
    std::vector<int> order;
    std::vector<TTask> queue;
    for (int i = 0; i < 100; ++i) queue.emplace_back([i, &order, counted = TCounted{alive}] { order.push_back(i); });
    EXPECT_EQ(alive.use_count(), 101);
    for (TTask& task : queue) task();
    queue.clear();
    EXPECT_EQ(alive.use_count(), 1);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

}  // namespace
}  // namespace common
