// The connection list's index by call identifier: every way a connection
// enters or leaves a list, and every change of its call's identifier, keeps
// FindByCallId's answer that of a walk in the list's order ("the first
// connection whose call has that CallID").
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDCallList.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

// The reference answer, found without the index. Connections whose call is null are passed over.
TICDConnectionItem* Walk(const TICDConnectionList& list, int32_t callId)
{
    for (TICDConnectionItem* c : list)
        if (c->Call && c->Call->CallID == callId) return c;
    return nullptr;
}

// One gateway; calls a, b, c (identifiers 7, 8, 7) connected to it in that
// order. Each case does something to the lists, then names for a few
// identifiers the call whose connection must answer (or none).
struct TCase {
    std::string Name;
    // A plain function pointer, so the case lambdas cannot capture; fixture, gateway, calls and
    // connections come in as arguments.
    void (*Act)(TRoutingFixture&, TDeviceQueueItem*, std::vector<TICDCallItem*>&, std::vector<TICDConnectionItem*>&);
    std::vector<std::pair<int32_t, int>> Expected;  // identifier -> index into the calls, -1 for none
};

// Each case gets a new fixture, so the starting order holds whatever the case before it did. The
// index is also checked as a whole, since the expected pairs probe just a few identifiers.
TEST(TICDConnectionList, EachOperationKeepsTheIndexInStepWithTheListsOrder)
{
    const std::vector<TCase> cases = {
        {"as added: the first of two duplicates answers", [](auto&, auto*, auto&, auto&) {},
         {{7, 0}, {8, 1}, {9, -1}}},
        {"the first duplicate removed: the next comes forward",
         [](auto&, auto* g, auto&, auto& conns) { g->Connections->RemoveConnection(conns[0]); },
         {{7, 2}, {8, 1}}},
        {"removed and added again: back at the tail, behind its duplicate",
         [](auto&, auto* g, auto&, auto& conns) {
             // Leaves the order b, c, a, so c answers for 7.
             g->Connections->RemoveConnection(conns[0]);
             g->Connections->AddConnection(conns[0]);
         },
         {{7, 2}, {8, 1}}},
        {"added twice: listed once, in its first place",
         [](auto&, auto* g, auto&, auto& conns) {
             g->Connections->AddConnection(conns[0]);
             // With c out, back and out again, a alone is left under 7.
             g->Connections->RemoveConnection(conns[2]);
             g->Connections->AddConnection(conns[2]);
             g->Connections->RemoveConnection(conns[2]);
         },
         {{7, 0}, {8, 1}}},
        {"a removal of a connection not listed changes nothing",
         [](auto& f, auto* g, auto& calls, auto&) {
             // It names the same call as conns[0]; a removal that matched by call would take
             // conns[0] out and make c answer for 7.
             TICDConnectionItem other(f.Device("2001"), calls[0], f.Env->Now());
             g->Connections->RemoveConnection(&other);
         },
         {{7, 0}, {8, 1}}},
        {"the first renumbered: found under the new identifier only",
         [](auto&, auto*, auto& calls, auto&) { TICDCallList::SetCallID(calls[0], 100000); },
         {{7, 2}, {100000, 0}, {8, 1}}},
        {"a later call takes an earlier one's identifier: the earlier still answers",
         [](auto&, auto*, auto& calls, auto&) { TICDCallList::SetCallID(calls[2], 8); },
         {{7, 0}, {8, 1}}},
        {"renumbered and back again",
         [](auto&, auto*, auto& calls, auto&) {
             // The entry under 50 must go when the call returns to 8.
             TICDCallList::SetCallID(calls[1], 50);
             TICDCallList::SetCallID(calls[1], 8);
         },
         {{8, 1}, {50, -1}}},
        {"every connection removed",
         [](auto&, auto* g, auto&, auto& conns) {
             // Just the gateway's list is emptied; the connections stay in their calls' lists and
             // are freed below.
             for (TICDConnectionItem* c : conns) g->Connections->RemoveConnection(c);
         },
         {{7, -1}, {8, -1}}},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        TRoutingFixture f;
        TDeviceQueueItem* gateway = f.Device("2000");
        std::vector<TICDCallItem*> calls;
        std::vector<TICDConnectionItem*> conns;
        for (int32_t id : {7, 8, 7}) {
            calls.push_back(f.Env->CallList().AddCall(id));
            // The connection enters the gateway's list and the call's own, so a renumbering has to
            // reach both indexes.
            conns.push_back(f.Connect(calls.back(), gateway, 5));
        }
        tc.Act(f, gateway, calls, conns);
        for (const auto& [id, index] : tc.Expected) {
            TICDConnectionItem* found = gateway->Connections->FindByCallId(id);
            EXPECT_EQ(found, Walk(*gateway->Connections, id)) << "identifier " << id;
            if (index < 0) {
                EXPECT_EQ(found, nullptr) << "identifier " << id;
            } else {
                // Ends the test on null, since the next line reads through found.
                ASSERT_NE(found, nullptr) << "identifier " << id;
                EXPECT_EQ(found->Call, calls[static_cast<size_t>(index)]) << "identifier " << id;
            }
        }
        EXPECT_TRUE(gateway->Connections->IndexMatchesList());
        // The call's own list follows its renumbering too.
        for (TICDCallItem* call : calls) {
            EXPECT_TRUE(call->Connections->IndexMatchesList());
            EXPECT_EQ(call->Connections->FindByCallId(call->CallID), Walk(*call->Connections, call->CallID));
        }
        // Connections taken out are the test's to free.
        for (TICDConnectionItem* c : conns)
            if (gateway->Connections->FindByCall(c->Call) != c) {
                // The call's list still holds the connection and has to let go of it before the
                // delete. Connections still listed at the gateway are left to the fixture.
                c->Call->Connections->RemoveConnection(c);
                delete c;
            }
    }
}

