// The session against the fake server over real loopback sockets:
// connection states, keep-alives, pushed and split messages, requests on
// the wire, and the server probe.
#include "console/link/TICDAgent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/TGenericIPClient.h"
#include "common/platform/TMessageLoop.h"
#include "common/protocol/ClientRecordCatalogue.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/Security.h"
#include "console/link/TEnumServerThread.h"
#include "console/link/testing/TFakeServer.h"

using namespace common;
using namespace std::chrono_literals;
using console::TICDAgent;
using console::testing::TFakeServer;
using console::testing::TReceivedRecord;

namespace {

// Fixture that runs a session, its message loop and a fake server in the test's own thread. The
// session's results arrive as numbered agent events, so a test makes a call, pumps the loop until
// the event shows up in the vectors, then checks the properties.
class TICDAgentSession : public ::testing::Test {
protected:
    TICDAgentSession()
    {
        agent = std::make_unique<TICDAgent>();
        // The reason code is copied at the moment of the event because Properties() holds just the
        // latest state. While this handler is installed, events and reasons grow together, so
        // reasons[i] belongs to events[i].
        agent->OnICDAgentEvent = [this](const void* sender, int32_t event) {
            events.push_back(event);
            reasons.push_back(agent->Properties().ReasonCode);
            lastSender = sender;
        };
        agent->SetOnDebugEvent([this](const std::string& text) { debug.push_back(text); });
    }

    // Waits by running the loop, since a plain sleep would keep the session's events from being
    // delivered. The condition is tested before the clock, so one that already holds returns true
    // without a loop round. The 60 seconds are an upper bound for a slow machine, not a delay.
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds wait = 60s)
    {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            loop.ProcessPending(20);
        }
        return true;
    }

    // Starts from empty vectors, so the first event seen belongs to this attempt. The connect
    // event is left in them afterwards; a test that waits for a later event has to clear them or
    // count past it.
    bool Connect()
    {
        events.clear();
        reasons.clear();
        if (agent->ICDConnect(TGenericIPClient::AddressTypeDotted, "127.0.0.1", server.Port()) != 0) return false;
        // An event alone proves nothing, as a refused connection raises one too, so Connected is
        // checked after it. WaitConnected then makes sure the server's side is up before a test
        // pushes records or drops the link.
        return Pump([&] { return !events.empty(); }) && agent->Properties().Connected && server.WaitConnected();
    }

    // The next record of the type the server received, pumping the
    // session's loop meanwhile.
    std::optional<TReceivedRecord> Received(uint16_t type)
    {
        std::optional<TReceivedRecord> record;
        // The server is asked with a wait of 1 ms, so control soon returns to the loop. Pump's
        // result can be ignored: after a timeout the optional is still empty, which the callers
        // test.
        Pump([&] {
            record = server.NextRecordOf(type, 1ms);
            return record.has_value();
        });
        return record;
    }

    // Counts since the vector was last cleared, which is why tests with several rounds wait for a
    // count of 1 and then of 2.
    int Count(int32_t event) const { return static_cast<int>(std::count(events.begin(), events.end(), event)); }

    // Declared first and therefore destroyed last, after the session and the server.
    TMessageLoop loop;
    TFakeServer server;
    std::vector<int32_t> events;
    std::vector<int32_t> reasons;
    std::vector<std::string> debug;
    // Kept for comparing addresses and not dereferenced.
    const void* lastSender = nullptr;
    // Last: freed first, while the vectors its handlers write to still live.
    std::unique_ptr<TICDAgent> agent;
};

// One encoded confirmation as a string, so that several can be joined into a single message. The
// session raises event 2 for it.
std::string Confirmation(int32_t invoke)
{
    std::string r;
    AppendConfirmation(r, invoke);
    return r;
}

}  // namespace

TEST_F(TICDAgentSession, ConnectsAndRefusesASecondConnect)
{
    ASSERT_TRUE(Connect());
    // Event 1 reports any change of the connection and the reason code tells which: 0 connected, 1
    // refused, 2 dropped by the server, 3 closed by this side.
    EXPECT_EQ(events, std::vector<int32_t>{1});
    EXPECT_EQ(reasons, std::vector<int32_t>{0});
    EXPECT_EQ(agent->Properties().ServerName, "127.0.0.1");
    EXPECT_EQ(agent->Properties().ServerPort, server.Port());
    // A second connect is turned down by its return value and leaves the existing link as it was.
    EXPECT_EQ(agent->ICDConnect(TGenericIPClient::AddressTypeDotted, "127.0.0.1", server.Port()), 1);
    EXPECT_TRUE(agent->Properties().Connected);
}

