// The server link against the built server on the demo rows (SQLite), on a
// test clock: the test's thread owns the message loop and runs the worker
// thread's passes itself, so timer events fire when the test moves the
// clock and socket events arrive as they come.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "BrenvoTestPaths.h"
#include "common/platform/TMessageLoop.h"
#include "common/tests/ProcessFixture.h"
#include "common/protocol/ICDErrorCodes.h"
#include "dirsync/engine/link/TQuarnMSIServer.h"

namespace dirsync {
namespace {

using common::testsupport::FreeLoopbackPort;

// The link without its thread, on the test's loop and clock.
struct TLinkProbe {
    explicit TLinkProbe(TLinkSettings s) : settings(std::move(s))
    {
        link.OnCTLinkStatus = [this](int32_t status) { linkStatus.push_back(status); };
        link.OnClientResponse = [this](TQuarnMSIClientEx*, void*, int32_t result, int32_t) { responses.push_back(result); };
        link.OnConfigChange = [this](TQuarnMSIClientEx*, int32_t, int32_t requestType, const std::string&,
                                     const std::string&, const std::string&, int32_t) {
            configChanges.push_back(requestType);
        };
        link.OnLinkError = [this](const std::string& routine, const std::string&, const std::string& message,
                                  const std::string&) { errors.push_back(routine + ": " + message); };
        link.OnLinkTrace = [this](const std::string& line) { traces.push_back(line); };
        link.OnSynchResponse = [this](TQuarnMSIClientEx*, TExternalSource*, TSynchRecord* record, int32_t code,
                                      int32_t transactionNo) {
            synchResponses.push_back({record, code, transactionNo});
            sequence.push_back("record:" + std::to_string(code));
        };
        link.OnCTLinkStatus = [this](int32_t status) {
            linkStatus.push_back(status);
            sequence.push_back("link:" + std::to_string(status));
        };
    }
    struct TSynchAnswer {
        TSynchRecord* Record;
        int32_t Code;
        int32_t TransactionNo;
    };

    // Runs passes until the condition holds (a generous real-time limit).
    bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            link.RunPass(10);
        }
        return true;
    }
    // Runs passes until nothing is due now and no socket event comes within
    // a short while.
    void Settle()
    {
        for (int i = 0; i < 20; ++i) link.RunPass(5);
    }
    // The last trace lines and the errors, for a failure's message.
    std::string Log() const
    {
        std::string out = "\n";
        const size_t from = traces.size() > 60 ? traces.size() - 60 : 0;
        for (size_t i = from; i < traces.size(); ++i) out += traces[i] + '\n';
        for (const std::string& e : errors) out += "error: " + e + '\n';
        return out;
    }
    size_t TraceCount(const std::string& routine) const
    {
        return static_cast<size_t>(std::count_if(traces.begin(), traces.end(), [&](const std::string& line) {
            return line.rfind('"' + routine + '"', 0) == 0;
        }));
    }
    TQuarnMSIClientEx* Primary() const
    {
        const auto clients = link.Clients();
        return clients.empty() ? nullptr : clients.front();
    }

    common::TMessageLoop loop;
    common::TFakeClock clock;
    TLinkSettings settings;
    TQuarnMSIServer link{[this] { return settings; }, clock, false};
    std::vector<int32_t> linkStatus;
    std::vector<int32_t> responses;
    std::vector<int32_t> configChanges;
    std::vector<std::string> errors;
    std::vector<std::string> traces;
    std::vector<TSynchAnswer> synchResponses;
    std::vector<std::string> sequence;
};

// A new contact's record: its header and one number below it.
std::unique_ptr<TSynchRecord> NewContactRecord(const std::string& contactType)
{
    auto record = std::make_unique<TSynchRecord>(nullptr, srtSourceToDest);
    record->SynchMode = srmNew;
    auto header = std::make_unique<TContactHeaderUpdates>();
    header->UpdateType = utInsert;
    header->Contact_Type = contactType;
    header->Contact_Category = "STAFF";
    header->Source_Unique_ID = "uid=link,dc=example";
    auto number = std::make_unique<TContactNumberUpdates>();
    number->UpdateType = utInsert;
    number->HeaderLink = header.get();
    number->Device_Type = "BUSN1";
    number->Device_Number = "2001";
    number->DataSourceType = "LDAP";
    record->PendActns.Add(std::move(header));
    record->PendActns.Add(std::move(number));
    return record;
}

