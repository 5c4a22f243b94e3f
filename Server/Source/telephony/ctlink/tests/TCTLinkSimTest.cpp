// The CT link against the simulated PBX: the real driver wrapper loads the
// driver from a program folder, the routing thread's steps are run by the
// test a pass at a time, and ctisimd plays the PBX.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "Server/Source/telephony/CommonTelephony.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"
#include "Server/Source/telephony/ctlink/tests/TLinkRig.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/Security.h"
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/ctisim/client/TCtiSimDaemon.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::TLinkRig;

TEST(TCTLinkSim, LoginSettingsAndMonitoringByClassAndPrivilege)
{
    TLinkRig rig([](TICDCfgDetails& cfg) {
        cfg.GatewayDevicePrivilege = 0;  // "Monitor"
        cfg.CTRequestProcessingMode = 2;
        cfg.CallTransferMode = 3;       // "Composite"
        cfg.CallBlindTransferMode = 2;  // "OneStep"
        cfg.CTRequestProcessingOverride = 5;
        cfg.CTPlatformService1 = 0;     // takes the driver's value
        cfg.CTPlatformService2 = 11;    // pushed into the driver
    });
    ASSERT_TRUE(rig.Up());
    EXPECT_EQ(rig.Env->CTLinkStatus.load(), 2);
    EXPECT_TRUE(rig.Env->CTLinkUp.load());
    EXPECT_TRUE(rig.Raised({true, 0}));
    EXPECT_EQ(rig.Env->MonitoredDeviceCount.load(), 4);
    EXPECT_FALSE(rig.Device("2002")->MonitorInd) << "a device without a class is not monitored";
    EXPECT_FALSE(rig.Device("9000")->MonitorInd);
    EXPECT_EQ(rig.Device("2000")->MonitorType, MT_MONITOR);
    EXPECT_EQ(rig.Device("2001")->MonitorType, MT_CONTROL);
    EXPECT_EQ(rig.Device("4000")->MonitorType, MT_CONTROL);
    EXPECT_TRUE(rig.Env->DevicesMonitored.load());

    const std::string state = rig.State();
    EXPECT_NE(state.find("app=QUARNCTS"), std::string::npos);
    EXPECT_NE(state.find("monitor=2000:1"), std::string::npos) << state;
    EXPECT_NE(state.find("monitor=2001:2"), std::string::npos) << state;
    EXPECT_NE(state.find("mode=2 transfer=4 transferoptions=0 override=5 service1=7 service2=11"), std::string::npos)
        << state;
    EXPECT_EQ(rig.Details.CfgDetails->CTPlatformService1, 7) << "the driver's value copied back";

    // The password reached the driver (the login succeeded) but no trace.
    EXPECT_TRUE(rig.Traced("TLoginServer(0,'CTSUSER','QUARNCTS','QUARN CTI; TAPI 2.x Driver Interface','****')"));
    for (const auto& line : rig.Handlers.Trace()) EXPECT_EQ(line.find("pw 1"), std::string::npos) << line;
}

TEST(TCTLinkSim, TheRoutingThreadBindsTheDriverOfTheProgramFolder)
{
    TLinkRig rig({}, true);
    ASSERT_TRUE(rig.Up());
    EXPECT_NE(dynamic_cast<TTSAPI*>(rig.Env->TTSAPI()), nullptr);
    EXPECT_EQ(TTSAPI::Current(), rig.Env->TTSAPI());
}

TEST(TCTLinkSim, WrongPasswordFailsTheLink)
{
    TLinkRig rig([](TICDCfgDetails& cfg) { cfg.CTUserPassword = common::EncodeText("wrong", common::kPasswordScrambleKey); });
    rig.Initialize();
    EXPECT_EQ(rig.Env->CTLinkStatus.load(), 3);
    EXPECT_TRUE(rig.Raised({false, 1}));
    EXPECT_TRUE(rig.Traced("TLoginServer() = -1"));
}

