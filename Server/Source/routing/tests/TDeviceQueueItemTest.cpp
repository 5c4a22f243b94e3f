/*
 * Checks when a device counts as available for the different kinds of call, how devices are listed
 * and handed out from a pool, and how a change of readiness reaches the queues. The availability
 * table starts from one ready device, lets a case change it and then asks six questions. The pool
 * tests share three devices and depend on the order of allocations, since a circular pool
 * remembers its next start. The last tests cover lifetimes: a pool freed by its group, and a
 * broadcast entry that outlives its device.
 */
#include <gtest/gtest.h>

#include "Server/Source/model/TDeviceBroadcastList.h"
#include "Server/Source/model/TResourceGroup.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

struct TAvailabilityCase {
    const char* name;
    std::function<void(TRoutingFixture&, TDeviceQueueItem*)> setup;
    bool available, agentCall, systemCall, connection, freeConnections, freePool;
};

class TDeviceAvailability : public ::testing::TestWithParam<TAvailabilityCase> {};

// The base state is set and UpdateAvailable() run before the setup, so a case that changes DND or
// MonitorInd has to call it again.
TEST_P(TDeviceAvailability, FollowsTheStateTheTestsRead)
{
    TRoutingFixture f;
    f.Details.CfgDetails->DeviceIdleWrapup = 5000;
    TDeviceQueueItem* d = f.Device("2001");
    d->AgentICDStatus.store(AG_READY);
    d->AgentDDIStatus.store(AG_READY);
    d->MonitorInd = d->ServiceInd = true;
    d->UpdateAvailable();
    GetParam().setup(f, d);
    // Read after the setup, because the idle guard cases move the clock there.
    common::TDateTime now = f.Env->Now();
    int32_t guard = f.Env->DeviceIdleWrapup();
    EXPECT_EQ(d->IsAvailable(now, guard), GetParam().available);
    EXPECT_EQ(d->IsAvailableForAgentCall(now, guard), GetParam().agentCall);
    EXPECT_EQ(d->IsReadyForSystemCall(), GetParam().systemCall);
    EXPECT_EQ(d->IsConnectionAvailable(now, guard), GetParam().connection);
    EXPECT_EQ(d->HasFreeConnections(), GetParam().freeConnections);
    EXPECT_EQ(d->IsFreePoolDevice(now, guard), GetParam().freePool);
}

