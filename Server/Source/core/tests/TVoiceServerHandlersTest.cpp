/*
 * Runs the voice server handlers against a simulated voice server process and a fake router. A
 * test prepares devices, queues and settings, brings the session up, then makes the daemon refuse,
 * fall silent, close or send an event through daemon.Command. Answers are handled while the test
 * pumps the message loop, so waits go through PumpUntil or PumpNotes and not through sleeping.
 * Results are read from the connection state, the router's notes, the error file, the trace lines
 * and the table of pending requests, which should be empty once the requests have ended.
 */
#include "Server/Source/core/tests/VoiceTestSupport.h"

#include "Server/Source/core/VoiceServerWiring.h"
#include "Server/Source/core/tests/MainThreadTestSupport.h"
#include "BrenvoTestPaths.h"

#include <thread>

namespace server::voicetest {
namespace {

using S = TVoiceServerStatus;

// --- start and stop ------------------------------------------------------------

using VoiceStartStop = VoiceFixture;

TEST_F(VoiceStartStop, StartsRunningThenStopsAndRestartsOnlyFromStopped)
{
    Start();
    EXPECT_EQ(broadcasts, (std::vector<std::string>{"VOICE=1"}));
    EXPECT_TRUE(router.voiceEnabled);
    EXPECT_EQ(Session().Text("registered"), "1");
    EXPECT_EQ(Session().Text("name"), "Quarn Server");
    EXPECT_TRUE(Traced("\"VSR\",\"Initialize\",\"Success\""));
    EXPECT_TRUE(Traced("\"VSR\",\"VPSRegister(Response)\",\"VPSRegister(Quarn Server)\",\"Invoke:1879048193\""));

    // Running: a restart changes nothing.
    handlers->RestartVoiceServerClient();
    // There is no change to wait for, so the loop runs for a while to give an unwanted restart the
    // chance to show.
    PumpFor(50);
    EXPECT_EQ(state.load(), vcsRunning);

    handlers->VoiceServerShutdown();
    ASSERT_TRUE(PumpUntil([&] { return state.load() == vcsStopped; }));
    EXPECT_EQ(broadcasts, (std::vector<std::string>{"VOICE=1", "VOICE=0"}));
    EXPECT_FALSE(router.voiceEnabled);
    EXPECT_EQ(Session().Text("connected"), "0");
    EXPECT_EQ(router.Count(S::vstVoiceLost), 1u);
    EXPECT_EQ(handlers->Pending().Count(), 0u);
    EXPECT_TRUE(Traced("\"VSR\",\"Uninitialize\",\"Success\""));
    EXPECT_TRUE(ErrorCodes().empty());

    handlers->RestartVoiceServerClient();
    ASSERT_TRUE(PumpUntil([&] { return state.load() == vcsRunning; }));
    // The daemon numbers its sessions, so 2 proves that the client registered anew and did not
    // just report itself running again.
    EXPECT_EQ(Session().Text("session"), "2");
}

// A client's voice server notification also starts a client that has not
// started yet; the restart after a settings change leaves such a client.
TEST_F(VoiceStartStop, TheNotificationAlsoStartsAClientNotStartedYet)
{
    ASSERT_EQ(state.load(), vcsNotStarted);
    handlers->RestartVoiceServerClient();
    PumpFor(50);
    EXPECT_EQ(state.load(), vcsNotStarted);
    EXPECT_FALSE(Traced("\"VSR\",\"Initialize\",\"Success\""));

    handlers->RestartVoiceServerClient(true);
    ASSERT_TRUE(PumpUntil([&] { return state.load() == vcsRunning; }));
    EXPECT_EQ(broadcasts, (std::vector<std::string>{"VOICE=1"}));
}

TEST_F(VoiceStartStop, ARefusedConnectStopsWithV1001)
{
    // With the daemon gone before the client starts, nothing listens on the port and the connect
    // itself fails.
    daemon.Stop();
    handlers->VoiceServerInitialize();
    ASSERT_TRUE(PumpUntil([&] { return state.load() == vcsStopped; }));
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"V1001"}));
    // The expected text begins at the error code: the Date\Time field, which FormatLine puts
    // first, is not part of what ErrorLines returns.
    EXPECT_EQ(ErrorLines()[0],
              "\"Error Code:V1001\",\"Error Description:Unable to establish a connection with the voice server.\","
              "\"Call:\",\"Queue:\",\"Port:\",\"Message:\",\"Reference:\"");
}

TEST_F(VoiceStartStop, ARefusedRegistrationStopsWithV2001)
{
    // type=1 limits the refusal to the registration. The link does come up here, unlike in the
    // refused connect, so the code is V2001 and the daemon must show the link as closed again
    // afterwards.
    ASSERT_EQ(daemon.Command({"fault", "kind=refuse", "type=1", "reason=3"}).Rc, 0);
    handlers->VoiceServerInitialize();
    ASSERT_TRUE(PumpUntil([&] { return state.load() == vcsStopped; }));
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"V2001"}));
    EXPECT_EQ(handlers->Pending().Count(), 0u);
    EXPECT_EQ(Session().Text("connected"), "0");
}

TEST_F(VoiceStartStop, APeerThatClosesGivesV1003OnceAndVoiceLostOnce)
{
    Start();
    ASSERT_EQ(daemon.Command({"fault", "kind=close"}).Rc, 0);
    ASSERT_TRUE(PumpUntil([&] { return state.load() == vcsStopped; }));
    // Pumping on after the stop would bring out a second V1003 or a second voice-lost note, if the
    // closing link were handled twice.
    PumpFor(50);
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"V1003"}));
    EXPECT_EQ(router.Count(S::vstVoiceLost), 1u);
}

TEST_F(VoiceStartStop, AnEmptyServerNameStopsAtOnceWithoutAConnect)
{
    // A name of blanks counts as empty. The state is checked with no pumping in between, so the
    // stop has to happen inside VoiceServerInitialize, and the daemon's total of 0 shows that no
    // registration was sent.
    settings.VoiceServerName = "  ";
    handlers->VoiceServerInitialize();
    EXPECT_EQ(state.load(), vcsStopped);
    EXPECT_EQ(daemon.StateLines("requests").at(0).Text("total"), "0");
    EXPECT_EQ(Session().Text("connected"), "0");
}

