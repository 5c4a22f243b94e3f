// Calls, transfers and request recovery against the simulated PBX: ctisimd
// plays the calls and the faults, the real driver delivers the events, and
// the test reads the FIFO after the CT events of each step, before any
// dispatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Server/Source/routing/TCTEventObjects.h"
#include "Server/Source/telephony/ctlink/CallTrackingWiring.h"
#include "Server/Source/telephony/ctlink/TICDCTCallTracker.h"
#include "Server/Source/telephony/ctlink/TICDCTRecovery.h"
#include "Server/Source/telephony/ctlink/tests/TLinkRig.h"

namespace server {
namespace {

using testing::TLinkRig;

// The rig with the call tracker and the recovery attached, and a second
// agent 2002.
struct TCallsRig : TLinkRig {
    explicit TCallsRig(const std::function<void(TICDCfgDetails&)>& configure = {}) : TLinkRig(configure)
    {
        Tracker = std::make_unique<TICDCTCallTracker>(*Env);
        Recovery = std::make_unique<TICDCTRecovery>(*Env);
        ConnectCallTracking(*Env, *Link, *Tracker, *Recovery);
        Configure("2002", dcAgent, 0);
    }
    ~TCallsRig()
    {
        // What is still posted runs (deletions free their calls).
        for (auto& e : held) Env->PostEvent(std::move(e));
        held.clear();
        Pass();
        DisconnectCallTracking(*Env, *Link);
        Recovery.reset();
        Tracker.reset();
    }
    bool Ready()
    {
        Initialize();
        return PassUntil([&] { return Monitored({"2000", "2001", "2002"}); });
    }
    // Runs the driver's messages (no dispatch) until `done` holds; what they
    // post is taken out of the FIFO and kept in `held`.
    bool PumpUntil(const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            Env->RouteThread()->PumpCTMessages();
            while (auto e = Env->OfflineEvents().Pop()) held.push_back(std::move(e));
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Hands what was read back to the routing thread and runs a pass.
    void Dispatch()
    {
        for (auto& e : held) Env->PostEvent(std::move(e));
        held.clear();
        Pass();
    }
    size_t Count(TTimerEventType kind, int32_t subtype = -1000) const
    {
        return static_cast<size_t>(std::count_if(held.begin(), held.end(), [&](auto& e) {
            return e->EventType == kind && (subtype == -1000 || e->Data.Number == subtype);
        }));
    }
    TICDConnectionItem* ConnectionAt(const char* device, int32_t callId)
    {
        return Device(device)->Connections->FindByCallId(callId);
    }
    int32_t State(const char* device, int32_t callId)
    {
        TICDConnectionItem* c = ConnectionAt(device, callId);
        return c ? c->State : -1;
    }
    // Rings the agent from the trunk; the call identifier.
    int32_t Ring(const char* to)
    {
        ctisim::TCtiSimClient::TReply reply = Control.Command({"ring", "trunk=9000", std::string("to=") + to, "cli=01632960001"});
        int32_t id = -1;
        return reply.Rc == 0 && reply.Line.Int("call", id, -1) ? id : -1;
    }

    std::unique_ptr<TICDCTCallTracker> Tracker;
    std::unique_ptr<TICDCTRecovery> Recovery;
    std::vector<std::unique_ptr<TTimerEventQueueItem>> held;
};

TEST(CallsSim, ConsultationTransferBetweenTwoAgents)
{
    TCallsRig rig;
    ASSERT_TRUE(rig.Ready());
    const int32_t call = rig.Ring("2001");
    ASSERT_GT(call, 0);
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.State("2001", call) == DEVT_RINGINGIN; }));
    ASSERT_EQ(rig.Command({"answer", "call=" + std::to_string(call), "dev=2001"}), 0);
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.State("2001", call) == DEVT_CONNECTED; }));
    EXPECT_EQ(rig.Count(teAgentInfoEvent, DEVT_RINGINGIN), 1u);
    EXPECT_EQ(rig.Count(teAgentInfoEvent, DEVT_CONNECTED), 1u);
    TICDCallItem* primary = rig.Env->CallList().FindCall(call);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->InboundInfo->CallCLI, "01632960001");
    EXPECT_EQ(primary->InboundInfo->CallTrunk, "9000");  // the trunk as caller

    ctisim::TCtiSimClient::TReply consult =
        rig.Control.Command({"consult", "call=" + std::to_string(call), "dev=2001", "to=2002"});
    ASSERT_EQ(consult.Rc, 0);
    int32_t second = -1;
    ASSERT_TRUE(consult.Line.Int("call", second, -1));
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.State("2002", second) == DEVT_RINGINGIN; }));
    ASSERT_EQ(rig.Command({"answer", "call=" + std::to_string(second), "dev=2002"}), 0);
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.State("2001", second) == DEVT_CONNECTED; }));
    rig.Dispatch();

    ASSERT_EQ(rig.Command({"transfer", "call=" + std::to_string(call), "other=" + std::to_string(second), "dev=2001"}), 0);
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.Count(teTransferDetect) == 1; }));
    auto it = std::find_if(rig.held.begin(), rig.held.end(), [](auto& e) { return e->EventType == teTransferDetect; });
    const TTransferEvent* te = (*it)->Value.Get<TTransferEvent>();
    ASSERT_NE(te, nullptr);
    EXPECT_EQ(te->Kind, 3);
    EXPECT_EQ(te->Completed, 1);
    EXPECT_EQ(rig.Device("2001")->Connections->Count(), 0);
    rig.Dispatch();

    // the caller and 2002 talk on, on the enquiry call; the held call has
    // ended; clearing ends every call
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.Env->CallList().FindCall(call) == nullptr; }));
    const int32_t remaining = rig.Device("2002")->Connections->Item(0)->Call->CallID;
    EXPECT_EQ(remaining, second);
    ASSERT_EQ(rig.Command({"clear", "call=" + std::to_string(remaining), "dev=2002"}), 0);
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.Env->CallList().First() == nullptr; }));
    rig.Dispatch();
    rig.Clock.AdvanceMs(1000);  // late replays of held-back on-hooks
    rig.Pass();
    rig.Pass();
    EXPECT_EQ(rig.Env->TimerEvents().Count(), 0u);
}

