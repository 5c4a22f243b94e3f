/*
 * Drives a TRouterVoiceAdapter against a routing environment built by the fixture and checks what
 * arrives on the engine's side. The tests hand it notifications, port marks and allocation counts
 * using opaque voicerouter pointers that are really routing objects. Effects on calls and ports
 * are checked after Pass() has run the routing thread's work, so a check placed before it sees the
 * old state. Voice requests sent by the engine are collected in a vector, and the counters are
 * read straight from realtime entries.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "Server/Source/core/startup/TRouterVoiceAdapter.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "Server/Source/routing/TSystemCallObjectList.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

// The voice handling's notifications reach the engine with everything they
// name: the granted port, a script's destination, flags and data.
struct TAdapterFixture : testing::TRoutingFixture {
    // The environment is fetched through a callback at the time of use, and the CT link callback
    // answers null, so these tests run without a link.
    TAdapterFixture() : Adapter([this] { return Env.get(); }, [] { return static_cast<TICDCTLink*>(nullptr); })
    {
        OpenAccess();
        Initialize();
        // Each request is stored as code, call id and device number; a missing call becomes 0 and
        // a missing device an empty string, so one tuple comparison covers both cases.
        Env->OnVoiceRequestEvent = [this](TICDCallItem* call, TDeviceQueueItem* device, int32_t vrt, int64_t,
                                          common::TDateTime) {
            Voice.emplace_back(vrt, call ? call->CallID : 0, device ? device->Number() : std::string());
        };
        Sales = Queue("Sales");
        Port = Device("4001");
    }
    // The cast changes just the type, not the address, so the adapter must turn it back into
    // exactly TDeviceQueueItem to get a valid pointer.
    static voicerouter::TDevice* Opaque(TDeviceQueueItem* d) { return reinterpret_cast<voicerouter::TDevice*>(d); }

    TRouterVoiceAdapter Adapter;
    TICDQueue* Sales;
    TDeviceQueueItem* Port;
    std::vector<std::tuple<int32_t, int32_t, std::string>> Voice;
};

TEST(TRouterVoiceAdapter, AGrantNamesThePortBesideTheCallsDevice)
{
    TAdapterFixture f;
    TICDCallItem* call = f.Waiting(f.Sales, 5, f.Clock.Now());  // no longer at its gateway
    call->VoiceAction = vatOut;
    call->VoiceProcess = 1;
    voicerouter::TVoiceNotification n;
    n.Status = voicerouter::TVoiceServerStatus::vstAllocPort;
    n.Call = reinterpret_cast<voicerouter::TCall*>(call);
    // Device and ValueDevice differ on purpose: 8000 is the call's device and 4001 the granted
    // port. The freed port must be 4001, which shows that the grant is read from ValueDevice.
    n.Device = f.Opaque(f.Device("8000"));
    n.ValueDevice = f.Opaque(f.Port);
    f.Adapter.ProcessVoiceServerResponse(std::move(n));
    f.Pass();
    // The port granted to a call that has gone is handed straight back.
    EXPECT_EQ(f.Voice, (std::vector<std::tuple<int32_t, int32_t, std::string>>{{6 /*vrtFreePort*/, 0, "4001"}}));
    EXPECT_EQ(call->VoicePort, nullptr);
}

TEST(TRouterVoiceAdapter, AScriptsOutcomeReachesTheCall)
{
    TAdapterFixture f;
    TICDCallItem* call = f.Waiting(f.Sales, 6, f.Clock.Now());
    {
        // The call and port are set up under the routing lock, and the block releases it before
        // the adapter and the pass run.
        std::scoped_lock guard(f.Thread().RoutingLock());
        call->Device = f.Port;
        call->EventType = 5;
        f.Env->AssignSystemCall(f.Connect(call, f.Port, 5));
        auto m = std::make_unique<TVoiceMessageItem>();
        m->MessageType = vmtScript;
        call->VoiceMessages->AddMessage(std::move(m));
        call->VoiceMessageIndex = 0;
        // VoiceMessageIndex and VoiceMessage must describe the same entry, here number 0; the list
        // owns the message after the move.
        call->VoiceMessage = call->VoiceMessages->GetMessage(0);
        call->VoicePort = f.Port;
        call->VoiceCall = call;
        call->VoiceAction = vatVoiceInteract;
        f.Port->VoiceState = vpsActive;
        // Port and call point at each other. The notification below names no call, so the call has
        // to be reached from the port.
        f.Port->PortCall = call;
    }
    voicerouter::TVoiceNotification n;
    n.Status = voicerouter::TVoiceServerStatus::vstStopScript;
    n.Device = f.Opaque(f.Port);
    n.Outcome = std::make_unique<voicerouter::TVoiceEventOutcome>();
    n.Outcome->Stopped = true;  // result "ignore"
    n.Outcome->RouteDestination = std::make_unique<voicerouter::TRouteDestination>();
    // Kind 2 with destination 5555 must end up on the call as handling 2 and a redirection of
    // device type.
    n.Outcome->RouteDestination->Kind = 2;
    n.Outcome->RouteDestination->Destination = "5555";
    n.Outcome->CallDataPackets = std::make_unique<TICDCallDataPacketList>();
    n.Outcome->CallDataPackets->SetPacket(1, "Account", "4711");
    f.Adapter.ProcessVoiceServerResponse(std::move(n));
    f.Pass();
    EXPECT_EQ(call->VoiceCallHandling, 2);
    EXPECT_EQ(call->RedirectionDestination.str(), "5555");
    EXPECT_EQ(call->RedirectionDestinationType, rdtDevice);
    ASSERT_NE(call->InboundInfo->Packets().FindPacket(1, "Account"), nullptr);
    EXPECT_EQ(call->VoiceAction, vatIn);
}