TEST_F(VoiceStartStop, ASilentPeerStillLetsTheStopReachStopped)
{
    Start();
    // The link stays up but the unregister gets no answer. The state therefore stays at
    // vcsStopping after the call and reaches vcsStopped only once the wait runs out during pumping
    // and the link is dropped.
    ASSERT_EQ(daemon.Command({"fault", "kind=silent"}).Rc, 0);
    handlers->VoiceServerShutdown();
    EXPECT_EQ(state.load(), vcsStopping);
    ASSERT_TRUE(PumpUntil([&] { return state.load() == vcsStopped; }));
    EXPECT_EQ(handlers->Pending().Count(), 0u);
    EXPECT_TRUE(Traced("\"VSR\",\"Uninitialize\",\"DropLink\""));
}

TEST_F(VoiceStartStop, TheProgramsStopDropsASessionStillUp)
{
    Start();
    ASSERT_EQ(daemon.Command({"fault", "kind=silent"}).Rc, 0);
    // Has to be set before the release: it marks the stop as the whole server's, which is why no
    // voice-lost note is expected although the session was up. The release also finishes without
    // pumping, even though the silent daemon answers nothing.
    serverStopping = true;
    handlers->ReleaseVoiceServerClient();
    EXPECT_EQ(state.load(), vcsStopped);
    EXPECT_EQ(handlers->Client(), nullptr);
    EXPECT_EQ(router.Count(S::vstVoiceLost), 0u);  // the server itself stops
}