TEST(CallsSim, AFailedAnswerIsRepeatedOnce)
{
    TCallsRig rig;
    ASSERT_TRUE(rig.Ready());
    const int32_t call = rig.Ring("2001");
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.State("2001", call) == DEVT_RINGINGIN; }));
    ASSERT_EQ(rig.Command({"fault", "kind=confirm", "mode=fail"}), 0);
    TICDCallItem* item = rig.Env->CallList().FindCall(call);
    const int32_t invoke = rig.Env->TTSAPI()->AnswerCall(call, "2001");
    ASSERT_GT(invoke, 0);
    rig.Env->CTRecoveryDP(invoke, cteTAnswerCall, 1, "", rig.Device("2001"), nullptr, item);
    // the failed confirmation posts the recovery, whose answer is done
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.Count(teCTRecovery) == 1; }));
    EXPECT_EQ(rig.State("2001", call), DEVT_RINGINGIN);
    rig.Dispatch();
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.State("2001", call) == DEVT_CONNECTED; }));
    EXPECT_TRUE(rig.Traced("TAnswerCall(Response)"));
}

// With "CT Request Processing Mode" Asynch the driver does not wait for the
// PBX: a request the PBX refuses returns an invoke identifier at once, and
// the refusal comes back as a failed confirmation that posts the recovery.
TEST(CallsSim, AsynchronousRefusalComesAsAFailedConfirmation)
{
    TCallsRig rig([](TICDCfgDetails& cfg) { cfg.CTRequestProcessingMode = 2; });
    ASSERT_TRUE(rig.Ready());
    ASSERT_EQ(rig.Env->TTSAPI()->GetEnvironmentProperty()->RequestProcessingMode, 2);
    const int32_t call = rig.Ring("2001");
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.State("2001", call) == DEVT_RINGINGIN; }));
    ASSERT_EQ(rig.Command({"answer", "call=" + std::to_string(call), "dev=2001"}), 0);
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.State("2001", call) == DEVT_CONNECTED; }));
    rig.Dispatch();
    TICDCallItem* item = rig.Env->CallList().FindCall(call);
    const int32_t invoke = rig.Env->TTSAPI()->AnswerCall(call, "2001");  // connected already
    ASSERT_GT(invoke, 0);
    rig.Env->CTRecoveryDP(invoke, cteTAnswerCall, 1, "", rig.Device("2001"), nullptr, item);
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.Count(teCTRecovery) == 1; }));
    auto it = std::find_if(rig.held.begin(), rig.held.end(), [](auto& e) { return e->EventType == teCTRecovery; });
    EXPECT_TRUE((*it)->Status) << "posted by the confirmation, not by a result read at once";
    const TICDCTEventItem* recovery = (*it)->Data.Get<TICDCTEventItem>();
    ASSERT_NE(recovery, nullptr);
    EXPECT_EQ(recovery->Result, ACTE_INVALIDCALLSTATE);
    EXPECT_EQ(recovery->InvokeID, invoke);
}

