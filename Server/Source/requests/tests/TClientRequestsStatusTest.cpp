// Status, information and call state requests over loopback: the refusal
// table in the order of the checks, the logging database's state change
// (full access only), and the system call request posted for an agent's
// device.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/routing/TAgentForwardingItem.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/requests/tests/RequestsFixture.h"
#include "common/model/ClientTypes.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/ServerRecords.h"

namespace server {
namespace {

using testsupport::RequestRecord;
using testsupport::TRequestsFixture;

// The invoke id sits at offset 4 of the eight-byte header, and the two 16-bit fields follow it at
// offsets 8 and 10. Type 2 with state 1 asks for the logging database's connection, and type 2
// with state 2 for its disconnection.
std::string SystemStatus(int32_t invokeId, uint16_t type, uint16_t state)
{
    std::string r = RequestRecord(105, invokeId, 16);
    common::PutUInt16(r, 8, type);
    common::PutUInt16(r, 10, state);
    return r;
}

// The agent key takes ten bytes at offset 8 and the caller's number 42 bytes at offset 18, so the
// fields end at 18 + 42 = 60, the record's length. The number 01234 has to equal the CLI of the
// forward set up further down, or that forward would not apply.
std::string AgentLocation(int32_t invokeId, const std::string& agent)
{
    std::string r = RequestRecord(106, invokeId, 60);
    common::PutFixedText(r, 8, 10, agent);
    common::PutFixedText(r, 18, 42, "01234");
    return r;
}

// Call index 77 and reason 5 are fixed here and checked again in the posted request. The device
// field fills the record: 20 + 44 = 64.
std::string CallState(int32_t invokeId, const std::string& device, int32_t kind)
{
    std::string r = RequestRecord(135, invokeId, 64);
    common::PutUInt32(r, 8, 77);
    common::PutUInt32(r, 12, static_cast<uint32_t>(kind));
    common::PutUInt32(r, 16, 5);
    common::PutFixedText(r, 20, 44, device);
    return r;
}

TEST(StatusRequests, RefusalsInTheOrderOfTheChecks)
{
    TRequestsFixture f;
    f.Thread.Databases = std::make_unique<TICDDatabases>(&f.Thread);
    testing::TTestClient admin, limited, supervisor, other;
    // The second key gives this agent the full access group, while the agents created without one
    // get the limited access that the refusals below depend on.
    TICDClientConn* adminConnection = f.LogOn(admin, f.Agent("AGT000001", "PGFULL001"), f.Routing.Device("2001"));
    TICDClientConn* limitedConnection = f.LogOn(limited, f.Agent("AGT000002"), f.Routing.Device("2002"));
    ASSERT_TRUE(adminConnection && limitedConnection);
    // The last argument logs this client on as a supervisor, so 2005 has a session but no agent. A
    // call state request for it must fail like one for a device where nobody is logged on.
    ASSERT_NE(f.LogOn(supervisor, f.Agent("AGT000005"), f.Routing.Device("2005"), 1), nullptr);
    ASSERT_NE(f.LogOn(other, f.Agent("AGT000006"), f.Routing.Device("2006")), nullptr);
    // Known to the router but without a session, unlike 5555, which does not exist. Both end in
    // the same code by different ways.
    f.Routing.Device("2009");
    f.Agent("AGT000003");  // readable by the limited group, no personal queue
    struct TCase {
        const char* Name;
        testing::TTestClient* Client;
        std::string Record;
        uint16_t Code;
    };
    // The first and fourth records carry the same type 2 and state 2 and differ in the client. The
    // limited client gets the permission code although the database is disconnected as well, which
    // shows that permission is checked before state.
    const std::vector<TCase> cases = {
        {"logging database, community without full access", &limited, SystemStatus(1, 2, 2), common::ICDEC_NOPERMISSION},
        {"status type 1", &admin, SystemStatus(2, 1, 2), common::ICDEC_INVALIDTYPE},
        {"state 3", &admin, SystemStatus(3, 2, 3), common::ICDEC_INVALIDPARAM},
        {"disconnect while disconnected", &admin, SystemStatus(4, 2, 2), common::ICDEC_INVALIDSTATE},
        {"location, unknown agent", &limited, AgentLocation(5, "AGT000099"), common::ICDEC_INVALIDREFERENCE},
        {"location, agent outside the community", &limited, AgentLocation(6, "AGT000006"), common::ICDEC_NOPERMISSION},
        {"location, agent without personal queue", &limited, AgentLocation(7, "AGT000003"),
         common::ICDEC_INVALIDREFERENCE},
        {"call state, unknown device", &limited, CallState(8, "5555", 1), common::ICDEC_INVALIDREFERENCE},
        {"call state, nobody logged on", &limited, CallState(9, "2009", 1), common::ICDEC_INVALIDREFERENCE},
        {"call state, supervisor's device", &limited, CallState(10, "2005", 1), common::ICDEC_INVALIDREFERENCE},
        {"call state, another agent's device", &limited, CallState(11, "2006", 1), common::ICDEC_NOPERMISSION},
        {"server information while starting", &limited, RequestRecord(20, 12, 8), common::ICDEC_SERVERNOTACTIVE},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto answers = f.Exchange(*c.Client, c.Record);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].Code, c.Code);
        EXPECT_TRUE(f.Posted().empty());
    }
    // None of the four refused status requests may have queued a change. This is also the baseline
    // for the count of 1 below.
    EXPECT_EQ(f.Thread.Databases->OfflineEventList.Count(), 0);

