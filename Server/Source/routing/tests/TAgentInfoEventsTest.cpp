// What the CT link's call tracking reports about calls at an agent's device
// outside the queues, and the agent session walk over a device's calls.
#include <gtest/gtest.h>

#include <vector>

#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/routing/TCTEventObjects.h"
#include "Server/Source/routing/TICDCallList.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

// The three values are set by position. As the first test shows, {7, 17, info} reaches the
// listener as value 7, cause 17 and that call information. The event gets its own heap copy of the
// struct, so the caller's braces may be a temporary. Call and Device are left to the caller, who
// must set them before PostEvent takes the event away.
std::unique_ptr<TTimerEventQueueItem> LineEvent(TICDEnvironment& env, TTimerEventType kind, int32_t code,
                                                TCTLineEventValues values)
{
    auto e = env.NewEvent(kind);
    e->Data.Number = code;
    e->Value.Set(std::make_unique<TCTLineEventValues>(values));
    return e;
}

TEST(AgentInfoEvents, AgentInfoEventPassesTheLineEventsValuesOn)
{
    TRoutingFixture f;
    TDeviceQueueItem* device = f.Device("2001");
    TICDCallItem* call = f.Call(40);
    // One row for each callback, so the test can check both how often the event came through and
    // which number landed in which parameter. Code, cause and value are all different (5, 17, 7),
    // so a swap of two of them would show.
    struct TSeen {
        TDeviceQueueItem* Device;
        int32_t Event, Cause, Value;
        TICDCallInformation* Info;
    };
    std::vector<TSeen> seen;
    f.Env->OnAgentCallInfoEvent = [&](TDeviceQueueItem* d, int32_t event, TICDCallInformation* info, int32_t cause,
                                      int32_t value, common::TDateTime) { seen.push_back({d, event, cause, value, info}); };
    auto e = LineEvent(*f.Env, teAgentInfoEvent, 5, {7, 17, call->InboundInfo.get()});
    e->Call = call;
    e->Device = device;
    f.Env->PostEvent(std::move(e));
    f.Pass();
    // An ASSERT, because the lines after it index seen[0], which must exist.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Device, device);
    EXPECT_EQ(seen[0].Event, 5);
    EXPECT_EQ(seen[0].Cause, 17);
    EXPECT_EQ(seen[0].Value, 7);
    EXPECT_EQ(seen[0].Info, call->InboundInfo.get());
}

TEST(AgentInfoEvents, AgentCallInfoEventByLineEventCode)
{
    struct TCase {
        int32_t Code;
        int32_t Ace;      // -1: no agent call state
        bool InfoChange;  // the call information change is raised
    };
    // Codes 3, 5 and 10 each raise an agent call state and no information change, code 32 does the
    // reverse, and code 2 raises neither.
    const TCase cases[] = {{3, aceCallAlerting, false}, {5, aceCallConnected, false}, {10, aceCallHeld, false},
                           {32, -1, true},               {2, -1, false}};
    for (const TCase& c : cases) {
        // A new fixture for each case keeps the call and its states from carrying over into the
        // next code.
        TRoutingFixture f;
        TDeviceQueueItem* device = f.Device("2001");
        TICDCallItem* call = f.Call(40);
        call->CallMedia = mptData;
        std::vector<std::vector<int32_t>> states;
        std::vector<TICDCallInformation*> changes;
        f.Env->OnAgentCallStateEvent = [&](TICDEnvironment*, TQueueAgentDeviceInstance*, int32_t media,
                                           TICDCallInformation* info, int32_t ace, int32_t kind, int32_t number,
                                           common::TDateTime) {
            // The posted event carries OutboundInfo, yet the state report must bring the call's
            // InboundInfo. The information change, in contrast, passes on the object the event
            // carried.
            EXPECT_EQ(info, call->InboundInfo.get());
            states.push_back({media, ace, kind, number});
        };
        f.Env->OnCallInfoChangeEvent = [&](TICDEnvironment*, TDeviceQueueItem* d, TICDCallInformation* info,
                                           common::TDateTime) {
            EXPECT_EQ(d, device);
            changes.push_back(info);
        };
        auto e = LineEvent(*f.Env, teAgentCallInfoEvent, c.Code, {6, 22, call->OutboundInfo.get()});
        e->Call = call;
        e->Device = device;
        f.Env->PostEvent(std::move(e));
        f.Pass();
        if (c.Ace >= 0) {
            ASSERT_EQ(states.size(), 1u) << c.Code;
            // For code 3 the row is {mptData, aceCallAlerting, 6, 22}: the media comes from the
            // call, 6 and 22 from the first two line event values.
            EXPECT_EQ(states[0], (std::vector<int32_t>{mptData, c.Ace, 6, 22})) << c.Code;
        } else {
            EXPECT_TRUE(states.empty()) << c.Code;
        }
        EXPECT_EQ(changes, c.InfoChange ? std::vector<TICDCallInformation*>{call->OutboundInfo.get()}
                                        : std::vector<TICDCallInformation*>{})
            << c.Code;
    }
}

