// An agent's call forwards checked and put in force on its own router queue
// of the real routing engine.
#include <gtest/gtest.h>

#include <memory>

#include "Server/Source/configadmin/AgentForwardingLinks.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDAgentForwarding.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/TRouteDestination.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

struct TForwardRig {
    testing::TRoutingFixture F;
    TICDAgentDetails* Owner = nullptr;
    TAgentQueue* Personal = nullptr;
    TICDQueue* Sales = nullptr;

    TForwardRig()
    {
        F.Initialize();
        F.Driver->SetDeviceList({"2001", "2002"});
        Sales = F.Queue("QUE000001");
        // The owner's mailbox is read from the configuration's agent.
        auto agent = std::make_unique<TICDAgentDetails>();
        agent->Agent_Unique_Ref = "AGT000001";
        agent->Mailbox_Number = "7001";
        Owner = agent.get();
        F.Details.AgentList->AddAgent(std::move(agent));
        F.Env->LockRouter();
        Personal = static_cast<TAgentQueue*>(F.Env->QueueList().GetQueue("AGT000001", qtAgent));
        F.Env->QueueList().GetQueue("AGT000002", qtAgent);
        F.Env->QueueList().GetQueue("SRV000001", qtService);
        F.Env->UnlockRouter();
        Personal->Agent = Owner;
    }
    static std::unique_ptr<TICDAgentForwarding> Forward(const char* type, const char* redirection,
                                                        const char* destType, const char* destination,
                                                        const char* data = "")
    {
        auto f = std::make_unique<TICDAgentForwarding>();
        f->Forward_Type = type;
        f->Forward_Redirection_Type = redirection;
        f->Forward_Dest_Type = destType;
        f->Forward_Destination = destination;
        f->Forward_Data = data;
        return f;
    }
    TLinkRouteContext Context() { return {*F.Env, nullptr, {}}; }
    static size_t Entries(const TAgentForwardingList& list) { return list.Count() + (list.DefaultItem ? 1 : 0); }
    size_t AllEntries() const
    {
        return Entries(Personal->ForwardNoAgent) + Entries(Personal->ForwardImmediate) +
               Entries(Personal->ForwardOnBusy) + Entries(Personal->ForwardNoAnswer);
    }
};

TEST(AgentForwardingLinks, CheckAndLinkResultsByCode)
{
    TForwardRig rig;
    const struct {
        const char* Type;
        const char* Redirection;
        const char* DestType;
        const char* Destination;
        uint8_t Result;
    } cases[] = {
        {"DEF", "FWDIM", "RDEV", "2001", afrValid},
        {"DEF", "FWDIM", "RDEV", "2999", afrValid},  // an internal number not registered still counts
        {"CLI", "FWDBY", "RQUE", "QUE000001", afrValid},
        {"DEF", "FWDNA", "RAGT", "AGT000002", afrValid},
        {"DEF", "FWDNL", "RVOC", "", afrValid},  // the owner's mailbox
        {"DEF", "FWDXX", "RDEV", "2001", afrBadRedirectionType},
        {"DEF", "", "RDEV", "2001", afrBadRedirectionType},
        {"ABC", "FWDIM", "RDEV", "2001", afrBadForwardType},
        {"DEF", "FWDIM", "RQUE", "SRV000001", afrBadQueue},  // a service queue
        {"DEF", "FWDIM", "RQUE", "AGT000001", afrBadQueue},  // the owner itself
        {"DEF", "FWDIM", "RAGT", "AGT000001", afrBadAgent},
        {"DEF", "FWDIM", "RAGT", "QUE000001", afrBadAgent},
        {"DEF", "FWDIM", "RDEV", "--", afrNoDestination},
        {"DEF", "FWDIM", "RXYZ", "2001", afrNoDestination},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Type) + " " + c.Redirection + " " + c.DestType + " " + c.Destination);
        auto forward = TForwardRig::Forward(c.Type, c.Redirection, c.DestType, c.Destination);
        EXPECT_EQ(CheckAgentForwarding(rig.Context(), *forward, rig.Personal), c.Result);
        EXPECT_EQ(rig.AllEntries(), 0u);  // the check changes nothing
        EXPECT_EQ(LinkAgentForwarding(rig.Context(), *forward, *rig.Personal, false), c.Result);
        EXPECT_EQ(forward->ActiveEntry != nullptr, c.Result == afrValid);
        EXPECT_EQ(rig.AllEntries(), c.Result == afrValid ? 1u : 0u);
        EXPECT_EQ(LinkAgentForwarding(rig.Context(), *forward, *rig.Personal, true), afrValid);
        EXPECT_EQ(forward->ActiveEntry, nullptr);
        EXPECT_EQ(rig.AllEntries(), 0u);
    }
    // Without an agent queue only the codes and the destination's own use count.
    auto voice = TForwardRig::Forward("DEF", "FWDIM", "RVOC", "");
    EXPECT_EQ(CheckAgentForwarding(rig.Context(), *voice, nullptr), afrValid);
}

