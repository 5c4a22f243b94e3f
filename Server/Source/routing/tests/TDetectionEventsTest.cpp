/*
 * Checks how the routing engine hands a routed call over to another call record when a redirection
 * or transfer is detected. Redirection() and Transfer() post such a detection as an event, and the
 * test then runs Pass() to have it handled. What is checked afterwards is which record holds the
 * queue place, agent, timer, numbers and pending client answer, and that the old record has let go
 * of its routing. Calls paired through CallLink are expected to name each other, so a change to
 * one side needs the other.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Server/Source/routing/TCTEventObjects.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

constexpr int32_t RINGINGIN = 3, RINGINGOUT = 4, CONNECTED = 5, ONHOLD = 10;

struct TDetectionFixture : TRoutingFixture {
    TDetectionFixture()
    {
        OpenAccess();
        Initialize();
        Sales = Queue("Sales");
        Sales->DefAgentAcceptTime = 12000;
        AgentDevice = Agent(Sales, "2001", 1, At(9, 0));
        Env->OnAgentCallStateEvent = [this](TICDEnvironment*, TQueueAgentDeviceInstance*, int32_t, TICDCallInformation*,
                                            int32_t ace, int32_t ring, int32_t, common::TDateTime) {
            Aces.emplace_back(ace, ring);
        };
    }
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> out;
        for (const std::string& c : Driver->Calls())
            if (c.rfind("LoginServer", 0) != 0) out.push_back(c);
        return out;
    }
    // Posts a redirection with the new call as Call and the old one as EnquiryCall. The call types
    // are copied now, so both calls must be set up first, and nothing is handled until the test
    // runs Pass().
    void Redirection(TICDCallItem* newCall, TICDCallItem* oldCall, TDeviceQueueItem* source, TDeviceQueueItem* target,
                     uint8_t kind, int32_t event)
    {
        TRedirectionEvent detected;
        detected.Event = event;
        detected.Kind = kind;
        detected.SourceType = oldCall->CallType;
        detected.RedirectedType = newCall->CallType;
        detected.Target = target;
        auto e = Env->NewEvent(teRedirectionDetect);
        e->Call = newCall;
        e->EnquiryCall = oldCall;
        e->Device = source;
        e->Agent = oldCall->AgentDevice.get();
        // The event gets its own heap copy, as detected ends with this method before the pass
        // reads it.
        e->Value.Set(std::make_unique<TRedirectionEvent>(detected));
        Env->PostEvent(std::move(e));
    }
    // Here the roles are the other way round from Redirection(): Call is the old call and
    // EnquiryCall the new one, and the agent comes from the new call, not the old.
    void Transfer(TICDCallItem* oldCall, TICDCallItem* newCall, TDeviceQueueItem* device, uint8_t kind, bool answered)
    {
        TTransferEvent detected;
        detected.Completed = answered ? 1 : 0;
        detected.Kind = kind;
        auto e = Env->NewEvent(teTransferDetect);
        e->Call = oldCall;
        e->EnquiryCall = newCall;
        e->Device = device;
        e->Agent = newCall->AgentDevice.get();
        e->Value.Set(std::make_unique<TTransferEvent>(detected));
        Env->PostEvent(std::move(e));
    }
    size_t Count(int32_t ace) const
    {
        return std::count_if(Aces.begin(), Aces.end(), [&](const auto& a) { return a.first == ace; });
    }
    TICDQueue* Sales;
    TDeviceQueueItem* AgentDevice;
    std::vector<std::pair<int32_t, int32_t>> Aces;
};

// The deflected call 77 comes back ringing as 78, which must take over the queue place, the
// delivery timer and the agent's offer. The waiting client is answered once, with its own
// transaction 31, and the agent sees one delivery, with the queue's 12000 ms accept time.
TEST(RedirectionDetect, ACallDeliveredByDeflectionMovesToTheNewCallAndIsTimedOnce)
{
    TDetectionFixture f;
    f.Details.CfgDetails->ACDRedirectionMode = crmDeflect;
    TICDCallItem* primary = f.Waiting(f.Sales, 77, f.Clock.Now());
    TICDClientConn* client = f.Client();
    primary->RequestClient = client;
    primary->RequestTransaction = 31;
    f.Route();
    ASSERT_EQ(f.Requests(), std::vector<std::string>{"DeflectCall(77,2001)"});
    ASSERT_EQ(primary->RouteStatus, rsDeflected);

    // The CT link sees the call ringing at 2001 under a new identifier.
    TICDCallItem* delivered = f.NewCall(78, rctRedirectedCall, RINGINGIN, f.AgentDevice);
    delivered->AgentDevice = TQueueAgentDeviceInstance::Create();
    delivered->AgentDevice->CopyFrom(primary->AgentDevice.get());
    f.Redirection(delivered, primary, f.Device("8000"), f.AgentDevice, 1 /*rcAgent*/, RINGINGIN);
    f.Pass();
    // A second pass gives events posted while the detection was handled their turn.
    f.Pass();

    EXPECT_EQ(delivered->Queue, f.Sales);
    EXPECT_EQ(delivered->RouteProcess, rpSystemAllocation);
    EXPECT_EQ(f.Sales->Calls, std::vector<TICDCallItem*>{delivered});
    EXPECT_FALSE(primary->RouteAssigned);
    EXPECT_EQ(primary->Queue, nullptr);
    ASSERT_EQ(f.Count(aceCallDelivered), 1u);
    EXPECT_EQ(f.Aces.back(), std::make_pair(int32_t{aceCallDelivered}, int32_t{12000}));
    EXPECT_EQ(f.Env->TimerEvents().Count(), 1u);
    EXPECT_EQ(delivered->TimerEventType, teDeliveryExpiry);
    const auto answers = f.Handlers.Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Client, client);
    EXPECT_EQ(answers[0].Code, -1);
    EXPECT_EQ(answers[0].TransactionNumber, 31);
    EXPECT_EQ(primary->CallLink, delivered);
    EXPECT_EQ(delivered->CallLink, primary);
}