// A client that stops on its own (its link closed, its voice server silent
// at a request or at the registration) connects again after the delay and
// says so; one stopped by the server, or without a voice server named,
// stays stopped.
class VoiceReconnect : public VoiceFixture {
protected:
    void SetUp() override
    {
        // Assigned ahead of the base SetUp, so the short delay is already in place while the
        // fixture is set up. The value comes back as ET:100 in the Scheduled trace.
        reconnectDelayMs = 100;
        VoiceFixture::SetUp();
    }
    // Counts the lines that contain the text, one per line however often it occurs there, and
    // holds traceLock during the walk. A shorter text matches more: "VSR","Reconnect" alone counts
    // Scheduled and Success lines together, which lets one check rule out both.
    int Traces(const std::string& text)
    {
        std::scoped_lock hold(traceLock);
        int n = 0;
        for (const std::string& t : traces) n += t.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
};

TEST_F(VoiceReconnect, AClientThatStopsOnItsOwnComesBackOneStoppedByTheServerStays)
{
    Start();
    ASSERT_EQ(daemon.Command({"fault", "kind=close"}).Rc, 0);
    // Waits for the trace and not for vcsRunning, because the state is still vcsRunning until the
    // client notices the closed link, and such a wait could end at once.
    ASSERT_TRUE(PumpUntil([&] { return Traces("\"VSR\",\"Reconnect\",\"Success\",\"Attempts:1\"") == 1; }));
    EXPECT_EQ(state.load(), vcsRunning);
    EXPECT_EQ(Session().Text("session"), "2");
    EXPECT_EQ(Traces("\"VSR\",\"Reconnect\",\"Scheduled\",\"ET:100\""), 1);
    EXPECT_EQ(router.Count(S::vstVoiceLost), 1u);
    EXPECT_EQ(broadcasts, (std::vector<std::string>{"VOICE=1", "VOICE=0", "VOICE=1"}));

    // Silent at a request, then at the registrations: each unanswered wait
    // takes the link down; once it answers again the session comes back.
    ASSERT_EQ(daemon.Command({"fault", "kind=silent"}).Rc, 0);
    FakeQueue queue{"Q1", "Sales"};
    FakeCall call{5, 1, "H5", &queue, 0, "MSG"};
    FakeDevice gate{"9000", TDeviceClass::dcGateway};
    handlers->VoiceRequestEvent(AsCall(call), AsDevice(gate), 0, static_cast<int32_t>(TVoiceRequestType::vrtGetPort));
    // The first unanswered wait belongs to the port request and takes the link down; the second
    // belongs to the registration of the reconnect that follows. Two of them prove that a silent
    // registration is retried as well.
    ASSERT_TRUE(PumpUntil([&] { return Traces("\"Unanswered:300\"") >= 2; }));
    ASSERT_EQ(daemon.Command({"fault", "kind=none"}).Rc, 0);
    ASSERT_TRUE(PumpUntil([&] { return state.load() == vcsRunning; }));
    EXPECT_EQ(Traces("\"VSR\",\"Reconnect\",\"Success\""), 2);
    // How many registrations stay unanswered depends on timing, so the number is read once the
    // session is back and the other counts are derived from it. Each unanswered wait adds one
    // voice-lost note and one scheduled reconnect to the one from the earlier close: with 2
    // unanswered, both counts are 3.
    const int unanswered = Traces("\"Unanswered:300\"");
    EXPECT_EQ(router.Count(S::vstVoiceLost), 1u + static_cast<size_t>(unanswered));
    EXPECT_EQ(Traces("\"VSR\",\"Reconnect\",\"Scheduled\""), 1 + unanswered);
    EXPECT_EQ(handlers->Pending().Count(), 0u);
    // The waiting port allocation failed back to the router.
    bool failed = false;
    for (const auto& note : router.Notes()) failed = failed || (note.Status == S::vstFailure && note.Call == &call);
    EXPECT_TRUE(failed);

    // Stopped by the server: no reconnection.
    handlers->VoiceServerStop();
    ASSERT_TRUE(PumpUntil([&] { return state.load() == vcsStopped; }));
    // Four times the reconnect delay of 100 ms, so a reconnect that was wrongly scheduled would
    // have run by now.
    PumpFor(400);
    EXPECT_EQ(state.load(), vcsStopped);
    EXPECT_EQ(Traces("\"VSR\",\"Reconnect\",\"Scheduled\""), 1 + unanswered);
}

TEST_F(VoiceReconnect, WithoutAVoiceServerNamedNothingIsRetried)
{
    settings.VoiceServerName = "";
    handlers->VoiceServerStart();
    EXPECT_EQ(state.load(), vcsStopped);
    PumpFor(400);
    EXPECT_EQ(state.load(), vcsStopped);
    EXPECT_EQ(Traces("\"VSR\",\"Reconnect\""), 0);
    EXPECT_EQ(daemon.StateLines("requests").at(0).Text("total"), "0");
}

TEST_F(VoiceStartStop, GatewayPortsAreAssignedWhenTheSessionRuns)
{
    FakeDevice g1{"2100", TDeviceClass::dcGateway}, g2{"2101", TDeviceClass::dcGateway};
    router.gateways = {&g1, &g2};
    settings.GatewayVoiceEnable = true;
    Start();
    // Three requests in all: the registration and one port assignment for each of the two
    // gateways.
    ASSERT_TRUE(PumpUntil([&] { return daemon.StateLines("requests").at(0).Text("total") == "3"; }));
    EXPECT_TRUE(Traced("\"VSR\",\"ConnectedProcessing\",\"GatewayVoiceEnable\",\"Ports:2\""));
    EXPECT_TRUE(Traced("\"VSR\",\"VPSAssignPort(Response)\",\"VPSAssignPort(2101)\",\"Invoke:"));
    ASSERT_TRUE(PumpUntil([&] { return handlers->Pending().Count() == 0; }));
}

// --- the router's voice requests: one table ---------------------------------------

struct TRequestCase {
    const char* Name;
    TVoiceRequestType Type;
    // With the client stopped: the notification that ends it at once.
    S StoppedStatus;
    // Unsent (send fails): the notification and the error code.
    S SendFailStatus;
    // True where the note carries the device in ValueDevice and leaves Device null; false where
    // the device is in Device.
    bool SendFailValueIsDevice;
    const char* SendFailCode;
    // Confirmed by voicesimd: the notification that ends it (and its event).
    S ConfirmedStatus;
    // False for PortAnswer alone: its confirmation leaves only a trace line, so ConfirmedStatus is
    // not looked at for that row.
    bool ConfirmedNotifies;
    // Refused by voicesimd (reason 7).
    S FailedStatus;
    // Empty where a refusal writes no error line, which is the case for GetPort only, although its
    // failed send does write V3001.
    const char* FailedCode;
};

// One row per request type, read by each of the three tests below. FreePort ends with vstFreePort
// in every column, so only the error code V3003 tells its failure from its success. PortAnswer
// reports both failures as vstPortAnswer and tells them apart by the note's value: 9 for unsent,
// the daemon's reason for refused.
const TRequestCase kRequests[] = {
    {"GetPort", TVoiceRequestType::vrtGetPort, S::vstFreePort, S::vstFailure, false, "V3001", S::vstAllocPort, true, S::vstFailure, ""},
    {"PlayMsg", TVoiceRequestType::vrtPlayMsg, S::vstFreePort, S::vstFailure, true, "V3004", S::vstPlayMsg, true, S::vstFailure, "V3004"},
    {"StopMsg", TVoiceRequestType::vrtStopMsg, S::vstStopMsg, S::vstFailure, true, "V3005", S::vstStopMsg, true, S::vstFailure, "V3005"},
    {"PlayScript", TVoiceRequestType::vrtPlayScript, S::vstFreePort, S::vstFailure, true, "V3006", S::vstPlayScript, true, S::vstFailure,
     "V3006"},
    {"StopScript", TVoiceRequestType::vrtStopScript, S::vstStopScript, S::vstFailure, true, "V3007", S::vstStopScript, true, S::vstFailure,
     "V3007"},
    {"FreePort", TVoiceRequestType::vrtFreePort, S::vstFreePort, S::vstFreePort, false, "V3003", S::vstFreePort, true, S::vstFreePort,
     "V3003"},
    {"PortAnswer", TVoiceRequestType::vrtPortAnswer, S::vstFreePort, S::vstPortAnswer, false, "V3010", S::vstPortAnswer, false,
     S::vstPortAnswer, "V3010"},
};

// Runs each test once per row of kRequests, with the same call, queue and voice port prepared for
// every row. The call's fields are filled because they come back in the trace and in the error
// line.
class VoiceRequests : public VoiceFixture, public ::testing::WithParamInterface<TRequestCase> {
protected:
    void SetUp() override
    {
        VoiceFixture::SetUp();
        queue.Description = "Sales";
        call.Identifier = 77;
        call.Index = 3;
        call.History = "H0001";
        call.Queue = &queue;
        call.MessageData = "MSG1";
        port.Number = "4001";
        port.Class = TDeviceClass::dcVoice;
        router.devices["4001"] = port;
    }
    void Request() { handlers->VoiceRequestEvent(AsCall(call), Device(), 5, static_cast<int32_t>(GetParam().Type)); }
    // Points at the router's own entry and not at the member port, which is only copied into it.
    // The notes are compared by address, so the request has to be made with this same entry.
    FakeDevice* DevicePtr() { return &router.devices["4001"]; }
    TDevice* Device() { return AsDevice(*DevicePtr()); }

    FakeQueue queue;
    FakeCall call;
    FakeDevice port;
};

// A stop is answered as done (the router takes its call back from the
// port), every other request as a port release.
TEST_P(VoiceRequests, StoppedEndsAtOnceAndSendsNothing)
{
    // The client was never started, so the note must be there as soon as the call returns, with no
    // pumping.
    Request();
    const auto notes = router.Notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Status, GetParam().StoppedStatus);
    EXPECT_EQ(notes[0].Outcome, nullptr);
    EXPECT_EQ(notes[0].Device, DevicePtr());
    EXPECT_EQ(handlers->Pending().Count(), 0u);
    EXPECT_EQ(daemon.StateLines("requests").at(0).Text("total"), "0");
    EXPECT_TRUE(Traced("\"C:77\",\"CI:3\",\"D:4001\",\"Data:5\""));
}

