// Faults injected through the simulated PBX's control commands, link loss,
// system and debug events, several drivers at once and clients that die.
#include "tools/ctisim/tests/TDriverFixture.h"
#include "BrenvoTestPaths.h"

using namespace ctisim;
using namespace ctisim::test;

namespace {

using TKttapiFaults = TDriverTest;

// Sends one fault command with the given fields and returns the daemon's code. All values go as
// text, so a test can also send combinations that must be refused.
int32_t Fault(TCtiSimClient& control, std::initializer_list<std::pair<const char*, std::string>> fields)
{
    TCtiSimLineWriter w;
    for (const auto& [key, value] : fields) w.Field(key, value);
    return control.Command("fault", w).Rc;
}

TEST_F(TKttapiFaults, NextRequestFailsAtOnceWithTheGivenCode)
{
    LoginAndMonitor({"2001"});
    // -18 is the value of ACTE_NORESOURCE, the code expected from the request below.
    ASSERT_EQ(Fault(Control, {{"kind", "fail"}, {"code", "-18"}}), ACTE_SUCCESS);
    // Queries are not requests: the fault waits for the next request.
    EXPECT_EQ(Driver->DeviceRegisterred("2001"), 1);
    // The error is the return value of the call itself. The request was never accepted, so no
    // confirmation follows for it.
    EXPECT_EQ(Driver->SetDoNotDisturb("2001", 1), ACTE_NORESOURCE);
    const int32_t next = Driver->SetDoNotDisturb("2001", 1);
    EXPECT_EQ(next, 1);  // the failed request used no identifier
    ASSERT_TRUE(WaitConfirmation(next));
    ASSERT_TRUE(WaitLines(1));
    // Two requests were made, but only the accepted one is confirmed.
    EXPECT_EQ(ConfirmationsOf(Recorder.Records()).size(), 1u);
}

// Three faults act in turn on answering the same ringing call. The order matters: after the failed
// and the dropped answer the call must still ring, or the late one would have nothing to answer.
TEST_F(TKttapiFaults, ConfirmationFailsDropsOrComesLate)
{
    LoginAndMonitor({"2001"});
    int32_t call = 0;
    ASSERT_EQ(Control.Ring("9000", "2001", "01632960001", &call), ACTE_SUCCESS);
    ASSERT_TRUE(WaitLines(1));

    // Failed: the confirmation carries the status and error; nothing happens.
    ASSERT_EQ(Fault(Control, {{"kind", "confirm"}, {"mode", "fail"}, {"status", "-17"}, {"error", "55"}}), 0);
    const int32_t failed = Driver->AnswerCall(call, "2001");
    // The request is accepted and gets an identifier; the failure shows in the confirmation alone.
    ASSERT_GT(failed, 0);
    ASSERT_TRUE(WaitConfirmation(failed));
    const auto confirmation = ConfirmationsOf(Recorder.Records()).back();
    EXPECT_EQ(confirmation.Status, ACTE_INVALIDDEVICESTATE);
    EXPECT_EQ(confirmation.Error, 55);

    // Dropped: no confirmation ever, and the call still rings. The next
    // request's confirmation shows that none was left behind.
    ASSERT_EQ(Fault(Control, {{"kind", "confirm"}, {"mode", "drop"}}), 0);
    const int32_t dropped = Driver->AnswerCall(call, "2001");
    // An absence cannot be waited for, so a second request serves as the marker: once it is
    // confirmed, a confirmation for the one before it would already be in the record.
    const int32_t marker = Driver->SetMWI("2001", 1);
    ASSERT_TRUE(WaitConfirmation(marker));
    EXPECT_FALSE(HasConfirmation(Recorder.Records(), dropped));
    // Index 0 is the calling trunk and index 1 the phone that was called.
    EXPECT_EQ(Control.StateLines("call").at(0).All("party").at(1), "2001:ringingin");

    // Late: a later request is confirmed first; then the answer is done.
    ASSERT_EQ(Fault(Control, {{"kind", "confirm"}, {"mode", "delay"}, {"ms", "300"}}), 0);
    const int32_t late = Driver->AnswerCall(call, "2001");
    // The fault is used up by the answer, so this request is confirmed at once and overtakes it.
    const int32_t quick = Driver->SetMWI("2001", 0);
    ASSERT_TRUE(WaitConfirmation(late));
    const auto confirmations = ConfirmationsOf(Recorder.Records());
    // The failed one, the marker, the quick one and the late one. The dropped one has none.
    ASSERT_GE(confirmations.size(), 4u);
    EXPECT_EQ(confirmations[confirmations.size() - 2].InvokeID, quick);
    EXPECT_EQ(confirmations.back().InvokeID, late);
    EXPECT_EQ(confirmations.back().Status, 0);
    // The event follows its confirmation, so it needs a wait of its own.
    ASSERT_TRUE(Recorder.WaitFor([](const auto& r) {
        const auto lines = LinesOf(r, "2001");
        return !lines.empty() && lines.back().Event == DEVT_CONNECTED;
    }));
    // Dropped and delayed requests use up an identifier like others do, given in the order of the
    // calls and not of the confirmations.
    EXPECT_EQ(std::vector<int32_t>({failed, dropped, marker, late, quick}), std::vector<int32_t>({1, 2, 3, 4, 5}));
}

TEST_F(TKttapiFaults, LateRequestMeetsThePbxAsItIsThen)
{
    LoginAndMonitor({"2001"});
    int32_t call = 0;
    ASSERT_EQ(Control.Ring("9000", "2001", "01632960001", &call), ACTE_SUCCESS);
    ASSERT_EQ(Fault(Control, {{"kind", "confirm"}, {"mode", "delay"}, {"ms", "200"}}), 0);
    const int32_t late = Driver->AnswerCall(call, "2001");
    // Has to reach the PBX within the 200 ms of the delay, while the answer is still held back.
    ASSERT_EQ(Control.CallAction("clear", call, "9000"), ACTE_SUCCESS);  // the caller gives up
    ASSERT_TRUE(WaitConfirmation(late));
    // The call existed when the request was accepted. The status shows that it is checked again
    // when it is carried out.
    EXPECT_EQ(ConfirmationsOf(Recorder.Records()).back().Status, ACTE_INVALIDACTIVECALL);
}

TEST_F(TKttapiFaults, NextInvokeIdRepeats)
{
    LoginAndMonitor({"2001"});
    const int32_t first = Driver->SetDoNotDisturb("2001", 1);
    // The next request gets the last identifier a second time, and counting then goes on as
    // before: 1, 1, 2.
    ASSERT_EQ(Fault(Control, {{"kind", "repeat"}}), 0);
    const int32_t repeated = Driver->SetDoNotDisturb("2001", 0);
    const int32_t after = Driver->SetMWI("2001", 1);
    EXPECT_EQ(repeated, first);
    EXPECT_EQ(after, first + 1);
    ASSERT_TRUE(WaitConfirmation(after));
    const auto confirmations = ConfirmationsOf(Recorder.Records());
    // Both requests with the same identifier are carried out and confirmed, so a program sees that
    // number twice.
    ASSERT_EQ(confirmations.size(), 3u);
    EXPECT_EQ(confirmations[0].InvokeID, first);
    EXPECT_EQ(confirmations[1].InvokeID, first);
}

TEST_F(TKttapiFaults, BadFaultCommandsAreRefused)
{
    // In turn: a code that is not negative, a delay without its time, a failure whose status means
    // success, and an unknown kind.
    EXPECT_EQ(Fault(Control, {{"kind", "fail"}, {"code", "3"}}), ACTE_INVALIDPARAM);
    EXPECT_EQ(Fault(Control, {{"kind", "confirm"}, {"mode", "delay"}}), ACTE_INVALIDPARAM);
    EXPECT_EQ(Fault(Control, {{"kind", "confirm"}, {"mode", "fail"}, {"status", "0"}}), ACTE_INVALIDPARAM);
    EXPECT_EQ(Fault(Control, {{"kind", "explode"}}), ACTE_INVALIDPARAM);
    // A fault may be meant for one connection. The number need not belong to a connection there is
    // now; the fault is kept and listed until it is cleared.
    ASSERT_EQ(Fault(Control, {{"kind", "repeat"}, {"conn", "77"}}), ACTE_SUCCESS);
    EXPECT_EQ(Control.StateLines("fault").size(), 1u);
    ASSERT_EQ(Fault(Control, {{"kind", "clear"}}), ACTE_SUCCESS);
    EXPECT_TRUE(Control.StateLines("fault").empty());
}

using TKttapiLink = TDriverTest;

TEST_F(TKttapiLink, KilledDaemonIsLinkLossAndTheDriverLogsInAgainWhenBack)
{
    LoginAndMonitor({"2000", "2001"});
    // Ends the daemon without a logout, so the driver has to notice the loss by itself.
    Daemon->Kill();
    // One event for the lost login and one for the end of each monitor, the login first and the
    // devices in the order they were monitored.
    ASSERT_TRUE(Recorder.WaitFor([](const auto& r) { return EnvironmentOf(r).size() >= 3; }));
    auto env = EnvironmentOf(Recorder.Records());
    ASSERT_EQ(env.size(), 3u);
    EXPECT_EQ(env[0].Class, SEVT_LOGIN);
    EXPECT_NE(env[0].Code, EEVT_ON);
    EXPECT_EQ(env[0].Status, TTAPI_STATUS_FAILURE);
    EXPECT_EQ(env[1].Class, SEVT_MONITOR);
    EXPECT_EQ(env[1].Code, EEVT_OFF);
    EXPECT_STREQ(env[1].Device, "2000");
    EXPECT_EQ(env[2].Code, EEVT_OFF);
    EXPECT_STREQ(env[2].Device, "2001");
    EXPECT_EQ(Driver->IsLoggedIn(), 0);
    EXPECT_EQ(Driver->DeviceMonitored("2000"), 0);
    EXPECT_EQ(Driver->MakeCall("2001", "2002"), ACTE_NOSESSION);
    EXPECT_EQ(Driver->StartMonitor("2001", MT_CONTROL), ACTE_NOSESSION);

    std::string error;
    ASSERT_TRUE(Daemon->Start(error)) << error;
    // The test does not call Login() here: the fourth event comes from the driver's own new login.
    ASSERT_TRUE(Recorder.WaitFor([](const auto& r) { return EnvironmentOf(r).size() >= 4; }));
    env = EnvironmentOf(Recorder.Records());
    EXPECT_EQ(env[3].Class, SEVT_LOGIN);
    EXPECT_EQ(env[3].Code, EEVT_ON);
    EXPECT_EQ(Driver->IsLoggedIn(), 1);
    // The monitors ended with the link, so a program has to start them again after the new login
    // event.
    EXPECT_EQ(Driver->StartMonitor("2001", MT_CONTROL), ACTE_SUCCESS);
}

TEST_F(TKttapiLink, LinkDownCommandDropsDriversUntilLinkUp)
{
    LoginAndMonitor({"2001"});
    // Cuts off the drivers but not the control connection, which is still needed to bring the link
    // up again.
    ASSERT_EQ(Control.Command("link", TCtiSimLineWriter().Field("state", "down")).Rc, ACTE_SUCCESS);
    ASSERT_TRUE(Recorder.WaitFor([](const auto& r) { return HasEnvironment(r, SEVT_MONITOR, EEVT_OFF, "2001"); }));
    EXPECT_EQ(Driver->IsLoggedIn(), 0);
    // The driver keeps trying; the PBX keeps refusing while the link is down.
    ASSERT_TRUE(PollUntil([&] { return Daemon->Log().find("login refused, link down") != std::string::npos; }));
    EXPECT_EQ(Driver->IsLoggedIn(), 0);
    ASSERT_EQ(Control.Command("link", TCtiSimLineWriter().Field("state", "up")).Rc, ACTE_SUCCESS);
    ASSERT_TRUE(Recorder.WaitFor([](const auto& r) {
        const auto env = EnvironmentOf(r);
        return env.size() >= 3 && env.back().Class == SEVT_LOGIN && env.back().Code == EEVT_ON;
    }));
    EXPECT_EQ(Driver->IsLoggedIn(), 1);
    const auto env = EnvironmentOf(Recorder.Records());
    // The refused attempts in between must not be reported as events.
    ASSERT_EQ(env.size(), 3u);  // lost, monitor end, back: nothing twice
}

TEST_F(TKttapiLink, SystemEventAndDebugTexts)
{
    ASSERT_EQ(Login(), ACTE_SUCCESS);
    ASSERT_EQ(Control.Command("system").Rc, ACTE_SUCCESS);
    ASSERT_EQ(Control.Command("debug", TCtiSimLineWriter().Field("kind", 3).Field("text", "Link ok: 5 ms")).Rc, 0);
    // A letter outside ASCII, spaces and a percent sign must arrive unchanged; the percent sign
    // would suffer if the text were used as a format string.
    ASSERT_EQ(Control.Command("debug", TCtiSimLineWriter().Field("kind", 4).Field("text", "Überlauf % 100")).Rc, 0);
    ASSERT_TRUE(Recorder.WaitFor([](const auto& r) {
        int debug = 0;
        // Adds 1 for each debug record, as a true comparison counts as 1.
        for (const auto& x : r) debug += x.Kind == TRecord::Debug;
        return debug == 2;
    }));
    const auto records = Recorder.Records();
    EXPECT_TRUE(HasEnvironment(records, SEVT_SYSTEM, EEVT_RESTART));
    std::vector<std::pair<int32_t, std::string>> texts;
    for (const auto& r : records)
        if (r.Kind == TRecord::Debug) texts.emplace_back(r.DebugKind, r.Text);
    EXPECT_EQ(texts, (std::vector<std::pair<int32_t, std::string>>{{3, "Link ok: 5 ms"}, {4, "Überlauf % 100"}}));
}

TEST_F(TKttapiLink, TwoDriversOnOneDeviceEachWithTheirOwnInvokeIds)
{
    // A different library file on purpose: loading the same file twice in one process normally
    // gives the same library with the same state, and so not a second driver.
    TCtiDriverLibrary second(KTTAPI14_PATH);
    ASSERT_TRUE(second.Loaded()) << second.Error();
    TRecorder secondRecorder;
    // The template number gives this driver callback functions of its own, apart from the
    // TCallbacks<0> used for the fixture's driver. Plain functions could not otherwise tell whose
    // event they got.
    TCallbacks<1>::Register(second, secondRecorder);
    LoginAndMonitor({"2001"});
    ASSERT_EQ(second.LoginServer(0, User, "Console", "d", Password), ACTE_SUCCESS);
    ASSERT_EQ(second.StartMonitor("2001", MT_CONTROL), ACTE_SUCCESS);

    int32_t call = 0;
    ASSERT_EQ(Control.Ring("9000", "2001", "01632960001", &call), ACTE_SUCCESS);
    const int32_t mine = Driver->AnswerCall(call, "2001");
    const int32_t theirs = second.SetMWI("2001", 1);
    // Both are 1 because each session counts its own requests.
    EXPECT_EQ(mine, 1);
    EXPECT_EQ(theirs, 1);
    // Both drivers see all three events of the device, whichever of them caused the change, but
    // just the confirmation of their own request.
    auto both = [](const auto& r) { return LinesOf(r, "2001").size() >= 3 && ConfirmationsOf(r).size() == 1; };
    ASSERT_TRUE(Recorder.WaitFor(both));
    ASSERT_TRUE(secondRecorder.WaitFor(both));
    const std::vector<TLineSeen> expected = {{"2001", DEVT_RINGINGIN, EC_NEW_CALL},
                                             {"2001", DEVT_CONNECTED, EC_NONE},
                                             {"2001", DEVT_MSGWAITINGIND, EC_NONE}};
    EXPECT_EQ(LinesOf(Recorder.Records()), expected);
    EXPECT_EQ(LinesOf(secondRecorder.Records()), expected);
    EXPECT_EQ(ConfirmationsOf(Recorder.Records()).size(), 1u);  // only its own
    EXPECT_EQ(second.LogoutServer(), ACTE_SUCCESS);
    // One driver's logout leaves the other's session alone.
    EXPECT_EQ(Driver->IsLoggedIn(), 1);
}

TEST_F(TKttapiLink, DyingClientLeavesThePbxConsistent)
{
    LoginAndMonitor({"2001"});
    {
        // Speaks to the daemon directly without the driver library, so that its connection can end
        // at a chosen moment and without a logout.
        TCtiSimClient dying;
        std::string error;
        ASSERT_TRUE(dying.Connect(Daemon->SocketPath(), error)) << error;
        TCtiSimLineWriter login;
        login.Field("user", User).Field("password", Password);
        ASSERT_EQ(dying.Command("LoginServer", login).Rc, ACTE_SUCCESS);
        ASSERT_EQ(dying.Command("StartMonitor", TCtiSimLineWriter().Field("dev", "2001").Field("type", 2)).Rc, 0);
        // Holds the next request back for 100 ms, so that it is still waiting when the client goes
        // at the end of the block.
        ASSERT_EQ(Fault(Control, {{"kind", "confirm"}, {"mode", "delay"}, {"ms", "100"}}), 0);
        ASSERT_GT(dying.Command("SetMWI", TCtiSimLineWriter().Field("dev", "2001").Field("on", 1)).Rc, 0);
        // The control connection, the fixture's driver and the dying client.
        EXPECT_EQ(Control.StateLines("connection").size(), 3u);
    }  // the client dies with a monitor and a pending confirmation
    ASSERT_TRUE(PollUntil([&] { return Control.StateLines("connection").size() == 2; }));
    // The delayed request still happens at the PBX; the others go on.
    ASSERT_TRUE(Recorder.WaitFor([](const auto& r) { return LinesOf(r, "2001").size() >= 1; }));
    int32_t call = 0;
    ASSERT_EQ(Control.Ring("9000", "2001", "01632960001", &call), ACTE_SUCCESS);
    // The message waiting event of the dead client's request and the ringing of the new call; the
    // answer then adds the third.
    ASSERT_TRUE(WaitLines(2));
    EXPECT_GT(Driver->AnswerCall(call, "2001"), 0);
    ASSERT_TRUE(WaitLines(3));
}

TEST_F(TKttapiLink, MalformedAndOversizedInputGetsAnError)
{
    TCtiSimClient raw;
    std::string error;
    ASSERT_TRUE(raw.Connect(Daemon->SocketPath(), error));
    EXPECT_EQ(raw.Command("nonsense").Rc, ACTE_INVALIDPARAM);
    // There was no login on this connection, and that is reported ahead of the call number that is
    // not a number.
    EXPECT_EQ(raw.Command("AnswerCall", TCtiSimLineWriter().Field("call", "x")).Rc, ACTE_NOSESSION);
    // 2001 is a phone and not a trunk, so no outside call can come from it.
    EXPECT_EQ(raw.Command("ring", TCtiSimLineWriter().Field("trunk", "2001").Field("to", "2002")).Rc,
              ACTE_INVALIDDEVICE);
    // 2 << 20 is 2,097,152, so the field alone holds 2 MiB. The check is on the error text and not
    // on a particular code.
    const auto oversized = raw.Command("state", TCtiSimLineWriter().Field("pad", std::string(2 << 20, 'x')));
    EXPECT_FALSE(oversized.Error.empty());
    // The daemon goes on serving the others.
    EXPECT_EQ(Control.Command("state").Rc, ACTE_SUCCESS);
}

}  // namespace
