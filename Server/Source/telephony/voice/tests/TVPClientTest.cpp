/*
 * Drives the client against a simulated voice server on the loopback address and checks which
 * events reach its owner. The fixture starts the daemon, and a handler on the client copies each
 * event, with the properties read at that moment, into one shared list. Requests return at once
 * and their outcome comes later as events, so the tests pump the message loop until the list has
 * grown far enough and then compare it by index. The last test needs neither daemon nor loop: it
 * hands a hand-built payload straight to the client.
 */
#include "Server/Source/telephony/voice/TVPClient.h"

#include "common/platform/TMessageLoop.h"
#include "tools/voicesim/TVoiceSimDaemon.h"
#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace server {
namespace {

// One event as the owner saw it, with the properties it reads.
struct TSeen {
    // The client's properties follow the latest event, so they are copied here while the handler
    // runs; read after pumping, they could belong to a later one.
    int32_t Event;
    int32_t Reason;
    int32_t Invoke;
    std::string Port;
    bool Registered;
};

class TVPClientTest : public ::testing::Test {
protected:
    // The daemon has to be up before a test asks for its port. A failed start ends the test here,
    // before its body runs.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(daemon.Start(error)) << error;
        client.OnVPSClientEvent = [this](int32_t e) {
            seen.push_back({e, client.ReasonCode(), client.InvokeIdentifier(), client.PortIdentifier(),
                            client.Registered()});
        };
    }

    // Tests the condition before the clock, so one that already holds returns true without
    // pumping, and one met by the last turn of the loop still counts.
    bool PumpUntil(const std::function<bool()>& done, int ms = 60000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            loop.ProcessPending(10);
        }
        return true;
    }
    // Here n is the length of the whole list since it was last cleared, not the number of further
    // events, and more than n also satisfies it.
    bool PumpEvents(size_t n) { return PumpUntil([&] { return seen.size() >= n; }); }

    // Needs an empty list, since it waits for one event (the link) and then for two (the session
    // reply). It clears the list at the end so that a test counts its own events from index 0.
    void ConnectAndRegister()
    {
        ASSERT_EQ(client.VPSConnect(2, "127.0.0.1", daemon.Port()), VPSDone);
        ASSERT_TRUE(PumpEvents(1));
        ASSERT_TRUE(client.Connected());
        int32_t invoke = 0;
        ASSERT_EQ(client.VPSRegister("Quarn Server", invoke), VPSDone);
        ASSERT_TRUE(PumpEvents(2));
        ASSERT_TRUE(client.Registered());
        seen.clear();
    }

    common::TMessageLoop loop;
    // The daemon offers two ports; the first, 4001, is the one an allocation is expected to hand
    // out. Members are destroyed in reverse order, so the client goes before the daemon and the
    // loop.
    voicesim::TVoiceSimDaemon daemon{VOICESIMD_PATH, {"4001", "4002"}};
    TVPClient client;
    std::vector<TSeen> seen;
};

// Walks the states in order: no link, linked, registered. Each call is also tried in a state that
// does not allow it, to show that it fails at once through its return value.
TEST_F(TVPClientTest, ConnectsRegistersAndNumbersRequestsFromTheFirstInvokeIdentifier)
{
    // Nothing goes out before the session exists.
    int32_t invoke = 0;
    EXPECT_EQ(client.VPSRegister("Quarn Server", invoke), VPSFailed);
    ASSERT_EQ(client.VPSConnect(2, "127.0.0.1", daemon.Port()), VPSDone);
    ASSERT_TRUE(PumpEvents(1));
    EXPECT_EQ(seen[0].Event, vceLink);
    EXPECT_EQ(seen[0].Reason, vlrConnected);
    EXPECT_EQ(client.ServerName(), "127.0.0.1");
    EXPECT_EQ(client.ServerPort(), daemon.Port());
    EXPECT_EQ(client.VPSConnect(2, "127.0.0.1", daemon.Port()), VPSFailed);  // already connected
    EXPECT_EQ(client.VPSPortFree("4001", invoke), VPSFailed);                // not registered
    ASSERT_EQ(client.VPSRegister("Quarn Server", invoke), VPSDone);
    // 1879048193 is 0x70000001. The calls that failed above used up no number, so the first
    // request sent gets it and the allocation below gets the next, 1879048194.
    EXPECT_EQ(invoke, 1879048193);
    ASSERT_TRUE(PumpEvents(2));
    EXPECT_EQ(seen[1].Event, vceLink);
    EXPECT_EQ(seen[1].Reason, vlrConnected);  // the session reply leaves the reason as it was
    EXPECT_TRUE(seen[1].Registered);
    EXPECT_EQ(seen[1].Invoke, 1879048193);
    // A registered client may not drop the link: the answer is VPSRefused, which differs from the
    // VPSFailed given when there is no link at all.
    EXPECT_EQ(client.VPSDisconnect(), VPSRefused);
    ASSERT_EQ(client.VPSPortAllocation(invoke), VPSDone);
    EXPECT_EQ(invoke, 1879048194);
    ASSERT_TRUE(PumpEvents(3));
    EXPECT_EQ(seen[2].Event, vceConfirmation);
    EXPECT_EQ(seen[2].Port, "4001");
    EXPECT_EQ(seen[2].Invoke, invoke);
    // Asks the daemon for its own view, which shows that the name arrived there and that just one
    // session was opened.
    const auto sessions = daemon.StateLines("session");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].Text("name"), "Quarn Server");
}