TEST_P(VoiceRequests, AnUnsentRequestEndsAtOnceWithItsErrorLine)
{
    const TRequestCase& c = GetParam();
    StartWithoutVoiceServer();
    // Empties the error file so that ErrorCodes finds this request's line only. The log is closed
    // and opened again because an open handle would go on writing to the removed file, and the
    // check would read nothing.
    std::filesystem::remove(folder + "/icdvoice.log");
    handlers->ErrorLog().Close();
    handlers->ErrorLog().Open(settings.LoggingFileName);
    Request();
    const auto notes = router.Notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Status, c.SendFailStatus);
    if (c.SendFailValueIsDevice) {
        EXPECT_EQ(notes[0].ValueDevice, DevicePtr());
        EXPECT_EQ(notes[0].Device, nullptr);
    } else {
        EXPECT_EQ(notes[0].Device, DevicePtr());
    }
    if (c.Type == TVoiceRequestType::vrtPortAnswer) { EXPECT_EQ(notes[0].Value, 9); }
    EXPECT_EQ(handlers->Pending().Count(), 0u);
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{c.SendFailCode}));
    if (c.Type == TVoiceRequestType::vrtPlayMsg) {
        EXPECT_EQ(ErrorLines().at(0),
                  "\"Error Code:V3004\",\"Error Description:Unable to play a voice message.\",\"Call:H0001\","
                  "\"Queue:Sales\",\"Port:4001\",\"Message:MSG1\",\"Reference:\"");
    }
    if (c.Type == TVoiceRequestType::vrtGetPort) { EXPECT_EQ(queue.Failures, 1); }
}

TEST_P(VoiceRequests, AConfirmedRequestEndsWithItsNotification)
{
    const TRequestCase& c = GetParam();
    Start();
    // Drops what the start may have left, so that the count below is this request's alone.
    router.notes.clear();
    Request();
    if (c.ConfirmedNotifies) {
        ASSERT_TRUE(PumpNotes(1));
    } else {
        // With no note to wait for, the trace line is the only sign that the answer has arrived.
        ASSERT_TRUE(PumpUntil([&] { return Traced("\"VSR\",\"CE\",\"voiceResponse\",\"vetPortAnswer\",\"4001\""); }));
    }
    // Leaves time for a surplus note to turn up before the exact count is checked.
    PumpFor(30);
    const auto notes = router.Notes();
    ASSERT_EQ(notes.size(), c.ConfirmedNotifies ? 1u : 0u);
    if (c.ConfirmedNotifies) {
        EXPECT_EQ(notes[0].Status, c.ConfirmedStatus);
        if (c.Type == TVoiceRequestType::vrtGetPort) {
            EXPECT_EQ(notes[0].Call, &call);
            EXPECT_EQ(notes[0].Device, DevicePtr());                       // the request's device
            EXPECT_EQ(notes[0].ValueDevice->Number, "4001");              // the granted port
            EXPECT_EQ(queue.Allocations, 1);
        } else if (c.Type != TVoiceRequestType::vrtFreePort) {
            EXPECT_EQ(notes[0].Device, DevicePtr());
        }
        // A confirmed script stop carries an outcome with Stopped set, the same flag that outcome
        // 5 gives when the voice server reports the end of a script.
        if (c.Type == TVoiceRequestType::vrtStopScript) {
            ASSERT_TRUE(notes[0].Outcome);
            EXPECT_TRUE(notes[0].Outcome->Stopped);
        }
    }
    EXPECT_EQ(handlers->Pending().Count(), 0u);
    EXPECT_TRUE(ErrorCodes().empty());
}

TEST_P(VoiceRequests, ARefusedRequestEndsWithItsFailureAndErrorLine)
{
    const TRequestCase& c = GetParam();
    Start();
    router.notes.clear();
    // Set after Start, because a refusal without a type would otherwise hit the registration and
    // the session would not come up.
    ASSERT_EQ(daemon.Command({"fault", "kind=refuse", "reason=7"}).Rc, 0);
    Request();
    ASSERT_TRUE(PumpNotes(1));
    const auto notes = router.Notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Status, c.FailedStatus);
    if (c.Type == TVoiceRequestType::vrtPortAnswer) { EXPECT_EQ(notes[0].Value, 7); }
    EXPECT_EQ(handlers->Pending().Count(), 0u);
    if (*c.FailedCode) {
        EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{c.FailedCode}));
    } else {
        EXPECT_TRUE(ErrorCodes().empty());
    }
    if (c.Type == TVoiceRequestType::vrtGetPort) { EXPECT_EQ(queue.Failures, 1); }
}

// The row's Name becomes part of the test's name, so it must be unique within the table and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EachType, VoiceRequests, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- message choice by threshold ---------------------------------------------

struct TThresholdCase {
    int32_t MessageType;
    int32_t Iqp;
    int32_t EatMin;
    int32_t EatMax;
    uint32_t Value;
    // The message that must appear in the play request; OWN is the call's own MessageData.
    const char* Expected;
};

using VoiceThresholds = VoiceFixture;