std::unique_ptr<TSynchRecordRequest> RequestFor(TSynchRecord* record, int32_t transactionNo)
{
    auto request = std::make_unique<TSynchRecordRequest>();
    request->CTNo = transactionNo;
    request->SynchRecord = record;
    return request;
}

TLinkSettings SettingsFor(const std::string& host, uint16_t port)
{
    TLinkSettings s;
    s.Connection.ServerName = host;
    s.Connection.ServerPort = port;
    s.Connection.AutomaticServerStartDelay = 60000;
    s.Connection.ConnectionInterval = 10000;
    s.Connection.ConnectionRetries = 3;
    s.Connection.KeepAliveInterval = 30000;
    s.Connection.KeepAliveRetries = 3;
    s.ResponseTimeoutDelay = 15000;
    // Every trace line, so that the tests see the keep-alive replies.
    s.Trace = {5, true, true, true, true, true, true, true};
    return s;
}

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

class TQuarnMSIServerTest : public common::testsupport::TProcessFixture {
protected:
    void SetUp() override
    {
        TProcessFixture::SetUp();
        clientPort_ = FreeLoopbackPort();
        const auto registry = folder_.Path() / "registry.reg";
        WriteText(registry, ReadText(registry) +
                                "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                                "\"Server Port No.\"=dword:" + Hex(clientPort_) + "\n\n"
                                "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                                "\"Automatic Server Start\"=\"YES\"\n");
        stderrFile_ = (folder_.Path() / "stderr.txt").string();
        pid_t setup = -1;
        ASSERT_EQ(Spawn(OBRANTIS_DEMO_SETUP, setup), 0);
        int status = -1;
        ASSERT_EQ(::waitpid(setup, &status, 0), setup);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Stderr();
        ASSERT_EQ(Spawn(OBRANTIS_EXECUTABLE, pid_), 0);
        ASSERT_TRUE(WaitForStderr("the server starts now")) << Stderr();
        ASSERT_TRUE(WaitForClientPort()) << Stderr();
    }
    // The client port opens a while after the server starts.
    bool WaitForClientPort() const
    {
        return common::testsupport::WaitUntil(
            [&] {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(clientPort_);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
                ::close(fd);
                return open;
            },
            std::chrono::seconds(60));
    }
    // Stops the server and waits until it is stopped: a signal is delivered
    // a while after kill returns, and a server still running would answer.
    void StopServer()
    {
        ASSERT_EQ(::kill(pid_, SIGSTOP), 0);
        ASSERT_TRUE(common::testsupport::WaitUntil(
            [&] {
                const std::string stat = ReadText("/proc/" + std::to_string(pid_) + "/stat");
                const size_t close = stat.rfind(')');
                return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
            },
            std::chrono::seconds(30)));
    }
    void TearDown() override
    {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
        TProcessFixture::TearDown();
    }

    TLinkSettings Settings() const
    {
        TLinkSettings s = SettingsFor("127.0.0.1", clientPort_);
        s.Connection.AutomaticServerStartDelay = 0;
        s.Connection.ConnectionRetries = 0;
        return s;
    }
    // Runs passes until the link reported `count` link statuses: a link
    // client that is disconnected gets its connection intervals, and the
    // link-up report its half second after the start-up fetch ended.
    bool WaitForLinkStatuses(TLinkProbe& p, size_t count)
    {
        return p.PumpUntil([&] {
            TQuarnMSIClientEx* c = p.Primary();
            if (c != nullptr && c->ConnState.load() == ccsDisconnected) p.clock.AdvanceMs(10000);
            const auto ups = static_cast<size_t>(std::count(p.linkStatus.begin(), p.linkStatus.end(), 1));
            if (p.configChanges.size() > ups) p.clock.AdvanceMs(500);
            return p.linkStatus.size() >= count;
        });
    }
    void StartAndRegister(TLinkProbe& p)
    {
        p.link.ProcessMSIServerRequest(0);
        // The client port opens while the server starts: the retries come
        // until one takes.
        ASSERT_TRUE(WaitForLinkStatuses(p, 1)) << Stderr() << p.Log();
        EXPECT_EQ(p.linkStatus, std::vector<int32_t>{1});
    }

