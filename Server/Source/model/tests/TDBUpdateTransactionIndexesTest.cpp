#include "Server/Source/model/TDBUpdateTransactionIndexes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace server;
using common::EncodeDateTime;
using common::TDateTime;

namespace {

using TLimits = TDBUpdateTransactionIndexes::TLimits;

// Stands for the registry: stores the limits it is given, in order; while
// held, a write waits at the gate (a slow disk) before it lands.
class TFakeLimitStore {
public:
    void Keep(const TLimits& limits)
    {
        std::unique_lock lock(m_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        stored_.push_back(limits);
        changed_.notify_all();
    }
    void Hold(bool held)
    {
        std::scoped_lock lock(m_);
        held_ = held;
        changed_.notify_all();
    }
    // Writes that reached the store (landed or held at the gate).
    int Arrived()
    {
        std::scoped_lock lock(m_);
        return arrived_;
    }
    std::vector<TLimits> Stored()
    {
        std::scoped_lock lock(m_);
        return stored_;
    }
    // Until `done` holds of the writes arrived and the limits stored; false
    // when it still does not after a minute (a write never asked for).
    template <class TDone>
    bool WaitUntil(TDone done)
    {
        std::unique_lock lock(m_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return done(arrived_, stored_); });
    }
    std::function<void(const TLimits&)> Keeper()
    {
        return [this](const TLimits& limits) { Keep(limits); };
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    bool held_ = false;
    int arrived_ = 0;
    std::vector<TLimits> stored_;
};

class TDBUpdateTransactionIndexesTest : public ::testing::Test {
protected:
    void SetUp() override { common::SetClock(&clock_); }
    void TearDown() override
    {
        store_.Hold(false);
        idx.StopKeepingAhead();
        common::SetClock(nullptr);
    }

