// The repair of both databases through the client's worker, on the demo
// databases of both kinds: the states, the claim, the repair-state event
// and the statements.
#include "admin/configpath/offline/tests/ClientFixture.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

namespace admin::tests {
namespace {

using common::TSQLDialectKind;

// Compares the statement texts alone, with no database. SQL Server takes the name as a string, so
// a'b becomes 'a''b'. PostgreSQL takes it as an identifier, where the double quote is doubled and
// the single one stays. The SQLite statement leaves the name out. The last two kinds have no
// single-user statement, hence the empty texts.
TEST(RepairStatements, QuoteTheDatabaseName)
{
    struct TCase {
        TSQLDialectKind Kind;
        std::string Name, SingleOn, SingleOff, Repair;
    } cases[] = {
        {TSQLDialectKind::SQLServer, "Conf", "sp_dboption 'Conf','single user', TRUE",
         "sp_dboption 'Conf','single user', FALSE", "DBCC CHECKDB ('Conf','REPAIR_REBUILD')"},
        {TSQLDialectKind::SQLServer, "a'b');drop table x;--", "sp_dboption 'a''b'');drop table x;--','single user', TRUE",
         "sp_dboption 'a''b'');drop table x;--','single user', FALSE",
         "DBCC CHECKDB ('a''b'');drop table x;--','REPAIR_REBUILD')"},
        {TSQLDialectKind::PostgreSQL, "a'b\"c", "", "", "REINDEX DATABASE \"a'b\"\"c\""},
        {TSQLDialectKind::SQLite, "/tmp/it's.db", "", "", "REINDEX"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TDbServerClient::SingleUserSQL(c.Kind, c.Name, true), c.SingleOn);
        EXPECT_EQ(TDbServerClient::SingleUserSQL(c.Kind, c.Name, false), c.SingleOff);
        EXPECT_EQ(TDbServerClient::RepairSQL(c.Kind, c.Name), c.Repair);
    }
}

// Records the repair-state events as (event code, state at the event); the
// event numbered holdAt (1 the first, 2 the second; 0 none) is held until
// the test lets it go.
class TEventReceiver {
public:
    // With holdAt 0 the flag hold_ starts false and no event is held. The handler captures this
    // object, so the receiver has to be destroyed before the client it watches.
    explicit TEventReceiver(TDbServerClient& client, size_t holdAt = 0)
        : client_(client), hold_(holdAt != 0), holdAt_(holdAt)
    {
        client.SetOnDBServerConfigEvent([this](int32_t code) {
            std::unique_lock lock(mutex_);
            // The state is read inside the handler, so each pair shows the state in which the
            // event was raised, not a later one.
            events_.emplace_back(code, client_.RepairState());
            changed_.notify_all();
            // The number is kept before the wait, because the wait gives up the mutex and events_
            // may grow meanwhile. With holdAt 2, event 1 compares 1 with 2 and passes at once;
            // event 2 stays until Release.
            const size_t number = events_.size();
            changed_.wait(lock, [&] { return !hold_ || number != holdAt_; });
            return SUCCESS;
        });
    }
    ~TEventReceiver()
    {
        // The order matters: a thread still held in the handler must be let go first, and the
        // handler must be taken off before the members it uses are gone.
        Release();
        client_.SetOnDBServerConfigEvent(nullptr);
    }
    // Ends the holding for good: events that come later pass as well. Calling it twice does no
    // harm.
    void Release()
    {
        std::lock_guard lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }
    // Returns true once at least count events have come, and false after 60 seconds, so a repair
    // that hangs fails the test instead of blocking it.
    bool WaitFor(size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return events_.size() >= count; });
    }
    // Gives a copy made under the mutex, as the worker may still be adding events.
    std::vector<std::pair<int32_t, int32_t>> Events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    TDbServerClient& client_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_;
    size_t holdAt_;
    std::vector<std::pair<int32_t, int32_t>> events_;
};

ComPtr<IRequest> RepairRequest()
{
    return PlainRequest(RequestTypes::DBServerConfigRequest, RequestSubTypes::RepairRequest);
}