TEST_F(TICDAgentSession, ARefusedConnectionGivesReasonOne)
{
    // The call returns 0 although nobody listens on the port: 0 means the attempt has started, and
    // its outcome follows as event 1. A caller must not take 0 for connected.
    ASSERT_EQ(agent->ICDConnect(TGenericIPClient::AddressTypeDotted, "127.0.0.1", TFakeServer::UnusedPort()), 0);
    ASSERT_TRUE(Pump([&] { return !events.empty(); }));
    EXPECT_EQ(events.front(), 1);
    EXPECT_EQ(reasons.front(), 1);
    EXPECT_FALSE(agent->Properties().Connected);
    EXPECT_EQ(agent->Properties().ServerPort, 0);
}

TEST_F(TICDAgentSession, ClosedAndDroppedLinksClearTheSession)
{
    ASSERT_TRUE(Connect());
    int32_t invoke = 0;
    ASSERT_EQ(agent->ConsoleAgentLogin("op", "pw", 1, "", "2001", 0, invoke), 0);
    // The test needs just some object for the session to hold, because closing the link has to set
    // Permissions() back to null.
    class TNoRights : public console::IPermissions {
        void GetCommunityInstancePermissions(std::string_view, std::string_view, bool& r, bool& w) const override
        {
            r = w = false;
        }
        void KeepRecord(const common::TRecordSetLayout&, const common::TSetRow&) override {}
    };
    agent->SetPermissions(std::make_unique<TNoRights>());
    // Cleared after the login and before the disconnect, so the wait below can end only on an
    // event that the disconnect caused.
    events.clear();
    reasons.clear();
    EXPECT_EQ(agent->ICDDisconnect(), 0);
    ASSERT_TRUE(Pump([&] { return !events.empty(); }));
    EXPECT_EQ(reasons.back(), 3);
    EXPECT_FALSE(agent->Properties().Connected);
    EXPECT_FALSE(agent->Properties().LoggedIn);
    EXPECT_TRUE(agent->Properties().ServerName.empty());
    EXPECT_EQ(agent->Permissions(), nullptr);

    // Connecting the same object again shows that a close leaves the session reusable, and gives
    // the second half a live link for the server to drop.
    ASSERT_TRUE(Connect());
    events.clear();
    reasons.clear();
    server.DropConnection();
    ASSERT_TRUE(Pump([&] { return !events.empty(); })) << ::testing::PrintToString(debug);
    EXPECT_EQ(events.back(), 1);
    EXPECT_EQ(reasons.back(), 2);
    EXPECT_FALSE(agent->Properties().Connected);
    EXPECT_EQ(agent->Properties().ServerPort, 0);
    EXPECT_TRUE(agent->Properties().LoginName.empty());
}

TEST_F(TICDAgentSession, KeepAlivesBothWays)
{
    // Starts at -1 to show that a refused request still writes the identifier: without a link the
    // call returns 2 and sets it to 0.
    int32_t invoke = -1;
    EXPECT_EQ(agent->KeepAliveRequest(invoke), 2);
    EXPECT_EQ(invoke, 0);
    ASSERT_TRUE(Connect());

    // Replies travel under the same record type as requests, so the handler has to answer requests
    // alone. Otherwise it would also answer the session's own reply further down, and that answer
    // would raise an unwanted event 256.
    server.OnRequest(crtKeepAlive, [](const TReceivedRecord& request) {
        if (request.Header.SubCode != rscRequest) return std::vector<std::string>{};
        std::string echo;
        AppendKeepAlive(echo, rscReply, static_cast<int32_t>(request.Header.InvokeId));
        return std::vector<std::string>{echo};
    });
    ASSERT_EQ(agent->KeepAliveRequest(invoke), 0);
    EXPECT_EQ(invoke, 1);
    auto asked = Received(crtKeepAlive);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->Header.SubCode, rscRequest);
    EXPECT_EQ(asked->Header.InvokeId, 1u);
    ASSERT_TRUE(Pump([&] { return Count(256) == 1; }));
    EXPECT_EQ(agent->Properties().InvokeIdentifier, 1);

    // The server asks: the same identifier comes back as a reply, no event.
    events.clear();
    // The number is the server's own and unrelated to the session's count, which stands at 1, so a
    // reply carrying 4711 can only have been copied from the request.
    server.AskKeepAlive(4711);
    auto echo = Received(crtKeepAlive);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->Header.SubCode, rscReply);
    EXPECT_EQ(echo->Header.InvokeId, 4711u);
    // One more round of the loop gives a wrongly raised event the chance to appear before the
    // vector is checked for being empty.
    loop.ProcessPending(20);
    EXPECT_TRUE(events.empty());
}