// Link lost and back with "Automatic Server Restart" off: the loss reads as
// reason 3, and after the driver logs in again every device is monitored
// again.
TEST(TCTLinkSim, LinkLostAndBack)
{
    TLinkRig rig([](TICDCfgDetails& cfg) { cfg.AutomaticServerRestart = false; });
    ASSERT_TRUE(rig.Up());
    EXPECT_NE(rig.State().find("app=CTS "), std::string::npos);
    ASSERT_EQ(rig.Command({"link", "state=down"}), 0);
    ASSERT_TRUE(rig.PassUntil([&] { return rig.Raised({false, 3}) && !rig.Device("2001")->MonitorInd; }));
    EXPECT_EQ(rig.Env->CTLinkStatus.load(), 3);
    EXPECT_FALSE(rig.Env->CTLinkUp.load());
    ASSERT_EQ(rig.Command({"link", "state=up"}), 0);
    ASSERT_TRUE(rig.PassUntil([&] { return rig.Monitored({"2000", "2010", "2001", "4000"}); }));
    EXPECT_EQ(rig.Env->CTLinkStatus.load(), 2);
    EXPECT_EQ(rig.Env->MonitoredDeviceCount.load(), 4);
    EXPECT_EQ(rig.Handlers.ServerStatus().back(), (std::pair<bool, int32_t>{true, 0}));
}

// Gateways going out of service with restart on device failure on: one
// routable gateway keeps the link; the last one queues one delayed
// shutdown, which re-checks once when it fires and then fails the link.
TEST(TCTLinkSim, GatewaysOutOfServiceWithRestartOnDeviceFail)
{
    TLinkRig rig;
    ASSERT_TRUE(rig.Up());
    rig.Env->GetSystemStatus();  // the periodic check finds a routable gateway
    rig.Pass();
    ASSERT_EQ(rig.Env->CTLinkStatus.load(), 4);

    ASSERT_EQ(rig.Command({"service", "dev=2000", "state=out"}), 0);
    ASSERT_TRUE(rig.PassUntil([&] { return !rig.Device("2000")->ServiceInd; }));
    EXPECT_TRUE(rig.Traced("\"TIEnv.CTLAShutdownDP\",\"ActiveDeviceFound\",\"2010\""));
    EXPECT_EQ(rig.Env->PendingShutdownEvent, nullptr);

    ASSERT_EQ(rig.Command({"service", "dev=2010", "state=out"}), 0);
    ASSERT_TRUE(rig.PassUntil([&] { return !rig.Device("2010")->ServiceInd; }));
    ASSERT_NE(rig.Env->PendingShutdownEvent, nullptr);
    EXPECT_TRUE(rig.Traced("\"Generate(teShutdown)\",\"Devices.OutOfService:2\",\"EventDelay:240000\""));
    rig.Link->CTLAShutdownDP(false);
    EXPECT_TRUE(rig.Traced("\"TIEnv.CTLAShutdownDP\",\"Already(teShutdown)\",\"Devices.OutOfService:2\""));
    EXPECT_FALSE(rig.Raised({true, 1}));

    rig.Clock.AdvanceMs(240000);
    rig.Pass();
    EXPECT_EQ(rig.Env->PendingShutdownEvent, nullptr);
    EXPECT_TRUE(rig.Traced("\"TIEnv.CTLAShutdownDP\",\"Error(Event.Iteration)\""));
    EXPECT_EQ(rig.Env->CTLinkStatus.load(), 3);
    EXPECT_TRUE(rig.Raised({true, 1}));
}

TEST(TCTLinkSim, GatewaysOutOfServiceWithRestartOnDeviceFailOff)
{
    TLinkRig rig([](TICDCfgDetails& cfg) { cfg.AutomaticServerRestartOnDeviceFail = false; });
    ASSERT_TRUE(rig.Up());
    rig.Env->GetSystemStatus();
    rig.Pass();
    ASSERT_EQ(rig.Env->CTLinkStatus.load(), 4);
    for (const char* n : {"2000", "2010"}) ASSERT_EQ(rig.Command({"service", std::string("dev=") + n, "state=out"}), 0);
    ASSERT_TRUE(rig.PassUntil([&] { return rig.Env->CTLinkStatus.load() == 3; }));
    EXPECT_TRUE(rig.Traced("\"AutoRestartOnDeviceFail.Disabled\",\"Devices.OutOfService:2\""));
    EXPECT_TRUE(rig.Traced("\"Shutdown.Imminent\",\"gctlsFail\""));
    EXPECT_EQ(rig.Env->PendingShutdownEvent, nullptr);
    EXPECT_TRUE(rig.Raised({true, 1}));
    EXPECT_TRUE(rig.Env->NoGatewayOrPrequeueMonitored.load());
}