    void At(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
    {
        clock_.Set(EncodeDateTime({y, mo, d, h, mi, s, ms}));
    }
    static TDateTime T(int h, int mi, int s = 0) { return EncodeDateTime({2026, 3, 7, h, mi, s, 0}); }

    common::TFakeClock clock_;
    TFakeLimitStore store_;  // outlives idx, whose keeper writes to it
    TDBUpdateTransactionIndexes idx;
};

}  // namespace

TEST_F(TDBUpdateTransactionIndexesTest, RecordNumbersCountOnFromTheLastSetValue)
{
    EXPECT_EQ(idx.NextCallDetails002Index(), 1);
    EXPECT_EQ(idx.NextCallDetails002Index(), 2);
    idx.SetCallDetails002Index(-1);  // ignored
    EXPECT_EQ(idx.NextCallDetails002Index(), 3);
    idx.SetCallDetails002Index(0);
    EXPECT_EQ(idx.NextCallDetails002Index(), 1);

    idx.SetAgentDetails001Index(41);
    idx.SetCallDetails001Index(10);
    idx.SetCallDetails003Index(20);
    idx.SetCallDetails004Index(30);
    EXPECT_EQ(idx.NextAgentDetails001Index(), 42);
    EXPECT_EQ(idx.NextCallDetails001Index(), 11);
    EXPECT_EQ(idx.NextCallDetails003Index(), 21);
    EXPECT_EQ(idx.NextCallDetails004Index(), 31);
}

TEST_F(TDBUpdateTransactionIndexesTest, CallIdentifiersCountWithinEachMinute)
{
    EXPECT_EQ(idx.NextCallIdentifier(T(14, 5, 1)), "2026030714050001");
    EXPECT_EQ(idx.NextCallIdentifier(T(14, 5, 59)), "2026030714050002");
    EXPECT_EQ(idx.NextCallIdentifier(T(14, 6, 0)), "2026030714060001");
}

TEST_F(TDBUpdateTransactionIndexesTest, ClientSessionNumbersCountWithinEachDay)
{
    At(2026, 3, 7, 9, 0);
    EXPECT_EQ(idx.NextClientSessionNo(), "2026030700001");
    for (int i = 0; i < 500; ++i) idx.NextClientSessionNo();
    EXPECT_EQ(idx.NextClientSessionNo(), "2026030700502");
    At(2026, 3, 8, 0, 0, 1);
    EXPECT_EQ(idx.NextClientSessionNo(), "2026030800001");
}

TEST_F(TDBUpdateTransactionIndexesTest, RestoredCallIdentifierContinuesOnlyWithinItsMinute)
{
    At(2026, 3, 7, 14, 5, 59, 500);
    idx.RestoreCallIdentifier("2026030714050041");
    EXPECT_EQ(idx.NextCallIdentifier(T(14, 5, 59)), "2026030714050042");

    TDBUpdateTransactionIndexes late;
    At(2026, 3, 7, 14, 6, 0);
    late.RestoreCallIdentifier("2026030714050041");
    EXPECT_EQ(late.NextCallIdentifier(T(14, 5, 59)), "2026030714050001");
}

TEST_F(TDBUpdateTransactionIndexesTest, MalformedSavedIdentifiersAreIgnored)
{
    At(2026, 3, 7, 14, 5);
    for (const char* bad : {"202603071405041", "20260307140500411", "2026030714x50041", "2026133014050041",
                            "2026030724050041", "20260307140500-1", ""}) {
        TDBUpdateTransactionIndexes fresh;
        fresh.RestoreCallIdentifier(bad);
        EXPECT_EQ(fresh.NextCallIdentifier(T(14, 5)), "2026030714050001") << bad;
    }
    for (const char* bad : {"202603070004", "20260307000041", "2026030600041", "2026020a00041", "2026023000041"}) {
        TDBUpdateTransactionIndexes fresh;
        fresh.RestoreClientSessionNo(bad);
        EXPECT_EQ(fresh.NextClientSessionNo(), "2026030700001") << bad;
    }
    idx.RestoreClientSessionNo("2026030700041");
    EXPECT_EQ(idx.NextClientSessionNo(), "2026030700042");
}

TEST_F(TDBUpdateTransactionIndexesTest, FullMinuteLendsTheNextMinuteAndNeverRepeats)
{
    At(2026, 3, 7, 14, 59, 30);
    idx.RestoreCallIdentifier("2026030714599998");
    EXPECT_EQ(idx.NextCallIdentifier(T(14, 59, 30)), "2026030714599999");
    EXPECT_EQ(idx.NextCallIdentifier(T(14, 59, 31)), "2026030715000001");
    // Still 14:59: the lent minute goes on.
    EXPECT_EQ(idx.NextCallIdentifier(T(14, 59, 32)), "2026030715000002");
    EXPECT_EQ(idx.NextCallIdentifier(T(15, 0, 1)), "2026030715000003");
    EXPECT_EQ(idx.NextCallIdentifier(T(15, 1, 0)), "2026030715010001");
    // A clock set back keeps counting in the last minute used.
    EXPECT_EQ(idx.NextCallIdentifier(T(14, 30, 0)), "2026030715010002");

    At(2026, 12, 31, 23, 0);
    idx.RestoreClientSessionNo("2026123199999");
    EXPECT_EQ(idx.NextClientSessionNo(), "2027010100001");
}

TEST_F(TDBUpdateTransactionIndexesTest, ConcurrentDrawsNeverRepeat)
{
    constexpr int Threads = 4, Draws = 2000;
    std::vector<std::vector<std::string>> ids(Threads);
    std::vector<std::vector<int32_t>> rows(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < Draws; ++i) {
                ids[t].push_back(idx.NextCallIdentifier(T(10, 0)));
                rows[t].push_back(idx.NextCallDetails001Index());
            }
        });
    }
    for (auto& w : workers) w.join();
    std::set<std::string> allIds;
    std::set<int32_t> allRows;
    for (int t = 0; t < Threads; ++t) {
        allIds.insert(ids[t].begin(), ids[t].end());
        allRows.insert(rows[t].begin(), rows[t].end());
    }
    EXPECT_EQ(allIds.size(), size_t{Threads * Draws});
    EXPECT_EQ(allRows.size(), size_t{Threads * Draws});
    EXPECT_EQ(*allRows.rbegin(), Threads * Draws);
}

