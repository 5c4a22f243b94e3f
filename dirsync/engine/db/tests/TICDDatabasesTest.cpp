// The two databases on SQLite files: connecting, link states, a lost link and
// its reconnects on a fake clock, queued disconnects, the shut-down
// disconnect, the order of the timed events, and the offline thread's own
// reconnect.
#include "dirsync/engine/db/TICDDatabases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "common/sql/tests/SQLTestSupport.h"

namespace dirsync {
namespace {

using common::testing::TTempProgramFolder;
using TStatusList = std::vector<std::pair<uint8_t, bool>>;

// Each test works on its own temporary folder, a fake clock and a TICDDatabases built without its
// offline thread, so timed events run when the test calls ExecuteREvent and time moves when it
// calls AdvanceMs. Status changes and log lines are collected in arrival order for comparison.
class TICDDatabasesTest : public ::testing::Test {
protected:
    // Level 5 with the connection-retry switch: the link traces are written.
    static constexpr uint32_t kLinkTraces = 5u | (1u << 19);

    // Enables both entries on separate files named after the item and connects neither, so each
    // test chooses which links exist. The handlers are set before any connection, so the first
    // status report is caught too.
    void SetUp() override
    {
        for (common::TSQLDatabaseItem* item : {&db_.StaticDatabase(), &db_.DynamicDatabase()}) {
            common::testing::FillSQLite(*item, (folder_.Path() / (item->Name + ".db")).string());
            item->Disabled = false;
        }
        Bind(db_);
    }
    // The handlers capture the fixture, so a database bound here must not call them once the
    // fixture is gone. A second database may be bound as well; its reports go into the same lists.
    // The lock is needed because an offline thread can raise them while the test thread reads.
    void Bind(TICDDatabases& db)
    {
        db.OnDatabaseStatus = [this](uint8_t type, bool connected) {
            std::scoped_lock lock(mutex_);
            status_.emplace_back(type, connected);
        };
        db.OnLog = [this](const std::string& text) {
            std::scoped_lock lock(mutex_);
            log_ += text + "\n";
        };
    }
    std::vector<std::pair<uint8_t, bool>> Status()
    {
        std::scoped_lock lock(mutex_);
        return status_;
    }
    std::string Log()
    {
        std::scoped_lock lock(mutex_);
        return log_;
    }
    // SQLite creates a missing file but not a missing folder, so a path below a folder that does
    // not exist makes the next open fail.
    void Unreachable(common::TSQLDatabaseItem& item) { item.DatabaseName = (folder_.Path() / "missing" / "x.db").string(); }

