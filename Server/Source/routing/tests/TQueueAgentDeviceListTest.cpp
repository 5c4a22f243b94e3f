/*
 * Tests a queue's agent list: its order and level groups, the choice of an agent by distribution
 * type, and the set of ready members behind the longest idle choice. Agents are put into a queue
 * with their level and idle time, then SelectAgent is asked and its answer compared with fixed
 * picks or with a plain reference walk. Two randomised runs use fixed seeds, so a failing step can
 * be repeated. Further tests cover the finding that no agent is free, which is kept for the length
 * of one selection walk, and skill changes made on another thread during routing. Tests that
 * change agent states around a selection hold the routing lock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

common::TDateTime At(int hour, int minute, int second = 0) { return TRoutingFixture::At(hour, minute, second); }

// The list is sorted by (SkillLevel, OrderTime) and each level's group names
// exactly the first and the last node of its run; no group without nodes.
::testing::AssertionResult Consistent(TQueueAgentDeviceList& list)
{
    int32_t count = 0;
    for (TQueueAgentDeviceNode* n = list.FirstNode(); n; n = n->NextNode()) {
        ++count;
        TQueueAgentDeviceNode* next = n->NextNode();
        if (next && (next->SkillLevel < n->SkillLevel ||
                     (next->SkillLevel == n->SkillLevel && next->OrderTime < n->OrderTime)))
            return ::testing::AssertionFailure() << "out of order at " << n->GetDeviceNumber();
        TQueueDistributionGroup* g = list.Groups().FindGroup(n->SkillLevel);
        if (!g) return ::testing::AssertionFailure() << "no group for level " << n->SkillLevel;
        // A run starts where the level differs from the node before and ends where it differs from
        // the node after. With levels 3, 3, 5 the first node must be First of group 3, the second
        // its Last, and the third both First and Last of group 5.
        const bool first = !n->PrevNode() || n->PrevNode()->SkillLevel != n->SkillLevel;
        const bool last = !next || next->SkillLevel != n->SkillLevel;
        // Compared as equivalences, so a group that names a node in the middle of its run fails
        // just as one that misses the real end.
        if (first != (g->First == n) || last != (g->Last == n))
            return ::testing::AssertionFailure() << "group bounds wrong at " << n->GetDeviceNumber();
    }
    if (count != list.Count()) return ::testing::AssertionFailure() << "count";
    // Starts below the lowest level so that a group of level 0 passes. The test with <= also
    // catches two groups of one level.
    int32_t previous = -1;
    for (int32_t i = 0; i < list.Groups().Count(); ++i) {
        TQueueDistributionGroup& g = list.Groups().Group(i);
        if (g.Level <= previous) return ::testing::AssertionFailure() << "groups not ascending";
        previous = g.Level;
        // The node walk above can't notice a group left behind after its last node went away, so
        // the groups are checked from their own side too.
        if (!g.First || !g.Last || g.First->SkillLevel != g.Level)
            return ::testing::AssertionFailure() << "group of level " << g.Level << " without its nodes";
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::string> Order(TQueueAgentDeviceList& list)
{
    std::vector<std::string> numbers;
    for (TQueueAgentDeviceNode* n = list.FirstNode(); n; n = n->NextNode()) numbers.push_back(n->GetDeviceNumber());
    return numbers;
}

TEST(TQueueAgentDeviceList, StaysSortedAndGroupedThroughARandomRun)
{
    TRoutingFixture f;
    TICDQueue* q = f.Queue("Sales");
    std::mt19937 random(1234);
    std::vector<std::string> members;
    for (int step = 0; step < 3000; ++step) {
        // The three draws stand in separate statements, which fixes their order, and the level is
        // drawn even for a withdrawal, so each step takes the same three numbers from the
        // sequence.
        const std::string number = std::to_string(2000 + random() % 40);
        const int action = static_cast<int>(random() % 4);
        const int32_t level = static_cast<int32_t>(random() % 6);
        // About one step in four withdraws, often a number that isn't in the list, which must
        // leave it consistent as well. The others add a member or move an existing one.
        if (action == 0) {
            q->WithdrawAgentSkill(number);
        } else {
            q->ApplyAgentSkill(number, nullptr, level, true);
        }
        if (step % 7 == 0) f.Clock.AdvanceMs(random() % 3);  // equal order times happen too
        ASSERT_TRUE(Consistent(q->Agents)) << "step " << step;
    }
}

// Applying a skill again moves the member instead of adding a second one. With the clock standing
// still, the order within a level comes from the order of insertion alone.
TEST(TQueueAgentDeviceList, ReplacedNodeGoesAfterEqualsAndKeepsItsGroupWhenItStays)
{
    TRoutingFixture f;
    TICDQueue* q = f.Queue("Sales");
    q->ApplyAgentSkill("2001", nullptr, 3, true);
    q->ApplyAgentSkill("2002", nullptr, 3, true);  // same OrderTime as 2001
    q->ApplyAgentSkill("2003", nullptr, 5, true);
    EXPECT_EQ(Order(q->Agents), (std::vector<std::string>{"2001", "2002", "2003"}));
    q->ApplyAgentSkill("2001", nullptr, 4, true);  // moves down, stays in front of level 5
    EXPECT_EQ(Order(q->Agents), (std::vector<std::string>{"2002", "2001", "2003"}));
    q->ApplyAgentSkill("2003", nullptr, 7, true);  // the tail moves to a new level and stays
    EXPECT_EQ(q->Agents.Groups().FindGroup(7)->First->GetDeviceNumber(), "2003");
    // 2003 was the only member of level 5, so that group has to disappear with the move.
    EXPECT_EQ(q->Agents.Groups().FindGroup(5), nullptr);
    // From the tail to the head: the levels are now 1 for 2003, 3 for 2002 and 4 for 2001.
    q->ApplyAgentSkill("2003", nullptr, 1, true);
    EXPECT_EQ(Order(q->Agents), (std::vector<std::string>{"2003", "2002", "2001"}));
    EXPECT_TRUE(Consistent(q->Agents));
    q->ApplyAgentSkill("2003", nullptr, 12, true);  // capped at 9
    EXPECT_EQ(q->Agents.FindAgent("2003")->SkillLevel, 9);
}

struct TSelectCase {
    const char* Name;
    TDistributionType Type;
    std::vector<std::tuple<const char*, int32_t, int>> Agents;  // number, level, idle minute after 08:00
    std::vector<std::string> Picks;                               // consecutive selections
};

TEST(TQueueAgentDeviceList, SelectsByDistributionType)
{
    // No agent changes state between the picks, so the idle types repeat their answer. Across
    // levels 2002 wins, idle since 08:00 although on level 3. By priority the level 1 agents come
    // first, and 2003, idle since 09:00, beats 2002, idle since 09:30, while 2001 is passed over
    // on level 3. The circular types move on by one at each pick and wrap, the second without
    // reaching 2003 on level 2.
    const std::vector<TSelectCase> cases = {
        {"longest idle across levels", distLongestWaiting, {{"2001", 1, 30}, {"2002", 3, 0}, {"2003", 1, 10}},
         {"2002", "2002"}},
        {"terminal: the lowest level first", distTerminal, {{"2001", 3, 0}, {"2002", 1, 90}, {"2003", 1, 60}},
         {"2003", "2003"}},
        {"circular from the head", distCircular, {{"2001", 1, 0}, {"2002", 2, 0}, {"2003", 3, 0}},
         {"2001", "2002", "2003", "2001"}},
        {"circular within the lowest level", distCircularPrty, {{"2001", 1, 0}, {"2002", 1, 0}, {"2003", 2, 0}},
         {"2001", "2002", "2001"}},
    };
    for (const TSelectCase& c : cases) {
        // A new fixture for each case, so the circular position of one can't reach the next.
        TRoutingFixture f;
        TICDQueue* q = f.Queue("Sales");
        q->Agents.DistributionType = c.Type;
        for (const auto& [number, level, minute] : c.Agents) f.Agent(q, number, level, At(8, minute));
        std::vector<std::string> picks;
        for (size_t i = 0; i < c.Picks.size(); ++i) {
            TQueueAgentDeviceNode* n = q->Agents.SelectAgent(nullptr);
            picks.push_back(n ? n->GetDeviceNumber() : "nil");
        }
        EXPECT_EQ(picks, c.Picks) << c.Name;
    }
}

TEST(TQueueAgentDeviceList, SkipsAgentsOfferedTheCallThenStartsOverOnce)
{
    TRoutingFixture f;
    TICDQueue* q = f.Queue("Sales");
    f.Agent(q, "2001", 1, At(9, 0));
    f.Agent(q, "2002", 1, At(9, 5));
    TICDCallItem* call = f.Call(1);
    // 2001 has been idle longer and would win, but it now counts as offered, so 2002 is chosen.
    call->Distribution.AddAgentNodeToList(q->Agents.FindAgent("2001"));
    EXPECT_EQ(q->Agents.SelectAgent(call)->GetDeviceNumber(), "2002");
    call->Distribution.AddAgentNodeToList(q->Agents.FindAgent("2002"));
    // With both agents offered, nobody is left in the first pass. The offered list is emptied and
    // the second pass finds 2001 again.
    EXPECT_EQ(q->Agents.SelectAgent(call)->GetDeviceNumber(), "2001");
    EXPECT_EQ(call->Distribution.Count(), 0);

    // No available agent counted: nil at once, the offered list untouched.
    call->Distribution.AddAgentNodeToList(q->Agents.FindAgent("2001"));
    // Both agents are in fact still available. Forcing the count to 0 shows that the selection
    // trusts it and returns before it looks at an agent or clears the offered list.
    q->Agents.AvailableCount.store(0);
    EXPECT_EQ(q->Agents.SelectAgent(call), nullptr);
    EXPECT_EQ(call->Distribution.Count(), 1);
}

// The longest idle selections as a walk of every member in the list's order
// makes them: the first agent idle longer than the one kept (by priority
// within the first level with an available agent); a call offered to every
// available agent starts over once without its offered list.
TQueueAgentDeviceNode* SelectedByAWalk(TRoutingFixture& f, TQueueAgentDeviceList& list, TICDCallItem* call)
{
    if (list.AvailableCount.load() <= 0) return nullptr;
    const bool oneLevel = list.DistributionType == distTerminal;
    auto walk = [&](bool skipOffered) {
        TQueueAgentDeviceNode* kept = nullptr;
        for (TQueueAgentDeviceNode* n = list.FirstNode(); n; n = n->NextNode()) {
            // The list is sorted by level, so the first agent kept settles the level and the walk
            // can end at the first node of another one.
            if (oneLevel && kept && n->SkillLevel != kept->SkillLevel) break;
            if (!n->Active || !n->Device || !n->Device->IsAvailable(f.Env->Now(), f.Env->DeviceIdleWrapup())) continue;
            if (skipOffered && call && call->Distribution.Contains(n)) continue;
            // Strictly earlier: of two agents idle since the same moment the one nearer the head
            // stays. The selection under test has to break ties the same way.
            if (!kept || n->Device->IdleSince < kept->Device->IdleSince) kept = n;
        }
        return kept;
    };
    TQueueAgentDeviceNode* n = walk(true);
    // The second pass ignores the offered list but doesn't clear it. Clearing is left to the real
    // selection, which runs afterwards on the same call.
    return n || !call || call->Distribution.Count() == 0 ? n : walk(false);
}

// The set of members at AG_READY is kept as states change (through the
// environment or stored directly), members join, leave and change level;
// the selection searching it answers as the walk over every member did,
// equal idle times included.
TEST(TQueueAgentDeviceList, LongestIdleSelectionFromTheReadyMembersAnswersAsAWalkOfAll)
{
    for (TDistributionType type : {distLongestWaiting, distTerminal}) {
        TRoutingFixture f;
        f.Clock.Set(At(10, 0));
        TICDQueue* q = f.Queue("Sales");
        q->Agents.DistributionType = type;
        std::mt19937 random(type == distTerminal ? 99 : 7);
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        const int32_t states[] = {AG_NOT_READY, AG_READY, AG_PROCESSING, AG_WORK_READY};
        std::vector<std::string> numbers;
        for (int i = 0; i < 12; ++i) {
            numbers.push_back(std::to_string(2001 + i));
            // Twelve agents share four idle minutes and three levels, so ties are frequent and the
            // tie rule is really exercised.
            f.Agent(q, numbers.back(), pick(3), At(9, pick(4)));  // idle times shared
        }
        TICDCallItem* call = f.Call(1);
        for (int step = 0; step < 1500; ++step) {
            const std::string& number = numbers[static_cast<size_t>(pick(12))];
            TDeviceQueueItem* d = f.Device(number);
            {
                std::scoped_lock routing(f.Thread().RoutingLock());
                switch (pick(9)) {
                    // The state is written in three ways, through the environment, by store and by
                    // assignment. The set of ready members must follow each of them, or the
                    // comparison below fails.
                    case 0: f.Env->SetACDStatus(d, states[pick(4)]); break;
                    case 1: d->AgentICDStatus.store(states[pick(4)]); break;
                    case 2: d->AgentICDStatus = states[pick(4)]; break;
                    case 3: f.Env->SetLocationStatus(d, pick(4) == 0 ? AG_NOT_READY : AG_READY); break;
                    case 4: d->IdleSince = At(9, pick(4)); break;
                    case 5:
                        if (TQueueAgentDeviceNode* n = q->Agents.FindAgent(number)) n->SetActive(pick(3) != 0);
                        break;
                    case 6:
                        if (TQueueAgentDeviceNode* n = q->Agents.FindAgent(number)) call->Distribution.AddAgentNodeToList(n);
                        break;
                    case 7: call->Distribution.Clear(); break;
                    default: break;
                }
            }
            // A number withdrawn here is no longer found and is therefore applied again just
            // below, so all twelve are members whenever the results are compared, some with a new
            // node.
            if (step % 11 == 0) q->WithdrawAgentSkill(number);
            if (step % 5 == 0 || !q->Agents.FindAgent(number)) {
                call->Distribution.Clear();  // it names no freed node
                q->ApplyAgentSkill(number, nullptr, pick(3), true);
            }
            std::scoped_lock routing(f.Thread().RoutingLock());
            std::vector<TQueueAgentDeviceNode*> ready;
            // Membership of the ready set depends on the agent status alone. An inactive member or
            // one whose location isn't ready still belongs to it, and the selection has to sort
            // those out.
            for (TQueueAgentDeviceNode* n = q->Agents.FirstNode(); n; n = n->NextNode())
                if (n->Device->AgentICDStatus.load() == AG_READY) ready.push_back(n);
            std::vector<TQueueAgentDeviceNode*> kept = q->Agents.ReadyMembers();
            // Both sides are sorted by address because only the content of the set matters, not
            // its order. A node kept twice would still show.
            std::sort(ready.begin(), ready.end());
            std::sort(kept.begin(), kept.end());
            ASSERT_EQ(kept, ready) << "step " << step;
            // The reference has to be asked first, since SelectAgent may clear the call's offered
            // list and so change what the walk would see.
            TQueueAgentDeviceNode* expected = SelectedByAWalk(f, q->Agents, call);
            TQueueAgentDeviceNode* selected = q->Agents.SelectAgent(call);
            ASSERT_EQ(selected ? selected->GetDeviceNumber() : "nil", expected ? expected->GetDeviceNumber() : "nil")
                << "type " << static_cast<int>(type) << " step " << step;
        }
    }
}

TEST(TQueueAgentDeviceList, CircularPointerFollowsRemovals)
{
    TRoutingFixture f;
    TICDQueue* q = f.Queue("Sales");
    q->Agents.DistributionType = distCircular;
    for (const char* n : {"2001", "2002", "2003"}) f.Agent(q, n, 1, At(9, 0));
    // The pointer stays on the agent just chosen, and the next selection begins behind it.
    EXPECT_EQ(q->Agents.SelectAgent(nullptr)->GetDeviceNumber(), "2001");
    q->WithdrawAgentSkill("2001");
    // Removing the node pointed at moves the pointer to its successor. The next selection starts
    // behind 2002, so 2003 comes first and 2002 has to wait.
    EXPECT_EQ(q->Agents.CircularNode->GetDeviceNumber(), "2002");
    EXPECT_EQ(q->Agents.SelectAgent(nullptr)->GetDeviceNumber(), "2003");
    q->WithdrawAgentSkill("2003");  // the tail
    // The tail has no successor, so the pointer becomes null and the next selection starts at the
    // head, now 2002.
    EXPECT_EQ(q->Agents.CircularNode, nullptr);
    EXPECT_EQ(q->Agents.SelectAgent(nullptr)->GetDeviceNumber(), "2002");
}

TEST(TQueueAgentDeviceList, MembershipFollowsTheNodeAndRecountsTheQueue)
{
    TRoutingFixture f;
    TICDQueue* q = f.Queue("Sales");
    TDeviceQueueItem* d = f.Agent(q, "2001", 2, At(9, 0));
    EXPECT_EQ(q->Agents.AvailableCount.load(), 1);
    // The last argument switches the membership off without removing the node. The queue's
    // available count must drop with it, from 1 to 0.
    q->ApplyAgentSkill("2001", nullptr, 2, false);
    EXPECT_EQ(q->Agents.AvailableCount.load(), 0);
    EXPECT_EQ(q->Agents.SelectAgent(nullptr), nullptr);
    q->WithdrawAgentSkill("2001");
    // Withdrawing also removes the queue from the device's own list, while the device itself lives
    // on in the environment. A second removal finds nothing and returns false.
    EXPECT_TRUE(d->Queues.empty());
    EXPECT_EQ(f.Env->DeviceList().FindDevice("2001"), d);  // the device stays
    EXPECT_FALSE(q->Agents.RemoveAgent("2001"));
}

TEST(TQueueAgentDeviceInstance, CopiesTheMembershipAndReportsLevel9WithoutANode)
{
    TRoutingFixture f;
    TICDQueue* q = f.Queue("Sales");
    q->DefAgentWrapUpTime = 5000;
    f.Env->DefaultAgentCompletionTime = 7000;
    f.Agent(q, "2001", 4, At(9, 0));
    TAgentInstanceOwner instance = TQueueAgentDeviceInstance::Create();
    EXPECT_TRUE(instance->ICDFlag);
    instance->SetFromNode(q->Agents.FindAgent("2001"));
    EXPECT_EQ(instance->GetDeviceNumber(), "2001");
    EXPECT_EQ(instance->GetSkillLevel(), 4);
    // Only defaults are set here: the wrap-up time comes from the queue and the completion time
    // from the environment.
    EXPECT_EQ(instance->WrapUpTime, 5000);
    EXPECT_EQ(instance->CompletionTime, 7000);
    TDeviceQueueItem* own = f.Device("3001");
    own->ICDFlag = false;
    // 3001 is no member of the queue, so there is no node to copy from. The instance is reused on
    // purpose: level 4, the wrap-up time of 5000 and the flag from before must all be replaced.
    instance->SetFromAgentQueue(q, own);
    EXPECT_EQ(instance->GetSkillLevel(), 9);
    EXPECT_FALSE(instance->ICDFlag);
    EXPECT_EQ(instance->WrapUpTime, 0);
}

// Within one walk of the waiting calls a queue that found no agent answers
// its next calls from that finding, but only until something could have
// made an agent available: each such change is seen by the very next
// selection of the same walk. Agent 2001 stays busy throughout, so the
// queue keeps counting a ready agent and really selects.
TEST(TQueueAgentDeviceList, InAWalkNoAgentHoldsOnlyUntilAnAgentCanHaveChanged)
{
    using TStep = std::function<void(TRoutingFixture&, TICDQueue*, TDeviceQueueItem*)>;
    // Busy takes agent 2002 out of selection before the walk starts, and Free undoes that inside
    // the walk, where the kept finding has to give way.
    struct TChange {
        const char* Name;
        TStep Busy, Free;
    };
    const std::vector<TChange> cases = {
        {"agent status back to ready", [](TRoutingFixture& f, TICDQueue*, TDeviceQueueItem* d) { f.Env->SetACDStatus(d, AG_PROCESSING); },
         [](TRoutingFixture& f, TICDQueue*, TDeviceQueueItem* d) { f.Env->SetACDStatus(d, AG_READY); }},
        {"location status back to ready",
         [](TRoutingFixture& f, TICDQueue*, TDeviceQueueItem* d) { f.Env->SetLocationStatus(d, AG_NOT_READY); },
         [](TRoutingFixture& f, TICDQueue*, TDeviceQueueItem* d) { f.Env->SetLocationStatus(d, AG_READY); }},
        {"device available again (do not disturb off)",
         [](TRoutingFixture&, TICDQueue*, TDeviceQueueItem* d) {
             // Both indicators are set first so that do not disturb alone decides: Free only
             // switches it off and evaluates the device again.
             d->MonitorInd = d->ServiceInd = true;
             d->DND = true;
             d->UpdateAvailable();
         },
         [](TRoutingFixture&, TICDQueue*, TDeviceQueueItem* d) {
             d->DND = false;
             d->UpdateAvailable();
         }},
        {"membership enabled again", [](TRoutingFixture&, TICDQueue* q, TDeviceQueueItem*) { q->Agents.FindAgent("2002")->SetActive(false); },
         [](TRoutingFixture&, TICDQueue* q, TDeviceQueueItem*) { q->Agents.FindAgent("2002")->SetActive(true); }},
        {"wrap-up guard over (time alone)",
         [](TRoutingFixture& f, TICDQueue*, TDeviceQueueItem* d) {
             // The guard runs for 5000 ms from now, and Free advances the clock by exactly that
             // much, so the limit itself already counts as over. No status is written here, so the
             // kept finding can't rely on being told of a change.
             f.Details.CfgDetails->DeviceIdleWrapup = 5000;
             d->IdleWrapupStart = f.Env->Now();
         },
         [](TRoutingFixture& f, TICDQueue*, TDeviceQueueItem*) { f.Clock.AdvanceMs(5000); }},
    };
    for (const TChange& c : cases) {
        TRoutingFixture f;
        f.Clock.Set(At(10, 0));
        TICDQueue* q = f.Queue("Sales");
        f.Env->SetACDStatus(f.Agent(q, "2001", 1, At(9, 0)), AG_PROCESSING);
        TDeviceQueueItem* d = f.Agent(q, "2002", 1, At(9, 5));
        std::scoped_lock routing(f.Thread().RoutingLock());
        c.Busy(f, q, d);
        // The walk lasts as long as this object. Declared after the fixture and the lock, it ends
        // before either of them goes.
        TICDEnvironment::TSelectionWalk walk(*f.Env);
        EXPECT_EQ(q->Agents.SelectAgent(nullptr), nullptr) << c.Name;
        // The first selection tests the agents and the second may answer from its finding. Both
        // must give null before the change is made.
        EXPECT_EQ(q->Agents.SelectAgent(nullptr), nullptr) << c.Name;
        c.Free(f, q, d);
        TQueueAgentDeviceNode* n = q->Agents.SelectAgent(nullptr);
        EXPECT_EQ(n ? n->GetDeviceNumber() : "nil", "2002") << c.Name;
    }
}

// The answer a walk keeps does what a full selection does when no agent is
// available (the call's offered list is cleared for the retry); outside a
// walk, and in the next walk, every agent is tested again.
TEST(TQueueAgentDeviceList, AKeptNoAgentActsAsAFullSelectionAndEndsWithTheWalk)
{
    TRoutingFixture f;
    TICDQueue* q = f.Queue("Sales");
    TDeviceQueueItem* a = f.Agent(q, "2001", 1, At(9, 0));
    TDeviceQueueItem* b = f.Agent(q, "2002", 1, At(9, 5));
    std::scoped_lock routing(f.Thread().RoutingLock());
    f.Env->SetACDStatus(a, AG_PROCESSING);
    f.Env->SetACDStatus(b, AG_PROCESSING);
    TICDCallItem* call = f.Call(1);
    {
        TICDEnvironment::TSelectionWalk walk(*f.Env);
        EXPECT_EQ(q->Agents.SelectAgent(nullptr), nullptr);
        call->Distribution.AddAgentNodeToList(q->Agents.FindAgent("2001"));
        // Answered while the finding from the selection before still holds. A shortcut that only
        // returned null would leave 2001 on the offered list, and the count would stay at 1.
        EXPECT_EQ(q->Agents.SelectAgent(call), nullptr);
        EXPECT_EQ(call->Distribution.Count(), 0);
    }
    // A field written behind the engine's back (as tests and start-up do)
    // is read by a selection outside a walk and by the next walk.
    b->AgentICDStatus.store(AG_READY);
    EXPECT_EQ(q->Agents.SelectAgent(nullptr)->GetDeviceNumber(), "2002");
    // Busy again before the next walk, so that walk starts with a finding of no agent, which must
    // not outlive it.
    b->AgentICDStatus.store(AG_PROCESSING);
    {
        TICDEnvironment::TSelectionWalk walk(*f.Env);
        EXPECT_EQ(q->Agents.SelectAgent(nullptr), nullptr);
    }
    a->AgentICDStatus.store(AG_READY);
    // Agent 2001 became ready between the two walks through a plain store. Only a new walk that
    // starts without the old finding can see it.
    TICDEnvironment::TSelectionWalk next(*f.Env);
    EXPECT_EQ(q->Agents.SelectAgent(nullptr)->GetDeviceNumber(), "2001");
}

// Skill handlers change the list on their own thread while the routing
// thread routes: one lock order (routing lock, queue, list) for both.
TEST(TQueueAgentDeviceList, SkillChangesAndRoutingShareOneLockOrder)
{
    TRoutingFixture f;
    f.OpenAccess();
    TICDQueue* q = f.Queue("Sales");
    q->Agents.DistributionType = distTerminal;
    for (int i = 0; i < 8; ++i) f.Agent(q, std::to_string(2001 + i), i % 3, At(9, i));
    for (int i = 0; i < 50; ++i) f.Waiting(q, 100 + i, At(10, 0));
    std::atomic<bool> stop{false};
    // The skill thread moves eight agents between levels 0 and 3 and switches about one in five
    // off, while this thread keeps routing fifty waiting calls. If the two took their locks in
    // different orders, the test could hang here instead of failing a check.
    std::thread skills([&] {
        std::mt19937 random(7);
        for (int i = 0; i < 2000; ++i) {
            const std::string number = std::to_string(2001 + random() % 8);
            q->ApplyAgentSkill(number, nullptr, static_cast<int32_t>(random() % 4), random() % 5 != 0);
        }
        stop.store(true);
    });
    while (!stop.load()) f.Route();
    skills.join();
    // The list is checked only after the join, when nothing else changes it, and under the routing
    // lock like any other reader.
    std::scoped_lock guard(f.Thread().RoutingLock());
    EXPECT_TRUE(Consistent(q->Agents));
}

}  // namespace
}  // namespace server
