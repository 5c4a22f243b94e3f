/*
 * Drives the server's database object against real SQLite files: connecting and status events,
 * queued and timed requests, tidy-up, online transactions and the journal that holds statements
 * for later replay. The base fixture records status events in a vector, which tests clear when
 * they want to count from a given point. Where timing matters, a test builds an update thread
 * object locally and calls its processing steps by hand, so the result is settled when the call
 * returns; other tests start the real thread and wait for it. The derived fixture adds two open
 * connections with the same small table in each.
 */
#include "Server/Source/database/TICDDatabases.h"

#include <gtest/gtest.h>

#include "Server/Source/database/TUpdateThread.h"
#include "Server/Source/database/tests/DatabaseTestSupport.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "common/platform/TDateTime.h"

namespace server {
namespace {

using testing::ReadFile;
using testing::TDatabasesFixture;

// A statement that yields the text it was given.
class TTextStatement : public TICDDatabaseUpdateItem {
public:
    explicit TTextStatement(std::string sql) : sql_(std::move(sql)) {}
    void BuildSQL(std::string& text) override { text = sql_; }

private:
    std::string sql_;
};

// Returns the base pointer type because the queue and mirror calls take the caller's own pointer
// and null it when they consume the statement.
std::unique_ptr<TICDDatabaseUpdateItem> Sql(const std::string& text) { return std::make_unique<TTextStatement>(text); }

struct TStatus {
    int32_t type;
    bool connected;
    // Lets a whole vector of events be compared at once, so a missing, extra or reordered event
    // fails the test.
    bool operator==(const TStatus&) const = default;
};

class TICDDatabasesTest : public ::testing::Test {
protected:
    // The handler goes in before a test connects anything, so no event is missed. Just the static
    // database is filled here: the tests connect the dynamic one without filling it, and the
    // contact one stays disabled until a test fills it.
    void SetUp() override
    {
        f.Db->OnDatabaseStatusEvent = [this](int32_t type, bool connected) { statuses.push_back({type, connected}); };
        testing::FillItem(*f.Db->StaticDatabase, testing::TDbKind::SQLite, nullptr, "config.db");
    }