    uint16_t clientPort_ = 0;
};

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
    TLinkProbe p(Settings());
    StartAndRegister(p);
    TQuarnMSIClientEx* c = p.Primary();
    struct TAnswer {
        int32_t Event, InvokeId, Reason;
        std::string Reference;
    };
    std::vector<TAnswer> answers;
    const auto linkHandler = c->OnICDClientEvent;
    c->OnICDClientEvent = [&](int32_t event) {
        if (event == common::iceConfirmation || event == common::iceFailure)
            answers.push_back({event, c->Props().InvokeIdentifier, c->Props().ReasonCode, c->Props().EventUniqueRef});
        linkHandler(event);
    };
    const auto answerOf = [&](int32_t id) -> const TAnswer* {
        for (const TAnswer& a : answers)
            if (a.InvokeId == id) return &a;
        return nullptr;
    };
    int32_t created = 0;
    ASSERT_EQ(c->ICDAmendContactDetails(created, "", 1, "", "", "", "STAFF", ""), 0);
    ASSERT_TRUE(p.PumpUntil([&] { return answerOf(created) != nullptr; }));
    ASSERT_EQ(answerOf(created)->Event, common::iceConfirmation) << answerOf(created)->Reason;
    const std::string contact = answerOf(created)->Reference;
    ASSERT_FALSE(contact.empty());

    // The demo rows define no contact property: the server found the
    // contact (at its offset) and refused the property reference.
    int32_t item = 0;
    ASSERT_EQ(c->ICDAmendContactItem(item, "", contact, "CPN000008", "linked@example.org", 1), 0);
    EXPECT_EQ(item, created + 1);
    ASSERT_TRUE(p.PumpUntil([&] { return answerOf(item) != nullptr; }));
    EXPECT_EQ(answerOf(item)->Event, common::iceFailure);
    EXPECT_EQ(answerOf(item)->Reason, common::ICDEC_INVALIDPROPERTYREFERENCE);

    int32_t wrongType = 0;
    ASSERT_EQ(c->ICDAmendContactDetails(wrongType, "", 5, "", "", "", "", ""), 0);
    ASSERT_TRUE(p.PumpUntil([&] { return answerOf(wrongType) != nullptr; }));
    EXPECT_EQ(answerOf(wrongType)->Event, common::iceFailure);
    EXPECT_EQ(answerOf(wrongType)->Reason, common::ICDEC_INVALIDTYPE);

    int32_t removed = 0;
    ASSERT_EQ(c->ICDDeleteContactDetails(removed, contact), 0);
    ASSERT_TRUE(p.PumpUntil([&] { return answerOf(removed) != nullptr; }));
    EXPECT_EQ(answerOf(removed)->Event, common::iceConfirmation) << answerOf(removed)->Reason;
    c->OnICDClientEvent = linkHandler;

    // Nothing is sent once the link client is no longer logged on.
    p.link.ProcessMSIServerRequest(1);
    ASSERT_TRUE(p.PumpUntil([&] { return c->ConnState.load() == ccsDisconnected; }));
    int32_t none = -1;
    EXPECT_EQ(c->ICDDeleteContactItem(none, "CIT000001"), 1);
    EXPECT_EQ(none, 0);
}