// The voice handling marks ports from the application thread; the marks
// change on the routing thread's next pass, which reads them while routing.
TEST(TRouterVoiceAdapter, PortMarksChangeOnTheRoutingThread)
{
    TAdapterFixture f;
    f.Adapter.SetDeviceClass(f.Opaque(f.Port), voicerouter::TDeviceClass::dcVoice);
    f.Adapter.SetVoicePort(f.Opaque(f.Port), true);
    // Nothing may have changed yet: both setters have returned, but no routing pass has run.
    EXPECT_NE(f.Port->DeviceClass, dcVoice);
    EXPECT_FALSE(f.Port->VoiceEnabled);
    f.Pass();
    EXPECT_EQ(f.Port->DeviceClass, dcVoice);
    EXPECT_TRUE(f.Port->VoiceEnabled);
    EXPECT_TRUE(f.Port->DeviceKinds & dtVoice);
    f.Adapter.SetVoicePort(f.Opaque(f.Port), false);
    f.Pass();
    EXPECT_FALSE(f.Port->VoiceEnabled);
    // SetVoicePort alone was called since the last check, so it governs the dtVoice bit as well as
    // VoiceEnabled, in both directions.
    EXPECT_FALSE(f.Port->DeviceKinds & dtVoice);
}

// Allocations granted and refused count in the realtime entry of the call's
// queue only, as the requests the in-queue voice summary reports.
TEST(TRouterVoiceAdapter, VoiceAllocationsCountInTheQueuesRealtimeEntry)
{
    TAdapterFixture f;
    TICDQueue* support = f.Queue("Support");
    TICDRealtimeDetails realtime;
    auto entry = [&](TBaseQueue* queue) {
        auto item = std::make_unique<TRealtimeDeliveryItem>(1, 0);  // a queue entry
        item->Queue = queue;
        // The list takes ownership, and the returned raw pointer stays usable for the checks while
        // realtime lives.
        return realtime.DeliveryLists[0]->Add(std::move(item));
    };
    TRealtimeDeliveryItem* sales = entry(f.Sales);
    TRealtimeDeliveryItem* other = entry(support);
    TRouterVoiceAdapter adapter([&f] { return f.Env.get(); }, [] { return static_cast<TICDCTLink*>(nullptr); },
                                [&realtime] { return &realtime; });
    // The queue is converted to its TBaseQueue base first, because reinterpret_cast would not
    // adjust the address if the base lay at an offset.
    auto* opaque = reinterpret_cast<voicerouter::TQueue*>(static_cast<TBaseQueue*>(f.Sales));
    adapter.CountVoiceAllocation(opaque, false);
    adapter.CountVoiceAllocation(opaque, false);
    adapter.CountVoiceAllocation(opaque, true);
    // The flag means refused: two calls with false and one with true give 2 processed and 1 not
    // processed. This call has no queue, so it must leave those totals alone.
    adapter.CountVoiceAllocation(nullptr, true);
    EXPECT_EQ(sales->Counters.Voice_Requests_Processed, 2);
    EXPECT_EQ(sales->Counters.Voice_Requests_Not_Processed, 1);
    EXPECT_EQ(other->Counters.Voice_Requests_Processed + other->Counters.Voice_Requests_Not_Processed, 0);
    // Without realtime statistics nothing is counted (and nothing fails).
    f.Adapter.CountVoiceAllocation(opaque, true);
    EXPECT_EQ(sales->Counters.Voice_Requests_Not_Processed, 1);
}

}  // namespace
}  // namespace server