    TTempProgramFolder folder_;
    common::TFakeClock clock_;
    // Declared after the folder and the clock, so it is destroyed before the files and the clock
    // it works with go away.
    TICDDatabases db_{clock_, false};
    std::mutex mutex_;
    std::vector<std::pair<uint8_t, bool>> status_;
    std::string log_;
};



TEST_F(TICDDatabasesTest, ConnectReportsEachLinkAndADisabledEntryIsMinusOneWithoutEvent)
{
    struct Case {
        uint8_t Type;
        bool Disabled, Reachable;
        bool Ok;
    };
    // Disabled is tried with a reachable file, which shows that the switch alone stops the
    // connect. The other rows pair each database with a bad and a good path, each on a fresh
    // TICDDatabases so that no earlier link affects the result.
    for (const Case& c : {Case{icddtStatic, true, true, false}, Case{icddtDynamic, true, true, false},
                          Case{icddtStatic, false, false, false}, Case{icddtDynamic, false, false, false},
                          Case{icddtStatic, false, true, true}, Case{icddtDynamic, false, true, true}}) {
        SCOPED_TRACE(std::to_string(c.Type) + (c.Disabled ? " disabled" : "") + (c.Reachable ? "" : " unreachable"));
        TTempProgramFolder folder;
        TICDDatabases db(clock_, false);
        status_.clear();
        Bind(db);
        common::TSQLDatabaseItem& item = c.Type == icddtStatic ? db.StaticDatabase() : db.DynamicDatabase();
        common::testing::FillSQLite(item, (folder.Path() / "c.db").string());
        item.Disabled = c.Disabled;
        if (!c.Reachable) item.DatabaseName = (folder.Path() / "missing" / "c.db").string();
        const int32_t result = c.Type == icddtStatic ? db.ConnectStaticDatabase() : db.ConnectDynamicDatabase();
        // A disabled entry ends before a connection item exists: the result is -1, no status is
        // raised and ConnectionOf gives null.
        if (c.Disabled) {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(Status().empty());
            EXPECT_EQ(db.ConnectionOf(c.Type), nullptr);
            continue;
        }
        // Any non-zero result counts as failure here. Unlike a disabled entry, a failed first
        // connect does raise a status, with false.
        EXPECT_EQ(result == 0, c.Ok) << result;
        EXPECT_EQ(Status(), (TStatusList{{c.Type, c.Ok}}));
        EXPECT_EQ(c.Type == icddtStatic ? db.Get_StaticDBLinkStatus() : db.Get_DynamicDBLinkStatus(), c.Ok);
        // The other link was never made.
        EXPECT_FALSE(c.Type == icddtStatic ? db.Get_DynamicDBLinkStatus() : db.Get_StaticDBLinkStatus());
        EXPECT_FALSE(db.Get_BothDBsLinkStatus());
    }
}

TEST_F(TICDDatabasesTest, BothLinksNeedTheStaticOne)
{
    ASSERT_EQ(db_.ConnectDynamicDatabase(), 0);
    EXPECT_FALSE(db_.Get_BothDBsLinkStatus());
    ASSERT_EQ(db_.ConnectStaticDatabase(), 0);
    EXPECT_TRUE(db_.Get_BothDBsLinkStatus());
}

TEST_F(TICDDatabasesTest, ALostLinkReconnectsAtOnceThenEveryTenSecondsUntilItAnswers)
{
    db_.QuarnSourceLevel = kLinkTraces;
    ASSERT_EQ(db_.ConnectDynamicDatabase(), 0);
    common::TSQLDatabaseConnectionItem& c = *db_.ConnectionOf(icddtDynamic);
    const std::string good = db_.DynamicDatabase().DatabaseName;
    // The path is read again at the next connect, so the reconnects below fail until the good name
    // is put back.
    Unreachable(db_.DynamicDatabase());
    status_.clear();
    {
        // The loss is reported with the connection's lock held, and the scope releases it before
        // ExecuteREvent has to use the same connection.
        std::scoped_lock lock(c);
        db_.DBConnectionLostDP(icddtDynamic, common::dbegConnlost);
    }
    EXPECT_FALSE(db_.Get_DynamicDBLinkStatus());
    EXPECT_EQ(Status(), (TStatusList{{icddtDynamic, false}}));
    ASSERT_EQ(db_.Events().Count(), 1);
    EXPECT_EQ(db_.Events().Items(0).EventType, tetReConnect);
    EXPECT_EQ(db_.Events().Items(0).SubType, tesDynamicDB);
    // The first retry is due at the current time, with no waiting period; the ten seconds apply
    // after a failed attempt.
    EXPECT_EQ(db_.Events().Items(0).Due, clock_.Now());
    EXPECT_NE(Log().find("\"DBConnectionLostDP\",\"DBType:2\",\"Disconnect.Succeeded\",\"Generatetrigger(tetReConnect)\""),
              std::string::npos)
        << Log();

    // Each round starts with a due event. At time 0 the attempt fails and the next is due at 10000
    // ms; at 9999 the call does nothing, and one more millisecond makes it due for the next round.
    // After three rounds the clock stands at 30000 with a fourth attempt waiting.
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        db_.ExecuteREvent();  // the attempt due now fails
        EXPECT_FALSE(db_.Get_DynamicDBLinkStatus());
        ASSERT_EQ(db_.Events().Count(), 1);
        EXPECT_EQ(db_.Events().Items(0).Due, common::IncMilliSeconds(clock_.Now(), 10000));
        clock_.AdvanceMs(9999);
        db_.ExecuteREvent();  // not due yet
        EXPECT_EQ(db_.Events().Count(), 1);
        clock_.AdvanceMs(1);
    }
    const std::string failed = "\"ConnectDatabase\",\"Connection Attempt Failed\",\"ErrorCode:";
    size_t count = 0;
    for (size_t at = Log().find(failed); at != std::string::npos; at = Log().find(failed, at + 1)) ++count;
    EXPECT_EQ(count, 3u) << Log();
    EXPECT_EQ(Status(), (TStatusList{{icddtDynamic, false}}));  // failed attempts raise no status