TEST_F(TICDAgentSession, PushedRecordsSplitOrPackedAreAllDecoded)
{
    ASSERT_TRUE(Connect());
    events.clear();
    std::string several = Confirmation(1) + Confirmation(2);
    AppendFailure(several, 3, 11);
    // Three records in one message must give three events, so the session has to walk on after the
    // first.
    server.Push(several);
    ASSERT_TRUE(Pump([&] { return events.size() == 3; }));
    // Here one message arrives in parts and has to be put together before it is decoded; the next
    // line sends two messages of one record each. With the three events from before, which are not
    // cleared, the total is 3 + 2 + 2 = 7.
    server.PushSplit(Confirmation(4) + Confirmation(5), 5);
    server.PushFrames({Confirmation(6), Confirmation(7)});
    ASSERT_TRUE(Pump([&] { return events.size() == 7; }));
    EXPECT_EQ(events, (std::vector<int32_t>{2, 2, 3, 2, 2, 2, 2}));
    // The last record decoded carried 7, so this and the exact event list prove the order as well
    // as the number.
    EXPECT_EQ(agent->Properties().InvokeIdentifier, 7);
}

TEST_F(TICDAgentSession, AStalledServerLeavesTheSessionUsable)
{
    ASSERT_TRUE(Connect());
    server.Stall(true);
    int32_t invoke = 0;
    // Returns 0 while the server is stalled, so sending a request does not wait for the server to
    // take it.
    EXPECT_EQ(agent->GetServerInformation(invoke), 0);
    loop.ProcessPending(50);
    EXPECT_TRUE(server.TakeAll().empty());
    server.Stall(false);
    // The request turns up once the stall ends: it was held back, not lost.
    EXPECT_TRUE(Received(crtServerInformation));
}

TEST_F(TICDAgentSession, LogonRecordAsTheServerReadsIt)
{
    ASSERT_TRUE(Connect());
    int32_t first = 0, second = 0;
    // Thirty characters, more than the 20 that the record carries.
    const std::string password = "a-very-long-password-of-30-chr";
    ASSERT_EQ(agent->ConsoleAgentLogin("operator", password, 7, "00:11:22:33:44:55", "2001", 0, first), 0);
    ASSERT_EQ(agent->ConsoleAgentLoginEx("operator", "pw", 2, "", "2002", second), 0);
    EXPECT_EQ(second, first + 1);
    // Identifiers are counted up from FirstInvoke, so the first request gets FirstInvoke + 1 and
    // the next one follows directly.
    EXPECT_EQ(first, TICDAgent::FirstInvoke + 1);

    // The records are read in the order of the two calls: round 0 is ConsoleAgentLogin, round 1 is
    // ConsoleAgentLoginEx.
    for (int i = 0; i < 2; ++i) {
        auto record = Received(crtClientLogon);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->Bytes.size(), ClientLogonSize);
        TClientLogonRecord logon;
        ASSERT_TRUE(DecodeClientLogon(record->Bytes, logon));
        EXPECT_EQ(logon.ClientType, 4);
        EXPECT_EQ(logon.LoginName, "operator");
        if (i == 0) {
            EXPECT_EQ(logon.InvokeId, first);
            // The expected value is scrambled at full length and then cut to 20 characters, in
            // that order.
            EXPECT_EQ(logon.Password, EncodeText(password, kPasswordScrambleKey).substr(0, 20));
            // The call passed 7 and 1 goes out, while the 2 of the other login is sent unchanged.
            EXPECT_EQ(logon.ExtensionPhoneType, 1);
            EXPECT_EQ(logon.RemoteProcessing, 0);
            // The address has 17 characters and the field keeps 15, which drops the final "55".
            EXPECT_EQ(logon.MACAddress, "00:11:22:33:44:");
            EXPECT_EQ(logon.Extension, "2001");
        } else {
            EXPECT_EQ(logon.ExtensionPhoneType, 2);
            // ConsoleAgentLoginEx has no argument for this value; it sends 2 by itself.
            EXPECT_EQ(logon.RemoteProcessing, 2);
        }
    }
}