// A gateway of the global pool back in service cancels a pending shutdown and
// raises a confirmed login (2) to an active link (4).
TEST(TCTLinkSim, GatewayBackInServiceCancelsPendingShutdown)
{
    TLinkRig rig;
    ASSERT_TRUE(rig.Up());
    ASSERT_EQ(rig.Command({"service", "dev=2000", "state=out"}), 0);
    ASSERT_TRUE(rig.PassUntil([&] { return !rig.Device("2000")->ServiceInd; }));
    ASSERT_EQ(rig.Env->CTLinkStatus.load(), 2);
    rig.Link->RCTLShutdownDP();
    ASSERT_NE(rig.Env->PendingShutdownEvent, nullptr);
    rig.Link->RCTLShutdownDP();
    EXPECT_TRUE(rig.Traced("\"TIEnv.RCTLShutdownDP\",\"Already(teShutdown)\""));
    ASSERT_EQ(rig.Command({"service", "dev=2000", "state=in"}), 0);
    // The CT loop alone, so that the pending event has not fired yet.
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (!rig.Device("2000")->ServiceInd && std::chrono::steady_clock::now() < until) {
        rig.Env->RouteThread()->PumpCTMessages();
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(rig.Device("2000")->ServiceInd);
    EXPECT_EQ(rig.Env->PendingShutdownEvent, nullptr);
    EXPECT_TRUE(rig.Traced("\"ShutdownAborted.Delete(teShutdown)\",\"2000\""));
    EXPECT_EQ(rig.Env->CTLinkStatus.load(), 4);
    rig.Pass();
    EXPECT_FALSE(rig.Raised({true, 1}));
}

// An unmonitored device switched to automatic redirection is monitored
// first; its forwarding is set when the monitor-started event arrives.
TEST(TCTLinkSim, AutoRedirectOfAnUnmonitoredDevice)
{
    TLinkRig rig;
    ASSERT_TRUE(rig.Up());
    TDeviceQueueItem* d = rig.Device("2002");
    ASSERT_FALSE(d->MonitorInd);
    EXPECT_EQ(rig.Link->RuntimeAutoRedirect(d, true, "2001"), 0);
    rig.Pass();
    EXPECT_TRUE(d->AutoCallRedirectActionPending);
    ASSERT_TRUE(rig.PassUntil([&] { return rig.State().find("number=2002 kind=phone") != std::string::npos &&
                                           rig.State().find("forward_immediate=2001") != std::string::npos; }));
    EXPECT_TRUE(d->MonitorInd);
    EXPECT_FALSE(d->AutoCallRedirectActionPending);
}

// End to end: a call rung at a monitored gateway is answered by a client's
// request through the driver, and the client hears once; then a refused, a
// failed, an unconfirmed request and a repeated invoke identifier. The
// driver waits for the PBX's answers (synchronous mode), but the requests
// do not: each answers its identifier at once and the PBX's verdict, a
// refusal included, is confirmed under it.
class TAnswerThroughDriver : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.Up()); }

    // A new call ringing at the gateway, known to the engine.
    TICDCallItem* Ring()
    {
        int32_t callId = 0;
        EXPECT_EQ(rig.Control.Ring("9000", "2000", "01632960001", &callId), 0);
        TICDCallItem* call = rig.Env->CallList().AddCall(callId);
        rig.Env->AssignCallIndex(call);
        auto* c = new TICDConnectionItem(rig.Device("2000"), call, rig.Env->Now());
        c->State = DEVT_RINGINGIN;
        rig.Device("2000")->Connections->AddConnection(c);
        call->Connections->AddConnection(c);
        return call;
    }
    int32_t Answer(TICDCallItem* call, TICDClientConn* client, int32_t transaction)
    {
        std::scoped_lock guard(rig.Env->RouteThread()->RoutingLock());
        const int32_t result = rig.Env->RouteThread()->ICallControl(cteTAnswerCall, call, nullptr, rig.Device("2000"), nullptr);
        rig.Env->CTInlineRecoveryDP(client, transaction, "", rig.Device("2000"), nullptr, call, cteTAnswerCall, result);
        return result;
    }
    std::vector<int32_t> CodesOf(int32_t transaction)
    {
        std::vector<int32_t> codes;
        for (const auto& a : rig.Handlers.Answers())
            if (a.TransactionNumber == transaction) codes.push_back(a.Code);
        return codes;
    }
    bool Answered(int32_t transaction)
    {
        return rig.PassUntil([&] { return !CodesOf(transaction).empty(); });
    }

    TLinkRig rig;
    TICDClientConn client{nullptr};
};