// Every number drawn lies at or below the limits stored when it was drawn,
// from several threads at once, and the stored limits never go back.
TEST_F(TDBUpdateTransactionIndexesTest, NoNumberIsHandedOutAboveTheLimitsStoredBeforeIt)
{
    idx.SetCallDetails001Index(41);
    idx.SetAgentDetails001Index(7);
    At(2026, 3, 7, 10, 15);
    idx.ReserveAhead(3, store_.Keeper());
    // The first limits are stored before ReserveAhead returns.
    ASSERT_EQ(store_.Stored().size(), 1u);
    const TLimits first = store_.Stored().front();
    EXPECT_EQ(first.Records[0], 10);  // Agent_Details_001
    EXPECT_EQ(first.Records[1], 44);  // Call_Details_001
    EXPECT_EQ(first.Records[2], 3);   // Call_Details_002, nothing handed out yet
    EXPECT_EQ(first.CallIdentifier, "");

    std::vector<std::thread> drawers;
    std::atomic<int> above{0};
    for (int t = 0; t < 3; ++t)
        drawers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const int32_t n = idx.NextCallDetails001Index();
                if (n > idx.KeptLimits().Records[1]) ++above;
                // Minutes and days go by while the numbers are drawn.
                const std::string id = idx.NextCallIdentifier(T(10, 15 + (i + t) / 50));
                if (id > idx.KeptLimits().CallIdentifier) ++above;
                if (i % 20 == 0 && idx.NextClientSessionNo() > idx.KeptLimits().ClientSessionNo) ++above;
            }
        });
    for (std::thread& d : drawers) d.join();
    EXPECT_EQ(above.load(), 0);
    EXPECT_EQ(idx.NextCallDetails001Index(), 41 + 600 + 1);
    const std::vector<TLimits> stored = store_.Stored();
    for (size_t i = 1; i < stored.size(); ++i) {
        for (int t = 0; t < 5; ++t) EXPECT_GE(stored[i].Records[t], stored[i - 1].Records[t]) << i;
        EXPECT_GE(stored[i].CallIdentifier, stored[i - 1].CallIdentifier) << i;
        EXPECT_GE(stored[i].ClientSessionNo, stored[i - 1].ClientSessionNo) << i;
    }
    EXPECT_EQ(stored.back().Records[0], 10);  // the other tables keep theirs
}

// While the next range's write is held (a slow disk), the draws go on up to
// the end of the range already stored, and only a draw past it waits, until
// that write has landed.
TEST_F(TDBUpdateTransactionIndexesTest, DrawsGoOnWhileTheNextLimitIsWrittenAndWaitOnlyAtTheRangesEnd)
{
    At(2026, 3, 7, 10, 15, 10);
    idx.ReserveAhead(10, store_.Keeper());  // Call_Details_002 up to 10 stored
    clock_.AdvanceMs(TDBUpdateTransactionIndexes::QuickRangeMs);  // drawn slowly: the step stays
    store_.Hold(true);
    for (int32_t n = 1; n <= 10; ++n) EXPECT_EQ(idx.NextCallDetails002Index(), n);
    // Half the range used: the next one was asked for, and is held.
    if (!store_.WaitUntil([](int arrived, const std::vector<TLimits>&) { return arrived == 2; })) {
        store_.Hold(false);
        FAIL() << "the next range was never asked for";
    }
    EXPECT_EQ(store_.Stored().size(), 1u);

    std::atomic<bool> landedFirst{false};
    std::thread past([&] {
        const int32_t n = idx.NextCallDetails002Index();
        const std::vector<TLimits> stored = store_.Stored();
        landedFirst = n == 11 && stored.size() >= 2 && stored[1].Records[2] == 20;
    });
    store_.Hold(false);
    past.join();
    EXPECT_TRUE(landedFirst.load());

    // The call identifiers: the first of a minute has the next minute
    // stored ahead, so the next minute's first identifiers never wait for
    // the disk.
    const std::string first = idx.NextCallIdentifier(T(10, 15, 10));  // nothing stored yet: waits for it
    EXPECT_EQ(first, "2026030710150001");
    ASSERT_TRUE(store_.WaitUntil([](int, const std::vector<TLimits>& stored) {
        return stored.back().CallIdentifier == "2026030710160010";
    }));
    store_.Hold(true);
    const int arrived = store_.Arrived();
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(idx.NextCallIdentifier(T(10, 16, i)), "20260307101600" + std::string(i < 10 ? "0" : "") +
                                                            std::to_string(i));
    // 10:16's first identifier asked for 10:17's, which is held.
    const bool askedAhead =
        store_.WaitUntil([arrived](int now, const std::vector<TLimits>&) { return now == arrived + 1; });
    store_.Hold(false);
    EXPECT_TRUE(askedAhead);
    EXPECT_TRUE(store_.WaitUntil([](int, const std::vector<TLimits>& stored) {
        return stored.back().CallIdentifier == "2026030710170010";
    }));
}