// The orderly way down: the session must end first, and only then does the disconnect succeed and
// raise a link event of its own.
TEST_F(TVPClientTest, UnregisterThenDisconnectEndsTheLink)
{
    ConnectAndRegister();
    int32_t invoke = 0;
    ASSERT_EQ(client.VPSUnregister(invoke), VPSDone);
    ASSERT_TRUE(PumpEvents(1));
    EXPECT_EQ(seen[0].Event, vceSessionEnded);
    EXPECT_FALSE(client.Registered());
    EXPECT_EQ(client.VPSDisconnect(), VPSDone);
    ASSERT_TRUE(PumpEvents(2));
    EXPECT_EQ(seen[1].Event, vceLink);
    EXPECT_EQ(seen[1].Reason, vlrDisconnected);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.VPSDisconnect(), VPSFailed);
}

TEST_F(TVPClientTest, ARefusedConnectAndALostLinkAreLinkEvents)
{
    // The port is read while the daemon still runs, so the connect below aims at a port where it
    // has stopped listening.
    const uint16_t port = daemon.Port();
    daemon.Stop();
    // The call still reports VPSDone, because it only starts the attempt; the refusal arrives as a
    // link event.
    ASSERT_EQ(client.VPSConnect(2, "127.0.0.1", port), VPSDone);
    ASSERT_TRUE(PumpEvents(1));
    EXPECT_EQ(seen[0].Event, vceLink);
    EXPECT_EQ(seen[0].Reason, vlrConnectionFailed);
    EXPECT_EQ(client.ServerPort(), 0);

    std::string error;
    ASSERT_TRUE(daemon.Start(error)) << error;
    // The failed connect left an event in the list, and ConnectAndRegister counts from an empty
    // one.
    seen.clear();
    ConnectAndRegister();
    ASSERT_EQ(daemon.Command({"fault", "kind=close"}).Rc, 0);
    ASSERT_TRUE(PumpEvents(1));
    EXPECT_EQ(seen[0].Event, vceLink);
    EXPECT_EQ(seen[0].Reason, vlrConnectionLost);
    EXPECT_FALSE(client.Registered());
    EXPECT_FALSE(client.Connected());
}

TEST_F(TVPClientTest, FailureAndEventsCarryTheirRequestsInvokeIdentifier)
{
    ConnectAndRegister();
    // Type 3 is vrPortAllocation, so the fault hits the allocation alone and the play request
    // (type 14) sent after it is answered normally.
    ASSERT_EQ(daemon.Command({"fault", "kind=refuse", "reason=7", "type=3"}).Rc, 0);
    int32_t alloc = 0, play = 0;
    ASSERT_EQ(client.VPSPortAllocation(alloc), VPSDone);
    ASSERT_EQ(client.VPSPlayMessage("4001", 6, "IQP01", play), VPSDone);
    ASSERT_TRUE(PumpEvents(3));
    EXPECT_EQ(seen[0].Event, vceFailure);
    EXPECT_EQ(seen[0].Reason, 7);
    EXPECT_EQ(seen[0].Invoke, alloc);
    EXPECT_EQ(seen[1].Event, vceConfirmation);
    EXPECT_EQ(seen[1].Invoke, play);
    EXPECT_EQ(seen[2].Event, vceMessagePlayed);
    EXPECT_EQ(seen[2].Port, "4001");
    EXPECT_EQ(client.MessageIdentifier(), "IQP01");
}

// How the voice server frames its answers: split frames are reassembled,
// joined records each raise their event, an unknown or lying record ends
// its frame.
TEST_F(TVPClientTest, FramingOfTheAnswersDecidesWhichEventsArrive)
{
    // Events lists what must arrive for the play request alone, in order.
    struct TCase {
        const char* Mode;
        std::vector<int32_t> Events;
    };
    for (const TCase& c : std::vector<TCase>{{"split", {vceConfirmation, vceMessagePlayed}},
                                             {"joined", {vceConfirmation, vceMessagePlayed}},
                                             {"unknown", {vceConfirmation}},
                                             {"lying", {vceConfirmation}}}) {
        SCOPED_TRACE(c.Mode);
        // Registers in the first round; later rounds keep using that session as long as the client
        // still has it.
        if (!client.Registered()) ConnectAndRegister();
        ASSERT_EQ(daemon.Command({"fault", "kind=frame", std::string("mode=") + c.Mode}).Rc, 0);
        seen.clear();
        int32_t invoke = 0;
        ASSERT_EQ(client.VPSPlayMessage("4001", 1, "M1", invoke), VPSDone);
        // A marker request afterwards, answered in its own frames.
        ASSERT_EQ(daemon.Command({"fault", "kind=none"}).Rc, 0);
        int32_t marker = 0;
        ASSERT_EQ(client.VPSPortAnswer("4001", marker), VPSDone);
        // A missing event cannot be waited for, and the number of events differs by mode. Once the
        // marker's answer is the last one seen, whatever the play request was going to raise has
        // come before it.
        ASSERT_TRUE(PumpUntil([&] { return !seen.empty() && seen.back().Invoke == marker; }));
        std::vector<int32_t> events;
        // Leaves out the marker's own answer, which carries another invoke identifier.
        for (const TSeen& s : seen)
            if (s.Invoke == invoke) events.push_back(s.Event);
        EXPECT_EQ(events, c.Events);
    }
}