// State 0 is the idle state. The end event is raised in state 3, before the client is idle, so
// tests wait here after the second event too.
bool BackToIdle(TDbServerClient& client)
{
    return common::testsupport::WaitUntil([&] { return client.RepairState() == 0; });
}

std::vector<std::string> Texts(const std::vector<TLogLine>& lines)
{
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.Text);
    return out;
}

using TRepair = TOfflineClientTest;

TEST_P(TRepair, BothDatabasesWithTheEventAroundIt)
{
    TClient& client = StartClient();
    TEventReceiver receiver(client);
    TLogRecorder::Instance().Take();
    auto request = RepairRequest();
    EXPECT_EQ(client.ExecuteRequest(request.Get()), SUCCESS);
    // The caller is back once single-user mode is set; queuing reset the
    // synchronous handler's mark.
    const TOutcome o = Outcome(request.Get());
    EXPECT_TRUE(o.Processed);
    EXPECT_EQ(o.LastError, SUCCESS);
    EXPECT_EQ(o.ErrorCode, -1);
    ASSERT_TRUE(receiver.WaitFor(2));
    ASSERT_TRUE(BackToIdle(client));
    // Both events carry code 1; the state tells them apart: 1 at the start of the repair and 3 at
    // its end.
    EXPECT_EQ(receiver.Events(), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 3}}));
    for (const char* prefix : {"Static DB, Repair script executed, RepairSQL: ",
                               "Dynamic DB, Repair script executed, RepairSQL: "}) {
        const auto lines = Texts(Lines(prefix));
        ASSERT_EQ(lines.size(), 1u) << prefix;
        // The closing comma is part of the search, so that only the code 0 itself matches and not
        // a longer one that begins with 0.
        EXPECT_NE(lines[0].find(", ErrorCode: 0,"), std::string::npos) << lines[0];
    }
    // Served again afterwards.
    auto login = LoginRequest("nobody", "x");
    // No agent is called "nobody", so OFFLINE_LOGIN_FAILURE is the good outcome here: it shows
    // that the database was asked again, where a client still in repair would answer
    // REPAIR_IN_PROGRESS.
    client.ExecuteRequest(login.As<IRequest>().Get());
    EXPECT_EQ(Outcome(login.Get()).LastError, OFFLINE_LOGIN_FAILURE);
}

TEST_P(TRepair, RequestsWaitUntilMultiUserModeIsBack)
{
    TClient& client = StartClient();
    // The first event passes and the second is held, which stops the worker just before the state
    // goes back to 0.
    TEventReceiver receiver(client, 2);
    auto repair = RepairRequest();
    client.ExecuteRequest(repair.Get());
    EXPECT_TRUE(Outcome(repair.Get()).Processed);
    // The caller is back; the worker is held at the end event, in state 3.
    ASSERT_TRUE(receiver.WaitFor(2));
    auto early = LoginRequest("nobody", "x");
    client.ExecuteRequest(early.As<IRequest>().Get());
    EXPECT_EQ(Outcome(early.Get()).LastError, REPAIR_IN_PROGRESS);
    // A request refused because of a repair stays unprocessed, unlike a login that was checked and
    // failed.
    EXPECT_FALSE(Outcome(early.Get()).Processed);
    receiver.Release();
    ASSERT_TRUE(BackToIdle(client));
    auto later = LoginRequest("nobody", "x");
    client.ExecuteRequest(later.As<IRequest>().Get());
    EXPECT_EQ(Outcome(later.Get()).LastError, OFFLINE_LOGIN_FAILURE);
    EXPECT_TRUE(Outcome(later.Get()).Processed);
}