// Random connections, removals, re-additions and renumberings over a few
// devices and identifiers (duplicates are common), each device's list checked
// against a walk after every step.
TEST(TICDConnectionList, RandomOperationsAgreeWithAWalk)
{
    TRoutingFixture f;
    std::vector<TDeviceQueueItem*> devices{f.Device("2000"), f.Device("2001"), f.Device("2002")};
    std::vector<TICDCallItem*> calls;
    // Gives the identifiers 0, 1, 2, 3, 4, 0, 1, 2, so three of them are shared from the start.
    for (int32_t id = 0; id < 8; ++id) calls.push_back(f.Env->CallList().AddCall(id % 5));
    // listed holds connections that are in a device's list. loose holds those taken out, which
    // stay in their call's list and are the test's to free.
    std::vector<TICDConnectionItem*> listed, loose;
    // The fixed seed repeats the same sequence on each run, so a failing step can be reproduced.
    std::mt19937 random(97);
    // n must not be 0, hence the checks for empty vectors before a pick.
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    for (int step = 0; step < 800; ++step) {
        switch (pick(5)) {
            // Two of the five draws connect and one removes, so the lists tend to grow.
            case 0:
            case 1: {
                TICDCallItem* call = calls[pick(calls.size())];
                listed.push_back(f.Connect(call, devices[pick(devices.size())], 5));
                break;
            }
            case 2:
                if (!listed.empty()) {
                    const size_t i = pick(listed.size());
                    // The connection keeps its Device after removal, so case 3 can return it to
                    // the same device's list.
                    listed[i]->Device->Connections->RemoveConnection(listed[i]);
                    loose.push_back(listed[i]);
                    listed.erase(listed.begin() + static_cast<std::ptrdiff_t>(i));
                }
                break;
            case 3:
                if (!loose.empty()) {
                    const size_t i = pick(loose.size());
                    loose[i]->Device->Connections->AddConnection(loose[i]);
                    listed.push_back(loose[i]);
                    loose.erase(loose.begin() + static_cast<std::ptrdiff_t>(i));
                }
                break;
            case 4:
                // Draws 0 to 5, one more than the starting identifiers, so a call can also move to
                // one that had no entry.
                TICDCallList::SetCallID(calls[pick(calls.size())], static_cast<int32_t>(pick(6)));
                break;
        }
        // One renumbering can touch the lists of several devices, so the three are checked
        // whichever was changed.
        for (TDeviceQueueItem* d : devices) {
            ASSERT_TRUE(d->Connections->IndexMatchesList()) << "step " << step;
            for (int32_t id = 0; id < 6; ++id)
                ASSERT_EQ(d->Connections->FindByCallId(id), Walk(*d->Connections, id)) << "step " << step;
        }
    }
    for (TICDCallItem* call : calls) EXPECT_TRUE(call->Connections->IndexMatchesList());
    // Loose connections are in no device's list, so they are freed here, after leaving their
    // call's list.
    for (TICDConnectionItem* c : loose) {
        c->Call->Connections->RemoveConnection(c);
        delete c;
    }
}

}  // namespace
}  // namespace server
