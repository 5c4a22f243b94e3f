#include "Server/Source/model/TDBUpdateTransactionIndexes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace server;
using common::EncodeDateTime;
using common::TDateTime;

namespace {

class TDBUpdateTransactionIndexesTest : public ::testing::Test {
protected:
    void SetUp() override { common::SetClock(&clock_); }
    void TearDown() override { common::SetClock(nullptr); }

    void At(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
    {
        clock_.Set(EncodeDateTime({y, mo, d, h, mi, s, ms}));
    }
    static TDateTime T(int h, int mi, int s = 0) { return EncodeDateTime({2026, 3, 7, h, mi, s, 0}); }

    common::TFakeClock clock_;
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

TEST_F(TDBUpdateTransactionIndexesTest, NoRecordNumberIsHandedOutAboveTheLimitsKeptBeforeIt)
{
    idx.SetCallDetails001Index(41);
    idx.SetAgentDetails001Index(7);
    std::vector<TDBUpdateTransactionIndexes::TLimits> kept;
    idx.ReserveAhead(3, [&kept](const TDBUpdateTransactionIndexes::TLimits& l) { kept.push_back(l); });
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.back().Records[0], 10);  // Agent_Details_001
    EXPECT_EQ(kept.back().Records[1], 44);  // Call_Details_001
    EXPECT_EQ(kept.back().Records[2], 3);   // Call_Details_002, nothing handed out yet

    // Every number drawn lies at or below the limit kept when it was drawn;
    // a passed limit moves before the number goes out, and never back.
    for (int i = 0; i < 10; ++i) {
        const int32_t n = idx.NextCallDetails001Index();
        ASSERT_FALSE(kept.empty());
        EXPECT_LE(n, kept.back().Records[1]) << n;
    }
    EXPECT_EQ(kept.size(), 3u);  // 45 and 49 passed the limits 44 and 48
    for (size_t i = 1; i < kept.size(); ++i) EXPECT_GE(kept[i].Records[1], kept[i - 1].Records[1]);
    EXPECT_EQ(kept.back().Records[0], 10);  // the other tables keep theirs

    // The texts: a new minute (day) passes the limit at once, its count
    // stays below the kept one.
    At(2026, 3, 7, 10, 15);
    EXPECT_EQ(kept.back().CallIdentifier, "");
    const std::string id = idx.NextCallIdentifier(T(10, 15));
    EXPECT_EQ(kept.back().CallIdentifier, "2026030710150004");
    EXPECT_LE(id, kept.back().CallIdentifier);
    const std::string session = idx.NextClientSessionNo();
    EXPECT_EQ(kept.back().ClientSessionNo, "2026030700004");
    EXPECT_LE(session, kept.back().ClientSessionNo);
    for (int i = 0; i < 6; ++i) {
        // Drawn first: the draw may move the limit (and grow `kept`).
        const std::string next = idx.NextCallIdentifier(T(10, 15));
        EXPECT_LE(next, kept.back().CallIdentifier);
    }
    EXPECT_EQ(kept.back().CallIdentifier, "2026030710150008");
}

// Rows found in a logging database that came back after a start from
// nothing raise a counter, never lower it, and the kept limit moves above
// the raised number before anything is handed out.
TEST_F(TDBUpdateTransactionIndexesTest, ARaiseOnlyGoesUpAndMovesTheKeptLimitAboveIt)
{
    idx.SetCallDetails002Index(5);
    std::vector<TDBUpdateTransactionIndexes::TLimits> kept;
    idx.ReserveAhead(3, [&kept](const TDBUpdateTransactionIndexes::TLimits& l) { kept.push_back(l); });
    idx.RaiseCallDetailsIndex(2, 4);  // lower: no change
    EXPECT_EQ(kept.size(), 1u);
    idx.RaiseCallDetailsIndex(2, 20);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.back().Records[2], 23);
    EXPECT_EQ(idx.NextCallDetails002Index(), 21);
    idx.RaiseAgentDetails001Index(-1);  // a table that could not be read
    EXPECT_EQ(idx.NextAgentDetails001Index(), 1);
    EXPECT_EQ(idx.NextCallDetails001Index(), 1);  // other tables untouched
}