// For message type 1 the IQP message replaces the call's own when the value is above the
// threshold: with 5, value 5 keeps OWN and 6 gives IQPMSG. For type 2 a value below the minimum
// gives EATMIN and one above the maximum gives EATMAX; with 10 and 100, both limits themselves
// still give OWN. Other types keep the call's message. The choice is read from the trace, so no
// voice server is needed.
TEST_F(VoiceThresholds, PlayMessageChoosesTheThresholdMessage)
{
    StartWithoutVoiceServer();
    FakeCall call{1, 1, "", nullptr, 0, "OWN"};
    FakeDevice port{"4001"};
    settings.IQP_Threshold_Message_ID = "IQPMSG";
    settings.EAT_Min_Threshold_Message_ID = "EATMIN";
    settings.EAT_Max_Threshold_Message_ID = "EATMAX";
    // Some rows guard the mix of signed thresholds and an unsigned value. Compared as unsigned, a
    // threshold of -1 would become 4294967295: value 0 would then miss IQPMSG and would wrongly
    // get EATMIN. Cut down to a signed 32-bit number, 4000000000 would turn negative and fall
    // below the threshold of 5.
    for (const TThresholdCase& c : {TThresholdCase{1, 5, 0, 0, 5, "OWN"}, TThresholdCase{1, 5, 0, 0, 6, "IQPMSG"},
                                    TThresholdCase{1, -1, 0, 0, 0, "IQPMSG"},
                                    TThresholdCase{1, 5, 0, 0, 4000000000u, "IQPMSG"},
                                    TThresholdCase{2, 0, 10, 100, 9, "EATMIN"}, TThresholdCase{2, 0, 10, 100, 10, "OWN"},
                                    TThresholdCase{2, 0, 10, 100, 100, "OWN"},
                                    TThresholdCase{2, 0, 10, 100, 101, "EATMAX"},
                                    TThresholdCase{2, 0, -1, 100, 0, "OWN"}, TThresholdCase{3, 0, 0, 0, 99, "OWN"}}) {
        settings.IQP_Threshold = c.Iqp;
        settings.EAT_Min_Threshold = c.EatMin;
        settings.EAT_Max_Threshold = c.EatMax;
        call.MessageType = c.MessageType;
        // Each row looks for its own line, so the lines of the rows before it are removed first.
        traces.clear();
        handlers->VoiceRequestEvent(AsCall(call), AsDevice(port), c.Value,
                                    static_cast<int32_t>(TVoiceRequestType::vrtPlayMsg));
        EXPECT_TRUE(Traced("\"VPSPlayMessage(\",\"4001\",\"" + std::string(c.Expected) + "\",\"" +
                           std::to_string(c.Value) + "\""))
            << c.MessageType << " " << c.Value;
    }
}

// --- port grant by device class -------------------------------------------------

struct TGrantCase {
    const char* Name;
    TDeviceClass Class;
    // False leaves 4001 out of the router's devices, so the grant names a port that the router
    // does not know yet.
    bool Known;
    bool Monitored;
    // What the fake device is given as its monitoring result. It matters in the row where
    // Monitored is false: -2 there makes the grant fail with V3002.
    int32_t MonitorResult;
    S Status;
    // Empty for a grant that succeeds; otherwise the error code, and the port must then be given
    // back.
    const char* Code;
};

class VoicePortGrant : public VoiceFixture, public ::testing::WithParamInterface<TGrantCase> {};

// The daemon grants its port 4001 in each case, and the class and monitoring of that device decide
// whether the grant stands. The note names the gateway that asked, not the granted port. A
// rejected grant counts as a failure on the call's queue and the port goes back to the voice
// server.
TEST_P(VoicePortGrant, TheGrantedPortMustServeAsAVoicePort)
{
    const TGrantCase& c = GetParam();
    Start();
    if (c.Known) router.devices["4001"] = FakeDevice{"4001", c.Class, c.Monitored, c.MonitorResult};
    FakeQueue queue{"Q1", "Sales"};
    FakeCall call{5, 1, "H5", &queue, 0, "MSG"};
    FakeDevice gate{"9000", TDeviceClass::dcGateway};
    handlers->VoiceRequestEvent(AsCall(call), AsDevice(gate), 0, static_cast<int32_t>(TVoiceRequestType::vrtGetPort));
    ASSERT_TRUE(PumpNotes(1));
    const auto notes = router.Notes();
    EXPECT_EQ(notes[0].Status, c.Status);
    EXPECT_EQ(notes[0].Device, &gate);
    if (*c.Code) {
        EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{c.Code}));
        EXPECT_EQ(queue.Failures, 1);
        // Freed at the voice server, with no answer awaited.
        ASSERT_TRUE(PumpUntil([&] { return daemon.StateLines("port").at(0).Text("state") == "free"; }));
        EXPECT_EQ(handlers->Pending().Count(), 0u);
    } else {
        // In the NewDevice case there was no entry for 4001 before, so this also shows that the
        // grant registered the port as a voice device.
        EXPECT_EQ(router.devices["4001"].Class, TDeviceClass::dcVoice);
        EXPECT_EQ(queue.Allocations, 1);
        EXPECT_EQ(daemon.StateLines("port").at(0).Text("state"), "allocated");
    }
}