    // Full access may ask for the connection; the databases' own thread makes it.
    const auto answers = f.Exchange(admin, SystemStatus(13, 2, 1));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Header.RecordType, common::crtConfirmation);
    // The event is still waiting in the list when the confirmation has arrived, so the answer
    // means accepted, not connected.
    EXPECT_EQ(f.Thread.Databases->OfflineEventList.Count(), 1);
    // Destroyed here while the thread object it was constructed with is still whole, not during
    // the fixture's teardown.
    f.Thread.Databases.reset();
}

// Request 0 starts the voice server client when it is stopped or not
// started yet, leaves it otherwise, and is never answered.
TEST(StatusRequests, TheVoiceServerNotificationStartsAStoppedOrUnstartedClient)
{
    TRequestsFixture f;
    std::mutex lock;  // the hook runs on the server's read thread
    std::vector<bool> restarts;
    f.Thread.Hooks.RestartVoiceServerClient = [&](bool notStartedToo) {
        std::scoped_lock hold(lock);
        restarts.push_back(notStartedToo);
    };
    testing::TTestClient client;  // a supervisor: the request is an administrator's
    ASSERT_NE(f.LogOn(client, f.Agent("AGT000001"), f.Routing.Device("2001"), common::ctSupervisor), nullptr);
    // Two of the five states lead to a restart. Starting, running and stopping must leave the
    // client alone.
    const struct {
        uint8_t State;
        bool Restarted;
    } cases[] = {{vcsNotStarted, true}, {vcsStarting, false}, {vcsRunning, false}, {vcsStopping, false},
                 {vcsStopped, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.State));
        f.Thread.VoiceState = c.State;
        // No answer marks the end of the handling, so the check of the hook's calls relies on the
        // request being done when Exchange returns.
        EXPECT_TRUE(f.Exchange(client, RequestRecord(0, 21, 12)).empty());
        std::scoped_lock hold(lock);
        EXPECT_EQ(restarts, c.Restarted ? std::vector<bool>{true} : std::vector<bool>{});
        // Emptied for the next state; otherwise the stopped case would find two calls, its own and
        // the one from the first case.
        restarts.clear();
    }
}

// A hot-desk agent's personal queue answers where a caller would reach the
// agent: the immediate forward for the caller's number in record 107, or
// failure 18 when no forward applies and the agent is not logged on.
TEST(StatusRequests, TheAgentLocationComesFromThePersonalQueue)
{
    TRequestsFixture f;
    testing::TTestClient limited;
    ASSERT_NE(f.LogOn(limited, f.Agent("AGT000002"), f.Routing.Device("2002")), nullptr);
    f.Agent("AGT000004");  // readable by the limited group
    // A static_cast of a null pointer stays null, so the assertion after it still catches a
    // missing queue.
    auto* personal = static_cast<TAgentQueue*>(f.Routing.Env->QueueList().GetQueue("AGT000004", qtAgent));
    ASSERT_NE(personal, nullptr);

    auto refused = f.Exchange(limited, AgentLocation(21, "AGT000004"));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].Code, common::ICDEC_INVALIDREDIRECTIONDESTINATION);

    auto forward = std::make_unique<TAgentForwardingItem>();
    forward->CLI = "01234";
    forward->Destination.Kind = rdtDevice;
    forward->Destination.SetDestination("3456");
    personal->ForwardNoAgent.AddItem(std::move(forward));
    // The raw messages are kept because the location record has to be decoded from them. Messages
    // that do not decode as one are skipped.
    ASSERT_TRUE(limited.Send(AgentLocation(22, "AGT000004")));
    const auto messages = limited.Drain();
    ASSERT_TRUE(messages);
    std::optional<common::TAgentLocationRecord> location;
    for (const std::string& m : *messages) {
        common::TAgentLocationRecord r;
        if (common::DecodeAgentLocationRecord(m, r)) location = r;
    }
    ASSERT_TRUE(location);
    EXPECT_EQ(location->Header.InvokeId, 22u);
    // The forward's rdtDevice arrives as kind 2, with the forward's own number 3456.
    EXPECT_EQ(location->DestinationKind, 2);
    EXPECT_EQ(location->DestinationNumber, "3456");
}

TEST(StatusRequests, CallStateIsPostedWithOneUse)
{
    TRequestsFixture f;
    testing::TTestClient client;
    TDeviceQueueItem* device = f.Routing.Device("2001");
    TICDClientConn* connection = f.LogOn(client, f.Agent("AGT000001"), device);
    ASSERT_NE(connection, nullptr);
    // Kind 0x103 has a bit set above the low byte, so the 3 expected below shows that the upper
    // part is dropped. No answer comes yet, since the router has to give it.
    ASSERT_TRUE(f.Exchange(client, CallState(41, "2001", 0x103)).empty());
    auto posted = f.Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]->EventType, teCallStatusAssign);
    EXPECT_EQ(posted[0]->Device, device);
    // This points into the posted event, so the vector must live until the request has been
    // answered. A payload of another type would give null.
    auto* request = posted[0]->Data.Get<TSystemCallRequestEvent>();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->RequestKind, 3);  // the low byte
    EXPECT_EQ(request->CallIndex, 77);
    EXPECT_EQ(request->ReasonCode, 5);
    EXPECT_EQ(connection->UseCount(), 1u);
    // The answer sends the client its one reply and gives back the use that kept the connection
    // counted while the request was pending.
    f.Routing.Env->AnswerRequest(*request, 0);
    ASSERT_EQ(testsupport::Answers(client.Drain()).size(), 1u);
    EXPECT_EQ(connection->UseCount(), 0u);
}

}  // namespace
}  // namespace server