// The guard is 5000 ms: at 4999 ms the device is still held back, at exactly 5000 ms it is
// available. Wrap-up and not ready give the same answers except that a not ready agent still takes
// personal calls.
INSTANTIATE_TEST_SUITE_P(
    Cases, TDeviceAvailability,
    ::testing::Values(
        TAvailabilityCase{"IdleReadyAgent", [](auto&, auto*) {}, true, true, true, true, true, true},
        TAvailabilityCase{"DoNotDisturb", [](auto&, TDeviceQueueItem* d) { d->DND = true; d->UpdateAvailable(); },
                          false, false, false, false, false, false},
        TAvailabilityCase{"RemoteAgentWithoutMonitoring",
                          [](auto&, TDeviceQueueItem* d) { d->MonitorInd = false; d->UpdateAvailable(); d->RemoteSupport = true; },
                          true, true, true, true, false, false},
        TAvailabilityCase{"InWrapUp", [](auto&, TDeviceQueueItem* d) { d->AgentICDStatus.store(AG_WORK_NOT_READY); },
                          false, false, true, false, true, true},
        TAvailabilityCase{"NotReadyStillTakesPersonalCalls",
                          [](auto&, TDeviceQueueItem* d) { d->AgentICDStatus.store(AG_NOT_READY); },
                          false, true, true, false, true, true},
        TAvailabilityCase{"WithinIdleGuard",
                          [](TRoutingFixture& f, TDeviceQueueItem* d) { d->IdleWrapupStart = f.Env->Now(); f.Clock.AdvanceMs(4999); },
                          false, false, true, false, true, false},
        TAvailabilityCase{"GuardJustPassed",
                          [](TRoutingFixture& f, TDeviceQueueItem* d) { d->IdleWrapupStart = f.Env->Now(); f.Clock.AdvanceMs(5000); },
                          true, true, true, true, true, true},
        TAvailabilityCase{"StrictWithHeldCall",
                          [](TRoutingFixture& f, TDeviceQueueItem* d) { f.Connect(f.Call(1), d, 10); },
                          false, true, false, true, true, false},
        TAvailabilityCase{"NoProgressOffHookOneCall",
                          [](TRoutingFixture& f, TDeviceQueueItem* d) {
                              // One connection leaves the device open for further calls, but it is
                              // no longer a free pool device.
                              d->DeliveryType = ddtCallNoProgress; d->EventType = 2; f.Connect(f.Call(1), d, 2);
                          },
                          true, true, true, true, true, false},
        TAvailabilityCase{"NoProgressOffHookTwoCalls",
                          [](TRoutingFixture& f, TDeviceQueueItem* d) {
                              // The second connection uses up what the first left: of the six
                              // answers only the one for agent calls stays true.
                              d->DeliveryType = ddtCallNoProgress; d->EventType = 2;
                              f.Connect(f.Call(1), d, 2); f.Connect(f.Call(2), d, 5);
                          },
                          false, true, false, false, false, false},
        TAvailabilityCase{"AlwaysWithConnectedCall",
                          [](TRoutingFixture& f, TDeviceQueueItem* d) {
                              d->DeliveryType = ddtAlways; d->EventType = 5; f.Connect(f.Call(1), d, 5);
                          },
                          true, true, true, true, true, false}),
    [](const ::testing::TestParamInfo<TAvailabilityCase>& i) { return std::string(i.param.name); });

// Numbers are compared as text, byte by byte, so 1002 comes before 20 and 20 before 999.
TEST(TDeviceQueueList, KeepsDevicesInByteOrderOncePerNumber)
{
    TRoutingFixture f;
    TDeviceQueueItem* d1000 = f.Device("1000");
    f.Device("1002");
    f.Device("1001");
    f.Device("999");
    f.Device("20");
    EXPECT_EQ(f.Device("1000"), d1000);
    std::vector<std::string> order;
    for (int32_t i = 0; i < f.Env->DeviceList().Count(); ++i) order.push_back(f.Env->DeviceList().Item(i)->Number());
    EXPECT_EQ(order, (std::vector<std::string>{"1000", "1001", "1002", "20", "999"}));
    EXPECT_EQ(f.Env->DeviceList().GetDevice(nullptr), nullptr);
    EXPECT_EQ(f.Env->DeviceList().FindDevice("1003"), nullptr);
}

struct TPoolFixture : ::testing::Test {
    TRoutingFixture f;
    TDeviceDistributionList& pool = f.Env->ResourcePool().Pool(TResourcePool::Gateway);
    std::vector<TDeviceQueueItem*> devices;
    void SetUp() override
    {
        for (const char* n : {"3003", "3001", "3002"}) {
            TDeviceQueueItem* d = f.Device(n);
            d->MonitorInd = d->ServiceInd = true;
            d->UpdateAvailable();
            EXPECT_TRUE(pool.AddDevice(d));
            // Adding a device again also answers true but makes no second entry: the count stays
            // at 3.
            EXPECT_TRUE(pool.AddDevice(d));
        }
        // Filled from the pool and not in the loop above, so that devices[0] is 3001 although 3003
        // was added first.
        for (int32_t i = 0; i < pool.Count(); ++i) devices.push_back(pool.Item(i));
    }
    std::string Next() { TDeviceQueueItem* d = pool.AllocateFreeDevice(true); return d ? d->Number() : "nil"; }
};