TEST_P(TRepair, OneAtATime)
{
    TClient& client = StartClient();
    // Two claims from two threads at once; the one that wins is held at its
    // first event, so the other comes while the state is taken.
    TEventReceiver receiver(client, 1);
    auto a = RepairRequest(), b = RepairRequest();
    auto ra = std::async(std::launch::async, [&] { return client.ExecuteRequest(a.Get()); });
    auto rb = std::async(std::launch::async, [&] { return client.ExecuteRequest(b.Get()); });
    // One claim now holds the state, and its event is held until Release.
    ASSERT_TRUE(receiver.WaitFor(1));
    // A wait of zero seconds asks whether the call has returned without blocking on it.
    const auto done = [](std::future<ReturnCodes>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    // Either thread may win the claim, so the test waits for whichever call is back first. While
    // the winner is held, that is the refused one.
    ASSERT_TRUE(common::testsupport::WaitUntil([&] { return done(ra) || done(rb); }));
    // Any other request meanwhile is refused at once, too.
    auto login = LoginRequest("nobody", "x");
    client.ExecuteRequest(login.As<IRequest>().Get());
    const TOutcome refusedLogin = Outcome(login.Get());
    EXPECT_EQ(refusedLogin.LastError, REPAIR_IN_PROGRESS);
    EXPECT_EQ(refusedLogin.ErrorCode, -1);
    EXPECT_FALSE(refusedLogin.Processed);

    receiver.Release();
    // Both calls are collected after Release, since the winner's call cannot be relied on to
    // return while its first event is held.
    ra.get();
    rb.get();
    const TOutcome oa = Outcome(a.Get()), ob = Outcome(b.Get());
    // Exactly one of the two requests was processed; the other is taken as the refused one,
    // whichever thread it came from.
    EXPECT_NE(oa.Processed, ob.Processed);
    const TOutcome& refused = oa.Processed ? ob : oa;
    EXPECT_EQ(refused.LastError, REPAIR_IN_PROGRESS);
    EXPECT_EQ(refused.ErrorCode, -1);
    ASSERT_TRUE(BackToIdle(client));
    ASSERT_TRUE(receiver.WaitFor(2));
    // Two events in all: the refused claim raised none of its own.
    EXPECT_EQ(receiver.Events(), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 3}}));
}

TEST_P(TRepair, RefusedByAClientWhoseDatabasesAreDown)
{
    TDatabaseSettings broken = databases_->Configuration;
    broken.Driver = "No Such Driver";
    // A driver the system does not know is taken for the embedded one: its
    // file goes in the test's folder.
    broken.Database = (folder_.Path() / "no-driver.db").string();
    TClient& client = StartClient(broken, databases_->Logging);
    TEventReceiver receiver(client);
    auto request = RepairRequest();
    client.ExecuteRequest(request.Get());
    const TOutcome o = Outcome(request.Get());
    // The refusal is a finished answer, INITIALIZATION_ERROR, and the claim on the state must be
    // given back, or the login below would get REPAIR_IN_PROGRESS.
    EXPECT_TRUE(o.Processed);
    EXPECT_EQ(o.LastError, INITIALIZATION_ERROR);
    ASSERT_TRUE(BackToIdle(client));
    // Nothing of the repair began: no event was raised and no single-user statement was logged.
    EXPECT_TRUE(receiver.Events().empty());
    EXPECT_TRUE(Lines("Static DB, SingleUserSQL: ").empty());
    // The next request is served.
    auto login = LoginRequest("nobody", "x");
    client.ExecuteRequest(login.As<IRequest>().Get());
    EXPECT_EQ(Outcome(login.Get()).LastError, CONNECTION_ERROR);
}