// teSystemStatus is already queued when the detection is handled. Putting the follow-up events at
// the tail would give teSystemStatus, teCallEvent, teNewCall; the expected order shows them going
// to the head, with the call event ahead of the arrival.
TEST(RedirectionDetect, AHoldingReturnPutsTheCallEventBeforeTheArrivalAtTheHeadOfTheQueue)
{
    TDetectionFixture f;
    std::vector<int> order;
    // The recording handlers take the place of the real ones, so the events are noted in order but
    // not acted on.
    for (TTimerEventType kind : {teCallEvent, teNewCall, teSystemStatus})
        f.Thread().SetOfflineHandler(kind, [&order](std::unique_ptr<TTimerEventQueueItem>& e) { order.push_back(e->EventType); });
    TICDCallItem* held = f.NewCall(5, rctHeldCall, ONHOLD, f.Device("9000"));
    TICDCallItem* back = f.NewCall(6, rctQueueCall, RINGINGIN, f.Device("8000"));
    back->Queue = f.Sales;
    f.Redirection(back, held, f.Device("9000"), f.Device("8000"), 2 /*rcHolding*/, RINGINGIN);
    f.Env->PostEvent(f.Env->NewEvent(teSystemStatus));
    f.Pass();
    EXPECT_EQ(order, (std::vector<int>{teCallEvent, teNewCall, teSystemStatus}));
}

