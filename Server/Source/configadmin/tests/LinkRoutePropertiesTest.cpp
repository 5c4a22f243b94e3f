/*
 * Checks how LinkRouteProperties turns a kind and a text into a route destination, and which
 * result code it gives when it can't. TLinkRig builds a routing fixture with one registered device
 * and two queues, and its Link method makes the call for both tests. The first test runs a table
 * of kinds and targets against a fresh destination each time; the second covers the media checks
 * and a call without a destination.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Server/Source/configadmin/LinkRouteProperties.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TRouteDestination.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

struct TLinkRig {
    testing::TRoutingFixture F;
    // Passed by address into each call; the table test expects 199000 here after refused links as
    // well as accepted ones.
    std::atomic<int32_t> Step{0};
    TICDQueue* Owner = nullptr;
    TICDQueue* Other = nullptr;

    TLinkRig()
    {
        F.Initialize();
        // Only 2001 is registered, which is why "(2002)" in the table gives lrrUnregisteredDevice,
        // though the destination is still filled.
        F.Driver->SetDeviceList({"2001"});
        Owner = F.Queue("QUE000001");
        Other = F.Queue("QUE000002");
        // A queue record whose location is a device number.
        auto record = std::make_unique<TICDQueueDetails>();
        record->Queue_Unique_Ref = "QUE000002";
        record->Queue_Type = "ACDQ";
        record->Queue_Location = "3000";
        // Ties the record to the live queue, so that device text "3000" can end as a destination
        // on Other instead of a plain device.
        record->RoutingQueue = Other;
        // The list takes ownership; record is empty after this line.
        F.Details.QueueList->AddQueue(std::move(record));
    }
    uint8_t Link(TBaseQueue* owner, TRouteDestination* d, const char* kind, const char* text)
    {
        return LinkRouteProperties({*F.Env, &Step, {}}, owner, d, kind, text);
    }
};

TEST(LinkRouteProperties, ResultsByKindAndTarget)
{
    TLinkRig rig;
    const struct {
        const char* Kind;
        const char* Text;
        bool WithOwner;
        uint8_t Result;
        TRouteDestinationType Filled;
        const char* Destination;
    } cases[] = {
        {"RDEV", "2001", true, lrrAccepted, rdtDevice, "2001"},
        {"RDEV", "(2002)", true, lrrUnregisteredDevice, rdtDevice, "2002"},  // internal, not registered
        {"RDEV", "0163296000", true, lrrAccepted, rdtDevice, "0163296000"},   // external number
        {"RDEV", "--", true, lrrNoDestination, rdtNone, ""},
        {"RDEV", "3000", true, lrrAccepted, rdtQueue, "QUE000002"},  // a queue's location
        {"RQUE", "QUE000002", true, lrrAccepted, rdtQueue, "QUE000002"},
        {"RQUE", "QUE000001", true, lrrBadQueue, rdtNone, ""},  // the owner itself
        {"RQUE", "QUE000009", true, lrrBadQueue, rdtNone, ""},
        {"RQUE", "", true, lrrBadQueue, rdtNone, ""},
        {"RAGT", "QUE000002", true, lrrBadAgent, rdtNone, ""},  // not an agent queue
        {"RAGT", "", true, lrrBadAgent, rdtNone, ""},
        {"RVOC", "", true, lrrNoDestination, rdtNone, ""},  // owner not an agent queue
        {"RVOC", "", false, lrrAccepted, rdtNone, ""},       // no owner: nothing happens
        {"RNONE", "x", true, lrrAccepted, rdtNone, ""},
        {"RXYZ", "x", true, lrrNoDestination, rdtNone, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Kind) + " " + c.Text);
        // A new destination for each case, so a refused link is seen to leave it at rdtNone and
        // not with the values of the previous row.
        TRouteDestination d;
        EXPECT_EQ(rig.Link(c.WithOwner ? rig.Owner : nullptr, &d, c.Kind, c.Text), c.Result);
        EXPECT_EQ(d.Kind, c.Filled);
        EXPECT_EQ(d.DestinationText(), c.Destination);
        // Each queue row in the table leads to QUE000002, by reference or by location, so one
        // pointer serves for all.
        if (c.Filled == rdtQueue) EXPECT_EQ(d.Queue, rig.Other);
        EXPECT_EQ(rig.Step.load(), 199000);
    }
}

TEST(LinkRouteProperties, MediaMismatchAndCheckOnly)
{
    TLinkRig rig;
    rig.Other->MediaSet = 0;  // a queue without the telephone medium
    TRouteDestination d;
    // The queue exists and isn't the owner, so only the medium stands in the way, and the
    // destination must stay unconfigured.
    EXPECT_EQ(rig.Link(rig.Owner, &d, "RQUE", "QUE000002"), lrrMediaMismatch);
    EXPECT_FALSE(d.IsConfigured());
    EXPECT_EQ(rig.Link(rig.Other, &d, "RDEV", "2001"), lrrMediaMismatch);  // a device for a non-telephone owner
    // Without an owner the media checks are skipped; without a destination
    // only the result is given.
    EXPECT_EQ(rig.Link(nullptr, nullptr, "RQUE", "QUE000002"), lrrAccepted);
}

}  // namespace
}  // namespace server