// The start-up fetch fills the caches: the hunt devices, and the source
// configuration, on which what the server no longer has stays marked; the
// server's later changes of a source are fetched into them and reported.
TEST_F(TQuarnMSIServerTest, FetchesAndRecordChangesKeepTheCaches)
{
    TSourceConfiguration cache;
    auto stale = std::make_unique<TSourceHeader>();
    stale->Source_Unique_Ref = "SRC999999";
    cache.SourceHeaders.AddOrReplaceObject("SRC999999", std::move(stale));
    TLinkProbe p(Settings());
    p.link.SetConfigurationCache(&cache);
    struct TChange {
        int32_t Element, Request;
        std::string PUR, SUR;
        int32_t Change;
    };
    std::vector<TChange> changes;
    const auto probeChange = p.link.OnConfigChange;
    p.link.OnConfigChange = [&](TQuarnMSIClientEx* c, int32_t element, int32_t request, const std::string& pur,
                                const std::string& sur, const std::string& tur, int32_t change) {
        changes.push_back({element, request, pur, sur, change});
        probeChange(c, element, request, pur, sur, tur, change);
    };
    StartAndRegister(p);
    // The demo's hunt device and the server's own PBX source with its
    // properties; the header the server does not have stays marked.
    EXPECT_EQ(cache.HuntDevices.Count(), 1);
    ASSERT_EQ(cache.SourceHeaders.Count(), 2);
    TSourceHeader* server = cache.SourceHeaders.FindObject("EXT100001");
    ASSERT_NE(server, nullptr);
    EXPECT_FALSE(server->Marked);
    EXPECT_EQ(server->Source_Type.str(), "DVN");
    EXPECT_EQ(server->Properties.Count(), 33);
    EXPECT_TRUE(cache.SourceHeaders.FindObject("SRC999999")->Marked);

    // Changes made on the server come back as record changes: fetched into
    // the cache, then reported with their change type.
    TQuarnMSIClientEx* c = p.Primary();
    const auto changeOf = [&](int32_t element, int32_t change) -> const TChange* {
        for (const TChange& x : changes)
            if (x.Element == element && x.Request == element && x.PUR == "EXT100001" && x.Change == change) return &x;
        return nullptr;
    };
    int32_t id = 0;
    ASSERT_EQ(c->SendRequest(common::TICDRequest::AmendExtSourceDetails, id,
                             {{"SourceUniqueRef", std::string("EXT100001")},
                              {"SourceDescription", std::string("Changed on the server")},
                              {"SourceDataAccess", std::string("R")},
                              {"SourceActive", std::string("N")},
                              {"SourceType", std::string("DVN")}}),
              0);
    ASSERT_TRUE(p.PumpUntil([&] { return changeOf(40, utUpdate) != nullptr; })) << p.Log();
    EXPECT_EQ(server->Source_Description.str(), "Changed on the server");
    EXPECT_EQ(server->Source_Active.str(), "N");
    ASSERT_EQ(c->SendRequest(common::TICDRequest::AmendExtSourceProperty, id,
                             {{"SourceUniqueRef", std::string("EXT100001")},
                              {"PropertyName", std::string("Test_Prop")},
                              {"PropertyData", std::string("value one")}}),
              0);
    ASSERT_TRUE(p.PumpUntil([&] { return server->Properties.Count() == 34; })) << p.Log();
    TSourceProperty* added = server->Properties.FindObject("EXT100001TEST_PROP");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->Property_Data.str(), "value one");
    EXPECT_TRUE(p.PumpUntil([&] { return changeOf(72, utInsert) != nullptr; }));
    EXPECT_EQ(changeOf(72, utInsert)->SUR, "TEST_PROP");

    // A mapping added, then deleted: marked in the cache and reported at once.
    ASSERT_EQ(c->SendRequest(common::TICDRequest::AmendExtSourceMapping, id,
                             {{"SourceMappingUniqueRef", std::string()},
                              {"SourceUniqueRef", std::string("EXT100001")},
                              {"SourceMappingDescription", std::string("Mail")},
                              {"SourceTable", std::string("user")},
                              {"SourceProperty", std::string("mail")},
                              {"DestinationTable", std::string("contact")},
                              {"DestinationProperty", std::string("email")},
                              {"DefaultValue", std::string()},
                              {"DirectionType", std::string("S")}}),
              0);
    ASSERT_TRUE(p.PumpUntil([&] { return changeOf(41, utInsert) != nullptr; })) << p.Log();
    const std::string mapping = changeOf(41, utInsert)->SUR;
    TSourceMapping* m = server->Mappings.FindObject(mapping);
    ASSERT_NE(m, nullptr) << mapping;
    EXPECT_EQ(m->Source_Table.str(), "USER");
    EXPECT_EQ(m->Destination_Property.str(), "EMAIL");
    EXPECT_FALSE(m->Marked);
    ASSERT_EQ(c->SendRequest(common::TICDRequest::DeleteExtSourceMapping, id,
                             {{"SourceMappingUniqueRef", mapping}}),
              0);
    ASSERT_TRUE(p.PumpUntil([&] { return changeOf(41, utDelete) != nullptr; })) << p.Log();
    EXPECT_EQ(changeOf(41, utDelete)->SUR, mapping);
    EXPECT_TRUE(m->Marked);
    EXPECT_TRUE(p.errors.empty()) << p.errors.front();
}