// Calls 2 and 3 are the two halves of the consultation. Call 3, the half at the agent, takes over
// call 1's queue, call index and agent, while call 2 becomes rctUnknownCall and loses its link.
TEST(TransferDetect, AnAgentTransferGivesTheRoutingToTheNewCallsPartner)
{
    TDetectionFixture f;
    TICDCallItem* primary = f.Waiting(f.Sales, 1, f.Clock.Now());
    primary->RouteProcess = rpSystemAllocation;
    primary->AgentAssign = aatActive;
    primary->AgentDevice = TQueueAgentDeviceInstance::Create();
    primary->AgentDevice->Queue = f.Sales;
    primary->AgentDevice->Device = f.AgentDevice;
    TICDCallItem* newCall = f.NewCall(2, rctAgentEnquiryCall, CONNECTED, f.Device("8000"));
    TICDCallItem* partner = f.NewCall(3, rctAgentEnquiryCall, CONNECTED, f.AgentDevice);
    newCall->CallLink = partner;
    partner->CallLink = newCall;
    f.Transfer(primary, newCall, f.Device("8000"), 0 /*tcAgent*/, true);
    f.Pass();
    EXPECT_EQ(partner->CallType, rctAgentCall);
    EXPECT_EQ(newCall->CallType, rctUnknownCall);
    EXPECT_EQ(partner->Queue, f.Sales);
    EXPECT_EQ(partner->Device, f.Device("8000"));
    EXPECT_EQ(partner->CallIndex(), primary->CallIndex());
    ASSERT_TRUE(partner->AgentDevice);
    EXPECT_EQ(partner->AgentDevice->Device, f.AgentDevice);
    EXPECT_EQ(f.Count(aceCallConnected), 1u);
    EXPECT_FALSE(primary->RouteAssigned);
    EXPECT_TRUE(f.Sales->Calls.empty());
    // The consultation partners stay paired across the transfer.
    EXPECT_EQ(primary->CallLink, partner);
    EXPECT_EQ(partner->CallLink, primary);
    EXPECT_EQ(newCall->CallLink, nullptr);
}

// Unlike in the agent transfer, the new call itself takes over, and it must take the old call's
// position: 10, 11, 12 becomes 10, 13, 12, so the caller keeps the place in the queue.
TEST(TransferDetect, AVoicePortTransferHandsTheWholeRoutingOverInPlace)
{
    TDetectionFixture f;
    f.Details.CfgDetails->VoiceRecoveryTimeoutDelay = 10000;
    std::vector<TICDCallItem*> voiced;
    f.Env->Seams.ProcessCallVoice = [&](TICDCallItem* c) { voiced.push_back(c); };
    TICDCallItem* before = f.Waiting(f.Sales, 10, f.Clock.Now());
    TICDCallItem* primary = f.Waiting(f.Sales, 11, f.Clock.Now());
    TICDCallItem* after = f.Waiting(f.Sales, 12, f.Clock.Now());
    TDeviceQueueItem* port = f.Device("7001");
    primary->VoiceAction = vatOutCall;
    primary->VoicePort = port;
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        // This 5000 ms timer belongs to the old call and has to go with the handover; the one
        // timer left afterwards is the new call's, due after the 10000 ms recovery delay.
        f.Env->Queues().ArmDeliveryTimer(primary, f.Sales, primary, nullptr, f.Clock.Now(), 5000);
    }
    TICDCallItem* newCall = f.NewCall(13, rctVoiceEnquiryCall, RINGINGOUT, nullptr);
    f.Transfer(primary, newCall, f.Device("8000"), 1 /*tcVoice*/, false);
    f.Pass();
    EXPECT_EQ(f.Sales->Calls, (std::vector<TICDCallItem*>{before, newCall, after}));
    EXPECT_EQ(newCall->CallType, rctQueueCall);
    EXPECT_EQ(newCall->VoiceAction, vatVoiceInteract);
    // The new call was created without a device and gets the old call's voice port.
    EXPECT_EQ(newCall->Device, port);
    EXPECT_EQ(newCall->Queue, f.Sales);
    EXPECT_EQ(newCall->RouteProcess, rpAwaitingAllocation);
    EXPECT_FALSE(primary->RouteAssigned);
    EXPECT_EQ(primary->VoiceAction, vatDisabled);
    EXPECT_EQ(primary->TimerEvent, nullptr);
    ASSERT_EQ(f.Env->TimerEvents().Count(), 1u);  // the new call's, not the old one's
    ASSERT_NE(newCall->TimerEvent, nullptr);
    EXPECT_NEAR(newCall->TimerEvent->Expiry.Value, common::IncMilliSeconds(f.Clock.Now(), 10000).Value, 1e-9);
    EXPECT_EQ(voiced, std::vector<TICDCallItem*>{newCall});
}

