// The agents' current calls: each header counts the agents whose current
// call it is, so that a header no agent holds goes without a walk over every
// agent; one still held is cleared from each agent holding it.
#include <map>
#include <memory>
#include <vector>

#include "NotificationFixture.h"

namespace server::testing {
namespace {

struct TStep {
    int Call;     // index into the calls
    int32_t Ace;  // the agent call event at the fixture's agent
};

// For every live header, its count equals the agents holding it; no agent
// holds a header that went.
void ExpectCountsMatchTheAgents(TNotificationFixture& f, const std::vector<std::unique_ptr<TICDCallInformation>>& calls,
                                const char* when)
{
    std::map<const TICDCallHeaderLog*, int> live;
    for (const auto& info : calls)
        if (TICDCallHeaderLog* h = f.Notifications->Header(info.get())) live[h] = 0;
    const auto holders = f.Read([&] {
        std::map<const TICDCallHeaderLog*, int> held;
        for (int i = 0; i < f.Realtime->HandlingList->Count(); ++i)
            if (const TICDCallHeaderLog* h = f.Realtime->HandlingList->Items(i)->CurrentCall) ++held[h];
        for (auto& [header, count] : live) count = header->CurrentOfAgents;
        return held;
    });
    for (const auto& [header, count] : holders) {
        ASSERT_TRUE(live.count(header)) << when << ": an agent holds a header that went";
        EXPECT_EQ(live[header], count) << when;
    }
    for (const auto& [header, count] : live)
        if (!holders.count(header)) EXPECT_EQ(count, 0) << when;
}

TEST(AgentCurrentCall, HeadersCountTheirHoldersAndNoAgentKeepsOneThatWent)
{
    // Sequences at the fixture's agent over three calls: taken, replaced by
    // another call, finished while held and while another is held, expired,
    // and offered again after being left.
    const std::vector<std::vector<TStep>> sequences = {
        {{0, aceCallDelivered}, {0, aceCallConnected}, {0, aceCallFinish}},
        {{0, aceCallDelivered}, {1, aceCallDelivered}, {0, aceCallFinish}, {1, aceCallFinish}},
        {{0, aceCallDelivered}, {1, aceCallDelivered}, {1, aceCallFinish}, {0, aceCallFinish}},
        {{0, aceCallDelivered}, {0, aceCallExpired}, {1, aceCallDelivered}, {0, aceCallDelivered}, {0, aceCallFinish},
         {1, aceCallFinish}},
        {{0, aceCallDelivered}, {1, aceCallDelivered}, {2, aceCallDelivered}, {1, aceCallFinish}, {2, aceCallFinish},
         {0, aceCallFinish}},
    };
    for (size_t s = 0; s < sequences.size(); ++s) {
        SCOPED_TRACE("sequence " + std::to_string(s));
        TNotificationFixture f;
        std::vector<std::unique_ptr<TICDCallInformation>> calls;
        for (int id = 1; id <= 3; ++id) calls.push_back(f.NewCall(id));
        for (const auto& info : calls) f.Routed(f.Queue, 0, 0, info.get());
        int second = 1;
        for (const TStep& step : sequences[s]) {
            common::FireEvent(f.Routing.Env->OnAgentCallStateEvent, f.Routing.Env.get(), &f.Membership, 0,
                              calls[static_cast<size_t>(step.Call)].get(), step.Ace, 0, -1, f.At(second++));
            ExpectCountsMatchTheAgents(f, calls, "after a step");
        }
        // Every finished call's header went, and the agent holds none of them.
        for (const TStep& step : sequences[s])
            if (step.Ace == aceCallFinish) EXPECT_EQ(f.Notifications->Header(calls[static_cast<size_t>(step.Call)].get()), nullptr);
        EXPECT_EQ(f.Read([&] { return f.AgentStats->CurrentCall; }), nullptr);
    }
}

}  // namespace
}  // namespace server::testing