TEST(AgentInfoEvents, OnHookEndsTheAgentsCallOnce)
{
    TRoutingFixture f;
    TICDCallItem* call = f.Call(40);
    call->CallType = rctAgentCall;
    std::vector<int32_t> callStates;
    f.Env->OnCallStateEvent = [&](TICDEnvironment*, int32_t, TICDCallInformation*, int32_t state, common::TDateTime) {
        callStates.push_back(state);
    };
    // Both events are posted before the single pass, so the second on-hook is handled in the state
    // the first one left and must not raise csDisconnect again. Neither event has a device or call
    // information; the call alone is enough.
    for (int i = 0; i < 2; ++i) {
        auto e = LineEvent(*f.Env, teAgentCallInfoEvent, 1, {0, -1, nullptr});
        e->Call = call;
        f.Env->PostEvent(std::move(e));
    }
    f.Pass();
    EXPECT_EQ(callStates, (std::vector<int32_t>{csDisconnect}));
}

// A device with three calls, one purged and one not of an agent's kind.
struct TSessionFixture : TRoutingFixture {
    TSessionFixture()
    {
        device = Device("2001");
        agentCall = Call(41);
        agentCall->CallType = rctAgentCall;
        agentCall->AgentDevice = TQueueAgentDeviceInstance::Create();
        // Both times start above zero so that the session start test can see them being cleared.
        agentCall->AgentDevice->WrapUpTime = 5000;
        agentCall->AgentDevice->CompletionTime = 3000;
        purged = Call(42);
        purged->CallType = rctAgentCall;
        purged->Purge = true;
        other = Call(43);
        other->CallType = rctUnknownCall;
        for (TICDCallItem* c : {agentCall, purged, other}) Connect(c, device, 5);
        // Plays the CT link's release: the connection goes.
        Env->ReleaseConnection = [this](TICDConnectionItem* c, const std::string& tag) {
            released.push_back(c->Call->CallID);
            tags.push_back(tag);
            c->Call->Connections->RemoveConnection(c);
            c->Device->Connections->RemoveConnection(c);
            delete c;
        };
    }
    void Session(bool start)
    {
        Env->AgentInitialize(device, start);
        Pass();
    }
    // Call ids in the order of the device's own connection list, read after the pass to show what
    // the release seam was not asked to remove.
    std::vector<int32_t> Remaining() const
    {
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < device->Connections->Count(); ++i) ids.push_back(device->Connections->Item(i)->Call->CallID);
        return ids;
    }
    TDeviceQueueItem* device;
    TICDCallItem *agentCall, *purged, *other;
    std::vector<int32_t> released;
    std::vector<std::string> tags;
};

TEST(AgentInfoEvents, SessionStartReleasesEveryCallButAPurgedOne)
{
    TSessionFixture f;
    // The starting values matter: EventType 5 must have become 1 by the end, so a session start
    // that left the device alone would fail.
    f.device->Ready = true;
    f.device->EventType = 5;
    f.Session(true);
    // Of the calls 41, 42 and 43 the purged 42 is passed over, while 43 goes although it is not an
    // agent call.
    EXPECT_EQ(f.released, (std::vector<int32_t>{41, 43}));
    EXPECT_EQ(f.Remaining(), std::vector<int32_t>{42});
    EXPECT_EQ(f.tags.at(0), "\"teAgentInitialize\",\"StartSession\"");
    // Neither a wrap-up nor a completion follows the agent's call.
    EXPECT_EQ(f.agentCall->AgentDevice->WrapUpTime, 0);
    EXPECT_EQ(f.agentCall->AgentDevice->CompletionTime, 0);
    EXPECT_EQ(f.device->AgentICDStatus.load(), AG_READY);
    EXPECT_EQ(f.device->EventType, 1);
}

TEST(AgentInfoEvents, SessionEndReleasesOnlyTheAgentsCalls)
{
    TSessionFixture f;
    f.device->AgentICDStatus = AG_NOT_READY;
    f.Session(false);
    // Call 41 is the only one that is both of the agent kind and not purged: 42 fails on the purge
    // flag and 43 on its type, so both keep their connections.
    EXPECT_EQ(f.released, std::vector<int32_t>{41});
    EXPECT_EQ(f.Remaining(), (std::vector<int32_t>{42, 43}));
    EXPECT_EQ(f.device->AgentICDStatus.load(), AG_NOT_READY);  // no status change at the end of a session
}

}  // namespace
}  // namespace server