TEST_F(TICDAgentSession, LogsOnAndOffOnTheWire)
{
    ASSERT_TRUE(Connect());
    // Makes a handler for one record type. Logon and logoff are answered with the same record
    // layout, and each answer copies the request's identifier, which is how the client tells what
    // was answered.
    const auto reply = [](uint16_t type) {
        return [type](const TReceivedRecord& request) {
            TAgentLogonRecord record;
            record.Header = {type, rscData, request.Header.InvokeId};
            record.AgentReference = "AGT1";
            record.DeviceNumber = "2001";
            std::string out;
            AppendAgentLogonRecord(out, record);
            return std::vector<std::string>{out};
        };
    };
    server.OnRequest(crtClientLogon, reply(artAgentLogon));
    server.OnRequest(artAgentLogoff, reply(artAgentLogoff));

    int32_t invoke = 0;
    // Logged out: the logged-in requests are refused.
    EXPECT_EQ(agent->ICDAgentReady(invoke), 1);
    ASSERT_EQ(agent->ConsoleAgentLogin("demo1", "secret", 3, "", "2001", 0, invoke), 0);
    // Event 4 reports logon and logoff alike, so the handler of such an event has to look at
    // LoggedIn. The logout below is awaited as the second one.
    ASSERT_TRUE(Pump([&] { return Count(4) == 1; }));
    EXPECT_EQ(agent->Properties().InvokeIdentifier, invoke);
    EXPECT_TRUE(agent->Properties().LoggedIn);
    // The reply sets just AgentReference and DeviceNumber, so the login name and phone type come
    // from what the session kept of its request, and ClientReference from the reply.
    EXPECT_EQ(agent->Properties().LoginName, "demo1");
    EXPECT_EQ(agent->Properties().ExtensionPhoneType, 3);
    EXPECT_EQ(agent->Properties().ClientReference, "AGT1");

    EXPECT_EQ(agent->ICDAgentReady(invoke), 0);
    EXPECT_TRUE(Received(12));
    ASSERT_EQ(agent->ICDAgentLogout(invoke), 0);
    ASSERT_TRUE(Pump([&] { return Count(4) == 2; }));
    EXPECT_FALSE(agent->Properties().LoggedIn);
    EXPECT_TRUE(agent->Properties().LoginName.empty());
    // Logging out ends the login but not the link: the server's address stays, unlike after a
    // disconnect.
    EXPECT_TRUE(agent->Properties().Connected);
    EXPECT_EQ(agent->Properties().ServerPort, server.Port());
}

TEST_F(TICDAgentSession, ServerInformationRequestAnsweredWithTheRequestsInvoke)
{
    ASSERT_TRUE(Connect());
    server.OnRequest(crtServerInformation, [](const TReceivedRecord& request) {
        TICDServerInformation information;
        information.ServerVersion = "9.9";
        std::vector<uint8_t> image;
        WriteComponentImage(information, image);
        // An 8-byte header, with the type at 0, the sub-code at 2 and the identifier at 4,
        // followed directly by the streamed component.
        std::string record(8, '\0');
        PutUInt16(record, 0, crtServerInformation);
        PutUInt16(record, 2, rscData);
        PutUInt32(record, 4, request.Header.InvokeId);
        record.append(image.begin(), image.end());
        return std::vector<std::string>{record};
    });
    int32_t invoke = 0;
    ASSERT_EQ(agent->GetServerInformation(invoke), 0);
    ASSERT_TRUE(Pump([&] { return Count(16) == 1; }));
    EXPECT_EQ(agent->Properties().InvokeIdentifier, invoke);
    EXPECT_EQ(agent->ServerInformation().ServerVersion, "9.9");
}

TEST_F(TICDAgentSession, ProbeTellsAListeningServerFromAClosedPort)
{
    // The probe needs no connected session. Its answer is event 257, with EventIndicator telling
    // whether a server accepted.
    ASSERT_EQ(agent->NewConnectionRequest(TGenericIPClient::AddressTypeDotted, "127.0.0.1", server.Port()), 0);
    ASSERT_TRUE(Pump([&] { return Count(257) == 1; }));
    EXPECT_TRUE(agent->Properties().EventIndicator);
    // The probe's event does not name the session as its sender, so a handler must not cast the
    // sender to TICDAgent.
    EXPECT_NE(lastSender, agent.get());
    // The ended probe is freed on the session's loop.
    ASSERT_TRUE(Pump([&] {
        return std::find(debug.begin(), debug.end(), "\"TICDAgent.WndProc\",\"FEnumServerThread.Terminate - SUCCESS\"") !=
               debug.end();
    }));

    ASSERT_EQ(agent->NewConnectionRequest(TGenericIPClient::AddressTypeDotted, "127.0.0.1",
                                          TFakeServer::UnusedPort()),
              0);
    ASSERT_TRUE(Pump([&] { return Count(257) == 2; }));
    EXPECT_FALSE(agent->Properties().EventIndicator);
}