// Synch records written through the server one statement at a time.
TEST_F(TQuarnMSIServerTest, SynchRecordsEndOnceWithTheirCode)
{
    TLinkProbe p(Settings());
    // Without a registered link client a record ends at once with 2.
    auto early = NewContactRecord("INTNL");
    p.link.PSynchReq(RequestFor(early.get(), 1));
    ASSERT_EQ(p.synchResponses.size(), 1u);
    EXPECT_EQ(p.synchResponses[0].Code, 2);
    EXPECT_EQ(early->PendActns.Count(), 2);

    StartAndRegister(p);
    // A new contact: the header's row gets its key from the server's record
    // change, the number takes it, both are committed.
    auto created = NewContactRecord("INTNL");
    p.link.PSynchReq(RequestFor(created.get(), 2));
    ASSERT_TRUE(p.PumpUntil([&] { return p.synchResponses.size() == 2; })) << p.Log();
    EXPECT_EQ(p.synchResponses[1].Code, 0) << p.Log();
    EXPECT_EQ(p.synchResponses[1].TransactionNo, 2);
    ASSERT_EQ(created->CommitActns.Count(), 2);
    const auto* header = static_cast<TContactHeaderUpdates*>(created->CommitActns.Items(0));
    const auto* number = static_cast<TContactNumberUpdates*>(created->CommitActns.Items(1));
    EXPECT_EQ(header->Contact_Unique_Ref.str().rfind("CON", 0), 0u) << header->Contact_Unique_Ref.str();
    EXPECT_EQ(number->Contact_Unique_Ref.str(), header->Contact_Unique_Ref.str());
    EXPECT_NE(number->Number_Unique_Ref.str(), "\t");

    // Refused by the server (an unknown contact type): 1, the statement on
    // the failure list.
    auto refused = NewContactRecord("BOGUS");
    p.link.PSynchReq(RequestFor(refused.get(), 3));
    ASSERT_TRUE(p.PumpUntil([&] { return p.synchResponses.size() == 3; }));
    EXPECT_EQ(p.synchResponses[2].Code, 1);
    EXPECT_EQ(refused->FailureActns.Count(), 1);
    EXPECT_EQ(refused->PendActns.Count(), 1);

    // A statement without an action ends its record with 1.
    auto idle = std::make_unique<TSynchRecord>(nullptr, srtSourceToDest);
    idle->PendActns.Add(std::make_unique<TContactHeaderUpdates>());
    p.link.PSynchReq(RequestFor(idle.get(), 4));
    ASSERT_TRUE(p.PumpUntil([&] { return p.synchResponses.size() == 4; }));
    EXPECT_EQ(p.synchResponses[3].Code, 1);

    // No answer within the response time-out while still registered: 5.
    StopServer();
    auto unanswered = NewContactRecord("INTNL");
    p.link.PSynchReq(RequestFor(unanswered.get(), 5));
    ASSERT_TRUE(p.PumpUntil([&] { return p.link.PendingTransactions() >= 1 && unanswered->ProcessActns.Count() == 1; }));
    p.clock.AdvanceMs(15000);
    ASSERT_TRUE(p.PumpUntil([&] { return p.synchResponses.size() == 5; }));
    EXPECT_EQ(p.synchResponses[4].Code, 5);
    ASSERT_EQ(::kill(pid_, SIGCONT), 0);
    p.Settle();
    EXPECT_EQ(p.synchResponses.size(), 5u) << "a late answer ends nothing twice";
}

// The link lost with two records in flight: both end with 2 before the
// link's status reports it down.
TEST_F(TQuarnMSIServerTest, LinkLostEndsRecordsInFlightFirst)
{
    TLinkProbe p(Settings());
    StartAndRegister(p);
    StopServer();
    auto first = NewContactRecord("INTNL");
    auto second = NewContactRecord("EXTNL");
    p.link.PSynchReq(RequestFor(first.get(), 11));
    p.link.PSynchReq(RequestFor(second.get(), 12));
    ASSERT_TRUE(p.PumpUntil([&] { return first->ProcessActns.Count() == 1 && second->ProcessActns.Count() == 1; }));
    p.sequence.clear();
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    ASSERT_TRUE(p.PumpUntil([&] { return p.linkStatus.size() == 2; })) << p.Log();
    EXPECT_EQ(p.sequence, (std::vector<std::string>{"record:2", "record:2", "link:2"}));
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
}  // namespace dirsync