// Each row gives the numbers expected after the transfer. With 2, for example, the old call's
// 100/200 reaches the new record as CLI 200 and DDI 100.
TEST(TransferDetect, InformationOrientationDecidesWhichRecordTakesTheNumbers)
{
    struct TCase {
        uint8_t Orientation;
        std::string OldCLI, NewCLI, NewDDI;
    };
    // old: CLI 100, DDI 200 at the device where it is outbound; new: CLI 300, DDI 400.
    const std::vector<TCase> cases = {
        {1, "100", "100", "200"},  // normal: the new record takes the old one's
        {2, "100", "200", "100"},  // reverse: crosswise
        {3, "300", "300", "400"},  // ignore: the old record takes the new one's
    };
    for (const TCase& c : cases) {
        TDetectionFixture f;
        f.Details.CfgDetails->CTInformationOrientation = c.Orientation;
        TDeviceQueueItem* device = f.Device("2001");
        TICDCallItem* oldCall = f.NewCall(1, rctUnknownCall, CONNECTED, device);
        // The old call is outbound at this device, so its numbers are held in OutboundInfo, which
        // is created here, while the new call's are in InboundInfo.
        oldCall->OutboundDevice = device;
        oldCall->OutboundInfo = std::make_unique<TICDCallInformation>();
        oldCall->OutboundInfo->CallCLI = "100";
        oldCall->OutboundInfo->CallDDI = "200";
        TICDCallItem* newCall = f.NewCall(2, rctUnknownCall, CONNECTED, device);
        newCall->InboundInfo->CallCLI = "300";
        newCall->InboundInfo->CallDDI = "400";
        f.Transfer(oldCall, newCall, device, 3 /*tcGeneral*/, true);
        f.Pass();
        EXPECT_EQ(oldCall->OutboundInfo->CallCLI, c.OldCLI) << int(c.Orientation);
        EXPECT_EQ(newCall->InboundInfo->CallCLI, c.NewCLI) << int(c.Orientation);
        EXPECT_EQ(newCall->InboundInfo->CallDDI, c.NewDDI) << int(c.Orientation);
        EXPECT_EQ(oldCall->CallLink, newCall);
    }
}

}  // namespace
}  // namespace server

namespace server {
namespace {

// LinkCalls() has to repair the third record: with a and b paired, linking b to c moves a over to
// c and clears b, since leaving a on b would make the links one-sided. Repeating the link from the
// other side changes nothing.
TEST(TransferDetect, ConsultationPartnersStayPairedAcrossTransfers)
{
    testing::TRoutingFixture f;
    std::scoped_lock guard(f.Thread().RoutingLock());
    TICDCallItem* a = f.Call(1);
    TICDCallItem* b = f.Call(2);
    TICDCallItem* c = f.Call(3);
    f.Env->LinkCalls(a, b);
    f.Env->LinkCalls(b, c);  // b carried on as c: a's partner is now c
    EXPECT_EQ(a->CallLink, c);
    EXPECT_EQ(c->CallLink, a);
    EXPECT_EQ(b->CallLink, nullptr);
    f.Env->LinkCalls(c, a);  // already partners
    EXPECT_EQ(a->CallLink, c);
    EXPECT_EQ(c->CallLink, a);
}

}  // namespace
}  // namespace server