INSTANTIATE_TEST_SUITE_P(
    ByClass, VoicePortGrant,
    ::testing::Values(TGrantCase{"NewDevice", TDeviceClass::dcUnknown, false, false, 0, S::vstAllocPort, ""},
                      TGrantCase{"Voice", TDeviceClass::dcVoice, true, true, 0, S::vstAllocPort, ""},
                      TGrantCase{"Gateway", TDeviceClass::dcGateway, true, true, 0, S::vstFailure, "V3009"},
                      TGrantCase{"Agent", TDeviceClass::dcAgent, true, true, 0, S::vstFailure, "V3009"},
                      TGrantCase{"MonitoringRefused", TDeviceClass::dcUnknown, true, false, -2, S::vstFailure, "V3002"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- the voice server's events ------------------------------------------------------

struct TOutcomeCase {
    int32_t OutCome;
    const char* Destination;
    int32_t Kind;  // of the route destination; 0 none
    // The dialled text when Kind is 2, the queue's reference when Kind is 1.
    const char* DestinationText;
    const char* Code;
    bool Terminate, Stopped, Failed;
};

using VoiceEvents = VoiceFixture;

TEST_F(VoiceEvents, StopScriptOutcomesGiveTheirDestinationFlagsAndDataPairs)
{
    // The queues differ so that each kind of route has one that fits and others that do not: an
    // agent queue, two of type 1 that differ in their last flag, and a holding queue.
    FakeQueue agent{"AQ1", "Agents", qtAgent}, icd{"Q100", "Sales", 1}, holding{"HQ1", "Hold", qtHolding},
        fresh{"Q200", "New", 1, false};
    router.queues = {&agent, &icd, &holding, &fresh};
    router.devices["4001"] = FakeDevice{"4001", TDeviceClass::dcVoice};
    Start();
    // Outcome 1 passes its destination on unchanged, as in 20-00 x, but -- gives V4002. Outcome 2
    // accepts the agent queue and answers Q100 with V4004. Outcome 3 accepts Q100 but gives V4003
    // for the holding queue, for Q200 and for an unknown name. 4, 5 and 6 set one flag each, and 9
    // gives V4001. A rejected destination still produces the vstStopScript note, with no route in
    // it.
    const TOutcomeCase cases[] = {
        {1, "2000", 2, "2000", "", false, false, false},     {1, "20-00 x", 2, "20-00 x", "", false, false, false},
        {1, "--", 0, "", "V4002", false, false, false},      {2, "AQ1", 1, "AQ1", "", false, false, false},
        {2, "Q100", 0, "", "V4004", false, false, false},    {3, "Q100", 1, "Q100", "", false, false, false},
        {3, "HQ1", 0, "", "V4003", false, false, false},     {3, "Q200", 0, "", "V4003", false, false, false},
        {3, "NOPE", 0, "", "V4003", false, false, false},    {4, "", 0, "", "", true, false, false},
        {5, "", 0, "", "", false, true, false},              {6, "", 0, "", "", false, false, true},
        {9, "", 0, "", "V4001", false, false, false},
    };
    for (const TOutcomeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.OutCome) + " " + c.Destination);
        // The error file starts empty for each case, since ErrorCodes is compared with exactly one
        // code or none. Closing and opening again makes the log write to the new file.
        std::filesystem::remove(folder + "/icdvoice.log");
        handlers->ErrorLog().Close();
        handlers->ErrorLog().Open(settings.LoggingFileName);
        router.notes.clear();
        ASSERT_EQ(daemon.Command({"event", "type=119", "port=4001", "script=S1",
                                  "outcome=" + std::to_string(c.OutCome), std::string("destination=") + c.Destination,
                                  "pair=Account:1234", "pair=Lang:en", "pair=Empty:"})
                      .Rc,
                  0);
        ASSERT_TRUE(PumpNotes(1));
        const TNote note = router.Notes()[0];
        EXPECT_EQ(note.Status, S::vstStopScript);
        EXPECT_EQ(note.Device->Number, "4001");
        ASSERT_TRUE(note.Outcome);
        const TVoiceEventOutcome& o = *note.Outcome;
        EXPECT_EQ(o.Terminate, c.Terminate);
        EXPECT_EQ(o.Stopped, c.Stopped);
        EXPECT_EQ(o.Failed, c.Failed);
        if (c.Kind == 0) {
            EXPECT_EQ(o.RouteDestination, nullptr);
        } else {
            ASSERT_TRUE(o.RouteDestination);
            EXPECT_EQ(o.RouteDestination->Kind, c.Kind);
            if (c.Kind == 2) { EXPECT_EQ(o.RouteDestination->Destination, c.DestinationText); }
            if (c.Kind == 1) { EXPECT_EQ(Que(o.RouteDestination->Queue)->Reference, c.DestinationText); }
        }
        ASSERT_TRUE(o.CallDataPackets);
        ASSERT_EQ(o.CallDataPackets->Count(), 3);
        EXPECT_EQ(o.CallDataPackets->Items(0)->Label, "Account");
        EXPECT_EQ(o.CallDataPackets->Items(0)->Data, "1234");
        // The third pair, Empty:, has no data. It is not dropped but handed on as a packet of its
        // own, with Kind 1.
        EXPECT_EQ(o.CallDataPackets->Items(2)->Kind, 1);
        if (*c.Code) {
            EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{c.Code}));
        } else {
            EXPECT_TRUE(ErrorCodes().empty());
        }
    }
}

TEST_F(VoiceEvents, PortServiceMarksOrUnmarksTheDevice)
{
    router.devices["2100"] = FakeDevice{"2100", TDeviceClass::dcGateway};
    router.devices["2200"] = FakeDevice{"2200", TDeviceClass::dcAgent};
    Start();
    // Sends one port service event and waits until it was handled. These events give the router no
    // note, so the trace is the signal, and clearing it first keeps an earlier event for the same
    // device from ending the wait.
    const auto send = [&](const std::string& device, const std::string& flag) {
        traces.clear();
        ASSERT_EQ(daemon.Command({"event", "type=150", "device=" + device, "flag=" + flag}).Rc, 0);
        ASSERT_TRUE(PumpUntil([&] { return Traced("VP_EVENT_PORT_SERVICE\",\"" + device); }));
    };
    send("2100", "Y");
    send("2200", "Y");
    EXPECT_TRUE(router.devices["2100"].VoicePort);
    EXPECT_TRUE(router.devices["2200"].VoicePort);
    EXPECT_EQ(router.voicePorts, (std::vector<FakeDevice*>{&router.devices["2100"]}));  // gateways only
    // A flag other than Y or N changes nothing: the mark set by the earlier Y stays.
    send("2100", "Q");
    EXPECT_TRUE(router.devices["2100"].VoicePort);
    send("2100", "N");
    EXPECT_FALSE(router.devices["2100"].VoicePort);
    EXPECT_TRUE(router.voicePorts.empty());
    send("7777", "Y");
    EXPECT_TRUE(Traced("\"VP_EVENT_PORT_SERVICE\",\"7777\",\"Invalid Device\""));
    EXPECT_TRUE(router.Notes().empty());
}

