// The clients' requests about a call at a device: pickup, data packets,
// release at the device, move and park onto a pool device.
#include <gtest/gtest.h>

#include <functional>

#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

// The smallest concrete queue for these tests. The caller gives the type, so the fixture can build
// a service queue that accepts a move and an ICD queue that is refused.
struct TServiceQueue : TBaseQueue {
    TServiceQueue(TQueueList* owner, const char* reference, TQueueType type) : TBaseQueue(owner, reference, type) {}
    const char* ClassName() const override { return "TServiceQueue"; }
};

// Device 2001 (group "SAME") with call 33 (index 100000) alerting there; a
// free device 2002 in the group, 3001 in another; the service queue "SVC"
// with the group's service device 2100 and park device 2200.
struct TDeviceRequestFixture : TRoutingFixture {
    TDeviceRequestFixture()
    {
        Initialize();
        GroupAccess();
        device = DeviceInGroup("2001", "SAME");
        free = DeviceInGroup("2002", "SAME");
        free->Available = true;
        DeviceInGroup("3001", "OTHER")->Available = true;
        // The first call of a fixture gets index 100000, the default in Request(); a call created
        // before this one would shift it.
        call = Call(33);
        call->EventType = DEVT_RINGINGIN;
        call->InboundDevice = device;
        call->InboundInfo->CallResourceGroup = "SAME";
        Connect(call, device, DEVT_RINGINGIN);
        TResourcePool* pool = Env->Queues().LocateResourcePool("SAME");
        // Each pool holds one device, so the result of a search is known in advance, and making
        // that device unavailable leaves nothing to find.
        for (auto [number, kind] : {std::pair{"2100", TResourcePool::Service}, std::pair{"2200", TResourcePool::Park}}) {
            TDeviceQueueItem* d = DeviceInGroup(number, "SAME");
            d->Available = true;
            pool->Pool(kind).AddDevice(d);
        }
        Env->OnClientResponseEvent = [this](TICDClientConn*, int32_t code, int32_t tn, const std::string* data,
                                            common::TDateTime) { answers.push_back({code, tn, data ? *data : "-"}); };
    }
    // Posts the request (prepared by `fill`) with a client; one pass.
    void Request(TDeviceRequestType kind, const std::function<void(TDeviceEventRequest&)>& fill = nullptr,
                 int32_t callIndex = 100000)
    {
        // fill runs before the request is handed over, so it may prepare the fixture's calls and
        // devices as well as the request. Ownership then passes to the environment.
        auto r = std::make_unique<TDeviceEventRequest>(callIndex);
        r->RequestKind = kind;
        r->Client = Client();
        r->TransactionNumber = 5;
        if (fill) fill(*r);
        Env->ProcessDeviceRequest(device, std::move(r));
        Pass();
    }
    struct TAnswer {
        int32_t Code, TransactionNumber;
        std::string Data;
    };
    std::vector<TAnswer> answers;
    // Both queues are built from Env's queue list before the constructor body runs, so Env has to
    // exist before Initialize() is called.
    TServiceQueue service{&Env->QueueList(), "SVC", qtService};
    TServiceQueue icd{&Env->QueueList(), "ICD", qtICD};
    TDeviceQueueItem* device = nullptr;
    TDeviceQueueItem* free = nullptr;
    TICDCallItem* call = nullptr;
};

std::unique_ptr<TICDCallDataPacketList> Packets(std::initializer_list<const char*> labels)
{
    auto list = std::make_unique<TICDCallDataPacketList>();
    for (const char* label : labels) list->SetPacket(1, label, std::string("v-") + label);
    return list;
}

