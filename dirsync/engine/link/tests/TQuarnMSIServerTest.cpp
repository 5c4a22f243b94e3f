// The server link against the built server on the demo rows (SQLite), on a
// test clock: the test's thread owns the message loop and runs the worker
// thread's passes itself, so timer events fire when the test moves the
// clock and socket events arrive as they come.
#include "dirsync/engine/link/tests/ServerLinkCases.h"

namespace dirsync {
namespace {

using namespace linktest;

// ---- without a server

TEST(TQuarnMSIServerIdleTest, EmptyServerNameLeavesTheLinkClientIdle)
{
    TLinkProbe p(SettingsFor("", 1));
    p.link.ProcessMSIServerRequest(0);
    p.Settle();
    EXPECT_EQ(p.link.Status(), 2);
    ASSERT_NE(p.Primary(), nullptr);
    EXPECT_EQ(p.Primary()->ConnectionType, cpPrimary);
    EXPECT_EQ(p.link.PendingTimerEvents(), 0u);
    p.clock.AdvanceMs(3600000);
    p.Settle();
    EXPECT_EQ(p.Primary()->ConnState.load(), ccsUnknown);
    EXPECT_EQ(p.link.CTLinkStatus(), 0);
    EXPECT_FALSE(p.link.Get_IsRegisteredClient());
    // A stop ends at 4 with nothing connected; a second start begins again.
    p.link.ProcessMSIServerRequest(1);
    p.Settle();
    EXPECT_EQ(p.link.Status(), 4);
    EXPECT_TRUE(p.errors.empty());
}

// Attempts against a server that is not there: the first after the start
// delay, then one per connection interval while retries remain.
TEST(TQuarnMSIServerIdleTest, ConnectionRetriesCountTheAttempts)
{
    struct TCase {
        const char* Name;
        std::string Host;
        int32_t Retries;
        int Intervals;        // connection intervals the test lets pass
        int32_t Attempts;     // connection retries counted at the end
        bool StillQueued;     // a reconnection waits at the end
    };
    const uint16_t closed = FreeLoopbackPort();
    const std::vector<TCase> cases = {
        {"three retries, refused", "127.0.0.1", 3, 6, 4, false},
        {"no limit, refused", "127.0.0.1", 0, 6, 7, true},
        {"host name not resolved", "no-such-host.invalid", 1, 3, 2, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLinkSettings s = SettingsFor(c.Host, closed);
        s.Connection.ConnectionRetries = c.Retries;
        TLinkProbe p(s);
        p.link.ProcessMSIServerRequest(0);
        p.Settle();
        ASSERT_NE(p.Primary(), nullptr);
        EXPECT_EQ(p.Primary()->ConnState.load(), ccsUnknown) << "nothing before the start delay";
        p.clock.AdvanceMs(60000);
        ASSERT_TRUE(p.PumpUntil([&] { return p.Primary()->ConnectionRetries == 1; }));
        for (int i = 0; i < c.Intervals; ++i) {
            const int32_t before = p.Primary()->ConnectionRetries;
            p.clock.AdvanceMs(10000);
            if (before < c.Attempts) ASSERT_TRUE(p.PumpUntil([&] { return p.Primary()->ConnectionRetries == before + 1; }));
            else p.Settle();
        }
        EXPECT_EQ(p.Primary()->ConnectionRetries, c.Attempts);
        EXPECT_EQ(p.Primary()->ConnState.load(), ccsDisconnected);
        EXPECT_EQ(p.Primary()->RegisterState.load(), crsUnregistered);
        EXPECT_EQ(p.link.PendingTimerEvents() == 1, c.StillQueued);
        EXPECT_EQ(p.link.CTLinkStatus(), 0);
    }
}

TEST(TQuarnMSIServerIdleTest, ChangeForAnotherConnectionTypeIsAnsweredAtOnce)
{
    TLinkProbe p(SettingsFor("", 1));
    p.link.ProcessMSIServerRequest(0);
    p.Settle();
    TSystemRequest secondary;
    secondary.ConnectionType = 0;
    secondary.TransactionNo = 7;
    p.link.PSysReq(secondary);
    EXPECT_EQ(p.responses, std::vector<int32_t>{2});
    // The primary's change with a server name now set starts connecting.
    p.settings.Connection.ServerName = "127.0.0.1";
    p.settings.Connection.ServerPort = FreeLoopbackPort();
    TSystemRequest primary;
    primary.ConnectionType = 1;
    p.link.PSysReq(primary);
    ASSERT_TRUE(p.PumpUntil([&] { return p.responses.size() == 2; }));
    EXPECT_EQ(p.responses.back(), 0);
    ASSERT_TRUE(p.PumpUntil([&] { return p.Primary()->ConnectionRetries == 1; }));
    EXPECT_EQ(p.Primary()->ConnectionValues().ServerName, "127.0.0.1");
}

// ---- against the server

class TQuarnMSIServerTest : public TServerLinkFixture {};

TEST_F(TQuarnMSIServerTest, RegistersFetchesReportsUpAndStops)
{
    TLinkProbe p(Settings());
    StartAndRegister(p);
    TQuarnMSIClientEx* c = p.Primary();
    EXPECT_TRUE(p.link.Get_IsRegisteredClient());
    EXPECT_EQ(c->RegisterState.load(), crsRegistered);
    EXPECT_TRUE(c->KeepAliveOn);
    EXPECT_EQ(p.link.CTLinkStatus(), 1);
    // The source configuration's fetch ended with a change of request type 76.
    EXPECT_EQ(p.configChanges, std::vector<int32_t>{76});
    EXPECT_TRUE(p.errors.empty()) << p.errors.front();

    // Keep-alives: answered, each reply schedules the next after the
    // interval, and nothing expires.
    ASSERT_TRUE(p.PumpUntil([&] { return p.TraceCount("ProcKAEvt") == 1; }));
    p.clock.AdvanceMs(30000);
    ASSERT_TRUE(p.PumpUntil([&] { return p.TraceCount("ProcKAEvt") == 2; }));
    p.clock.AdvanceMs(15000);
    p.Settle();
    EXPECT_EQ(c->KeepAliveMisses, 0);
    EXPECT_EQ(p.link.PendingTimerEvents(), 1u);

    // Stop: status 4 at once, the disconnection handled as shut down.
    p.link.ProcessMSIServerRequest(1);
    p.link.RunPass(0);
    EXPECT_EQ(p.link.Status(), 4);
    ASSERT_TRUE(p.PumpUntil([&] { return c->ConnState.load() == ccsDisconnected; }));
    EXPECT_EQ(c->RegisterState.load(), crsUnregistered);
    p.clock.AdvanceMs(3600000);
    p.Settle();
    EXPECT_EQ(c->ConnectionRetries, 0) << "no reconnection after a stop";
    EXPECT_EQ(p.link.PendingTimerEvents(), 0u);
}

TEST_F(TQuarnMSIServerTest, RefusedRegistrationKeepsRegisteringAndFetchesNothing)
{
    TLinkSettings s = Settings();
    s.ServiceClientPassword = "not the password";
    TLinkProbe p(s);
    p.link.ProcessMSIServerRequest(0);
    ASSERT_TRUE(p.PumpUntil([&] {
        return p.Primary() != nullptr && p.Primary()->ConnState.load() == ccsConnected &&
               p.Primary()->RegisterState.load() == crsRegistering && p.link.PendingTransactions() == 0;
    })) << Stderr();
    p.clock.AdvanceMs(30000);
    p.Settle();
    EXPECT_EQ(p.Primary()->RegisterState.load(), crsRegistering);
    EXPECT_TRUE(p.Primary()->KeepAliveOn);
    EXPECT_EQ(p.link.CTLinkStatus(), 0);
    EXPECT_TRUE(p.linkStatus.empty());
    EXPECT_TRUE(p.configChanges.empty());
    // No trace line shows the password.
    for (const std::string& line : p.traces) EXPECT_EQ(line.find("not the password"), std::string::npos) << line;
}

TEST_F(TQuarnMSIServerTest, LostServerTakesTheLinkDownAndReconnects)
{
    TLinkProbe p(Settings());
    StartAndRegister(p);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    ASSERT_TRUE(p.PumpUntil([&] { return p.linkStatus.size() == 2; }));
    EXPECT_EQ(p.linkStatus.back(), 2);
    EXPECT_EQ(p.Primary()->ConnState.load(), ccsDisconnected);
    EXPECT_EQ(p.Primary()->ConnectionRetries, 1);
    // The server back on its port: the next attempt registers again.
    ASSERT_EQ(Spawn(OBRANTIS_EXECUTABLE, pid_), 0);
    ASSERT_TRUE(WaitForClientPort()) << Stderr();
    ASSERT_TRUE(WaitForLinkStatuses(p, 3)) << Stderr() << p.Log();
    EXPECT_EQ(p.linkStatus.back(), 1);
}

// Keep-alive retries 1 against a stopped server: the first miss sends
// another keep-alive at once; replies that come late start no second cycle
// and do not reset the misses; the second miss disconnects.
TEST_F(TQuarnMSIServerTest, MissedKeepAlivesDisconnect)
{
    TLinkSettings s = Settings();
    s.Connection.KeepAliveRetries = 1;
    TLinkProbe p(s);
    StartAndRegister(p);
    TQuarnMSIClientEx* c = p.Primary();
    // Keep-alives sent: the result lines of their requests.
    const auto sent = [&] {
        return std::count_if(p.traces.begin(), p.traces.end(),
                             [](const std::string& line) { return line.rfind("\"CTKAReq\",\"IID:", 0) == 0; });
    };
    ASSERT_TRUE(p.PumpUntil([&] { return p.TraceCount("ProcKAEvt") == 1; }));
    StopServer();
    p.clock.AdvanceMs(30000);  // the next keep-alive, unanswered
    ASSERT_TRUE(p.PumpUntil([&] { return sent() == 2; })) << p.Log();
    p.clock.AdvanceMs(15000);
    ASSERT_TRUE(p.PumpUntil([&] { return c->KeepAliveMisses == 1 && sent() == 3; })) << p.Log();
    EXPECT_EQ(c->ConnState.load(), ccsConnected);

    // Both replies arrive: only the one in time schedules the next.
    ASSERT_EQ(::kill(pid_, SIGCONT), 0);
    ASSERT_TRUE(p.PumpUntil([&] { return p.TraceCount("ProcKAEvt") == 3; })) << p.Log();
    p.Settle();
    EXPECT_EQ(p.link.PendingTimerEvents(), 1u);
    EXPECT_EQ(c->KeepAliveMisses, 1);

    StopServer();
    p.clock.AdvanceMs(30000);
    ASSERT_TRUE(p.PumpUntil([&] { return sent() == 4; })) << p.Log();
    p.clock.AdvanceMs(15000);
    ASSERT_TRUE(p.PumpUntil([&] { return p.linkStatus.size() == 2; })) << p.Log();
    EXPECT_EQ(p.linkStatus.back(), 2);
    EXPECT_EQ(c->ConnState.load(), ccsDisconnected);
    EXPECT_EQ(c->KeepAliveMisses, 0);
}

TEST_F(TQuarnMSIServerTest, ConnectionValueChanges)
{
    TLinkProbe p(Settings());
    StartAndRegister(p);
    TQuarnMSIClientEx* c = p.Primary();
    // A keep-alive value only: no reconnection.
    p.settings.Connection.KeepAliveInterval = 5000;
    TSystemRequest request;
    request.ConnectionType = 1;
    p.link.PSysReq(request);
    ASSERT_TRUE(p.PumpUntil([&] { return p.responses.size() == 1; }));
    EXPECT_EQ(p.responses.back(), 0);
    p.Settle();
    EXPECT_EQ(c->ConnState.load(), ccsConnected);
    EXPECT_EQ(c->ConnectionValues().KeepAliveInterval, 5000);
    EXPECT_EQ(p.linkStatus.size(), 1u);
    // The server name: disconnected, then connected again to the new name.
    p.settings.Connection.ServerName = "localhost";
    p.link.PSysReq(request);
    ASSERT_TRUE(p.PumpUntil([&] { return p.linkStatus.size() == 2; }));
    EXPECT_EQ(p.linkStatus.back(), 2);
    ASSERT_TRUE(WaitForLinkStatuses(p, 3)) << Stderr();
    EXPECT_EQ(c->ConnectionValues().ServerName, "localhost");
    EXPECT_TRUE(p.link.Get_IsRegisteredClient());
}

// The contact writes as the server reads them: a new contact is written and
// confirmed with its new reference, which the following writes carry; a
// contact type the server does not know is refused with its code.
TEST_F(TQuarnMSIServerTest, ContactWritesReachTheServer)
{
    ContactWritesReachTheServer();
}

// The start-up fetch fills the caches: the hunt devices, and the source
// configuration, on which what the server no longer has stays marked; the
// server's later changes of a source are fetched into them and reported.
TEST_F(TQuarnMSIServerTest, FetchesAndRecordChangesKeepTheCaches)
{
    FetchesAndRecordChangesKeepTheCaches();
}

// Synch records written through the server: several statements as one
// record, one alone.
TEST_F(TQuarnMSIServerTest, SynchRecordsEndOnceWithTheirCode)
{
    SynchRecordsEndOnceWithTheirCode();
}

// The link lost with two records in flight: its status reports it down
// before both end with 2, so that whoever hears of an ended record knows
// the link is down already.
TEST_F(TQuarnMSIServerTest, LinkLostIsReportedBeforeTheRecordsInFlightEnd)
{
    TLinkProbe p(Settings());
    StartAndRegister(p);
    StopServer();
    auto first = NewContactRecord("INTNL");
    auto second = NewContactRecord("EXTNL");
    p.link.PSynchReq(RequestFor(first.get(), 11));
    p.link.PSynchReq(RequestFor(second.get(), 12));
    ASSERT_TRUE(p.PumpUntil([&] { return first->ProcessActns.Count() == 2 && second->ProcessActns.Count() == 2; }));
    p.sequence.clear();
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    ASSERT_TRUE(p.PumpUntil([&] { return p.linkStatus.size() == 2; })) << p.Log();
    ASSERT_TRUE(p.PumpUntil([&] { return p.sequence.size() == 3; })) << p.Log();
    EXPECT_EQ(p.sequence, (std::vector<std::string>{"link:2", "record:2", "record:2"}));
    // A record that comes after the loss (the link had been up) ends too,
    // on the worker thread, after the link-down report.
    auto third = NewContactRecord("INTNL");
    p.link.PSynchReq(RequestFor(third.get(), 13));
    ASSERT_TRUE(p.PumpUntil([&] { return p.sequence.size() == 4; })) << p.Log();
    EXPECT_EQ(p.sequence.back(), "record:2");
}

// The worker thread with the system clock: other threads send records and
// ask for a registered link client while it runs.
TEST_F(TQuarnMSIServerTest, WorkerThreadTakesRecordsFromOtherThreads)
{
    TLinkSettings s = Settings();
    std::mutex m;
    std::vector<int32_t> statuses, codes;
    auto first = NewContactRecord("INTNL");
    auto second = NewContactRecord("EXTNL");
    {
        TQuarnMSIServer link([s] { return s; }, common::Clock(), true);
        link.OnCTLinkStatus = [&](int32_t st) {
            std::scoped_lock lock(m);
            statuses.push_back(st);
        };
        link.OnSynchResponse = [&](TQuarnMSIClientEx*, TExternalSource*, TSynchRecord*, int32_t code, int32_t) {
            std::scoped_lock lock(m);
            codes.push_back(code);
        };
        link.ProcessMSIServerRequest(0);
        ASSERT_TRUE(common::testsupport::WaitUntil(
            [&] {
                std::scoped_lock lock(m);
                return !statuses.empty();
            },
            std::chrono::seconds(60)))
            << Stderr();
        EXPECT_TRUE(link.Get_IsRegisteredClient());
        std::thread a([&] {
            link.PSynchReq(RequestFor(first.get(), 21));
            for (int i = 0; i < 100; ++i) (void)link.Get_IsRegisteredClient();
        });
        std::thread b([&] {
            link.PSynchReq(RequestFor(second.get(), 22));
            for (int i = 0; i < 100; ++i) (void)link.Get_IsRegisteredClient();
        });
        a.join();
        b.join();
        EXPECT_TRUE(common::testsupport::WaitUntil(
            [&] {
                std::scoped_lock lock(m);
                return codes.size() == 2;
            },
            std::chrono::seconds(60)));
        link.ProcessMSIServerRequest(1);
        EXPECT_TRUE(common::testsupport::WaitUntil([&] { return link.Status() == 4; }, std::chrono::seconds(60)));
    }
    std::scoped_lock lock(m);
    EXPECT_EQ(statuses.front(), 1);
    EXPECT_EQ(codes, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(first->CommitActns.Count(), 2);
    EXPECT_EQ(second->CommitActns.Count(), 2);
}

}  // namespace
// The events reach their handlers after the step has let the link's locks
// go: the handler's thread holds none of the service's ranked locks, and
// another thread's AbandonSynchRequests, which takes the link's thread lock,
// runs to its end while a handler waits for it.
TEST_F(TQuarnMSIServerTest, EventsAreRaisedWithNoLockOfTheLinkHeld)
{
    TLinkSettings s = Settings();
    std::mutex m;
    std::vector<std::string> seen;
    auto record = NewContactRecord("INTNL");
    {
        TQuarnMSIServer link([s] { return s; }, common::Clock(), true);
        const auto handled = [&](const std::string& event, bool abandonFromAnotherThread) {
            size_t held = 0;
            if constexpr (common::lockorder::kChecked) held = common::lockorder::HeldByThisThread<TLockRank>().size();
            if (abandonFromAnotherThread) std::thread([&] { link.AbandonSynchRequests(); }).join();
            std::scoped_lock lock(m);
            seen.push_back(event + " held:" + std::to_string(held));
        };
        link.OnCTLinkStatus = [&](int32_t st) { handled("link:" + std::to_string(st), true); };
        link.OnConfigChange = [&](TQuarnMSIClientEx*, int32_t, int32_t requestType, const std::string&,
                                  const std::string&, const std::string&,
                                  int32_t) { handled("config:" + std::to_string(requestType), true); };
        link.OnSynchResponse = [&](TQuarnMSIClientEx*, TExternalSource*, TSynchRecord*, int32_t code, int32_t) {
            handled("record:" + std::to_string(code), false);
        };
        const auto count = [&] {
            std::scoped_lock lock(m);
            return seen.size();
        };
        link.ProcessMSIServerRequest(0);
        ASSERT_TRUE(common::testsupport::WaitUntil([&] { return count() == 2; }, std::chrono::seconds(60)))
            << Stderr();
        link.PSynchReq(RequestFor(record.get(), 31));
        ASSERT_TRUE(common::testsupport::WaitUntil([&] { return count() == 3; }, std::chrono::seconds(60)));
        link.ProcessMSIServerRequest(1);
        EXPECT_TRUE(common::testsupport::WaitUntil([&] { return link.Status() == 4; }, std::chrono::seconds(60)));
    }
    std::scoped_lock lock(m);
    EXPECT_EQ(seen, (std::vector<std::string>{"config:76 held:0", "link:1 held:0", "record:0 held:0"}));
}

}  // namespace dirsync
