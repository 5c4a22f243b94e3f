// Administration connection records and their list, and the statistics
// counters read while other threads increment them.
#include "dirsync/service/TRealtimeDetails.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace dirsync {
namespace {

// The list takes ownership of each record, so the test keeps raw pointers to compare and remove
// by.
TEST(ClientConnList, RecordsStayInAddressOrderWhateverTheAdmissionOrder)
{
    TLDAPClientConnList list;
    std::vector<TLDAPClientConn*> made;
    for (int i = 0; i < 8; ++i) {
        auto record = std::make_unique<TLDAPClientConn>();
        // Taken before the move, which leaves `record` empty.
        made.push_back(record.get());
        list.AddClientConn(std::move(record));
    }
    // A null record must not be counted: the next line still expects the 8 from the loop.
    list.AddClientConn(nullptr);
    EXPECT_EQ(list.Count(), 8);
    const auto records = list.Records();
    EXPECT_TRUE(std::is_sorted(records.begin(), records.end(), [](const TLDAPClientConn* a, const TLDAPClientConn* b) {
        // Compared as integers because `<` on pointers to unrelated objects has no guaranteed
        // order.
        return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
    }));
    list.RemoveClientConn(made[3]);
    list.RemoveClientConn(nullptr);
    EXPECT_EQ(list.Count(), 7);
    // A record the list does not hold is left to its holder.
    TLDAPClientConn outside;
    list.RemoveClientConn(&outside);
    EXPECT_EQ(list.Count(), 7);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(ClientConn, LifeOfAConnection)
{
    // Three lives: never logged on, still logged on at the disconnect, and logged off before it.
    const struct {
        bool LogOn;
        bool LogOff;
    } cases[] = {{false, false}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        TLDAPClientConnList list;
        auto owned = std::make_unique<TLDAPClientConn>();
        TLDAPClientConn* record = owned.get();
        EXPECT_FALSE(record->Connected);
        EXPECT_FALSE(record->IsLoggedOn());
        // Both texts are longer than the record keeps: the 21-character address is cut to its
        // first 16, trailing dot included, and the 60-character host name to 50.
        record->Admit("192.168.100.200.extra", std::string(60, 'h'), 4242);
        // Only ownership moves, the object stays where it is, so `record` remains usable until it
        // is removed from the list.
        list.AddClientConn(std::move(owned));
        EXPECT_EQ(record->ClientAddress, "192.168.100.200.");
        EXPECT_EQ(record->ClientHostName.size(), 50u);
        EXPECT_EQ(record->ClientPort, 4242);
        EXPECT_FALSE(record->IsIdle());
        if (c.LogOn) {
            record->Logon("Admin Console");
            EXPECT_TRUE(record->IsLoggedOn());
            EXPECT_EQ(record->ClientType, 1);
            EXPECT_EQ(record->ApplicationName, "Admin Console");
        }
        if (c.LogOff) record->Logoff();
        // Disconnecting logs a logged-on record off; it is then idle and released.
        EXPECT_TRUE(record->Disconnect());
        EXPECT_FALSE(record->IsLoggedOn());
        list.RemoveClientConn(record);
        EXPECT_EQ(list.Count(), 0);
    }
}

// While the writer runs, its progress is unknown, so the loop checks only that a counter never
// falls between two reads.
TEST(SourceStats, CountersReadWholeWhileIncremented)
{
    TRealtimeSourceStats stats;
    std::thread writer([&] {
        for (int i = 0; i < 10000; ++i) {
            ++stats.LinkSuccesses;
            ++stats.RecordsAdded;
        }
    });
    int32_t last = 0;
    for (int i = 0; i < 1000; ++i) {
        const auto c = stats.Counters();
        ASSERT_EQ(c.size(), 9u);
        EXPECT_GE(c[3], last);
        last = c[3];
    }
    // Exact totals can be compared only after the join, when all 10000 rounds are done.
    writer.join();
    // The two incremented counters sit at indexes 3 and 5, and the other seven stay 0.
    EXPECT_EQ(stats.Counters(), (std::vector<int32_t>{0, 0, 0, 10000, 0, 10000, 0, 0, 0}));
}

TEST(SourceStatsList, AKeyKeepsItsFirstBlock)
{
    TRealtimeDetails details;
    // Made-up addresses that serve only as identities to compare; nothing may dereference them.
    auto* first = reinterpret_cast<TExternalSource*>(0x1000);
    auto* later = reinterpret_cast<TExternalSource*>(0x2000);
    TRealtimeSourceStats* block = details.SourceStats.CreateSourceStats("SRC1", first);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->Source, first);
    ASSERT_NE(details.SourceStats.CreateSourceStats(TRealtimeSourceList::kAdministrationSourceKey, nullptr), nullptr);
    // A later source of the same key runs without a block; the first stays.
    EXPECT_EQ(details.SourceStats.CreateSourceStats("SRC1", later), nullptr);
    EXPECT_EQ(details.SourceStats.FindObject("SRC1"), block);
    EXPECT_EQ(block->Source, first);
    // `SRC1` and the administration key; the refused duplicate added no entry.
    EXPECT_EQ(details.SourceStats.Count(), 2);
    // `SRC1` was created first, yet index 0 holds the administration key, so indexes do not follow
    // creation order.
    EXPECT_EQ(details.SourceStats.KeyAt(0), "ADMSOURCE");
}

}  // namespace
}  // namespace dirsync