TEST(DeviceRequest, RefusalsAnswerTheirCodeOnce)
{
    struct TCase {
        const char* Name;
        TDeviceRequestType Kind;
        std::function<void(TDeviceRequestFixture&, TDeviceEventRequest&)> Setup;
        int32_t Code;
        int32_t CallIndex = 100000;
    };
    // A null Setup means that the fixture's state is enough for the refusal. One code can have
    // several causes: 11 answers a purged or answered call, a missing or unsuitable queue and an
    // unknown kind, while 91 answers a missing destination as well as one in another group.
    const std::vector<TCase> cases = {
        {"unknown call index", drtPickupCall, nullptr, 50, 4711},
        {"pickup of a purged call", drtPickupCall,
         [](auto& f, auto& r) { f.call->Purge = true; r.DestinationDevice = f.free; }, 11},
        {"pickup of an answered call", drtPickupCall,
         [](auto& f, auto& r) { f.call->EventType = DEVT_CONNECTED; r.DestinationDevice = f.free; }, 11},
        {"pickup without a destination", drtPickupCall, nullptr, 91},
        {"pickup to another group", drtPickupCall,
         [](auto& f, auto& r) { r.DestinationDevice = f.Device("3001"); }, 91},
        {"pickup to a device on a call", drtPickupCall,
         [](auto& f, auto& r) {
             f.Connect(f.Call(40), f.free, DEVT_CONNECTED);
             r.DestinationDevice = f.free;
         },
         51},
        {"attach to a purged call", drtAttachDataPkt,
         [](auto& f, auto& r) { f.call->Purge = true; r.Packets = Packets({"A"}); }, 11},
        {"attach without packets", drtAttachDataPkt, nullptr, 49},
        {"detach without packets", drtDetachDataPkt, nullptr, 49},
        {"deallocate a purged call", drtDeallocateCall, [](auto& f, auto&) { f.call->Purge = true; }, 11},
        {"move without a queue", drtRequestMoveCall, nullptr, 11},
        {"move of an ICD queue's call", drtRequestMoveCall, [](auto& f, auto& r) { r.Queue = &f.icd; }, 11},
        {"move with no free device", drtRequestMoveCall,
         [](auto& f, auto& r) {
             // No destination is named, so the pool is searched, and its one device is
             // unavailable.
             r.Queue = &f.service;
             f.Device("2100")->Available = false;
         },
         59},
        {"park to a busy park device", drtRequestParkCall,
         [](auto& f, auto& r) {
             r.Queue = &f.service;
             r.DestinationDevice = f.Device("2200");
             f.Connect(f.Call(41), f.Device("2200"), DEVT_CONNECTED);
         },
         56},
        {"move to a device reserved for another call", drtRequestMoveCall,
         [](auto& f, auto& r) {
             r.Queue = &f.service;
             r.DestinationDevice = f.Device("2100");
             // A device holding a DistributionCall is reserved, so call 33 cannot be moved there
             // even though the client names it.
             f.Device("2100")->DistributionCall = f.Call(42);
         },
         90},
        {"move to a device of another group", drtRequestMoveCall,
         [](auto& f, auto& r) {
             r.Queue = &f.service;
             // 3100 is available and in the service pool of OTHER, so what is refused is the group
             // itself and not a lack of devices.
             r.ResourceGroup = "OTHER";
             TDeviceQueueItem* d = f.DeviceInGroup("3100", "OTHER");
             d->Available = true;
             f.Env->Queues().LocateResourcePool("OTHER")->Pool(TResourcePool::Service).AddDevice(d);
         },
         91},
        {"an unknown kind", static_cast<TDeviceRequestType>(9), nullptr, 11},
    };
    // Each case gets a new fixture, since the setups change calls and devices.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDeviceRequestFixture f;
        f.Request(
            c.Kind, [&](TDeviceEventRequest& r) { if (c.Setup) c.Setup(f, r); }, c.CallIndex);
        ASSERT_EQ(f.answers.size(), 1u);
        EXPECT_EQ(f.answers[0].Code, c.Code);
        EXPECT_EQ(f.answers[0].TransactionNumber, 5);
        EXPECT_EQ(f.call->DistributionRouteDevice, nullptr);
        EXPECT_EQ(f.Driver->Calls().size(), 1u);  // the login only: no CT request
    }
}

TEST(DeviceRequest, PickupDeflectsAndIsAnsweredAtTheConfirmation)
{
    TDeviceRequestFixture f;
    // 300 is the driver's result for the deflect and also the number under which the confirmation
    // comes in.
    f.Driver->ScriptResults({300});
    f.Request(drtPickupCall, [&](TDeviceEventRequest& r) { r.DestinationDevice = f.free; });
    EXPECT_EQ(f.Driver->Calls().back(), "DeflectCall(33,2002)");
    // Sending the deflect does not yet answer the client. The answer waits for the confirmation,
    // whose 0 turns into -1, the code for success in these tests.
    EXPECT_TRUE(f.answers.empty());
    f.Driver->Confirm(300, 0);
    f.Pass();
    ASSERT_EQ(f.answers.size(), 1u);
    EXPECT_EQ(f.answers[0].Code, -1);
}