// A range used up quickly asks for one twice as long, up to the largest
// step; a table drawn slowly keeps its step. Quick: Call_Details_002 with
// the clock standing still asks at 5 for 30, at 20 for 70, at 50 for 150 and
// at 110 for 310 (a fixed step would have asked for 120 by then).
TEST_F(TDBUpdateTransactionIndexesTest, AQuicklyUsedRangeAsksForALongerOneUpToTheLargestStep)
{
    idx.ReserveAhead(10, store_.Keeper());
    for (int32_t n = 1; n <= 110; ++n) ASSERT_EQ(idx.NextCallDetails002Index(), n);
    EXPECT_TRUE(store_.WaitUntil([](int, const std::vector<TLimits>& stored) { return stored.back().Records[2] == 310; }))
        << store_.Stored().back().Records[2];

    // Slow: Call_Details_001 with QuickRangeMs before each draw.
    for (int32_t n = 1; n <= 110; ++n) {
        clock_.AdvanceMs(TDBUpdateTransactionIndexes::QuickRangeMs);
        ASSERT_EQ(idx.NextCallDetails001Index(), n);
    }
    EXPECT_TRUE(store_.WaitUntil([](int, const std::vector<TLimits>& stored) { return stored.back().Records[1] == 120; }))
        << store_.Stored().back().Records[1];

    // Call_Details_003 raised past its limit again and again: each ask one
    // above the raise and a step; the first after the slow draws above
    // keeps the step, then the clock stands still and it doubles until the
    // largest.
    int32_t kept = idx.KeptLimits().Records[3];
    int32_t lastStep = 0;
    for (int i = 0; i < 24; ++i) {
        idx.RaiseCallDetailsIndex(3, kept + 1);
        const int32_t now = idx.KeptLimits().Records[3];
        lastStep = now - (kept + 1);
        if (i < 3) EXPECT_EQ(lastStep, 10 << i) << i;
        kept = now;
    }
    EXPECT_EQ(lastStep, TDBUpdateTransactionIndexes::LargestRecordStep);
}

// Rows found in a logging database that came back after a start from
// nothing raise a counter, never lower it, and the stored limit moves above
// the raised number before anything above it is handed out.
TEST_F(TDBUpdateTransactionIndexesTest, ARaiseOnlyGoesUpAndMovesTheKeptLimitAboveIt)
{
    idx.SetCallDetails002Index(5);
    idx.ReserveAhead(3, store_.Keeper());
    idx.RaiseCallDetailsIndex(2, 4);  // lower: no change
    idx.RaiseCallDetailsIndex(2, 20);
    EXPECT_EQ(idx.NextCallDetails002Index(), 21);
    EXPECT_GE(idx.KeptLimits().Records[2], 21);
    EXPECT_EQ(store_.Stored().back().Records[2], idx.KeptLimits().Records[2]);
    idx.RaiseAgentDetails001Index(-1);  // a table that could not be read
    EXPECT_EQ(idx.NextAgentDetails001Index(), 1);
    EXPECT_EQ(idx.NextCallDetails001Index(), 1);  // other tables untouched
}

// Without the keeper (stopped, as at a stop) a draw past its limit stores
// the limits itself before it returns.
TEST_F(TDBUpdateTransactionIndexesTest, AfterTheKeeperStopsADrawStoresItsOwnLimit)
{
    idx.ReserveAhead(3, store_.Keeper());
    idx.StopKeepingAhead();
    const size_t before = store_.Stored().size();
    for (int32_t n = 1; n <= 4; ++n) EXPECT_EQ(idx.NextAgentDetails001Index(), n);
    ASSERT_EQ(store_.Stored().size(), before + 1);
    EXPECT_GE(store_.Stored().back().Records[0], 4);
}