// A script error ends the script for the router with the same status as a normal stop, but without
// an outcome, so there is no destination, flag or data pair to act on. The error line is what
// records the cause.
TEST_F(VoiceEvents, AScriptErrorStopsTheScriptWithV3008)
{
    router.devices["4001"] = FakeDevice{"4001", TDeviceClass::dcVoice};
    Start();
    ASSERT_EQ(daemon.Command({"event", "type=125", "port=4001", "script=S1", "reason=4"}).Rc, 0);
    ASSERT_TRUE(PumpNotes(1));
    EXPECT_EQ(router.Notes()[0].Status, S::vstStopScript);
    EXPECT_EQ(router.Notes()[0].Outcome, nullptr);
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"V3008"}));
}

TEST_F(VoiceEvents, AnAnswerForNoPendingRequestOnlyTraces)
{
    Start();
    // No request was made with this invoke number, so there is no call or device to notify. The
    // answer must be dropped after its trace line, without a note or an error line.
    ASSERT_EQ(daemon.Command({"event", "type=102", "invoke=424242", "reason=5"}).Rc, 0);
    ASSERT_TRUE(PumpUntil([&] { return Traced("\"VSR\",\"FE\",\"voiceResponse\",\"Reason:5\",\"Invoke:424242\""); }));
    EXPECT_TRUE(router.Notes().empty());
    EXPECT_TRUE(ErrorCodes().empty());
}

// --- a lost link and the pending requests -----------------------------------------

TEST_F(VoiceEvents, ALostLinkFailsEachPendingCallRequestThenReportsVoiceLost)
{
    // Both references are to the router's own entries, so the notes can be compared by address and
    // the cleared VoicePort mark is visible through p1.
    FakeDevice& p1 = router.devices["4001"] = FakeDevice{"4001", TDeviceClass::dcVoice};
    FakeDevice& p2 = router.devices["4002"] = FakeDevice{"4002", TDeviceClass::dcVoice};
    FakeCall c1{1, 1, "H1", nullptr, 0, "M1"}, c2{2, 2, "H2", nullptr, 0, "M2"};
    router.voicePorts = {&p1};
    p1.VoicePort = true;
    Start();
    // Silence keeps both requests pending, so that the close that follows meets them unanswered.
    ASSERT_EQ(daemon.Command({"fault", "kind=silent"}).Rc, 0);
    handlers->VoiceRequestEvent(AsCall(c1), AsDevice(p1), 0, static_cast<int32_t>(TVoiceRequestType::vrtPlayMsg));
    handlers->VoiceRequestEvent(AsCall(c2), AsDevice(p2), 0, static_cast<int32_t>(TVoiceRequestType::vrtPlayMsg));
    ASSERT_EQ(handlers->Pending().Count(), 2u);
    ASSERT_EQ(daemon.Command({"fault", "kind=close"}).Rc, 0);
    ASSERT_TRUE(PumpUntil([&] { return state.load() == vcsStopped; }));
    const auto notes = router.Notes();
    // The failures come first, in the order the requests were sent, and voice lost comes last. The
    // lost link is logged once as V1003; the two play requests write no V3004 of their own.
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].Status, S::vstFailure);
    EXPECT_EQ(notes[0].Call, &c1);
    EXPECT_EQ(notes[0].ValueDevice, &p1);
    EXPECT_EQ(notes[1].Status, S::vstFailure);
    EXPECT_EQ(notes[1].ValueDevice, &p2);
    EXPECT_EQ(notes[2].Status, S::vstVoiceLost);
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"V1003"}));
    EXPECT_EQ(handlers->Pending().Count(), 0u);
    EXPECT_FALSE(p1.VoicePort);
    EXPECT_TRUE(router.voicePorts.empty());
}

// A routing-thread stand-in sends while the application thread handles the
// answers: every request ends once, none stays pending.
TEST_F(VoiceEvents, ManyRequestsFromTheRoutingThreadAllEndOnce)
{
    Start();
    router.notes.clear();
    FakeDevice port{"4001", TDeviceClass::dcVoice};
    // Hides the table of the same name inside this test.
    constexpr int kRequests = 10000;
    std::atomic<bool> done{false};
    std::thread routing([&] {
        for (int i = 0; i < kRequests; ++i)
            handlers->VoiceRequestEvent(nullptr, AsDevice(port), 0, static_cast<int32_t>(TVoiceRequestType::vrtFreePort));
        done = true;
    });
    // Each wait bounds only a hang: on a loaded machine the round trips take
    // long, so the test waits on while the answers keep coming.
    bool all = false;
    // Gives up only when a full wait of 60 seconds brought no new answer. With 4000 answers after
    // the first wait and 7000 after the second it goes on; a third wait that still ends at 7000
    // stops it and leaves all false.
    for (size_t answered = 0;;) {
        all = PumpUntil([&] { return done && router.Count(S::vstFreePort) == kRequests; }, 60000);
        const size_t now = router.Count(S::vstFreePort);
        if (all || now == answered) break;
        answered = now;
    }
    // Joined before the checks, because the thread uses locals of this test by reference and a
    // std::thread destroyed while still joinable would end the program.
    routing.join();
    EXPECT_TRUE(all);
    // A request answered twice would push the count past 10000 here.
    PumpFor(50);
    EXPECT_EQ(router.Count(S::vstFreePort), static_cast<size_t>(kRequests));
    EXPECT_EQ(handlers->Pending().Count(), 0u);
    EXPECT_TRUE(ErrorCodes().empty());
}

// --- the error file ----------------------------------------------------------------

TEST(VoiceErrorLog, LinesHaveTheFixedLayoutWithTheEnglishMonth)
{
    const common::TDateTime when = common::EncodeDateTime({2026, 1, 5, 9, 7, 3, 0});
    // The arguments are not in the order of the line: the reference is passed right after the code
    // but printed last, while the call is passed last and printed ahead of the queue. The line
    // break in the call is written out as the characters \r\n, which keeps the record on a single
    // line. Day and time are padded to two digits.
    EXPECT_EQ(TVoiceErrorLog::FormatLine(when, "V3010", "9", "", "4001", "", "H\r\n1"),
              "\"Date\\Time:05/January/2026 09:07:03\",\"Error Code:V3010\",\"Error Description:Unable to answer a "
              "call on a voice resource.\",\"Call:H\\r\\n1\",\"Queue:\",\"Port:4001\",\"Message:\",\"Reference:9\"");
    EXPECT_EQ(VoiceErrorTime(common::EncodeDateTime({2026, 12, 31, 23, 59, 59, 0})), "31/December/2026 23:59:59");
}