TEST_F(TICDAgentSession, ANewProbeAfterAnEndedOneFreesTheOldFirst)
{
    ASSERT_EQ(agent->NewConnectionRequest(TGenericIPClient::AddressTypeDotted, "127.0.0.1", server.Port()), 0);
    ASSERT_TRUE(Pump([&] { return Count(257) == 1; }));
    // Removes the first probe's own "Create" line, which the search below would otherwise find.
    debug.clear();
    // The report has run, the freeing task may not have: a new request frees
    // the ended probe itself before it starts the next.
    ASSERT_EQ(agent->NewConnectionRequest(TGenericIPClient::AddressTypeDotted, "127.0.0.1", server.Port()), 0);
    ASSERT_GE(debug.size(), 1u);
    const auto created = std::find(debug.begin(), debug.end(),
                                   "\"TICDAgent.NewConnectionRequest\",\"TEnumServerThread.Create\"");
    ASSERT_NE(created, debug.end());
    const auto freed = std::find(debug.begin(), debug.end(), "\"TICDAgent.NewConnectionRequest\",\"WM_FREETHREAD\"");
    // Both timings are valid. If the loop had already freed the old probe, this line is absent; if
    // not, the request did it, and then the freeing must come before the creation.
    if (freed != debug.end()) {
        EXPECT_LT(freed, created);
    }
    ASSERT_TRUE(Pump([&] { return Count(257) == 2; }));
}

// While its report is handled the probe still runs: a request made from the
// handler of agent event 257 starts nothing; once the report is done a new
// probe may start.
TEST_F(TICDAgentSession, AProbeRunsUntilItsReportHasBeenHandled)
{
    std::vector<int32_t> fromHandler;
    // Replaces the fixture's handler and holds references to locals of this test, so it is
    // exchanged again before the next probe.
    agent->OnICDAgentEvent = [&](const void*, int32_t event) {
        events.push_back(event);
        if (event == 257)
            fromHandler.push_back(
                agent->NewConnectionRequest(TGenericIPClient::AddressTypeDotted, "127.0.0.1", server.Port()));
    };
    ASSERT_EQ(agent->NewConnectionRequest(TGenericIPClient::AddressTypeDotted, "127.0.0.1", server.Port()), 0);
    ASSERT_TRUE(Pump([&] { return Count(257) == 1; }));
    // Exactly one call was made from the handler and it returned 1, meaning a probe is still
    // running.
    EXPECT_EQ(fromHandler, std::vector<int32_t>{1});
    // Without this the second report would ask for a probe again.
    agent->OnICDAgentEvent = [&](const void*, int32_t event) { events.push_back(event); };
    ASSERT_EQ(agent->NewConnectionRequest(TGenericIPClient::AddressTypeDotted, "127.0.0.1", server.Port()), 0);
    ASSERT_TRUE(Pump([&] { return Count(257) == 2; }));
}

TEST_F(TICDAgentSession, FreeingTheSessionWhileAProbeRunsDoesNotWait)
{
    ASSERT_EQ(agent->NewConnectionRequest(TGenericIPClient::AddressTypeDotted, "127.0.0.1", server.Port()), 0);
    // The fixture and its vectors outlive the session, so a report that still got through would be
    // counted in events.
    agent.reset();
    // The probe's report, if posted, finds no session.
    loop.ProcessPending(50);
    EXPECT_EQ(Count(257), 0);
}

TEST(TEnumServerThread, TerminateEndsItsWaitsAtOnce)
{
    TMessageLoop loop;
    // The probe refers to its session through a weak pointer to this holder. Resetting the holder
    // makes the pointer expire, which is how a probe learns that the session is gone.
    auto owner = std::make_shared<TICDAgent*>(nullptr);
    // A session that is already gone: the reports are dropped.
    std::weak_ptr<TICDAgent*> gone = owner;
    owner.reset();
    const auto start = std::chrono::steady_clock::now();
    {
        // The inner block puts the probe's destruction inside the measured time, so a wait in the
        // destructor would count as well.
        console::TEnumServerThread probe(gone, &loop, TGenericIPClient::AddressTypeDotted, "127.0.0.1",
                                         TFakeServer::UnusedPort());
        probe.Terminate();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Runs whatever the probe may have posted, now that both the probe and its session are gone.
    loop.ProcessPending(0);
}