// Packets go into all four records of a call with a linked call; each record
// with history at another device is announced to it.
TEST(DeviceRequest, AttachAndDetachReachTheLinkedCall)
{
    TDeviceRequestFixture f;
    TICDCallItem* linked = f.Call(34);
    f.call->CallLink = linked;
    // With these devices the four records belong to 2001, 2002, 3001 and 2001. The requesting 2001
    // is left out, which gives the announcements 2002 and 3001 in record order.
    f.call->OutboundDevice = f.free;
    linked->InboundDevice = f.Device("3001");
    linked->OutboundDevice = f.device;  // the requesting device: not announced
    TICDCallHeaderLog history;
    for (TICDCallInformation* info :
         {f.call->InboundInfo.get(), f.call->OutboundInfo.get(), linked->InboundInfo.get(), linked->OutboundInfo.get()})
        info->HeaderLog = &history;
    std::vector<std::string> announced;
    f.Env->OnCallInfoChangeEvent = [&](TICDEnvironment*, TDeviceQueueItem* d, TICDCallInformation*, common::TDateTime) {
        announced.push_back(d->Number());
    };
    f.Request(drtAttachDataPkt, [](TDeviceEventRequest& r) { r.Packets = Packets({"A", "B"}); });
    for (TICDCallInformation* info :
         {f.call->InboundInfo.get(), f.call->OutboundInfo.get(), linked->InboundInfo.get(), linked->OutboundInfo.get()}) {
        ASSERT_NE(info->DataPackets, nullptr);
        EXPECT_EQ(info->DataPackets->Count(), 2);
    }
    EXPECT_EQ(announced, (std::vector<std::string>{"2002", "3001"}));

    announced.clear();
    // A is removed and Z, which was never attached, is ignored, so the records go from two packets
    // to one. One hit is enough for the announcement.
    f.Request(drtDetachDataPkt, [](TDeviceEventRequest& r) { r.Packets = Packets({"A", "Z"}); });
    EXPECT_EQ(f.call->InboundInfo->DataPackets->Count(), 1);
    EXPECT_EQ(linked->OutboundInfo->DataPackets->Count(), 1);
    EXPECT_EQ(announced, (std::vector<std::string>{"2002", "3001"}));
    // announced was not cleared after the previous detach, so a size of 2 means that this one
    // added nothing. The request is still answered with -1, like the two before it.
    f.Request(drtDetachDataPkt, [](TDeviceEventRequest& r) { r.Packets = Packets({"Z"}); });
    EXPECT_EQ(announced.size(), 2u);  // nothing removed: nobody told
    ASSERT_EQ(f.answers.size(), 3u);
    for (const auto& a : f.answers) EXPECT_EQ(a.Code, -1);
}

TEST(DeviceRequest, DeallocateReleasesTheCallAtTheDevice)
{
    TDeviceRequestFixture f;
    std::vector<std::string> dropped;
    // The seam only records, so the change to DEVT_ONHOOK below comes from the handling of the
    // request and not from a dropped connection.
    f.Env->Seams.DropConnection = [&](TICDConnectionItem* c, const std::string& tag) {
        dropped.push_back(c->Device->Number() + " " + tag);
    };
    f.device->EventType = DEVT_CONNECTED;
    f.Request(drtDeallocateCall);
    EXPECT_EQ(dropped, std::vector<std::string>{"2001 \"teDeviceRequest\",\"EventNotify\",\"drtDeallocateCall\""});
    EXPECT_EQ(f.device->EventType, DEVT_ONHOOK);
    ASSERT_EQ(f.answers.size(), 1u);
    EXPECT_EQ(f.answers[0].Code, -1);
}

TEST(DeviceRequest, MoveAndParkGiveTheCallAPoolDevice)
{
    for (TDeviceRequestType kind : {drtRequestMoveCall, drtRequestParkCall}) {
        TDeviceRequestFixture f;
        TDeviceQueueItem* agent = f.Device("2500");
        // A reason other than 0 tells the two kinds apart: a move resets it to 0, a park keeps the
        // 4.
        f.call->AgentReadyReason = 4;
        // No destination is named, so the device comes from the pool that fits the kind: 2100 for
        // a move, 2200 for a park.
        f.Request(kind, [&](TDeviceEventRequest& r) {
            r.Queue = &f.service;
            r.AgentDevice = agent;
        });
        const std::string expected = kind == drtRequestMoveCall ? "2100" : "2200";
        ASSERT_EQ(f.answers.size(), 1u);
        EXPECT_EQ(f.answers[0].Code, -1);
        EXPECT_EQ(f.answers[0].Data, expected);
        TDeviceQueueItem* pool = f.Device(expected);
        // Call and device point at each other while the reservation stands, so code that changes
        // one link has to keep the other in step.
        EXPECT_EQ(f.call->DistributionRouteDevice, pool);
        EXPECT_EQ(pool->DistributionCall, f.call);
        EXPECT_EQ(f.call->RouteProcess, rpSystemAllocation);
        EXPECT_EQ(f.call->AgentReadyReason, kind == drtRequestMoveCall ? 0 : 4);
        // The instance ties the pool device to the agent who asked: it keeps the service queue and
        // the agent's device 2500, not the pool device.
        ASSERT_NE(pool->AgentInstance, nullptr);
        EXPECT_EQ(pool->AgentInstance->Queue, &f.service);
        EXPECT_EQ(pool->AgentInstance->Device, agent);
        // The reservation is taken back by hand before the fixture of this round is destroyed.
        pool->DistributionCall = nullptr;
    }
}

}  // namespace
}  // namespace server