TEST(VoiceErrorLog, AMissingFolderLeavesTheFileDisabled)
{
    std::vector<std::string> lines;
    TVoiceErrorLog log([&](const std::string& l) { lines.push_back(l); });
    ::setenv("BRENVO_HOME", "/nonexistent/brenvo-home", 1);
    // The environment belongs to the whole process, so BRENVO_HOME points to a missing folder only
    // around this call and is removed before the checks.
    log.Open("/nonexistent/folder/icdrun.log");
    ::unsetenv("BRENVO_HOME");
    EXPECT_FALSE(log.Enabled());
    // Writing to a disabled log does nothing: the one line collected is still the message from
    // Open.
    log.WriteVoiceError("V1001", "", "", "", "", "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"Voice Process Error Logging\",\"Initialize\",\"Path does not exist.\""),
              std::string::npos);
}

}  // namespace
}  // namespace server::voicetest

namespace server::voicetest {
namespace {

TEST_F(VoiceStartStop, ARefusedUnregisterIsRepeatedOnceThenTheLinkIsDropped)
{
    Start();
    // type=2 limits the refusal to the unregister, so the registration is not affected. The
    // refusal stays in force, so the repeat is refused too: two V2003 lines, a request count of 2,
    // and then the link is dropped to reach the stopped state.
    ASSERT_EQ(daemon.Command({"fault", "kind=refuse", "type=2", "reason=4"}).Rc, 0);
    handlers->VoiceServerShutdown();
    ASSERT_TRUE(PumpUntil([&] { return state.load() == vcsStopped; }));
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"V2003", "V2003"}));
    std::string unregisters;
    // Here the daemon lists one line per request type. If no unregister had been sent, the text
    // would stay empty and the comparison below would fail.
    for (const auto& line : daemon.StateLines("request"))
        if (line.Text("type") == "2") unregisters = line.Text("count");
    EXPECT_EQ(unregisters, "2");
    EXPECT_EQ(handlers->Pending().Count(), 0u);
    EXPECT_TRUE(Traced("\"VSR\",\"Uninitialize\",\"DropLink\""));
}

// The handling wired into a main service thread: its hooks start and stop
// the client, its trace and error file sit where the thread's are, and a
// restart from another thread runs on the application thread.
TEST(VoiceServerWiring, TheThreadsHooksDriveTheVoiceClient)
{
    voicesim::TVoiceSimDaemon daemon{VOICESIMD_PATH, {"4001"}};
    std::string error;
    ASSERT_TRUE(daemon.Start(error)) << error;
    common::TMessageLoop loop;
    std::vector<std::string> broadcasts;
    TMainServiceHooks hooks;
    // Turns a broadcast into text such as VOICE=1. It is set before the hooks are moved into the
    // thread object; the hooks for the voice client are called only after
    // CreateVoiceServerHandlers has run.
    hooks.BroadcastServiceStatus = [&](const std::string& s, int32_t status) {
        broadcasts.push_back(s + "=" + std::to_string(status));
    };
    testing::TSuspendedThread t(std::move(hooks));
    t.Cfg().VoiceServerName = "127.0.0.1";
    // Read after the daemon has started and set before the start hook runs, so the client connects
    // to this daemon.
    t.Cfg().VoiceServerPortNo = daemon.Port();
    FakeVoiceRouter router;
    auto handlers = CreateVoiceServerHandlers(t.Thread, &loop, &router);
    // The test's own thread plays the application thread here: queued work runs only while this
    // loop is pumped. The time limit serves to end a hang, and the state is read once more at the
    // end so that a timeout returns false.
    const auto pumpUntil = [&](uint8_t wanted) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (t.Thread.VoiceState.load() != wanted && std::chrono::steady_clock::now() < until) loop.ProcessPending(5);
        return t.Thread.VoiceState.load() == wanted;
    };

    // The log is opened before the client starts and closed after its release, so errors from the
    // whole life of the client have a file to go to.
    t.Thread.Hooks.InitialiseVoiceErrorLog(t.Thread);
    EXPECT_TRUE(handlers->ErrorLog().Enabled());
    EXPECT_EQ(handlers->ErrorLog().Path(), t.Home.Folder + "icdvoice.log");
    t.Thread.Hooks.StartVoiceServerClient(t.Thread);
    ASSERT_TRUE(pumpUntil(vcsRunning));
    EXPECT_EQ(broadcasts, (std::vector<std::string>{"VOICE=1"}));
    EXPECT_TRUE(t.Traced("|M|\"VSR\",\"Initialize\",\"Success\""));

    t.Thread.Hooks.ShutdownVoiceServerClient(t.Thread);
    ASSERT_TRUE(pumpUntil(vcsStopped));
    // The thread is joined before the loop is pumped again, so the call has to return without
    // waiting for the application thread. The restart itself then runs inside the pumpUntil that
    // follows.
    std::thread([&] { t.Thread.RestartVoiceServerClient(); }).join();
    ASSERT_TRUE(pumpUntil(vcsRunning));

    // The release has to finish within the call: state and client are checked with no pumping in
    // between.
    t.Thread.Hooks.ReleaseVoiceServerClient(t.Thread);
    EXPECT_EQ(t.Thread.VoiceState.load(), vcsStopped);
    EXPECT_EQ(handlers->Client(), nullptr);
    t.Thread.Hooks.CloseVoiceErrorLog(t.Thread);
    EXPECT_FALSE(handlers->ErrorLog().Enabled());
    EXPECT_TRUE(t.Traced("\"Voice Process Error Logging\",\"Uninitialize\",\"Disabled\",\"Ok\""));
}

}  // namespace
}  // namespace server::voicetest