    TDatabasesFixture f;
    std::vector<TStatus> statuses;
};

TEST_F(TICDDatabasesTest, RegistersTheThreeDatabasesByName)
{
    // Asserted, not expected, because the lines below index up to item 2.
    ASSERT_EQ(f.Db->Database.Databases.Count(), 3);
    EXPECT_EQ(f.Db->Database.Databases.Items(0)->Name, "Static Configuration");
    EXPECT_EQ(f.Db->Database.Databases.Items(1)->Name, "Dynamic Configuration");
    EXPECT_EQ(f.Db->Database.Databases.Items(2)->Name, "Contact Database");
    EXPECT_STREQ(DatabaseLogName(icddtDynamic), "LOGGINGDB");
}

TEST_F(TICDDatabasesTest, ADisabledDatabaseIsNotConnectedAndRaisesNoEvent)
{
    // The static item was filled by SetUp, so the flag alone causes the -1. A disabled database is
    // not even given a connection object: the pointer is still null afterwards.
    f.Db->StaticDatabase->Disabled = true;
    EXPECT_EQ(f.Db->ConnectStaticDatabase(), -1);
    EXPECT_EQ(f.Db->ConnectContactDatabase(), -1);  // never filled: disabled from creation
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(f.Db->StaticConnection.load(), nullptr);
}

// A connect call on an open connection still reports true to the listener. This differs from a
// state request of 1, which raises no event when the connection is already up.
TEST_F(TICDDatabasesTest, ConnectingTwiceReturnsZeroAndRaisesTheEventEachTime)
{
    EXPECT_EQ(f.Db->ConnectDynamicDatabase(), 0);
    EXPECT_EQ(f.Db->ConnectDynamicDatabase(), 0);
    EXPECT_TRUE(f.Db->LogDBConnected);
    EXPECT_EQ(statuses, (std::vector<TStatus>{{icddtDynamic, true}, {icddtDynamic, true}}));
}

TEST_F(TICDDatabasesTest, AFailedConnectIsReportedWithItsStateAndTheContactStateIsItsOwn)
{
    ASSERT_EQ(f.Db->ConnectStaticDatabase(), 0);
    // SQLite creates a missing file but not a missing folder, so this path makes the open fail.
    // The failure is reported under the contact type and leaves the static entry before it as it
    // was.
    testing::FillItem(*f.Db->ContactDatabase, testing::TDbKind::SQLite, nullptr, "missing/folder/contacts.db");
    EXPECT_NE(f.Db->ConnectContactDatabase(), 0);
    EXPECT_EQ(statuses, (std::vector<TStatus>{{icddtStatic, true}, {icddtContact, false}}));
}

TEST_F(TICDDatabasesTest, DisconnectWithNothingConnectedOnlyClearsTheEvents)
{
    // The status handler is dropped while the debug handler stays, so log lines still arrive after
    // a disconnect but status events do not.
    f.Db->DisconnectDatabases(false);
    EXPECT_FALSE(f.Db->OnDatabaseStatusEvent);
    EXPECT_TRUE(f.Db->OnDebugEvent);
    EXPECT_EQ(f.Db->StaticConnection.load(), nullptr);
}

TEST_F(TICDDatabasesTest, DisconnectStopsTheThreadAndClosesEveryConnection)
{
    // StartJournal also brings up the dynamic connection, which is why just the static one is
    // connected by hand here.
    f.StartJournal();
    ASSERT_EQ(f.Db->ConnectStaticDatabase(), 0);
    ASSERT_EQ(f.Db->StartUpdateThread(), 0);
    ASSERT_NE(f.Db->UpdateThread, nullptr);
    f.Db->DisconnectDatabases(false);
    EXPECT_EQ(f.Db->UpdateThread, nullptr);
    // The connection objects outlive the disconnect: the pointers can still be followed, and what
    // changes is that the connections are closed. The update thread pointer, in contrast, becomes
    // null.
    EXPECT_FALSE(f.Db->StaticConnection.load()->IsConnected());
    EXPECT_FALSE(f.Db->DynamicConnection.load()->IsConnected());
    EXPECT_FALSE(f.Db->LogDBConnected);
}

TEST_F(TICDDatabasesTest, StartUpdateThreadReconnectsTheConfigurationDatabaseFirst)
{
    f.StartJournal();
    // StartUpdateThread connects the configuration database itself, with the name the item has at
    // that moment. The bad folder gives -10 and leaves no thread behind; once the name is put
    // right, the same call succeeds without a separate connect.
    f.Db->StaticDatabase->DatabaseName = "missing/folder/config.db";
    EXPECT_EQ(f.Db->StartUpdateThread(), -10);
    EXPECT_EQ(f.Db->UpdateThread, nullptr);
    f.Db->StaticDatabase->DatabaseName = "config.db";
    EXPECT_EQ(f.Db->StartUpdateThread(), 0);
    EXPECT_EQ(statuses.back(), (TStatus{icddtStatic, true}));
}

TEST_F(TICDDatabasesTest, NewStateRequestsAreServedByTheUpdateThread)
{
    f.StartJournal();
    // Never started as a running thread by this test: its request step is called directly, so each
    // check below sees a finished result and not a race.
    TUpdateThread thread(*f.Db, false, false);
    statuses.clear();
    // State 2 takes the logging database down and state 1 brings it up. NewState just queues the
    // request; the connection changes when the thread's step runs.
    f.Db->NewState(2);
    thread.ProcessOfflineEventRequests();
    EXPECT_FALSE(f.Db->LogDBConnected);
    EXPECT_FALSE(f.Db->DynamicConnection.load()->IsConnected());
    f.Db->NewState(3);  // taken and discarded
    f.Db->NewState(1);
    // One call drains the queue: it takes the 3, which changes nothing but is logged, and then the
    // 1, which reconnects. The two status entries are thus one for state 2 and one for state 1.
    thread.ProcessOfflineEventRequests();
    EXPECT_TRUE(f.Db->LogDBConnected);
    EXPECT_EQ(statuses, (std::vector<TStatus>{{icddtDynamic, false}, {icddtDynamic, true}}));
    EXPECT_TRUE(f.HasLog("\"oeSetDBMode\",\"EventNotify\",\"\",\"3\""));
    f.Db->NewState(1);  // already connected: only the log line
    thread.ProcessOfflineEventRequests();
    EXPECT_EQ(statuses.size(), 2u);
    EXPECT_TRUE(f.Db->OfflineEventList.Empty());
}

TEST_F(TICDDatabasesTest, OnlyALostConnectionDisconnectsAndSchedulesTheReconnection)
{
    f.StartJournal();
    // A plain notification passes through the same entry point as a loss, so it must neither close
    // the connection nor leave a reconnection waiting.
    f.Db->DBConnectionLostDP(icddtDynamic, common::dbegNotify, true);
    EXPECT_TRUE(f.Db->DynamicConnection.load()->IsConnected());
    EXPECT_TRUE(f.Db->OfflineTimerEventList.Empty());

    statuses.clear();
    // A loss does three things at once: it closes the connection, raises one false event and puts
    // one entry in the timer list. The reconnection itself is left to the update thread's timer
    // step.
    f.Db->DBConnectionLostDP(icddtDynamic, common::dbegConnlost, true);
    EXPECT_FALSE(f.Db->DynamicConnection.load()->IsConnected());
    EXPECT_FALSE(f.Db->LogDBConnected);
    EXPECT_EQ(statuses, (std::vector<TStatus>{{icddtDynamic, false}}));
    EXPECT_EQ(f.Db->OfflineTimerEventList.Count(), 1);
}

TEST_F(TICDDatabasesTest, AFailedReconnectionIsRetriedEvery10Seconds)
{
    // Installed before the loss is reported, so that the due times of the retries are computed
    // from this clock and the test can step over the limit without waiting.
    common::TFakeClock clock(common::EncodeDate(2026, 3, 2));
    common::SetClock(&clock);
    f.StartJournal();
    TUpdateThread thread(*f.Db, false, false);
    const std::string file = f.Db->DynamicDatabase->DatabaseName;
    f.Db->DBConnectionLostDP(icddtDynamic, common::dbegConnlost, true);
    f.Db->DynamicDatabase->DatabaseName = "missing/folder/logging.db";
    // The first attempt is due at once, as the clock has not moved since the loss. It fails on the
    // missing folder and puts one new entry in the list, due 10000 ms later.
    thread.ProcessOfflineTimerEventRequests();
    EXPECT_TRUE(f.HasLog("Connection Attempt Failed"));
    ASSERT_EQ(f.Db->OfflineTimerEventList.Count(), 1);
    clock.AdvanceMs(9999);
    // The good name is restored before the early check, so that a connection still down after 9999
    // ms can be due to the time alone and not to the bad path. One more millisecond makes 10000,
    // and the retry succeeds.
    f.Db->DynamicDatabase->DatabaseName = file;
    thread.ProcessOfflineTimerEventRequests();
    EXPECT_FALSE(f.Db->LogDBConnected);  // not due yet
    clock.AdvanceMs(1);
    statuses.clear();
    thread.ProcessOfflineTimerEventRequests();
    EXPECT_TRUE(f.Db->LogDBConnected);
    EXPECT_EQ(statuses, (std::vector<TStatus>{{icddtDynamic, true}}));
    EXPECT_TRUE(f.Db->OfflineTimerEventList.Empty());
    common::SetClock(nullptr);
}

TEST_F(TICDDatabasesTest, TidyUpCyclesBothConnectionsThroughTheUpdateThread)
{
    f.StartJournal();
    ASSERT_EQ(f.Db->ConnectStaticDatabase(), 0);
    // The real thread is needed here: tidy-up hands the closing and reopening of the logging
    // database to it as requests, and waits for the closing.
    ASSERT_EQ(f.Db->StartUpdateThread(), 0);
    f.Db->DBTidyUp();
    EXPECT_TRUE(f.HasLog("Deactivating logging db"));
    EXPECT_TRUE(f.HasLog("Activating logging db"));
    EXPECT_TRUE(f.Db->StaticConnection.load()->IsConnected());
    // The configuration connection is already back when DBTidyUp returns, but the logging one is
    // reopened by the update thread in its own time, so it has to be waited for.
    EXPECT_TRUE(testing::WaitFor([&] { return f.Db->LogDBConnected.load(); }));
    f.Db->DisconnectDatabases(false);
}

TEST_F(TICDDatabasesTest, TidyUpWithTheLoggingDatabaseDownCyclesOnlyTheConfiguration)
{
    // The dynamic database is left unconnected, so tidy-up has nothing to close there. It must not
    // queue a connect request either, or it would bring up a database that was down before.
    ASSERT_EQ(f.Db->ConnectStaticDatabase(), 0);
    f.Db->DBTidyUp();
    EXPECT_FALSE(f.HasLog("Deactivating logging db"));
    EXPECT_TRUE(f.HasLog("\"Config DB\",\"Connecting\""));
    EXPECT_TRUE(f.Db->OfflineEventList.Empty());
}

TEST_F(TICDDatabasesTest, TidyUpWithdrawsTheRequestTheUpdateThreadDidNotTake)
{
    f.StartJournal();
    ASSERT_EQ(f.Db->ConnectStaticDatabase(), 0);
    // Shortens the time tidy-up waits for the thread to take the disconnect request, as no thread
    // exists to take it.
    f.Db->TidyUpWaitMs = 200;
    f.Db->DBTidyUp();  // no thread: the disconnect request is withdrawn, the connect request stays
    ASSERT_EQ(f.Db->OfflineEventList.Count(), 1);
    // Data 1 is the connect state. Had the disconnect request stayed as well, a thread started
    // later would close the logging database long after the tidy-up was over.
    EXPECT_EQ(f.Db->OfflineEventList.PopFirst()->Data, 1);
    EXPECT_TRUE(f.Db->StaticConnection.load()->IsConnected());
}

TEST_F(TICDDatabasesTest, TheSizeCheckMeasuresAnSQLiteFileAndItsDisk)
{
    // Starts at -1 to show that a failed measurement overwrites the page count: it comes back as 0
    // along with error -11, and does not keep the caller's old value.
    int64_t pages = -1, freeSpace = -1;
    int32_t error = 0;
    f.Db->GetSQLDatabaseSize(f.Db->DynamicConnection.load(), pages, error, freeSpace);
    EXPECT_EQ(error, -11);  // not connected: nothing measured
    EXPECT_EQ(pages, 0);
    f.StartJournal();
    f.Db->GetSQLDatabaseSize(f.Db->DynamicConnection.load(), pages, error, freeSpace);
    EXPECT_EQ(error, 0);
    EXPECT_GE(pages, 1);
    EXPECT_GT(freeSpace, 0);
}

// Both databases get the same table, so the type passed to Rows decides which one is read and a
// write that went to the wrong database shows up. The primary key on K is the tests' way to make a
// statement fail: a second row with the same K is refused.
class TOnlineUpdatesTest : public TICDDatabasesTest {
protected:
    void SetUp() override
    {
        TICDDatabasesTest::SetUp();
        ASSERT_EQ(f.Db->ConnectStaticDatabase(), 0);
        ASSERT_EQ(f.Db->ConnectDynamicDatabase(), 0);
        for (auto* c : {f.Db->StaticConnection.load(), f.Db->DynamicConnection.load()}) {
            int32_t code = 0;
            c->ExecSQL("create table T (K integer primary key, V varchar(20))", code, 0, "");
            ASSERT_EQ(code, 0);
        }
    }
    // Returns the rows as "K|V", for example "1|a", sorted by K so that the order of insertion
    // does not affect the comparison. The query belongs to the connection, so it is closed here
    // before other statements use that connection.
    std::vector<std::string> Rows(int32_t type)
    {
        auto* c = f.Db->ConnectionOf(type);
        int32_t code = 0;
        c->FetchSQL("select K, V from T order by K", code, 0, "");
        std::vector<std::string> out;
        for (; !c->Query.Eof(); c->Query.Next())
            out.push_back(c->Query.Fields(0).AsString() + "|" + c->Query.Fields(1).AsString());
        c->Query.Close();
        return out;
    }
};

TEST_F(TOnlineUpdatesTest, AListCommitsOnlyWhenEveryStatementSucceeded)
{
    TICDDatabaseUpdateList good;
    good.AddUpdate(Sql("insert into T values(1,'a')"));
    good.AddUpdate(Sql("insert into T values(2,'b')"));
    EXPECT_TRUE(f.Db->OnlineStaticUpdates(good));
    EXPECT_EQ(good.Count(), 2);  // the caller keeps its list

    // A key violation first and a good statement after, and the other way
    // round: both lists are rolled back whole.
    for (bool failFirst : {true, false}) {
        TICDDatabaseUpdateList list;
        if (failFirst) list.AddUpdate(Sql("insert into T values(1,'dup')"));
        list.AddUpdate(Sql("insert into T values(3,'c')"));
        if (!failFirst) list.AddUpdate(Sql("insert into T values(2,'dup')"));
        EXPECT_FALSE(f.Db->OnlineStaticUpdates(list));
    }
    // Key 3 was valid in both lists and yet is absent. In the first list it came after the clash
    // on key 1, in the second it had already run when key 2 clashed, so neither position lets a
    // good statement survive a failed list.
    EXPECT_EQ(Rows(icddtStatic), (std::vector<std::string>{"1|a", "2|b"}));
    EXPECT_TRUE(f.HasLog("\"GOU.RolledBack\",\"DB:Static Configuration\""));
}

// Inserts of one shape in a row go in as statements of many rows: the rows
// keep their order with the other statements of the list (an update between
// them sees the rows before it and not those after), across the largest
// statement's size, in either form of insert.
TEST_F(TOnlineUpdatesTest, InsertsOfOneShapeKeepTheirOrderWithTheStatementsBetween)
{
    // Keys 1 to 150 use the form without column names, keys 151 to 400 the form with them, and the
    // update stands between the two runs. The last insert carries a doubled quote, which must come
    // through as one quote in the stored text.
    TICDDatabaseUpdateList list;
    for (int k = 1; k <= 150; ++k) list.AddUpdate(Sql("insert into T values(" + std::to_string(k) + ",'v')"));
    list.AddUpdate(Sql("update T set V = 'u' where K <= 150"));
    for (int k = 151; k <= 400; ++k) list.AddUpdate(Sql("insert into T (K, V) values(" + std::to_string(k) + ",'w')"));
    list.AddUpdate(Sql("insert into T values(401,'it''s')"));
    EXPECT_TRUE(f.Db->OnlineDynamicUpdates(list));
    const std::vector<std::string> rows = Rows(icddtDynamic);
    ASSERT_EQ(rows.size(), 401U);
    EXPECT_EQ(rows[0], "1|u");
    // Key k is at index k - 1. Key 150 is the last row before the update, so its 'u' shows that
    // the whole first run was in the table when the update ran; a row inserted later would still
    // hold 'v'.
    EXPECT_EQ(rows[149], "150|u");
    EXPECT_EQ(rows[150], "151|w");
    EXPECT_EQ(rows[399], "400|w");
    EXPECT_EQ(rows[400], "401|it's");
}

// A row that fails among many is reported for itself alone, as a statement
// of its own would be, and the list is rolled back whole.
TEST_F(TOnlineUpdatesTest, AFailingRowAmongManyIsReportedAloneAndTheListRollsBack)
{
    // Puts key 5 in place beforehand, so that of the ten rows below exactly the fifth clashes,
    // with good rows on both sides of it.
    TICDDatabaseUpdateList first;
    first.AddUpdate(Sql("insert into T values(5,'x')"));
    ASSERT_TRUE(f.Db->OnlineDynamicUpdates(first));
    f.Log.clear();
    TICDDatabaseUpdateList list;
    for (int k = 1; k <= 10; ++k) list.AddUpdate(Sql("insert into T values(" + std::to_string(k) + ",'y')"));
    EXPECT_FALSE(f.Db->OnlineDynamicUpdates(list));
    // The failure lines are counted, not just searched for, because a failure of the combined
    // statement logged in addition to the row's own would otherwise go unnoticed. The surviving
    // row has 'x', the value committed earlier, not 'y'.
    std::vector<std::string> failed;
    for (const std::string& line : f.Log)
        if (line.find("GDUM.Update(Failed)") != std::string::npos) failed.push_back(line);
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_NE(failed[0].find("insert into T values(5,'y')"), std::string::npos);
    EXPECT_TRUE(f.HasLog("\"ODU.RolledBack\""));
    EXPECT_EQ(Rows(icddtDynamic), std::vector<std::string>{"5|x"});
}

TEST_F(TOnlineUpdatesTest, DynamicLinesNameTheLoggingDatabase)
{
    TICDDatabaseUpdateList list;
    list.AddUpdate(Sql("insert into T values(5,'x')"));
    EXPECT_TRUE(f.Db->OnlineDynamicUpdates(list));
    // The lines carry the item's registered name, Dynamic Configuration, and not the LOGGINGDB
    // name that DatabaseLogName gives for the same database.
    EXPECT_TRUE(f.HasLog("\"ODU.StartTrans\",\"DB:Dynamic Configuration\""));
    EXPECT_TRUE(f.HasLog("\"ODU.Committed\",\"DB:Dynamic Configuration\""));
    EXPECT_EQ(Rows(icddtDynamic), std::vector<std::string>{"5|x"});
}

TEST_F(TOnlineUpdatesTest, WithTheConnectionDownNothingRunsAndNothingIsLogged)
{
    f.Db->DynamicConnection.load()->Disconnect();
    // Cleared after the disconnect, so whatever is in the log at the end would come from the two
    // update calls.
    f.Log.clear();
    TICDDatabaseUpdateList list;
    list.AddUpdate(Sql("insert into T values(6,'x')"));
    EXPECT_FALSE(f.Db->OnlineDynamicUpdates(list));
    TTextStatement one("insert into T values(7,'x')");
    EXPECT_FALSE(f.Db->OnlineDynamicUpdate(true, one));
    EXPECT_TRUE(f.Log.empty());
}

TEST_F(TOnlineUpdatesTest, OneStatementIsCommittedOnItsOwn)
{
    TTextStatement good("insert into T values(8,'x')");
    TTextStatement bad("insert into T values(8,'again')");
    EXPECT_TRUE(f.Db->OnlineStaticUpdate(good));
    // Fails on key 8, which the call before has already committed; the earlier row therefore
    // stays. A refused statement is not taken for a lost connection, so the connection is still
    // open afterwards.
    EXPECT_FALSE(f.Db->OnlineStaticUpdate(bad));
    EXPECT_TRUE(f.HasLog("\"OSU.Update(Failed)\",\"DB:Static Configuration\",\"insert into T values(8,'again')\""));
    EXPECT_TRUE(f.Db->StaticConnection.load()->IsConnected());
    EXPECT_EQ(Rows(icddtStatic), std::vector<std::string>{"8|x"});
}

TEST_F(TOnlineUpdatesTest, StatementsCarryingASecretAreLoggedWithoutIt)
{
    for (auto* c : {f.Db->StaticConnection.load(), f.Db->DynamicConnection.load()}) {
        int32_t code = 0;
        c->ExecSQL("create table S (K integer primary key, Password varchar(20))", code, 0, "");
        ASSERT_EQ(code, 0);
    }
    // Covers both logging paths: the list form on the dynamic database, which logs a success, and
    // the single form on the static one, where the repeated key 1 forces a failure. The key stays
    // readable in both lines and just the password value is masked.
    TICDDatabaseUpdateList list;
    list.AddUpdate(Sql("insert into S (K, Password) values(1,'hunter2')"));
    EXPECT_TRUE(f.Db->OnlineDynamicUpdates(list));
    TTextStatement again("insert into S (K, Password) values(1,'hunter2')");
    EXPECT_TRUE(f.Db->OnlineStaticUpdate(again));
    EXPECT_FALSE(f.Db->OnlineStaticUpdate(again));  // the failure line too
    EXPECT_TRUE(f.HasLog("\"GDUM.Update(Success)\",\"DB:Dynamic Configuration\",\"insert into S (K, Password) values(1,'****')\""));
    EXPECT_TRUE(f.HasLog("\"OSU.Update(Failed)\",\"DB:Static Configuration\",\"insert into S (K, Password) values(1,'****')\""));
    EXPECT_FALSE(f.HasLog("hunter2"));
}

// Nothing to do counts as success here, whereas queueing an empty list returns false.
TEST_F(TOnlineUpdatesTest, AnEmptyListCommitsNothingAndSucceeds)
{
    TICDDatabaseUpdateList empty;
    EXPECT_TRUE(f.Db->OnlineDynamicUpdates(empty));
}

TEST_F(TOnlineUpdatesTest, QueuedStatementsAreJournaledAsOneTransactionAndConsumed)
{
    f.StartJournal();
    TICDDatabaseUpdateList empty;
    // An empty list must not leave a start and commit pair with nothing between them, so the file
    // is still empty after the call.
    EXPECT_FALSE(f.Db->QueueDynamicUpdates(empty));
    EXPECT_EQ(ReadFile(f.Updates() / "U0000000.db"), "");

    TICDDatabaseUpdateList list;
    list.AddUpdate(Sql("insert into T values(1,'a')"));
    list.AddUpdate(Sql("insert into T values(2,'b')"));
    EXPECT_TRUE(f.Db->QueueDynamicUpdates(list));
    // Queueing takes the statements over and empties the list, unlike the online calls, which
    // leave the list with the caller.
    EXPECT_EQ(list.Count(), 0);
    std::unique_ptr<TICDDatabaseUpdateItem> one = Sql("insert into T values(3,'c')");
    EXPECT_TRUE(f.Db->QueueDynamicUpdate(one));
    EXPECT_EQ(one, nullptr);
    // The list of two is one transaction with a single #S and #C around both statements; the
    // single statement gets a pair of its own.
    EXPECT_EQ(ReadFile(f.Updates() / "U0000000.db"),
              "#S\r\ninsert into T values(1,'a')#E\r\ninsert into T values(2,'b')#E\r\n#C\r\n"
              "#S\r\ninsert into T values(3,'c')#E\r\n#C\r\n");
}

// Ownership passes on success alone: after a false result the caller still holds the statement and
// can try it elsewhere.
TEST_F(TOnlineUpdatesTest, AStatementThatCannotBeJournaledStaysWithTheCaller)
{
    std::unique_ptr<TICDDatabaseUpdateItem> one = Sql("insert into T values(3,'c')");
    EXPECT_FALSE(f.Db->QueueDynamicUpdate(one));  // no journal file open
    EXPECT_NE(one, nullptr);
}

// A configuration change's copy in the logging database goes behind what the
// journal still holds: a row added through the journal and deleted before
// its replay stays deleted, whether the addition waits in the file being
// written or in a closed one. With nothing held it is written at once; with
// the connection down it is journalled, as a refused write.
TEST_F(TOnlineUpdatesTest, AMirrorWriteGoesBehindWhatTheJournalStillHolds)
{
    f.StartJournal();
    // Runs passes by hand until the journal holds nothing more. The limit of five makes a journal
    // that never empties fail the test instead of hanging it.
    const auto replayAll = [this] {
        TUpdateThread thread(*f.Db, false, false);
        for (int pass = 0; pass < 5 && f.Db->JournalHoldsUnreplayed(); ++pass) thread.Pass();
        return !f.Db->JournalHoldsUnreplayed();
    };
    std::unique_ptr<TICDDatabaseUpdateItem> first = Sql("insert into T values(1,'a')");
    TICDDatabases::TMirrorWrite written = f.Db->MirrorDynamicUpdate(first);
    EXPECT_TRUE(written.Done);
    EXPECT_FALSE(written.Refused);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(Rows(icddtDynamic), std::vector<std::string>{"1|a"});
    // Zero transactions in the writer shows that the row went straight to the database and did not
    // pass through the journal.
    EXPECT_EQ(f.Db->UpdateWriter.TransactionCount(), 0);

    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "the addition in a closed file" : "the addition in the file being written");
        std::unique_ptr<TICDDatabaseUpdateItem> add = Sql("insert into T values(2,'b')");
        ASSERT_TRUE(f.Db->QueueDynamicUpdate(add));
        if (closed) {
            // The writer is itself the lock. Starting a new file under it leaves the addition in
            // the closed file and resets the count to 0, so the journal's own check has to look
            // beyond the current file.
            std::scoped_lock lock(f.Db->UpdateWriter);
            f.Db->UpdateWriter.InitialiseWriter(true);
            ASSERT_EQ(f.Db->UpdateWriter.TransactionCount(), 0);
        }
        TICDDatabaseUpdateList remove;
        remove.AddUpdate(Sql("delete from T where K = 2"));
        // The insert of key 2 is still waiting. Run at once, the delete would find no row, and the
        // replay would then add key 2 for good; behind the insert it removes it. Being queued for
        // order is not a refusal, so Refused stays false although nothing reached the database
        // yet.
        const TICDDatabases::TMirrorWrite queued = f.Db->MirrorDynamicUpdates(remove);
        EXPECT_TRUE(queued.Done);
        EXPECT_FALSE(queued.Refused);
        EXPECT_EQ(remove.Count(), 0);
        ASSERT_TRUE(replayAll());
        EXPECT_EQ(Rows(icddtDynamic), std::vector<std::string>{"1|a"});
    }