TEST_F(TPoolFixture, CircularAllocationWrapsAndRetriesFromTheFailedStart)
{
    EXPECT_EQ(pool.Count(), 3);
    EXPECT_EQ(Next(), "3001");
    EXPECT_EQ(Next(), "3002");
    EXPECT_EQ(Next(), "3003");
    EXPECT_EQ(Next(), "3001");
    // The fourth allocation gave 3001, so the next starts at 3002. A round that finds nothing does
    // not move that start, which is why 3002 and not 3001 comes next once both are free.
    for (auto* d : devices) d->Available = false;
    EXPECT_EQ(Next(), "nil");
    devices[0]->Available = true;
    devices[1]->Available = true;
    EXPECT_EQ(Next(), "3002");  // the failed allocation started at 3002
}

TEST_F(TPoolFixture, TerminalAllocationTakesTheLowestFreeDevice)
{
    pool.Distribution = distTerminal;
    // A device with a DistributionCall is reserved and skipped, so 3001 drops out. This search
    // starts at the front each time and does not itself reserve what it finds, so 3002 comes
    // twice.
    devices[0]->DistributionCall = f.Call(1);
    EXPECT_EQ(Next(), "3002");
    EXPECT_EQ(Next(), "3002");
    pool.Distribution = 7;
    EXPECT_EQ(Next(), "nil");
    pool.RemoveDevice(devices[1]);
    EXPECT_EQ(pool.Count(), 2);
}

TEST(TDeviceQueueItem, ReadyChangeRecountsEveryQueueOfTheDevice)
{
    TRoutingFixture f;
    TICDQueue* sales = f.Queue("Sales");
    TICDQueue* support = f.Queue("Support");
    TDeviceQueueItem* d = f.Device("2001");
    sales->ApplyAgentSkill("2001", nullptr, 1, true);
    support->ApplyAgentSkill("2001", nullptr, 2, true);
    EXPECT_EQ(d->Queues, (std::vector<TBaseQueue*>{sales, support}));
    EXPECT_EQ(sales->Agents.AvailableCount.load(), 0);
    d->SetReady(true);
    EXPECT_EQ(sales->Agents.AvailableCount.load(), 1);
    EXPECT_EQ(support->Agents.AvailableCount.load(), 1);
    // Withdrawing the skill lowers the count although the device is still ready, and takes the
    // queue off the device, which leaves Sales as the one queue for the later SetReady(false).
    support->WithdrawAgentSkill("2001");
    EXPECT_EQ(d->Queues, (std::vector<TBaseQueue*>{sales}));
    EXPECT_EQ(support->Agents.AvailableCount.load(), 0);
    d->SetReady(false);
    EXPECT_EQ(sales->Agents.AvailableCount.load(), 0);
}

}  // namespace
}  // namespace server

namespace server {
namespace {

TEST(TDeviceDistributionList, ResourceGroupFreesItsPoolThroughTheGivenDeleter)
{
    testing::TRoutingFixture f;
    TResourceGroup group;
    // The pool is built on the environment and owned by the group. The group is declared after the
    // fixture and so is destroyed first, while the environment still exists.
    group.DevicePool = TDevicePoolOwner(new TDeviceDistributionList(f.Env.get()), &TDeviceDistributionList::Free);
    EXPECT_TRUE(group.DevicePool->AddDevice(f.Device("4001")));
    EXPECT_EQ(group.DevicePool->SearchDevice("4001"), f.Device("4001"));
    EXPECT_EQ(group.DevicePool->SearchDevice(nullptr), nullptr);
}

TEST(TDeviceQueueItem, FreedDeviceLeavesNoLinkInItsBroadcastEntry)
{
    // The entry lives outside the inner scope, so it is still there when the fixture frees the
    // device. The links run both ways: the entry also holds the address of the device's pointer to
    // it, and both of its own pointers must end up null.
    TDeviceBroadcastItem entry("2001");
    {
        testing::TRoutingFixture f;
        TDeviceQueueItem* d = f.Device("2001");
        entry.Device = d;
        entry.DeviceBackLink = &d->BroadcastItem;
        d->BroadcastItem = &entry;
    }
    EXPECT_EQ(entry.Device, nullptr);
    EXPECT_EQ(entry.DeviceBackLink, nullptr);
}

}  // namespace
}  // namespace server
