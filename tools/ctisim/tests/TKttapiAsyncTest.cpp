// The driver in asynchronous mode (environment property mode 2): requests
// answered by an invoke identifier return without waiting for the PBX, the
// PBX's verdict arrives as a confirmation, arguments the driver can judge
// alone are refused at once, and a link loss confirms what was left open.
#include "tools/ctisim/tests/TDriverFixture.h"
#include "common/tests/StoppedProcess.h"

#include <signal.h>

#include <map>

using namespace ctisim;
using namespace ctisim::test;

namespace {

class TKttapiAsync : public TDriverTest {
protected:
    // Logs in, monitors the devices and switches the driver to asynchronous
    // request processing, as the server does after its login.
    void Start(std::initializer_list<const char*> devices)
    {
        LoginAndMonitor(devices);
        TTAPIEnvironmentProperty* property = Driver->GetEnvironmentProperty();
        ASSERT_NE(property, nullptr);
        property->RequestProcessingMode = 2;
        ASSERT_EQ(Driver->SetEnvironmentProperty(property), ACTE_SUCCESS);
    }

    // Rings a call from the trunk at device and waits until it is seen.
    int32_t Ring(const char* device)
    {
        int32_t call = 0;
        EXPECT_EQ(Control.Ring("9000", device, "01632960001", &call), ACTE_SUCCESS);
        EXPECT_TRUE(Recorder.WaitFor([&](const auto& r) { return !LinesOf(r, device).empty(); }));
        return call;
    }

    bool WaitConfirmations(size_t count)
    {
        return Recorder.WaitFor([count](const auto& r) { return ConfirmationsOf(r).size() >= count; });
    }

