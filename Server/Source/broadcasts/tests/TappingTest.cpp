/*
 * Drives the tapping and event-enable handlers of the device broadcasts with hand-built request
 * records, then checks the answers, the events sent and the taps left on both sides. The fixture
 * replaces the send functions with lambdas that append to one list; Run empties that list,
 * performs one piece of work and returns a copy of what it produced. Answer and Events reduce the
 * copy to short strings for comparison. Taps persist between requests on the same fixture, so the
 * order of requests within a test matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Server/Source/broadcasts/TDeviceBroadcasts.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/tests/MainThreadTestSupport.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "common/protocol/CTEventRecords.h"
#include "common/protocol/ConfigFetchRecords.h"

namespace server::testing {
namespace {

// What the tapping routines answered and sent.
struct TOut {
    // Records meant for a whole list of tapping clients are kept apart as "tappers"; Events reads
    // "record" entries and so leaves them out.
    std::string Kind;  // "confirm", "fail", "record"
    TICDClientConn* Client = nullptr;
    // Stays 0 for records, which carry neither an invoke nor an error code.
    int32_t Value = 0;  // invoke or error code
    std::string Record;
};

// The order of the members matters: Broadcasts is constructed from Main, Routing and Server, so
// these are declared before it and are destroyed after it.
class TTappingFixture {
public:
    TTappingFixture() : Broadcasts(Main.Thread, *Routing.Env, Server)
    {
        // The server gets plain pointers here; the main thread's details keep the ownership.
        Server.Configuration = Main.Thread.StaticDetails.get();
        Server.RealtimeDetails = Main.Thread.RealtimeDetails.get();
        TDeviceBroadcasts::TSends& s = Broadcasts.Sends;
        s.ToClient = [this](TICDClientConn* c, const std::string& r) { Add({"record", c, 0, r}); };
        s.Tappers = [this](TGenericPointerList<TICDClientConn>&, const std::string& r) {
            Add({"tappers", nullptr, 0, r});
        };
        // General broadcasts are dropped, so they do not count in the tests that check the number
        // of outputs.
        s.GeneralBroadcast = [](const std::string&) {};
        s.NextInvoke = [this] { return ++invoke_; };
        s.Confirm = [this](TICDClientConn* c, int32_t invoke) { Add({"confirm", c, invoke, {}}); };
        // Value takes the error code and the invoke is dropped, so that Answer can print "fail:80"
        // from it.
        s.Fail = [this](TICDClientConn* c, int32_t, uint16_t code) { Add({"fail", c, code, {}}); };
        Broadcasts.OnTrace = [](const std::string&) {};
        Broadcasts.Bind();

        // A community with full access and its permission group.
        auto community = std::make_unique<TCommunityDetail>();
        community->Community_Unique = "CDU000001";
        community->Full_Access = 'Y';
        // Taken before the move, because the permission group still has to be added after the list
        // has become the owner.
        TCommunityDetail* c = community.get();
        Config().CommunityDetailList->AddCommunity(std::move(community));
        auto group = std::make_unique<TPermissionGroup>();
        group->Permission_Unique = "PGFULL001";
        group->Community_Unique = "CDU000001";
        // The community gets a plain pointer and the configuration list the owning one. This line
        // has to come first, as the move leaves group empty.
        c->PermissionGroups.AddGroup(group.get());
        Config().PermissionGroupList->AddGroup(std::move(group));

        // The two agents after the supervisor are tap targets of different login types: the
        // request table expects AGT000002 to be accepted and AGT000003 to be refused with 13.
        Supervisor = Client(ctSupervisor, Agent("SUP000001", "SUP"));
        Agent("AGT000002", "AGT");
        Agent("AGT000003", "WALL");
        auto queue = std::make_unique<TICDQueueDetails>();
        queue->Queue_Unique_Ref = "QUE000001";
        queue->Queue_Name = "Sales";
        Queue = queue.get();
        Config().QueueList->AddQueue(std::move(queue));

        auto driver = std::make_unique<TRecordingTTSAPI>();
        Routing.Driver = driver.get();
        Routing.Env->SetTTSAPI(std::move(driver));
        // The driver and the router overlap in part: both have 2001 and 2002, 9999 is in the
        // driver's list alone and 2003 in the router's alone. Each mismatch has its own error code
        // in the request table, 14 for 9999 and 55 for 2003.
        Routing.Driver->SetDeviceList({"2001", "9999", "2002"});
        Tapped = Routing.Device("2001");
        Routing.Device("2002");
        Routing.Device("2003");  // not known to the driver
    }
    // Runs before any member is destroyed, so the broadcasts are unbound and the connections
    // dropped while the agents and devices they point to still exist.
    ~TTappingFixture()
    {
        Broadcasts.Unbind();
        Main.Thread.RealtimeDetails->ClientConnections->ClearAll();
    }

    TICDStaticDetails& Config() { return *Main.Thread.StaticDetails; }
    // Every agent gets the full-access permission group, so a refusal in a test comes from
    // something other than a missing group on the agent.
    TICDAgentDetails* Agent(const std::string& reference, const std::string& type)
    {
        auto a = std::make_unique<TICDAgentDetails>();
        a->Agent_Unique_Ref = reference;
        a->Login_Type = type;
        a->Permission_Unique = "PGFULL001";
        TICDAgentDetails* raw = a.get();
        Config().AgentList->AddAgent(std::move(a));
        return raw;
    }
    // Puts a connection straight into the logged-on state without a logon request. Tests that need
    // another state change it on the returned pointer, which the connection list owns.
    TICDClientConn* Client(uint16_t type, TICDAgentDetails* agent)
    {
        TICDClientConn* c =
            Main.Thread.RealtimeDetails->ClientConnections->Add(std::make_unique<TICDClientConn>(nullptr));
        c->ClientType = type;
        c->Agent = agent;
        c->LoginState = clfLoggedIn;
        c->Connected = true;
        return c;
    }
    static std::string Request(int32_t type, const std::string& reference, bool interest)
    {
        // The layout used here is the code 602 at offset 0, the reference at 8, the target type at
        // 264 and the interest flag at 268. The rest stays zero, which also ends a short
        // reference. A reference may take up to 256 bytes (264 - 8); a longer one would run into
        // the type.
        std::string r(272, '\0');
        common::PutUInt16(r, 0, 602);
        r.replace(8, reference.size(), reference);
        common::PutUInt32(r, 264, static_cast<uint32_t>(type));
        r[268] = interest ? 1 : 0;
        return r;
    }
    // Runs one request; what it answered and sent.
    std::vector<TOut> Tap(TICDClientConn* c, int32_t type, const std::string& reference, bool interest)
    {
        return Run([&] { Broadcasts.TappingRequest(c, 7, Request(type, reference, interest)); });
    }
    // The lock is let go while the work runs, because the send lambdas call Add, which takes the
    // same mutex; holding it would block the first answer for good. The result is copied under the
    // lock again.
    std::vector<TOut> Run(const std::function<void()>& work)
    {
        {
            std::scoped_lock g(lock_);
            out_.clear();
        }
        work();
        std::scoped_lock g(lock_);
        return out_;
    }

    TSuspendedThread Main;
    TRoutingFixture Routing;
    TICDServer Server;
    TDeviceBroadcasts Broadcasts;
    TICDClientConn* Supervisor = nullptr;
    TICDQueueDetails* Queue = nullptr;
    TDeviceQueueItem* Tapped = nullptr;

private:
    void Add(TOut o)
    {
        std::scoped_lock g(lock_);
        out_.push_back(std::move(o));
    }
    std::mutex lock_;
    std::vector<TOut> out_;
    int32_t invoke_ = 0;
};

// "confirm", "fail:<code>" or "none": the answer of a request.
std::string Answer(const std::vector<TOut>& out)
{
    // The first confirm or fail decides; records sent before it are passed over, so the position
    // of the answer is not checked.
    for (const TOut& o : out) {
        if (o.Kind == "confirm") return "confirm";
        if (o.Kind == "fail") return "fail:" + std::to_string(o.Value);
    }
    return "none";
}

// The environment events sent: "type/event/sub-type/state/device/destination".
std::vector<std::string> Events(const std::vector<TOut>& out)
{
    std::vector<std::string> events;
    for (const TOut& o : out) {
        if (o.Kind != "record") continue;
        common::TCTEventRecord r;
        size_t consumed = 0;
        std::string error;
        // A record that does not decode is skipped, so in a test it shows up as a missing event
        // rather than as an error of its own.
        if (!common::DecodeCTEventRecord(o.Record, r, consumed, error)) continue;
        if (r.SubCode == common::ctsEnvironment) {
            const common::TCTEnvironmentRecord& e = r.Environment;
            events.push_back(std::to_string(e.SystemType) + "/" + std::to_string(e.SystemEvent) + "/" +
                             std::to_string(e.SystemSubType) + "/" + std::to_string(e.State) + "/" + e.Device + "/" +
                             e.Destination);
        } else {
            // Records of any other sub-code are shown in a shorter form, as "call/event/device".
            events.push_back("call/" + std::to_string(r.Call.Event) + "/" + r.Call.Device);
        }
    }
    return events;
}

// The cases share one fixture and build on each other: 2001 is tapped by the first, refused with
// 80 by the second because the tap exists, and released by "device end". Moving or removing a case
// can change the answers of later ones.
TEST(Tapping, DecisionsOfTheRequestTable)
{
    TTappingFixture f;
    TICDClientConn* s = f.Supervisor;
    struct Case {
        const char* Name;
        int32_t Type;
        std::string Reference;
        bool Interest;
        std::string Answer;
    } cases[] = {
        {"device start", 3, "2001", true, "confirm"},
        {"the same device again", 3, "2001", true, "fail:80"},
        {"device unknown to the driver, though the router has it", 3, "2003", true, "fail:55"},
        {"device the router does not hold", 3, "9999", true, "fail:14"},
        {"ending a device tap that does not exist", 3, "2002", false, "fail:80"},
        {"device end", 3, "2001", false, "confirm"},
        // The permission check comes first: no right on an empty reference.
        {"empty queue reference", 2, "", true, "fail:118"},
        {"unknown queue", 2, "QUE000099", true, "fail:20"},
        {"queue start", 2, "QUE000001", true, "confirm"},
        {"the same queue again", 2, "QUE000001", true, "fail:80"},
        {"queue end", 2, "QUE000001", false, "confirm"},
        {"queue end again", 2, "QUE000001", false, "fail:80"},
        {"unknown agent", 1, "AGT000099", true, "fail:14"},
        {"an agent of another class", 1, "AGT000003", true, "fail:13"},
        {"agent start", 1, "AGT000002", true, "confirm"},
        {"the same agent again", 1, "AGT000002", true, "fail:80"},
        {"agent end", 1, "AGT000002", false, "confirm"},
        {"target type 0", 0, "2001", true, "fail:13"},
        {"target type 4", 4, "2001", true, "fail:13"},
    };
    for (const Case& c : cases) EXPECT_EQ(Answer(f.Tap(s, c.Type, c.Reference, c.Interest)), c.Answer) << c.Name;
    // Every tap ended: both sides are empty.
    EXPECT_EQ(s->TappedObjects.Count(), 0);
    EXPECT_EQ(f.Tapped->TappingClients.Count(), 0);
    EXPECT_EQ(f.Queue->TappingConnections.Count(), 0);

    // The queue decision itself refuses an empty reference with 14.
    EXPECT_EQ(Answer(f.Run([&] { f.Broadcasts.QueueTappingDP(s, 7, true, ""); })), "fail:14");
    // A request without its body fails with 0.
    EXPECT_EQ(Answer(f.Run([&] { f.Broadcasts.TappingRequest(s, 8, std::string(20, '\0')); })), "fail:0");
}

// The expected list fixes the order as well as the content: the 3/10 event comes first and the
// forwarding event, with 3000 as its destination, last.
TEST(Tapping, ADeviceTapStartsWithTheDevicesPresentState)
{
    TTappingFixture f;
    TDeviceQueueItem* d = f.Tapped;
    d->MonitorInd = true;
    d->ServiceInd = true;
    d->DND = true;
    d->FwdNoAnswer = "3000";
    std::vector<TOut> out = f.Tap(f.Supervisor, 3, "2001", true);
    EXPECT_EQ(Answer(out), "confirm");
    EXPECT_EQ(Events(out), (std::vector<std::string>{"3/10/0/0/2001/", "4/96/0/0/2001/", "4/0/30/1/2001/",
                                                     "4/8/32/1/2001/3000"}));
    // One entry in all: ending the tap is answered but sends no state events.
    EXPECT_EQ(f.Tap(f.Supervisor, 3, "2001", false).size(), 1u);

    // DND, ServiceInd and the forwarding number keep their values, yet 3/11 is now the single
    // event: with MonitorInd off the rest of the state is held back.
    d->MonitorInd = false;
    out = f.Tap(f.Supervisor, 3, "2001", true);
    EXPECT_EQ(Events(out), (std::vector<std::string>{"3/11/0/0/2001/"}));
}

TEST(Tapping, TheCTLinkTapSendsTheLinkStateAndEndsTheDeviceTaps)
{
    TTappingFixture f;
    // An assertion that stops the test, because without this device tap the empty counts at the
    // end would prove nothing.
    ASSERT_EQ(Answer(f.Tap(f.Supervisor, 3, "2001", true)), "confirm");
    std::vector<TOut> out = f.Tap(f.Supervisor, 3, "CTLINK", true);
    EXPECT_EQ(Answer(out), "confirm");
    // The link is down; then one "created" event per device known to both
    // the driver and the router (9999 is the driver's only), state = class.
    EXPECT_EQ(Events(out), (std::vector<std::string>{"2/11/0/0//", "4/100/0/0/2001/", "4/100/0/0/2002/"}));
    EXPECT_EQ(Answer(f.Tap(f.Supervisor, 3, "", true)), "fail:80");  // empty names the link too
    EXPECT_EQ(f.Broadcasts.CTLinkTappingClients.Count(), 1);

    // Device 2001 was tapped by a request of its own, yet ending the link tap removes that tap
    // too, so the device, the link and the client all end up with empty lists.
    EXPECT_EQ(Answer(f.Tap(f.Supervisor, 3, "CTLINK", false)), "confirm");
    EXPECT_EQ(f.Broadcasts.CTLinkTappingClients.Count(), 0);
    EXPECT_EQ(f.Tapped->TappingClients.Count(), 0);
    EXPECT_EQ(f.Supervisor->TappedObjects.Count(), 0);
    EXPECT_EQ(Answer(f.Tap(f.Supervisor, 3, "CTLINK", false)), "fail:80");
}

TEST(Tapping, AnEnableWithoutIdentityIsRefusedAndChangesNothing)
{
    TTappingFixture f;
    TICDClientConn* anonymous = f.Client(ctApplication, nullptr);
    // Client hands out logged-on connections, so the state is taken back here to get one without
    // an identity.
    anonymous->LoginState = clfLoggedOut;
    // An enable record as these tests build it: 12 bytes, the code 604 at offset 0 and the on/off
    // flag at offset 8.
    std::string enable(12, '\0');
    common::PutUInt16(enable, 0, 604);
    // Switching off is refused just as switching on is, so both values of the flag are tried.
    for (const char flag : {'\1', '\0'}) {
        enable[8] = flag;
        const auto out = f.Run([&] { f.Broadcasts.ICDEnableEvent(anonymous, 3, enable); });
        EXPECT_EQ(Answer(out), "fail:1") << int{flag};
        EXPECT_EQ(out.size(), 1U) << int{flag};  // no logon or logout record
        EXPECT_EQ(anonymous->ClientType, ctApplication);
        EXPECT_EQ(anonymous->LoginState, clfLoggedOut);
    }
}

// A logged-on agent, console or wallboard may not switch events: refused
// with 7, its client type and login state stay what its logon made them.
TEST(Tapping, AnEnableFromALoggedOnClientIsRefusedAndChangesNothing)
{
    TTappingFixture f;
    std::string enable(12, '\0');
    common::PutUInt16(enable, 0, 604);
    for (const uint16_t type : {ctAgent, ctWallboard, ctOperator}) {
        // The agent is null here as in the test before, so the answer 7 instead of 1 does not come
        // from a missing agent.
        TICDClientConn* client = f.Client(type, nullptr);
        for (const char flag : {'\1', '\0'}) {
            enable[8] = flag;
            const auto out = f.Run([&] { f.Broadcasts.ICDEnableEvent(client, 3, enable); });
            EXPECT_EQ(Answer(out), "fail:7") << type << "/" << int{flag};
            EXPECT_EQ(out.size(), 1U);
            EXPECT_EQ(client->ClientType, type);
            EXPECT_EQ(client->LoginState, clfLoggedIn);
        }
    }
}

TEST(Tapping, AnIdentifiedConnectionEnabledForEventsHasNoGroupAndIsRefused)
{
    TTappingFixture f;
    // Logged in as a registered service connection is (type "other").
    TICDClientConn* other = f.Client(10, nullptr);
    other->ServiceRegistered = true;
    std::string enable(12, '\0');
    common::PutUInt16(enable, 0, 604);
    enable[8] = 1;
    // "none" means that neither a confirm nor a fail was sent; the enable is accepted without an
    // answer.
    EXPECT_EQ(Answer(f.Run([&] { f.Broadcasts.ICDEnableEvent(other, 3, enable); })), "none");
    EXPECT_EQ(other->ClientType, ctOther);
    EXPECT_EQ(other->LoginState, clfLoggedIn);

    // The references are ones the supervisor can tap in the request table, so 118 comes from the
    // client, which has no agent and thus no permission group, and not from the target.
    for (int32_t type : {1, 2, 3})
        EXPECT_EQ(Answer(f.Tap(other, type, type == 1 ? "AGT000002" : type == 2 ? "QUE000001" : "2001", true)),
                  "fail:118")
            << type;

    // Disabling removes every tap and logs the connection off.
    f.Broadcasts.CTLinkTappingClients.AddPointer(other);
    // Both sides of the tap are filled by hand, since a request from this client would be refused
    // with 118.
    other->TappedObjects.AddOrReplaceObject(CTLinkTapKey, f.Routing.Env.get());
    enable[8] = 0;
    f.Broadcasts.ICDEnableEvent(other, 4, enable);
    EXPECT_EQ(other->LoginState, clfLoggedOut);
    EXPECT_EQ(f.Broadcasts.CTLinkTappingClients.Count(), 0);
    EXPECT_EQ(other->TappedObjects.Count(), 0);
    // Logged off, it has no identity left to enable with.
    enable[8] = 1;
    EXPECT_EQ(Answer(f.Run([&] { f.Broadcasts.ICDEnableEvent(other, 5, enable); })), "fail:1");
    EXPECT_EQ(other->LoginState, clfLoggedOut);
}

}  // namespace
}  // namespace server::testing