    f.Db->DynamicConnection.load()->Disconnect();
    std::unique_ptr<TICDDatabaseUpdateItem> later = Sql("insert into T values(3,'c')");
    const TICDDatabases::TMirrorWrite refused = f.Db->MirrorDynamicUpdate(later);
    EXPECT_TRUE(refused.Done);
    // Done together with Refused means that the database did not take the write but the journal
    // did, so the statement is not lost.
    EXPECT_TRUE(refused.Refused);
    EXPECT_EQ(f.Db->UpdateWriter.TransactionCount(), 1);
}

// Works through due times 5, 2, 9 and 5 with data 1 to 4, which gives the order 2, 4, 1, 3. A
// position of -1 means that no entry is due later than the given time, as with an empty list or a
// time of 10 here.
TEST(TOfflineEventList, TimerEventsStayOrderedByDueTime)
{
    TOfflineEventList list;
    EXPECT_EQ(list.FindTimerPosition(common::TDateTime(1.0)), -1);
    auto add = [&](double due, int data) {
        auto item = std::make_unique<TOfflineEventItem>(oeDBConnPool);
        item->DueTime = common::TDateTime(due);
        item->Data = data;
        list.AddTimerEvent(std::move(item));
    };
    add(5, 1);
    add(2, 2);
    add(9, 3);
    add(5, 4);  // in front of the equal one
    EXPECT_EQ(list.FindTimerPosition(common::TDateTime(10)), -1);
    EXPECT_EQ(list.FindTimerPosition(common::TDateTime(1)), 0);
    EXPECT_EQ(list.PopDueEvent(common::TDateTime(1)), nullptr);
    std::vector<int> order;
    while (auto item = list.PopDueEvent(common::TDateTime(5))) order.push_back(item->Data);
    EXPECT_EQ(order, (std::vector<int>{2, 4, 1}));
    EXPECT_EQ(list.Count(), 1);
}

TEST(TOfflineEventList, AWithdrawnRequestIsFoundByItsIdentifierOnly)
{
    TOfflineEventList list;
    const uint64_t first = list.AddEvent(std::make_unique<TOfflineEventItem>(oeSetDBMode));
    const uint64_t second = list.AddEvent(std::make_unique<TOfflineEventItem>(oeSetDBMode));
    // Both requests have the same type, so the identifier is what tells them apart. Removing hands
    // the item back, and a second removal finds nothing and leaves the other request alone.
    EXPECT_NE(list.RemoveEvent(first), nullptr);
    EXPECT_EQ(list.RemoveEvent(first), nullptr);
    EXPECT_EQ(list.PopFirst()->Id, second);
    EXPECT_EQ(list.PopFirst(), nullptr);
}

}  // namespace
}  // namespace server