TEST_F(TAnswerThroughDriver, ConfirmedOnce)
{
    TICDCallItem* call = Ring();
    ASSERT_GT(Answer(call, &client, 1), 0);
    ASSERT_TRUE(Answered(1));
    for (int i = 0; i < 5; ++i) rig.Pass();
    EXPECT_EQ(CodesOf(1), std::vector<int32_t>{-1});
    EXPECT_NE(rig.State().find("party=2000:connected"), std::string::npos);
}

TEST_F(TAnswerThroughDriver, RefusedFailedUnconfirmedAndRepeated)
{
    // Refused by the PBX: the call is not ringing any more.
    TICDCallItem* answered = Ring();
    ASSERT_GT(Answer(answered, &client, 1), 0);
    ASSERT_TRUE(Answered(1));
    EXPECT_GT(Answer(answered, &client, 2), 0);
    ASSERT_TRUE(Answered(2));
    EXPECT_EQ(CodesOf(2), std::vector<int32_t>{common::ICDEC_INVALIDSTATE});

    // Accepted, then confirmed as failed.
    ASSERT_EQ(rig.Command({"fault", "kind=confirm", "mode=fail", "status=-11"}), 0);
    ASSERT_GT(Answer(Ring(), &client, 3), 0);
    ASSERT_TRUE(Answered(3));
    EXPECT_EQ(CodesOf(3), std::vector<int32_t>{common::ICDEC_CTERROR});

    // Accepted and never confirmed: the response time-out answers.
    ASSERT_EQ(rig.Command({"fault", "kind=confirm", "mode=drop"}), 0);
    ASSERT_GT(Answer(Ring(), &client, 4), 0);
    for (int i = 0; i < 5; ++i) rig.Pass();
    EXPECT_TRUE(CodesOf(4).empty());
    rig.Clock.AdvanceMs(15001);
    rig.Pass();
    EXPECT_EQ(CodesOf(4), std::vector<int32_t>{common::ICDEC_TIMEOUT});

    // The PBX hands out an invoke identifier that is still pending: the
    // older request's client hears as soon as that is known, the newer one's
    // on confirmation.
    ASSERT_EQ(rig.Command({"fault", "kind=confirm", "mode=drop"}), 0);
    const int32_t first = Answer(Ring(), &client, 5);
    auto* api = dynamic_cast<TTSAPI*>(rig.Env->TTSAPI());
    ASSERT_NE(api, nullptr);
    api->Drain();  // the first request is at the PBX before the fault is set
    ASSERT_EQ(rig.Command({"fault", "kind=repeat"}), 0);
    const int32_t second = Answer(Ring(), &client, 6);
    ASSERT_GT(first, 0);
    EXPECT_GT(second, first);
    ASSERT_TRUE(Answered(5));
    EXPECT_EQ(CodesOf(5), std::vector<int32_t>{common::ICDEC_CTERROR});
    ASSERT_TRUE(Answered(6));
    rig.Clock.AdvanceMs(15001);
    for (int i = 0; i < 5; ++i) rig.Pass();
    EXPECT_EQ(CodesOf(5), std::vector<int32_t>{common::ICDEC_CTERROR});
    EXPECT_EQ(CodesOf(6), std::vector<int32_t>{-1});
}

}  // namespace
}  // namespace server