TEST(AgentForwardingLinks, EntriesInForce)
{
    TForwardRig rig;
    TAgentQueue& q = *rig.Personal;
    auto first = TForwardRig::Forward("DEF", "FWDBY", "RDEV", "2001");
    auto second = TForwardRig::Forward("DEF", "FWDBY", "RDEV", "2002");
    auto cli = TForwardRig::Forward("CLI", "FWDBY", "RQUE", "QUE000001", "+44 (0)163 296-000");
    auto earlier = TForwardRig::Forward("CLI", "FWDBY", "RDEV", "2002", "0100");
    auto voice = TForwardRig::Forward("DEF", "FWDNL", "RVOC", "");

    // The first default forward of a condition is in force; a second is not, and both report 0.
    EXPECT_EQ(LinkAgentForwarding(rig.Context(), *first, q, false), afrValid);
    EXPECT_EQ(LinkAgentForwarding(rig.Context(), *second, q, false), afrValid);
    ASSERT_TRUE(q.ForwardOnBusy.DefaultItem);
    EXPECT_EQ(q.ForwardOnBusy.DefaultItem->Forwarding, first.get());
    EXPECT_EQ(second->ActiveEntry, nullptr);
    // CLI entries match the caller's digits alone, in ascending order.
    EXPECT_EQ(LinkAgentForwarding(rig.Context(), *cli, q, false), afrValid);
    EXPECT_EQ(LinkAgentForwarding(rig.Context(), *earlier, q, false), afrValid);
    ASSERT_EQ(q.ForwardOnBusy.Count(), 2u);
    EXPECT_EQ(q.ForwardOnBusy.Item(0)->CLI, "0100");
    EXPECT_EQ(q.ForwardOnBusy.Item(1)->CLI, "440163296000");
    TRouteDestination* found = q.ForwardOnBusy.FindDestination("440163296000");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Kind, rdtQueue);
    EXPECT_EQ(found->Queue, rig.Sales);
    EXPECT_EQ(q.ForwardOnBusy.FindDestination("999")->DestinationText(), "2001");  // the default
    // The mailbox of the owner with its PIN as the second text.
    EXPECT_EQ(LinkAgentForwarding(rig.Context(), *voice, q, false), afrValid);
    ASSERT_TRUE(q.ForwardNoAgent.DefaultItem);
    EXPECT_EQ(q.ForwardNoAgent.DefaultItem->Destination.DestinationText(), "7001");

    // A changed forward moves: its old entry goes first.
    cli->Forward_Redirection_Type = "FWDIM";
    EXPECT_EQ(LinkAgentForwarding(rig.Context(), *cli, q, false), afrValid);
    EXPECT_EQ(q.ForwardOnBusy.Count(), 1u);
    EXPECT_EQ(q.ForwardImmediate.Count(), 1u);
    // A change that is refused leaves the forward out of force.
    cli->Forward_Destination = "SRV000001";
    EXPECT_EQ(LinkAgentForwarding(rig.Context(), *cli, q, false), afrBadQueue);
    EXPECT_EQ(q.ForwardImmediate.Count(), 0u);
    EXPECT_EQ(cli->ActiveEntry, nullptr);
    // Removing: a forward never in force changes nothing; the default goes.
    EXPECT_EQ(LinkAgentForwarding(rig.Context(), *second, q, true), afrValid);
    EXPECT_TRUE(q.ForwardOnBusy.DefaultItem);
    EXPECT_EQ(LinkAgentForwarding(rig.Context(), *first, q, true), afrValid);
    EXPECT_FALSE(q.ForwardOnBusy.DefaultItem);
    EXPECT_EQ(first->ActiveEntry, nullptr);
}

}  // namespace
}  // namespace server