TEST_F(TVPClientTest, ScriptStoppedEventHandsOutItsDataPairsThenNone)
{
    ConnectAndRegister();
    // The last pair has an empty value. It still counts, so three pairs are expected and "Empty="
    // is among them.
    ASSERT_EQ(daemon.Command({"script", "outcome=3", "destination=Q100", "pair=Account:1234", "pair=Lang:en",
                              "pair=Empty:"})
                  .Rc,
              0);
    int32_t invoke = 0;
    ASSERT_EQ(client.VPSPlayScript("4001", "SCR1", invoke), VPSDone);
    ASSERT_TRUE(PumpEvents(3));
    EXPECT_EQ(seen[1].Event, vceScriptStarted);
    EXPECT_EQ(seen[2].Event, vceScriptStopped);
    EXPECT_EQ(client.OutCome(), 3);
    EXPECT_EQ(client.Destination(), "Q100");
    EXPECT_EQ(client.NoPackets(), 3);
    std::string label, data;
    std::vector<std::string> pairs;
    while (client.VPSNextScriptData(label, data) == VPSDone) pairs.push_back(label + "=" + data);
    EXPECT_EQ(pairs, (std::vector<std::string>{"Account=1234", "Lang=en", "Empty="}));
    // Asking again after the end keeps failing; the reading does not start over at the first pair.
    EXPECT_EQ(client.VPSNextScriptData(label, data), VPSFailed);
}

TEST_F(TVPClientTest, EventCommandReachesTheClientAsItsNumberedEvent)
{
    ConnectAndRegister();
    ASSERT_EQ(daemon.Command({"event", "type=126", "script=S1", "description=Intro", "line=first", "line=",
                              "line=third"})
                  .Rc,
              0);
    ASSERT_EQ(daemon.Command({"event", "type=150", "device=2100", "flag=Y"}).Rc, 0);
    ASSERT_TRUE(PumpEvents(2));
    EXPECT_EQ(seen[0].Event, vceScriptSent);
    EXPECT_EQ(seen[1].Event, vcePortService);
    EXPECT_EQ(client.ScriptIdentifier(), "S1");
    // The empty middle line is gone here, although the record itself carries it as "": the client
    // hands out only the lines with text.
    EXPECT_EQ(client.ScriptDetail(), (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(client.PortDevice(), "2100");
    // The flag of a port service event is read through MessageIdentifier. The script properties
    // checked above still hold the values of the earlier event.
    EXPECT_EQ(client.MessageIdentifier(), "Y");
}

// The walk on its own: a handler that throws is reported per record and the
// next record still runs; a record with the wrong sub-code raises nothing.
TEST(TVPClientWalk, AThrowingHandlerIsReportedAndTheWalkGoesOn)
{
    TVPClient client;
    std::vector<std::string> debug;
    std::vector<int32_t> events;
    client.OnDebugEvent = [&](const std::string& t) { debug.push_back(t); };
    client.OnVPSClientEvent = [&](int32_t e) {
        events.push_back(e);
        // Throws on the first event only, so the failure event shows that the walk went on.
        if (events.size() == 1) throw std::runtime_error("bad\nthing");
    };
    TVoiceRecord c;
    c.Type = vrConfirmation;
    c.Sub = vscReply;
    c.Invoke = 5;
    // Same type and identifier as the first record; only the sub-code differs, because a
    // confirmation is expected as a reply.
    TVoiceRecord wrongSub = c;
    wrongSub.Sub = vscEvent;
    TVoiceRecord f;
    f.Type = vrFailure;
    f.Sub = vscReply;
    f.Invoke = 6;
    f.Reason = 9;
    std::vector<uint8_t> frame = EncodeVoiceRecord(c);
    AppendVoiceRecord(frame, wrongSub);
    AppendVoiceRecord(frame, f);
    // ProcessFrame takes the payload alone, so no 4-byte length goes in front of the three
    // records.
    client.ProcessFrame(frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_EQ(events, (std::vector<int32_t>{vceConfirmation, vceFailure}));
    EXPECT_EQ(client.InvokeIdentifier(), 6);
    EXPECT_EQ(client.ReasonCode(), 9);
    ASSERT_EQ(debug.size(), 1u);
    // The line break in the exception text comes out as the two characters "\n", which keeps the
    // report on one line. The record with the wrong sub-code adds no report.
    EXPECT_EQ(debug[0], "\"VPCProcessConfirmationEvent:\",\"std::runtime_error - bad\\nthing\"");
}

}  // namespace
}  // namespace server