    std::map<int32_t, TTAPIConfirmation> ConfirmationsById()
    {
        std::map<int32_t, TTAPIConfirmation> byId;
        for (const auto& c : ConfirmationsOf(Recorder.Records())) byId.emplace(c.InvokeID, c);
        return byId;
    }
};

// The PBX process paused (every thread of it stopped before the test goes
// on): a synchronous driver would wait for its answer, an asynchronous one
// answers its own identifier at once.
class TPausedDaemon {
public:
    explicit TPausedDaemon(pid_t pid) : fPid(pid)
    {
        EXPECT_TRUE(common::testsupport::StopProcess(fPid)) << "the PBX process did not stop";
    }
    ~TPausedDaemon() { Resume(); }
    void Resume()
    {
        if (fPid > 0) ::kill(fPid, SIGCONT);
        fPid = -1;
    }
    // The process was killed: there is nothing to resume.
    void Forget() { fPid = -1; }

private:
    pid_t fPid;
};

TEST_F(TKttapiAsync, RequestsReturnBeforeThePbxAnswersAndAreConfirmedLater)
{
    Start({"2001"});
    const int32_t call = Ring("2001");
    Recorder.Clear();
    TPausedDaemon paused(Daemon->Pid());
    const int32_t answer = Driver->AnswerCall(call, "2001");
    const int32_t hold = Driver->HoldCall(call, "2001");
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(hold, 2);
    EXPECT_TRUE(Recorder.Records().empty());  // nothing can have come back yet
    paused.Resume();
    ASSERT_TRUE(WaitConfirmations(2));
    ASSERT_TRUE(Recorder.WaitFor([](const auto& r) { return LinesOf(r, "2001").size() >= 2; }));
    const auto confirmations = ConfirmationsOf(Recorder.Records());
    ASSERT_EQ(confirmations.size(), 2u);
    EXPECT_EQ(confirmations[0].InvokeID, answer);
    EXPECT_EQ(confirmations[0].Status, 0);
    EXPECT_EQ(confirmations[1].InvokeID, hold);
    EXPECT_EQ(confirmations[1].Status, 0);
    EXPECT_EQ(LinesOf(Recorder.Records(), "2001"),
              (std::vector<TLineSeen>{{"2001", DEVT_CONNECTED, EC_NONE}, {"2001", DEVT_ONHOLD, EC_NONE}}));
}

// Two threads, each driving its own call at its own phone through a chain of
// requests that only succeeds in the order it was made: every request is
// confirmed with success and each phone sees its states in order.
TEST_F(TKttapiAsync, RequestsKeepTheirOrderPerDeviceAcrossThreads)
{
    Start({"2001", "2002"});
    const int32_t call1 = Ring("2001");
    const int32_t call2 = Ring("2002");
    Recorder.Clear();
    constexpr int kRounds = 20;
    auto drive = [this](int32_t call, const char* device, std::vector<int32_t>& ids) {
        ids.push_back(Driver->AnswerCall(call, device));
        for (int i = 0; i < kRounds; ++i) {
            ids.push_back(Driver->HoldCall(call, device));
            ids.push_back(Driver->RetrieveCall(call, device));
        }
        ids.push_back(Driver->ClearCall(call, device));
    };
    std::vector<int32_t> ids1, ids2;
    std::thread other([&] { drive(call2, "2002", ids2); });
    drive(call1, "2001", ids1);
    other.join();

    const size_t total = ids1.size() + ids2.size();
    ASSERT_TRUE(WaitConfirmations(total));
    const auto byId = ConfirmationsById();
    EXPECT_EQ(byId.size(), total) << "one confirmation per request, none twice";
    for (const auto* ids : {&ids1, &ids2}) {
        for (size_t i = 0; i < ids->size(); ++i) {
            ASSERT_GT((*ids)[i], 0);
            if (i > 0) EXPECT_GT((*ids)[i], (*ids)[i - 1]);
            ASSERT_TRUE(byId.count((*ids)[i])) << (*ids)[i];
            EXPECT_EQ(byId.at((*ids)[i]).Status, 0) << "request " << i << " came out of order";
        }
    }
    ASSERT_TRUE(Recorder.WaitFor([](const auto& r) {
        return LinesOf(r, "2001").size() >= 2 + 2 * kRounds && LinesOf(r, "2002").size() >= 2 + 2 * kRounds;
    }));
    for (const char* device : {"2001", "2002"}) {
        std::vector<TLineSeen> expected{{device, DEVT_CONNECTED, EC_NONE}};
        for (int i = 0; i < kRounds; ++i) {
            expected.push_back({device, DEVT_ONHOLD, EC_NONE});
            expected.push_back({device, DEVT_CONNECTED, EC_NONE});
        }
        expected.push_back({device, DEVT_ONHOOK, EC_NONE});
        EXPECT_EQ(LinesOf(Recorder.Records(), device), expected);
    }
}

// What only the PBX can judge (the state of calls and devices) comes back as
// a failed confirmation in the request's place; each request still has its
// own identifier and exactly one confirmation.
TEST_F(TKttapiAsync, ThePbxRefusalIsAFailedConfirmation)
{
    Start({"2001", "2002"});
    const int32_t made = Driver->MakeCall("2001", "2002");
    ASSERT_EQ(made, 1);
    ASSERT_TRUE(WaitConfirmation(made));
    ASSERT_TRUE(WaitLines(3));
    const int32_t call = Recorder.Records().back().LineEvent.CallID;
    Recorder.Clear();

    struct TCase {
        const char* What;
        std::function<int32_t()> Request;
        int32_t Status;
    };
    const std::vector<TCase> cases{
        {"hold of a ringing call", [&] { return Driver->HoldCall(call, "2002"); }, ACTE_INVALIDCALLSTATE},
        {"answer of an unknown call", [&] { return Driver->AnswerCall(call + 100, "2002"); }, ACTE_INVALIDACTIVECALL},
        {"answer where the call is not", [&] { return Driver->AnswerCall(call, "2003"); }, ACTE_INVALIDACTIVECALL},
        {"call from a busy phone", [&] { return Driver->MakeCall("2001", "2003"); }, ACTE_INVALIDDEVICESTATE},
        {"an unknown device", [&] { return Driver->SetDoNotDisturb("8888", 1); }, ACTE_INVALIDDEVICE},
        {"the answer that fits", [&] { return Driver->AnswerCall(call, "2002"); }, ACTE_SUCCESS},
    };
    std::vector<int32_t> ids;
    for (const auto& c : cases) ids.push_back(c.Request());
    ASSERT_TRUE(WaitConfirmations(cases.size()));
    const auto confirmations = ConfirmationsOf(Recorder.Records());
    ASSERT_EQ(confirmations.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(ids[i], made + 1 + static_cast<int32_t>(i)) << cases[i].What;
        EXPECT_EQ(confirmations[i].InvokeID, ids[i]) << cases[i].What;
        EXPECT_EQ(confirmations[i].Status, cases[i].Status) << cases[i].What;
    }
    // The refusals did nothing: the one answer connects the call.
    ASSERT_TRUE(Recorder.WaitFor([](const auto& r) { return LinesOf(r, "2002").size() >= 1; }));
    EXPECT_EQ(LinesOf(Recorder.Records(), "2002"), (std::vector<TLineSeen>{{"2002", DEVT_CONNECTED, EC_NONE}}));
}

// Arguments the PBX refuses whatever its state are refused by the entry point
// itself: no identifier is used and nothing reaches the PBX, even a paused one.
TEST_F(TKttapiAsync, BadArgumentsAreRefusedAtOnceWithoutTheDaemon)
{
    Start({"2001"});
    const int32_t call = Ring("2001");
    Recorder.Clear();
    TPausedDaemon paused(Daemon->Pid());
    struct TCase {
        const char* What;
        std::function<int32_t()> Request;
        int32_t Code;
    };
    const std::vector<TCase> cases{
        {"no device", [&] { return Driver->AnswerCall(call, nullptr); }, ACTE_INVALIDPARAM},
        {"no destination", [&] { return Driver->MakeCall("2001", nullptr); }, ACTE_INVALIDPARAM},
        {"forward kind", [&] { return Driver->SetForward("2001", 7, TTAPI_FORWARD_IMMEDIATE, "5000"); },
         ACTE_INVALIDPARAM},
        {"forward setting", [&] { return Driver->SetForward("2001", TTAPI_FORWARD_ON, 9, "5000"); }, ACTE_INVALIDPARAM},
        {"forward nowhere", [&] { return Driver->SetForward("2001", TTAPI_FORWARD_ON, TTAPI_FORWARD_BUSY, ""); },
         ACTE_INVALIDDEST},
        {"digit", [&] { return Driver->LineGenerateDigit(call, "2001", 'x', TTAPI_DIGITS_DTMF); }, ACTE_INVALIDPARAM},
        {"digit mode", [&] { return Driver->LineGenerateDigit(call, "2001", '5', 3); }, ACTE_INVALIDPARAM},
        {"code without #", [&] { return Driver->DialFAC(call, "2001", "1234"); }, ACTE_INVALIDPARAM},
        {"empty code", [&] { return Driver->DialCMC(call, "2001", ""); }, ACTE_INVALIDPARAM},
        {"empty host request", [&] { return Driver->HostRequestDevice("2001", "", 1); }, ACTE_INVALIDPARAM},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Request(), c.Code) << c.What;
    // Switching the forwarding off needs no destination.
    const int32_t off = Driver->SetForward("2001", TTAPI_FORWARD_OFF, TTAPI_FORWARD_BUSY, "");
    EXPECT_EQ(off, 1);
    paused.Resume();
    ASSERT_TRUE(WaitConfirmation(off));
    const auto confirmations = ConfirmationsOf(Recorder.Records());
    ASSERT_EQ(confirmations.size(), 1u);
    EXPECT_EQ(confirmations[0].Status, 0);
}

// The daemon gone with requests in flight: each request the driver answered
// gets its one confirmation, a failed one, after the link loss; new requests
// fail at once; after the driver logs in again requests work as before.
TEST_F(TKttapiAsync, TheDaemonGoneConfirmsOpenRequestsAsFailed)
{
    Start({"2001"});
    const int32_t call = Ring("2001");
    Recorder.Clear();
    std::vector<int32_t> open;
    {
        TPausedDaemon paused(Daemon->Pid());
        open.push_back(Driver->AnswerCall(call, "2001"));
        open.push_back(Driver->SetMWI("2001", 1));
        open.push_back(Driver->QueryForward("2001"));
        Daemon->Kill();
        paused.Forget();
    }
    EXPECT_EQ(open, (std::vector<int32_t>{1, 2, 3}));
    ASSERT_TRUE(WaitConfirmations(open.size()));
    ASSERT_TRUE(Recorder.WaitFor([](const auto& r) { return HasEnvironment(r, SEVT_MONITOR, EEVT_OFF, "2001"); }));
    const auto records = Recorder.Records();
    const auto confirmations = ConfirmationsOf(records);
    ASSERT_EQ(confirmations.size(), open.size());
    for (size_t i = 0; i < open.size(); ++i) {
        EXPECT_EQ(confirmations[i].InvokeID, open[i]);
        EXPECT_EQ(confirmations[i].Status, ACTE_NOSESSION);
    }
    // The link loss is told first, so that a failure is read as its effect.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().Kind, TRecord::Environment);
    EXPECT_EQ(records.front().EnvironmentEvent.Class, SEVT_LOGIN);
    EXPECT_EQ(Driver->AnswerCall(call, "2001"), ACTE_NOSESSION);
    EXPECT_EQ(Driver->SetMWI("2001", 0), ACTE_NOSESSION);

    std::string error;
    ASSERT_TRUE(Daemon->Start(error)) << error;
    ASSERT_TRUE(PollUntil([&] { return Driver->IsLoggedIn() == 1; }));
    const int32_t again = Driver->SetMWI("2001", 1);
    ASSERT_GT(again, open.back());
    ASSERT_TRUE(WaitConfirmation(again));
    EXPECT_EQ(ConfirmationsById().at(again).Status, ACTE_SUCCESS);
    EXPECT_EQ(ConfirmationsOf(Recorder.Records()).size(), open.size() + 1) << "nothing confirmed twice";
}

// The mode is part of a login: after logout and a new login the driver takes
// the PBX's property again (synchronous here) and waits for the answer.
TEST_F(TKttapiAsync, ANewLoginStartsFromThePbxProperty)
{
    Start({"2001"});
    ASSERT_EQ(Driver->LogoutServer(), ACTE_SUCCESS);
    EXPECT_EQ(Driver->SetMWI("2001", 0), ACTE_NOSESSION);
    ASSERT_EQ(Login(), ACTE_SUCCESS);
    EXPECT_EQ(Driver->GetEnvironmentProperty()->RequestProcessingMode, 1);
    EXPECT_EQ(Driver->HoldCall(77, "2001"), ACTE_INVALIDACTIVECALL);
    EXPECT_EQ(Driver->SetMWI("2001", 1), 1);
}

}  // namespace