TEST_P(TRepair, FailingRepairStatementsAreLoggedAndTheStateReturns)
{
    if (GetParam() != TDatabaseKind::PostgreSQL) GTEST_SKIP() << "made to fail through a role on PostgreSQL";
    // A role that may connect but does not own the databases: the reindex fails.
    common::testing::TPgTestDatabase& admin = *databases_->PgConfiguration();
    // The process id keeps the role apart from that of another run on the same server.
    const std::string role = "brenvo_norepair_" + std::to_string(getpid());
    ASSERT_TRUE(admin.Admin("CREATE ROLE " + role + " LOGIN")) << admin.Error();
    {
        TDatabaseSettings configuration = databases_->Configuration, logging = databases_->Logging;
        configuration.Login = logging.Login = role;
        TClient& client = StartClient(configuration, logging);
        ASSERT_EQ(client.AcceptRequest(nullptr), SUCCESS);
        // Held by pointer so that it can be destroyed before clients_ is cleared: its destructor
        // still calls the client.
        auto receiver = std::make_unique<TEventReceiver>(client);
        auto request = RepairRequest();
        client.ExecuteRequest(request.Get());
        EXPECT_TRUE(Outcome(request.Get()).Processed);
        // Both events come although the statements fail, so whoever waits for the end event is not
        // left waiting.
        EXPECT_TRUE(receiver->WaitFor(2));
        EXPECT_TRUE(BackToIdle(client));
        for (const char* prefix : {"Static DB, Repair script executed, RepairSQL: ",
                                   "Dynamic DB, Repair script executed, RepairSQL: "}) {
            const auto lines = Texts(Lines(prefix));
            ASSERT_EQ(lines.size(), 1u) << prefix;
            // The reverse of the check in the successful repair: the statement is logged once, but
            // with a code other than 0.
            EXPECT_EQ(lines[0].find(", ErrorCode: 0,"), std::string::npos) << lines[0];
        }
        auto login = LoginRequest("nobody", "x");
        client.ExecuteRequest(login.As<IRequest>().Get());
        EXPECT_EQ(Outcome(login.Get()).LastError, OFFLINE_LOGIN_FAILURE);
        receiver.reset();
        // The client goes before the role is dropped, so that no connection of that role is left
        // open.
        clients_.clear();
    }
    EXPECT_TRUE(admin.Admin("DROP ROLE " + role)) << admin.Error();
}

TEST_P(TRepair, ADatabaseNameHoldingQuotes)
{
    TDatabaseSettings quoted;
    std::string dropName;
    if (GetParam() == TDatabaseKind::SQLite) {
        quoted = {common::testing::kSQLiteDriver, "", (folder_.Path() / "it's \"q\".db").string(), "", "", ""};
        // The offline client opens a database file and never makes one, so
        // the (empty) file is made here, as the PostgreSQL case makes its
        // database.
        std::ofstream(quoted.Database).close();
        ASSERT_TRUE(std::filesystem::exists(quoted.Database));
    } else {
        common::testing::TPgTestDatabase& admin = *databases_->PgConfiguration();
        // The name holds a single and a double quote, followed by the process id.
        dropName = "brenvo_q'\"" + std::to_string(getpid());
        std::string identifier = "\"";
        // Builds the quoted identifier by doubling each double quote: the name brenvo_q'"12
        // becomes "brenvo_q'""12".
        for (char c : dropName) identifier += c == '"' ? std::string("\"\"") : std::string(1, c);
        identifier += "\"";
        ASSERT_TRUE(admin.Admin("CREATE DATABASE " + identifier)) << admin.Error();
        // From here dropName holds the quoted form for the DROP statement, while the settings
        // below get the plain name. It stays empty on SQLite, where nothing is dropped.
        dropName = identifier;
        quoted = databases_->Configuration;
        quoted.Database = "brenvo_q'\"" + std::to_string(getpid());
    }
    {
        // The same database serves as configuration and as logging database, so both repairs meet
        // the odd name.
        TClient& client = StartClient(quoted, quoted);
        EXPECT_EQ(client.AcceptRequest(nullptr), SUCCESS);
        auto receiver = std::make_unique<TEventReceiver>(client);
        auto request = RepairRequest();
        client.ExecuteRequest(request.Get());
        EXPECT_TRUE(receiver->WaitFor(2));
        EXPECT_TRUE(BackToIdle(client));
        const auto lines = Texts(Lines("Static DB, Repair script executed, RepairSQL: "));
        EXPECT_EQ(lines.size(), 1u);
        for (const auto& line : lines) EXPECT_NE(line.find(", ErrorCode: 0,"), std::string::npos) << line;
        receiver.reset();
        clients_.clear();
    }
    if (!dropName.empty()) {
        common::testing::TPgTestDatabase& admin = *databases_->PgConfiguration();
        // FORCE makes the server end connections still open to the database, which would otherwise
        // block the drop.
        EXPECT_TRUE(admin.Admin("DROP DATABASE IF EXISTS " + dropName + " WITH (FORCE)")) << admin.Error();
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, TRepair, ::testing::Values(TDatabaseKind::SQLite, TDatabaseKind::PostgreSQL),
                         KindName);

}  // namespace
}  // namespace admin::tests
