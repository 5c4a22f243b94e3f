// Call forward requests with the forwards put in force on the agent's own
// router queue of the real routing engine (the routines the start-up binds).
// Included once by each database's test file.
#pragma once

#include "Server/Source/configadmin/AgentForwardingLinks.h"
#include "Server/Source/configadmin/tests/ConfigAdministrationTests.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server::testing {

TEST_P(TConfigAdministrationTest, CallForwardsTakeEffectOnTheAgentQueue)
{
    TRoutingFixture R;
    R.Initialize();
    R.Queue("QUE000001");
    R.Env->LockRouter();
    auto* personal = static_cast<TAgentQueue*>(R.Env->QueueList().GetQueue("AGT000001", qtAgent));
    R.Env->UnlockRouter();
    TICDAgentDetails* agent = Agent("AGT000001");
    agent->Options.Hotdesking_Ind = "Y";
    agent->PersonalQueue = personal;
    personal->Agent = agent;
    const TLinkRouteContext context{*R.Env, nullptr, {}};
    Admin.Seams.CheckAgentForwarding = [&](TICDAgentForwarding* f, TAgentQueue* q) {
        return static_cast<int>(CheckAgentForwarding(context, *f, q));
    };
    Admin.Seams.LinkAgentForwarding = [&](TICDAgentForwarding* f, TAgentQueue* q, bool apply) {
        LinkAgentForwarding(context, *f, *q, !apply);
    };
    const auto rows = [this] {
        return D.StaticRows("select Forward_Type, Forward_Redirection_Type, Forward_Dest_Type, Forward_Destination "
                            "from Agent_Forwarding");
    };
    const auto toQueue = [](int32_t invoke, const std::string& key, const std::string& queue) {
        std::string r = ForwardRecord(39, invoke, "AGT000001", key, 1, 4, queue);
        common::PutUInt16(r, 104, 3);
        return r;
    };

    // A destination the agent queue cannot use: 18, nothing written, nothing in force.
    EXPECT_EQ(Ask(toQueue(1, "", "AGT000001")), V{"2:18"});
    EXPECT_EQ(Ask(toQueue(2, "", "QUE000009")), V{"2:18"});
    EXPECT_EQ(rows(), V{});

    const V created = Ask(toQueue(3, "", "QUE000001"));
    ASSERT_EQ(created.size(), 2u);
    const std::string key = created[0].substr(3);
    EXPECT_EQ(rows(), V{"DEF|FWDNA|RQUE|QUE000001"});
    TICDAgentForwarding* forward = Config.AgentForwardingList->FindForwarding(key);
    ASSERT_NE(forward, nullptr);
    ASSERT_TRUE(personal->ForwardNoAnswer.DefaultItem);
    EXPECT_EQ(personal->ForwardNoAnswer.DefaultItem->Forwarding, forward);
    EXPECT_EQ(personal->ForwardNoAnswer.DefaultItem->Destination.Kind, rdtQueue);
    EXPECT_EQ(forward->ActiveEntry, personal->ForwardNoAnswer.DefaultItem.get());

    // A change moves the entry to its new condition.
    EXPECT_EQ(Ask(ForwardRecord(39, 4, "AGT000001", key, 2, 3, "2002")), (V{"33:" + key, "233:9/2/AGT000001/"}));
    EXPECT_EQ(rows(), V{"CLI|FWDBY|RDEV|2002"});
    EXPECT_FALSE(personal->ForwardNoAnswer.DefaultItem);
    ASSERT_EQ(personal->ForwardOnBusy.Count(), 1u);
    EXPECT_EQ(personal->ForwardOnBusy.Item(0)->Forwarding, forward);
    // A refused change leaves the stored forward and its entry as they were.
    EXPECT_EQ(Ask(toQueue(5, key, "AGT000001")), V{"2:18"});
    EXPECT_EQ(rows(), V{"CLI|FWDBY|RDEV|2002"});
    EXPECT_EQ(personal->ForwardOnBusy.Count(), 1u);

    // Deleted: out of force before the record is freed.
    EXPECT_EQ(Ask(ForwardRecord(40, 6, "AGT000001", key)), (V{"33:" + key, "233:9/3/AGT000001/"}));
    EXPECT_EQ(rows(), V{});
    EXPECT_EQ(personal->ForwardOnBusy.Count(), 0u);
    EXPECT_FALSE(personal->ForwardNoAnswer.DefaultItem);
    agent->PersonalQueue = nullptr;
    Admin.Seams.CheckAgentForwarding = nullptr;
    Admin.Seams.LinkAgentForwarding = nullptr;
}

}  // namespace server::testing
