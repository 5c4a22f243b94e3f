// The logon throttle: when a name or address is held and for how long (a
// fake clock), its log lines, and the timer that runs held attempts.
#include "common/TLogonThrottle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace common {
namespace {

using namespace std::chrono_literals;
using TTime = std::chrono::steady_clock::time_point;

struct TFakeClock {
    TTime Now = TTime{} + 1000h;
    TLogonThrottle::TClock Bind()
    {
        return [this] { return Now; };
    }
};

// One step: `failures` failed attempts of (name, address), each `gap` after
// the last, then the delay an attempt of (name, address) gets `after` later.
struct TStep {
    const char* Name;
    const char* Address;
    int Failures;
    std::chrono::milliseconds Gap;
    std::chrono::milliseconds After;
    std::chrono::milliseconds Expected;
};

struct TThrottleCase {
    const char* Title;
    std::vector<TStep> Steps;
};

class TLogonThrottleTable : public ::testing::TestWithParam<TThrottleCase> {};

TEST_P(TLogonThrottleTable, DelaysAfterFiveFailuresInAMinuteDoublingToThirtySeconds)
{
    TFakeClock clock;
    TLogonThrottle throttle(clock.Bind());
    int index = 0;
    for (const TStep& step : GetParam().Steps) {
        for (int i = 0; i < step.Failures; ++i) {
            throttle.NoteFailure(step.Name, step.Address);
            clock.Now += step.Gap;
        }
        clock.Now += step.After;
        EXPECT_EQ(throttle.Delay(step.Name, step.Address), step.Expected) << "step " << index;
        ++index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TLogonThrottleTable,
    ::testing::Values(
        TThrottleCase{"FourFailuresAreFree", {{"ann", "10.0.0.1", 4, 1s, 0s, 0ms}}},
        TThrottleCase{"TheFifthWithinAMinuteDelaysOneSecond", {{"ann", "10.0.0.1", 5, 10s, 0s, 1000ms}}},
        // 5 failures spread over more than a minute: never 5 within one.
        TThrottleCase{"FiveSpreadOverMoreThanAMinuteAreFree", {{"ann", "10.0.0.1", 5, 16s, 0s, 0ms}}},
        TThrottleCase{"EachFurtherFailureDoublesUpToThirtySeconds",
                      {{"ann", "10.0.0.1", 5, 1s, 0s, 1000ms},
                       {"ann", "10.0.0.1", 1, 1s, 0s, 2000ms},
                       {"ann", "10.0.0.1", 3, 1s, 0s, 16000ms},
                       {"ann", "10.0.0.1", 1, 1s, 0s, 30000ms},
                       {"ann", "10.0.0.1", 20, 1s, 0s, 30000ms}}},
        TThrottleCase{"AMinuteWithoutFailureForgets",
                      {{"ann", "10.0.0.1", 8, 1s, 58s, 8000ms}, {"ann", "10.0.0.1", 0, 0s, 2s, 0ms}}},
        // One name guessed from many addresses: the name is held, wherever
        // its next attempt comes from; other names there are not.
        TThrottleCase{"OneNameManyAddresses",
                      {{"bob", "10.0.1.1", 1, 1s, 0s, 0ms},
                       {"bob", "10.0.1.2", 1, 1s, 0s, 0ms},
                       {"bob", "10.0.1.3", 1, 1s, 0s, 0ms},
                       {"bob", "10.0.1.4", 1, 1s, 0s, 0ms},
                       {"bob", "10.0.1.5", 1, 1s, 0s, 1000ms},
                       {"bob", "10.0.1.6", 0, 0s, 0s, 1000ms},
                       {"other", "10.0.1.6", 0, 0s, 0s, 0ms}}}),
    [](const auto& info) { return std::string(info.param.Title); });

// Many names guessed from one address, one failure each: past its own
// count the address holds the names that have failed, a name without
// failures never, and elsewhere a name is held by its own count only. The
// failures add up while each comes within a minute of the one before.
TEST(TLogonThrottle, AnAddressHoldsOnlyNamesThatHaveFailed)
{
    TFakeClock clock;
    TLogonThrottle throttle(clock.Bind());
    int next = 0;
    const auto guess = [&](int count, std::chrono::milliseconds gap) {
        for (int i = 0; i < count; ++i) {
            throttle.NoteFailure("g" + std::to_string(next++), "10.0.0.9");
            clock.Now += gap;
        }
    };
    guess(TLogonThrottle::AddressFailuresBeforeDelay - 1, 30s);
    EXPECT_EQ(throttle.Delay("g" + std::to_string(next - 1), "10.0.0.9"), 0ms);
    throttle.NoteFailure("g0", "10.0.0.9");
    EXPECT_EQ(throttle.Delay("g0", "10.0.0.9"), 1000ms);
    guess(1, 0s);
    EXPECT_EQ(throttle.Delay("g0", "10.0.0.9"), 2000ms);
    EXPECT_EQ(throttle.Delay("fresh", "10.0.0.9"), 0ms);
    EXPECT_EQ(throttle.Delay("g0", "10.0.0.10"), 0ms);
    // A minute without a failure there: the address is forgotten.
    clock.Now += 61s;
    throttle.NoteFailure("g0", "10.0.0.9");
    EXPECT_EQ(throttle.Delay("g0", "10.0.0.9"), 0ms);
}

// A success forgets its name and takes what the name earned off its
// address, and nothing a guesser's names earned there.
TEST(TLogonThrottle, ASuccessForgetsItsNameAndWhatItEarnedAtItsAddress)
{
    TFakeClock clock;
    TLogonThrottle throttle(clock.Bind());
    for (int i = 0; i < 5; ++i) throttle.NoteFailure("ann", "10.0.0.1");
    EXPECT_EQ(throttle.Delay("ann", "10.0.0.2"), 1000ms);
    throttle.NoteSuccess("ann", "10.0.0.1");
    EXPECT_EQ(throttle.Delay("ann", "10.0.0.2"), 0ms);

    // A guesser's names bring the address to its count; ann's two typos
    // there raise it two levels, her success takes them off again.
    for (int i = 0; i < TLogonThrottle::AddressFailuresBeforeDelay; ++i)
        throttle.NoteFailure("g" + std::to_string(i), "10.0.0.1");
    EXPECT_EQ(throttle.Delay("g0", "10.0.0.1"), 1000ms);
    throttle.NoteFailure("ann", "10.0.0.1");
    throttle.NoteFailure("ann", "10.0.0.1");
    EXPECT_EQ(throttle.Delay("ann", "10.0.0.1"), 4000ms);
    throttle.NoteSuccess("ann", "10.0.0.1");
    EXPECT_EQ(throttle.Delay("ann", "10.0.0.1"), 0ms);
    EXPECT_EQ(throttle.Delay("g0", "10.0.0.1"), 1000ms);
    // A success elsewhere takes nothing off this address.
    throttle.NoteFailure("ann", "10.0.0.1");
    throttle.NoteSuccess("ann", "10.0.0.7");
    throttle.NoteFailure("ann", "10.0.0.7");
    EXPECT_EQ(throttle.Delay("ann", "10.0.0.1"), 2000ms);
}

TEST(TLogonThrottle, LogsOncePerMinuteWithTheAttemptsHeldSince)
{
    TFakeClock clock;
    TLogonThrottle throttle(clock.Bind());
    uint64_t held = 0;
    EXPECT_FALSE(throttle.TakeLogLine("ann", "10.0.0.1", held));  // not throttled
    for (int i = 0; i < 5; ++i) throttle.NoteFailure("ann", "10.0.0.1");
    EXPECT_TRUE(throttle.TakeLogLine("ann", "10.0.0.1", held));
    EXPECT_EQ(held, 1U);
    for (int i = 0; i < 3; ++i) {
        throttle.NoteFailure("ann", "10.0.0.1");
        clock.Now += 10s;
        EXPECT_FALSE(throttle.TakeLogLine("ann", "10.0.0.1", held));
    }
    clock.Now += 30s;
    throttle.NoteFailure("ann", "10.0.0.1");
    EXPECT_TRUE(throttle.TakeLogLine("ann", "10.0.0.1", held));
    EXPECT_EQ(held, 4U);
}

TEST(TLogonThrottle, RemembersABoundedNumberOfNamesAndAddresses)
{
    TFakeClock clock;
    TLogonThrottle throttle(clock.Bind());
    for (int i = 0; i < 5; ++i) throttle.NoteFailure("ann", "10.0.0.1");
    // A flood of one-off names from other addresses pushes out the oldest.
    for (size_t i = 0; i < TLogonThrottle::MaxKeys; ++i) {
        clock.Now += 1ms;
        throttle.NoteFailure("n" + std::to_string(i), "a" + std::to_string(i));
    }
    EXPECT_EQ(throttle.Delay("ann", "10.0.0.1"), 0ms);
    EXPECT_EQ(throttle.Delay("n0", "elsewhere"), 0ms);
}

TEST(TLogonThrottle, RunsHeldWorkAfterItsDelayInOrderAndDropsWhatIsLeftAtTheEnd)
{
    std::vector<int> ran;
    std::mutex lock;
    std::atomic<int> dropped{0};
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point firstRan{};
    {
        TLogonThrottle throttle;
        throttle.Hold(
            300ms,
            [&] {
                std::scoped_lock guard(lock);
                firstRan = std::chrono::steady_clock::now();
                ran.push_back(2);
            },
            [&] { ++dropped; });
        throttle.Hold(
            0ms,
            [&] {
                std::scoped_lock guard(lock);
                ran.push_back(1);
            },
            [&] { ++dropped; });
        throttle.Hold(1h, [&] { ADD_FAILURE() << "ran early"; }, [&] { ++dropped; });
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (throttle.HeldCount() > 1 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
        ASSERT_EQ(throttle.HeldCount(), 1U);
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_GE(firstRan - start, 300ms);
    EXPECT_EQ(dropped.load(), 1);
}

}  // namespace
}  // namespace common
