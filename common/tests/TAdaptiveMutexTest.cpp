#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "common/TAdaptiveMutex.h"

namespace common {
namespace {

// Threads that add to one count under the lock lose none of their adds,
// and a held lock refuses a second taker.
TEST(AdaptiveMutex, KeepsOutEveryOtherThreadWhileHeld)
{
    TAdaptiveMutex lock;
    long count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::scoped_lock hold(lock);
                ++count;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(count, 80000);

    std::unique_lock held(lock);
    bool taken = true;
    std::thread([&] { taken = lock.try_lock(); }).join();
    EXPECT_FALSE(taken);
    held.unlock();
    std::thread([&] {
        taken = lock.try_lock();
        if (taken) lock.unlock();
    }).join();
    EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace common