TEST(CallsSim, AnExhaustedCallIsDroppedAtTheDevice)
{
    TCallsRig rig([](TICDCfgDetails& cfg) { cfg.CallExpiryIterations = 1; });
    ASSERT_TRUE(rig.Ready());
    const int32_t call = rig.Ring("2001");
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.State("2001", call) == DEVT_RINGINGIN; }));
    ASSERT_EQ(rig.Command({"answer", "call=" + std::to_string(call), "dev=2001"}), 0);
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.State("2001", call) == DEVT_CONNECTED; }));
    rig.Dispatch();
    TICDCallItem* item = rig.Env->CallList().FindCall(call);
    item->CallType = rctQueueCall;
    item->RouteProcess = rpSystemAllocation;
    item->AgentAssign = aatActive;
    item->RetryCount = 2;
    item->Created = rig.Clock.Now();
    rig.Clock.AdvanceMs(61000);
    ASSERT_EQ(rig.Command({"fault", "kind=fail", "code=-16"}), 0);
    // The request does not wait for the PBX: its refusal comes as a failed
    // confirmation, which posts the recovery.
    const int32_t result = rig.Env->TTSAPI()->BlindTransfer(call, "2001", "2002");
    ASSERT_GT(result, 0);
    rig.Env->CTRecoveryDP(result, cteTBlindTransfer, 1, "2002", rig.Device("2001"), nullptr, item);
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.Count(teCTRecovery) == 1; }));
    rig.Dispatch();  // the recovery: call error, exhausted
    EXPECT_TRUE(rig.Traced("THostRequestCall() = "));
    EXPECT_EQ(rig.Device("2001")->Connections->Count(), 0);
    EXPECT_EQ(rig.Env->CallList().FindCall(call), nullptr);
    // the PBX drops 2001 from the call: its on-hook finds nothing left to do
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.Traced("\"deDuplicateCTEvent\",\"DEVT_ONHOOK\""); }));
}

TEST(CallsSim, ADeviceOutOfServiceLosesItsCalls)
{
    TCallsRig rig;
    ASSERT_TRUE(rig.Ready());
    const int32_t first = rig.Ring("2000");
    const int32_t second = rig.Ring("2000");
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.State("2000", first) == DEVT_RINGINGIN && rig.State("2000", second) == DEVT_RINGINGIN; }));
    rig.Dispatch();
    ASSERT_EQ(rig.Command({"service", "dev=2000", "state=out"}), 0);
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.Device("2000")->Connections->Count() == 0; }));
    EXPECT_EQ(rig.Env->CallList().First(), nullptr);
}

}  // namespace
}  // namespace server