    db_.DynamicDatabase().DatabaseName = good;
    // The event left due by the last round now succeeds, which empties the list and raises the
    // single true status.
    db_.ExecuteREvent();
    EXPECT_TRUE(db_.Get_DynamicDBLinkStatus());
    EXPECT_EQ(db_.Events().Count(), 0);
    EXPECT_EQ(Status(), (TStatusList{{icddtDynamic, false}, {icddtDynamic, true}}));
}

TEST_F(TICDDatabasesTest, OnlyConnectionLossDropsTheLink)
{
    ASSERT_EQ(db_.ConnectStaticDatabase(), 0);
    common::TSQLDatabaseConnectionItem& c = *db_.ConnectionOf(icddtStatic);
    status_.clear();
    for (const common::TDBErrorGroup group : {common::dbegNoError, common::dbegFatal, common::dbegNotify, common::dbegRetry}) {
        std::scoped_lock lock(c);
        db_.DBConnectionLostDP(icddtStatic, group);
    }
    // A database that was never connected is no target either.
    db_.DBConnectionLostDP(icddtDynamic, common::dbegConnlost);
    db_.DBConnectionLostDP(icddtUnknown, common::dbegConnlost);
    EXPECT_TRUE(db_.Get_StaticDBLinkStatus());
    EXPECT_EQ(db_.Events().Count(), 0);
    EXPECT_TRUE(Status().empty());
}

TEST_F(TICDDatabasesTest, OfflineDisconnectQueuesADisconnectOfAConnectedLinkOnly)
{
    db_.QuarnSourceLevel = kLinkTraces;
    // The results tell three states apart: -1 when there is no connection item, 0 when a
    // disconnect was queued, and -10 when the item exists but its link is already down, in which
    // case nothing is queued.
    EXPECT_EQ(db_.OfflineDisconnectDatabase(icddtDynamic), -1);  // no connection yet
    ASSERT_EQ(db_.ConnectDynamicDatabase(), 0);
    status_.clear();
    EXPECT_EQ(db_.OfflineDisconnectDatabase(icddtDynamic), 0);
    ASSERT_EQ(db_.Events().Count(), 1);
    EXPECT_EQ(db_.Events().Items(0).EventType, tetDisconnect);
    EXPECT_EQ(db_.Events().Items(0).SubType, tesDynamicDB);
    db_.ExecuteREvent();
    EXPECT_FALSE(db_.Get_DynamicDBLinkStatus());
    EXPECT_EQ(Status(), (TStatusList{{icddtDynamic, false}}));
    EXPECT_EQ(db_.OfflineDisconnectDatabase(icddtDynamic), -10);
    EXPECT_EQ(db_.Events().Count(), 0);
    EXPECT_NE(Log().find("\"DisconnectDatabase\",\"DBType:tesDynamicDB\""), std::string::npos) << Log();
}

TEST_F(TICDDatabasesTest, DisconnectAllClosesBothLinksWithoutEvents)
{
    ASSERT_EQ(db_.ConnectStaticDatabase(), 0);
    ASSERT_EQ(db_.ConnectDynamicDatabase(), 0);
    status_.clear();
    // Both links close inside the call itself, and no status is raised, unlike a queued disconnect
    // or a lost link.
    db_.DisconnectAll();
    EXPECT_FALSE(db_.Get_StaticDBLinkStatus());
    EXPECT_FALSE(db_.Get_DynamicDBLinkStatus());
    EXPECT_TRUE(Status().empty());
}

// A payload that names itself by its tag and counts its runs and frees.
struct TTaggedData final : TDTimerEventData {
    // The counters belong to the test and must outlive the payload, since the destructor still
    // writes to frees. A null pointer means that count is not wanted.
    TTaggedData(intptr_t tag, int* runs = nullptr, int* frees = nullptr, bool raises = false)
        : Tag(tag), Runs(runs), Frees(frees), Raises(raises)
    {
    }
    ~TTaggedData() override
    {
        if (Frees) ++*Frees;
    }
    std::string TraceName() const override { return std::to_string(Tag); }
    void Run(TICDDatabases&) override
    {
        if (Runs) ++*Runs;
        if (Raises) throw std::runtime_error("write failed");
    }
    intptr_t Tag;
    int* Runs;
    int* Frees;
    bool Raises;
};

TEST(TDTimerEventListTest, EventsRunInDueOrderAndEqualDuesInArrivalOrder)
{
    const common::TDateTime t0 = common::EncodeDate(2026, 3, 1);
    auto at = [&](int64_t ms) { return common::IncMilliSeconds(t0, ms); };
    TDTimerEventList list;
    // A null item is dropped without being stored; the count of six further down depends on it.
    list.AddEvent(nullptr);
    // Tagged by Data: due time in ms, then arrival number.
    const std::vector<std::pair<int64_t, intptr_t>> arrivals = {{500, 1}, {0, 2}, {500, 3}, {100, 4}, {0, 5}, {500, 6}};
    for (const auto& [due, tag] : arrivals) {
        auto item = std::make_unique<TDTimerEventItem>();
        item->Due = at(due);
        item->Data = std::make_unique<TTaggedData>(tag);
        list.AddEvent(std::move(item));
    }
    EXPECT_EQ(list.Count(), 6);
    std::vector<intptr_t> order;
    EXPECT_EQ(list.PopDueEvent(at(-1)), nullptr);  // nothing is due before its time
    // Events are taken until none is due, and a due time equal to now counts as due. So 0 gives
    // tags 2 and 5, 99 nothing, 100 gives 4, 499 nothing, and 500 gives 1, 3 and 6 in the order
    // they were added.
    for (const int64_t now : {0, 99, 100, 499, 500}) {
        while (auto item = list.PopDueEvent(at(now))) {
            EXPECT_LE(item->Due, at(now));
            order.push_back(static_cast<TTaggedData&>(*item->Data).Tag);
        }
    }
    EXPECT_EQ(order, (std::vector<intptr_t>{2, 5, 4, 1, 3, 6}));
    EXPECT_EQ(list.Count(), 0);
}

// A contact-write event runs its payload once; one that raises is reported,
// traced, freed once, and the next event still runs.
TEST_F(TICDDatabasesTest, AWriteEventThatRaisesIsFreedOnceAndTheNextOneRuns)
{
    db_.QuarnSourceLevel = 5u | (1u << 18);
    std::vector<std::string> errors;
    db_.OnError = [&](const std::string& code, const std::string& sub, const std::string& description,
                      const std::string& information) {
        errors.push_back(code + "|" + sub + "|" + description + "|" + information);
    };
    int runs[2] = {0, 0};
    int frees[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        auto item = std::make_unique<TDTimerEventItem>();
        item->EventType = tetSynchRecord;
        item->Due = item->Created = clock_.Now();
        // Both events fall due at the same time, so they run in the order added: payload 0, which
        // raises, and then payload 1.
        item->Data = std::make_unique<TTaggedData>(i, &runs[i], &frees[i], i == 0);
        db_.AddTimerEvent(tetSynchRecord, std::move(item), common::TDateTime());
    }
    EXPECT_NE(Log().find("\"GenerateTimerEvent\",\"tetSynchRecord\",\"tesNoEvent\""), std::string::npos) << Log();
    db_.ExecuteREvent();
    EXPECT_EQ(runs[0], 1);
    EXPECT_EQ(frees[0], 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("QuarnSource.Execute REvents|50|write failed|", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("REventType:tetSynchRecord,REventSubType:tesNoEvent,DC:"), std::string::npos);
    EXPECT_NE(Log().find("\"QuarnSource.Execute Trigger Events\",\"Exception\",\"Error\",\"write failed\""),
              std::string::npos);
    db_.ExecuteREvent();
    EXPECT_EQ(runs[1], 1);
    EXPECT_EQ(frees[1], 1);
    EXPECT_EQ(errors.size(), 1u);
    // The source's trace name follows the event's times.
    EXPECT_NE(Log().find("\"ExecuteREvent\",\"tetSynchRecord\""), std::string::npos);
    EXPECT_NE(Log().find("\",\"1\"\n"), std::string::npos) << Log();
}

TEST_F(TICDDatabasesTest, TheOfflineThreadReconnectsALostLinkByItself)
{
    TTempProgramFolder folder;
    TICDDatabases db;  // system clock, thread running
    Bind(db);
    common::testing::FillSQLite(db.DynamicDatabase(), (folder.Path() / "d.db").string());
    db.DynamicDatabase().Disabled = false;
    ASSERT_EQ(db.ConnectDynamicDatabase(), 0);
    common::TSQLDatabaseConnectionItem& c = *db.ConnectionOf(icddtDynamic);
    {
        std::scoped_lock lock(c);
        db.DBConnectionLostDP(icddtDynamic, common::dbegConnlost);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Three reports are expected: connected, lost, connected again. The 60 seconds merely bound
    // the wait when the thread does not reconnect; a normal run leaves the loop at the third
    // report.
    while (Status().size() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Status(), (TStatusList{{icddtDynamic, true}, {icddtDynamic, false}, {icddtDynamic, true}}));
    EXPECT_TRUE(db.Get_DynamicDBLinkStatus());
}

TEST(TICDDatabasesResults, ErrorGroupsGiveTheCallersResultAndLink)
{
    using namespace common;
    struct Case {
        TDBErrorGroup Group;
        int32_t Result, Stage1, Stage2;
    };
    // A connection loss is the one group here that gives a link type, and that depends on the
    // stage: 2 at stage 1, 3 at stage 2, 0 at stage 3. The 99 passed with each group does not come
    // back as the result.
    for (const Case& c : {Case{dbegNoError, 1, 0, 0}, Case{dbegFatal, 1, 0, 0}, Case{dbegNotify, 10, 0, 0},
                          Case{dbegRetry, 1, 0, 0}, Case{dbegConnlost, 2, 2, 3}}) {
        SCOPED_TRACE(DBErrorGroupText(c.Group));
        EXPECT_EQ(TICDDatabases::ErrorGroupToResult(c.Group, 99), c.Result);
        EXPECT_EQ(TICDDatabases::ErrorGroupToLinkType(c.Group, 1), c.Stage1);
        EXPECT_EQ(TICDDatabases::ErrorGroupToLinkType(c.Group, 2), c.Stage2);
        EXPECT_EQ(TICDDatabases::ErrorGroupToLinkType(c.Group, 3), 0);
    }
}

}  // namespace
}  // namespace dirsync
