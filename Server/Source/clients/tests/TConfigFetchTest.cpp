// The configuration fetch over loopback: the paging rules, the request's
// checks in their order, the kinds with their records and windows, and the
// mended paths (secrets, borrowed groups, window of kind 68, references past
// the message); the status and community/permission record handlers.
#include "Server/Source/clients/TConfigFetch.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/clients/tests/ConfigFetchSupport.h"
#include "Server/Source/clients/tests/PermissionModel.h"
#include "Server/Source/clients/tests/ServerFixture.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TContactPropertiesList.h"
#include "Server/Source/model/TContactStatus.h"
#include "Server/Source/model/TDirectoryRegion.h"
#include "Server/Source/model/TExtSourceMapping.h"
#include "Server/Source/model/TExtSourceRuleHeader.h"
#include "Server/Source/model/TICDBHBreak.h"
#include "Server/Source/model/TICDCLINumbers.h"
#include "Server/Source/model/TICDCompletionGroup.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TICDNotesKeyword.h"
#include "Server/Source/model/TICDPageGroupDetails.h"
#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/model/TICDQueueMessageDetails.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/model/TICDSkillTemplate.h"
#include "Server/Source/model/TICDSpeedDials.h"
#include "Server/Source/model/TPresenceStatus.h"
#include "Server/Source/model/TResourceAccessGroup.h"
#include "Server/Source/model/TResourceGroup.h"
#include "Server/Source/model/TEnvironmentProperty.h"
#include "Server/Source/model/TExtSourceHeader.h"
#include "Server/Source/model/TExtSourceProperty.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentForwarding.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TICDSkillDetails.h"
#include "Server/Source/model/TMessageGroup.h"
#include "common/model/ClientTypes.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/Security.h"

#include <gtest/gtest.h>

namespace server {
namespace {

using namespace testsupport;
using V = std::vector<std::string>;

// ---- the paging rules ----

TEST(TConfigFetchPaging, StartByKeyRule)
{
    // Ascending keys with gaps on purpose: "A" lies before the first key, "C" between two keys and
    // "G" past the last, so a case can tell an exact match from the nearest one and from no match.
    const std::vector<std::string> keys = {"B", "D", "F"};
    // The count and the search the paging works on. A nearest search returns the first key not
    // below the one asked, which is the closest only because the keys ascend: "C" gives 1 ("D"),
    // while an exact search for "C" gives -1. A nearest search for "G" finds no key and gives -1
    // as well.
    const TPagedList list{3, [&](const std::string& key, bool nearest) {
                              for (int i = 0; i < 3; ++i)
                                  if (nearest ? keys[i] >= key : keys[i] == key) return i;
                              return -1;
                          }};
    struct TCase {
        TKeyRule Rule;
        const char* Reference;
        int32_t Number;
        int Start;
    };
    // ExactOrNearest depends on the number asked: with 1 the reference must exist ("C" gives -1),
    // with 5 the walk may start at the next key ("C" gives 1). Exact refuses "C" even with 5, and
    // Nearest takes "D" for it even with 1. An empty reference starts at the first entry.
    const TCase cases[] = {
        {TKeyRule::ExactOrNearest, "", 1, 0},  {TKeyRule::ExactOrNearest, "D", 1, 1},
        {TKeyRule::ExactOrNearest, "C", 1, -1}, {TKeyRule::ExactOrNearest, "C", 5, 1},
        {TKeyRule::ExactOrNearest, "G", 5, -1}, {TKeyRule::Exact, "C", 5, -1},
        {TKeyRule::Exact, "D", 5, 1},           {TKeyRule::Nearest, "C", 1, 1},
        {TKeyRule::Nearest, "G", 1, -1},        {TKeyRule::Group, "A", 1, 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FindStart(c.Rule, list, c.Reference, c.Number), c.Start) << c.Reference << " " << c.Number;
    // The same Find still knows three keys and would answer 0 to a nearest search for the empty
    // reference, so the expected -1 has to come from the count of 0.
    EXPECT_EQ(FindStart(TKeyRule::ExactOrNearest, TPagedList{0, list.Find}, "", 5), -1);
}

TEST(TConfigFetchPaging, WindowGrowsPastRefusedEntriesButNeverForOne)
{
    struct TCase {
        const char* Name;
        int Start;
        int32_t Number;
        std::vector<bool> Readable;
        std::vector<int> Sent;
    };
    // Each refused entry moves the end of the window on by one, up to the end of the list. From 0
    // with 3 and entry 1 refused, the end goes from 3 to 4 and 0, 2, 3 are sent. With entries 1 to
    // 4 refused it stops at the list's end, 6, and 0 and 5 are sent. A window of one does not
    // move, so a refused entry leaves nothing.
    const TCase cases[] = {
        {"all readable", 0, 3, {1, 1, 1, 1, 1, 1}, {0, 1, 2}},
        {"second refused: the window grows", 0, 3, {1, 0, 1, 1, 1, 1}, {0, 2, 3}},
        {"number 1, refused: not replaced", 1, 1, {1, 0, 1, 1, 1, 1}, {}},
        {"end of list bounds the window", 4, 3, {1, 1, 1, 1, 1, 1}, {4, 5}},
        {"growth stops at the end of the list", 0, 3, {1, 0, 0, 0, 0, 1}, {0, 5}},
        {"nothing readable", 0, 2, {0, 0, 0}, {}},
    };
    for (const TCase& c : cases) {
        std::vector<int> sent;
        const int count = static_cast<int>(c.Readable.size());
        // The returned value counts the entries sent, not those visited: with the second entry
        // refused four are looked at and 3 is returned.
        EXPECT_EQ(WalkWindow(c.Start, c.Number, count, [&](int i) { return c.Readable[i]; },
                             [&](int i) { sent.push_back(i); }),
                  static_cast<int>(c.Sent.size()))
            << c.Name;
        // Compared as a sequence, so the order of sending is checked along with the choice of
        // entries.
        EXPECT_EQ(sent, c.Sent) << c.Name;
    }
}

// ---- a configuration and a logged-in client ----

class TFetchRig {
public:
    TFetchRig()
    {
        // Set before the client connects, so the server has its configuration by the time the
        // first request can arrive. The server gets a pointer and the rig keeps the object.
        Fixture.Server.Configuration = &Model.Config;
        // The callback appends under the fixture's lock, the same one TakeTraces holds while it
        // swaps the list out, so a line written while a test collects the traces is neither lost
        // nor torn.
        Fixture.Server.SetOnDebug([this](const std::string& line) {
            std::scoped_lock guard(Fixture.Lock);
            Traces.push_back(line);
        });
        // Stays nullptr when listening, connecting or linking fails. A constructor cannot use a
        // fatal assertion to end the test, so each test checks Connection first, before it sends
        // anything.
        Connection = Fixture.StartWithClient(Client, clfLoggedIn);
        Agent.Permission_Unique = "PGU000002";  // the limited community CDU000002
        if (Connection != nullptr) Connection->Agent = &Agent;
        Full.Permission_Unique = "PGFULL001";
    }
    // The connection points at this same Agent object, so a new group applies to the requests that
    // follow without another login. Tests switch between limited and full access this way over one
    // connection.
    void UseGroup(const std::string& group) { Agent.Permission_Unique = group; }
    // Sends one message, which may hold several records back to back, and returns what the client
    // drains afterwards. A failed send gives nullopt at once, without waiting for an answer.
    std::optional<std::deque<std::string>> Ask(const std::string& record)
    {
        if (!Client.Send(record)) return std::nullopt;
        return Client.Drain();
    }
    std::vector<std::string> AskShape(const std::string& record) { return Shape(Ask(record)); }
    // Swapping empties the list, so each call returns just what was traced since the call before.
    // Tests call it once ahead of a request to drop the lines of connecting and setting up, then
    // again to get the lines of that request.
    std::vector<std::string> TakeTraces()
    {
        std::scoped_lock guard(Fixture.Lock);
        std::vector<std::string> out;
        out.swap(Traces);
        return out;
    }

    // Adds an agent whose password and mailbox PIN have known values, so that a test can tell a
    // withheld secret from one that was sent. The list takes ownership; the returned pointer is
    // read before the move and lets the caller add skills or forwardings while the list keeps the
    // agent.
    TICDAgentDetails* AddAgent(const std::string& reference)
    {
        auto a = std::make_unique<TICDAgentDetails>();
        a->Agent_Unique_Ref = reference;
        a->Login_Name = "login" + reference;
        a->Login_Type = "CNSLA";
        a->Password = "scrambled";
        a->Mailbox_PIN = "4321";
        TICDAgentDetails* raw = a.get();
        Model.Config.AgentList->AddAgent(std::move(a));
        return raw;
    }
    // Gives the limited community the right to read one instance, for example type "USR" with
    // "AGT000001". Reading is fixed to 'Y'; the right to change stays 'N' unless the caller passes
    // 'Y', which is what decides whether secrets are sent.
    void Readable(const std::string& item, const char* type, const std::string& instance, char write = 'N')
    {
        Model.AddItem(Model.Config.CommunityDetailList->FindCommunity("CDU000002"), item, type, instance, 'Y', write);
    }

    // Declared before the server, which traces until it is gone.
    std::vector<std::string> Traces;
    // Members are destroyed in reverse order, so the configuration and the agents, to which the
    // server and its connection hold plain pointers, must stand before the fixture. Its destructor
    // then stops the server while they still exist.
    TPermissionModel Model;
    TICDAgentDetails Agent;
    TICDAgentDetails Full;
    TServerFixture Fixture;
    testing::TTestClient Client;
    TICDClientConn* Connection = nullptr;
};

// ---- the request's checks, in their order ----

TEST(TConfigFetch, ChecksInTheirOrderAndWhatIsHandedOn)
{
    TFetchRig rig;
    ASSERT_NE(rig.Connection, nullptr);
    uint8_t pendingDuringEvent = 0;
    std::string sRefDuringEvent;
    // The fixture calls this after it has recorded the event, while the request is still being
    // handled. That is the one moment to see the mark set for the handler's time, since it is
    // cleared again before the answer is checked.
    rig.Fixture.OnRequest = [&](uint16_t, TICDClientConn* c, const TRequestData&, int32_t) {
        pendingDuringEvent = TServerFixture::Pending(c);
        sRefDuringEvent = rig.Fixture.Server.CurrentSecondaryReference;
    };
    std::string shortRefs = FetchRecord(9, 11, 5, "ABC");
    // Offset 16 is the first byte after the fixed part and holds the length of the first
    // reference. It now claims 200 characters where the text has three.
    shortRefs[16] = static_cast<char>(200);  // PRef said to run past the message
    struct TCase {
        const char* Name;
        TICDClientLoginState State;
        uint8_t Pending;
        std::string Bytes;
        V Answer;
        bool HandedOn = false;
    };
    // In the expected answers "2:12" stands for a record of type 2 with code 12. An empty list
    // means that nothing comes back, which holds both for the ignored sub-code and for fetches
    // handed on, where the fixture's handler sends no answer itself. Kind 9 with 5000 is answered
    // directly, without an event.
    const TCase cases[] = {
        {"sub-code 1: no answer", clfLoggedIn, 0, FetchRecord(1, 9, 1, "", "", "", 1), {}},
        {"a fetch still marked", clfLoggedIn, 44, FetchRecord(2, 9, 1), {"2:12"}},
        {"not logged on", clfLoggedOut, 0, FetchRecord(3, 9, 1), {"2:1"}},
        {"number 0", clfLoggedIn, 0, FetchRecord(4, 9, 0), {"2:10"}},
        {"number -1", clfLoggedIn, 0, FetchRecord(5, 9, -1), {"2:10"}},
        {"kind 23", clfLoggedIn, 0, FetchRecord(6, 23, 1), {"2:13"}},
        {"kind 77", clfLoggedIn, 0, FetchRecord(7, 77, 1), {"2:13"}},
        {"kind 10 without reference", clfLoggedIn, 0, FetchRecord(8, 10, 1), {"2:14"}},
        {"references past the message", clfLoggedIn, 0, shortRefs, {"2:9"}},
        {"record shorter than its fixed part", clfLoggedIn, 0, FetchRecord(10, 11, 5).substr(0, 12), {"2:9"}},
        {"kind 10 with a reference is handed on", clfLoggedIn, 0, FetchRecord(11, 10, 1, "CON000001"), {}, true},
        {"kind 16 is handed on", clfLoggedIn, 0, FetchRecord(12, 16, 5, "", "PGU000002"), {}, true},
        {"kind 9 answered here, number ignored", clfLoggedIn, 0, FetchRecord(13, 9, 5000),
         {"1", "|", "61", "75", "62"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // State and mark are written straight into the connection, so a case does not depend on
        // what the case before left behind. The mark 44 of the second case imitates a fetch that
        // is still running.
        TServerFixture::SetState(rig.Connection, c.State, c.Pending);
        EXPECT_EQ(rig.AskShape(c.Bytes), c.Answer);
        // Taking empties the record of events, so the size checked below belongs to this case
        // alone.
        const auto raised = rig.Fixture.TakeRaised();
        if (c.HandedOn) {
            ASSERT_EQ(raised.size(), 1u);
            EXPECT_EQ(raised[0].Request, 60);
            // The event gets the fixed 16 bytes without the references behind them. A handler that
            // needs those has to read the server's current references during the event.
            EXPECT_EQ(raised[0].Record, c.Bytes.substr(0, 16));
            EXPECT_EQ(raised[0].InvokeId, static_cast<int32_t>(common::GetUInt32(c.Bytes, 4)));
            // The mark must already be set when the handler runs, because it is what makes a
            // second fetch fail with code 12 in the meantime.
            EXPECT_EQ(pendingDuringEvent, 44);
            // The handler reads the references from the server.
            EXPECT_EQ(sRefDuringEvent, common::GetUInt32(c.Bytes, 8) == 16 ? "PGU000002" : "");
        } else {
            // A refused request, an ignored one and a kind answered by the server itself must not
            // reach the application's handler too, or the client could be answered twice.
            EXPECT_TRUE(raised.empty());
        }
        // A fetch refused as already running keeps the mark; every other path clears it.
        EXPECT_EQ(TServerFixture::Pending(rig.Connection), c.Pending == 44 ? 44 : 0);
    }
}

TEST(TConfigFetch, NumberIsCappedAndOnlyTheFirstFetchOfAMessageRuns)
{
    TFetchRig rig;
    ASSERT_NE(rig.Connection, nullptr);
    // Lower than the 50 records asked for and than the three skills in the list, so the cap is
    // what ends the window: two skills are sent.
    rig.Model.Config.CfgDetails->MaxRecordRequestThreshold = 2;
    for (const char* skill : {"SKL000001", "SKL000002", "SKL000003"}) {
        auto s = std::make_unique<TICDSkillDetails>();
        s->Skill_Unique_Ref = skill;
        rig.Model.Config.SkillList->AddSkill(std::move(s));
    }
    // The skills were not made readable for the limited community, so full access is needed for
    // the cap, and not the permission filter, to decide how many are sent.
    rig.UseGroup("PGFULL001");
    rig.TakeTraces();
    // Both fetches travel in one message. A single set of answers comes back, and the trace check
    // below shows that it is the one of invoke 20.
    EXPECT_EQ(rig.AskShape(FetchRecord(20, 3, 50) + FetchRecord(21, 3, 50)),
              (V{"1", "|", "61", "67:SKL000001", "67:SKL000002", "62"}));
    std::vector<std::string> fetchTraces;
    for (const std::string& line : rig.TakeTraces())
        if (line.starts_with("\"ProcessConfigRequest\"")) fetchTraces.push_back(line);
    // One line with "Trans:20" shows that the second fetch was not started at all, and "RRecNo:2"
    // that the number was already capped when the line was written.
    EXPECT_EQ(fetchTraces, V{"\"ProcessConfigRequest\",\"Status:0\",\"Trans:20\",\"RType:3\",\"PRef:\",\"SRef:\","
                             "\"TRef:\",\"RRecNo:2\""});
}

TEST(TConfigFetch, GroupNeededOnlyWhereTheKindFilters)
{
    TFetchRig rig;
    ASSERT_NE(rig.Connection, nullptr);
    // Without an agent the connection has no permission group. Kinds 1 and 69 filter by group and
    // are refused with code 7, while kinds 47 and 64 still send their records.
    rig.Connection->Agent = nullptr;
    auto group = std::make_unique<TMessageGroup>();
    group->Message_Group_Unique = "MSG000001";
    rig.Model.Config.MessageGroupList->AddOrReplaceObject("MSG000001", std::move(group));
    EXPECT_EQ(rig.AskShape(FetchRecord(30, 1, 10)), V{"2:7"});
    EXPECT_EQ(rig.AskShape(FetchRecord(31, 69, 10)), V{"2:7"});
    EXPECT_EQ(rig.AskShape(FetchRecord(32, 47, 10)), (V{"1", "|", "61", "310", "62"}));
    EXPECT_EQ(rig.AskShape(FetchRecord(33, 64, 10)), (V{"1", "|", "61", "213x2", "62"}));
}

// ---- agents: window, sub-records, secrets ----

TEST(TConfigFetch, AgentsPageWithTheirSubRecordsAndTheWindowGrows)
{
    TFetchRig rig;
    ASSERT_NE(rig.Connection, nullptr);
    // Six agents, of which the second gets no read item. Only the first has sub-records, two
    // skills and one forwarding, so the expected shape shows that these follow their own agent and
    // do not gather at the end of the set.
    for (int i = 1; i <= 6; ++i) {
        const std::string ref = "AGT00000" + std::to_string(i);
        TICDAgentDetails* a = rig.AddAgent(ref);
        if (i != 2) rig.Readable("CIA00000" + std::to_string(i), "USR", ref);
        if (i == 1) {
            for (const char* skill : {"SKL000001", "SKL000002"}) {
                auto s = std::make_unique<TICDAgentSkill>();
                s->Skill_Unique_Ref = skill;
                s->Skill_Level = 3;
                a->Skills.push_back(std::move(s));
            }
            auto f = std::make_unique<TICDAgentForwarding>();
            f->Forward_Unique_Ref = "FWD000001";
            f->Forward_Dest_Type = "RVOC";
            // The agent keeps a plain pointer and the forwarding list becomes the owner. The
            // pointer has to be taken first, since the unique_ptr is empty after the move.
            a->Forwardings.push_back(f.get());
            rig.Model.Config.AgentForwardingList->AddForwarding(std::move(f));
        }
    }
    // Three agents are asked for: the first is sent, the second is refused and moves the end on by
    // one, the third and fourth fill the window. The fifth and sixth are readable but lie past it.
    EXPECT_EQ(rig.AskShape(FetchRecord(40, 1, 3)),
              (V{"1", "|", "61", "63:AGT000001", "70:AGT000001", "64:AGT000001", "64:AGT000001", "71:FWD000001",
                 "63:AGT000003", "70:AGT000003", "63:AGT000004", "70:AGT000004", "62"}));
    // The one agent asked for may not be read: an empty set, no failure.
    EXPECT_EQ(rig.AskShape(FetchRecord(41, 1, 1, "AGT000002")), (V{"1", "|", "61", "62"}));
    // A reference that does not exist fails with 14, whereas the existing but unreadable agent
    // above gives an empty set.
    EXPECT_EQ(rig.AskShape(FetchRecord(42, 1, 1, "AGT000009")), V{"2:14"});
    // The forward's sub-record carries its agent and the voice destination.
    const std::string forward = FindRecord(rig.Ask(FetchRecord(43, 1, 1, "AGT000001")), 71);
    // Checks the whole length first, so that the fixed offsets read below lie within the record.
    ASSERT_EQ(forward.size(), 152u);
    // The test gives the forwarding no agent reference of its own, so the one found here must come
    // from the agent whose forwardings were walked.
    EXPECT_EQ(common::GetFixedText(forward, 18, 10), "AGT000001");
    EXPECT_EQ(static_cast<int16_t>(common::GetUInt16(forward, 104)), 5);
    EXPECT_EQ(common::GetUInt16(forward, 148), 2);
    EXPECT_EQ(common::GetUInt16(forward, 150), 1);
}

TEST(TConfigFetch, MendedPathsTable)
{
    TFetchRig rig;
    ASSERT_NE(rig.Connection, nullptr);
    // Two agents that differ in one right: the first may be read and changed, the second only
    // read. The same fields are then requested for both, so a difference in the answers comes from
    // that right.
    rig.AddAgent("AGT000001");
    rig.AddAgent("AGT000002");
    rig.Readable("CIA000001", "USR", "AGT000001", 'Y');  // may change it
    rig.Readable("CIA000002", "USR", "AGT000002");       // may read it
    for (const char* q : {"QUE000001", "QUE000002"}) {
        auto queue = std::make_unique<TICDQueueDetails>();
        queue->Queue_Unique_Ref = q;
        rig.Model.Config.QueueList->AddQueue(std::move(queue));
    }
    auto source = std::make_unique<TExtSourceHeader>();
    source->Source_Unique_Ref = "EXS000001";
    rig.Model.Config.ExtSourceHeaderList->AddSourceHeader(std::move(source));
    auto secret = std::make_unique<TExtSourceProperty>();
    // The property is tied to its source by this reference, and the read item below names the
    // source and not the property. With write left at 'N' the source is visible but its password
    // is not.
    secret->Source_Unique_Ref = "EXS000001";
    secret->Property_Name = "PASSWORD";
    secret->Property_Data = "qbttxpse";
    rig.Model.Config.ExtSourcePropertyList->AddSourceProperty(std::move(secret));
    rig.Readable("CIE000001", "EXS", "EXS000001");
    // Reads one fixed-width field from the record of the given type in the answer. Offset and
    // width must match the layout of that type: for record 63, 76 and 21 give the password, 359
    // and 41 the mailbox PIN.
    const auto text = [&](uint16_t type, const std::string& request, size_t offset, size_t width) {
        return common::GetFixedText(FindRecord(rig.Ask(request), type), offset, width);
    };
    const auto item = [&](uint16_t type, const std::string& request, size_t field) -> std::string {
        const std::string r = FindRecord(rig.Ask(request), type);
        common::TItemRecord record;
        const bool ok = type >= 606 ? common::ReadSourceItemRecord(r, record) : common::ReadItemRecord(r, record);
        return ok ? std::get<std::string>(record.Fields[field]) : "<none>";
    };
    // Secrets of agents: only to a client that may change the agent.
    EXPECT_EQ(text(63, FetchRecord(50, 1, 1, "AGT000001"), 76, 21), "scrambled");
    EXPECT_EQ(text(63, FetchRecord(51, 1, 1, "AGT000001"), 359, 41), "4321");
    // The same offsets as for the first agent, now empty because this agent may only be read. The
    // record itself is still sent, as the login check below shows.
    EXPECT_EQ(text(63, FetchRecord(52, 1, 1, "AGT000002"), 76, 21), "");
    EXPECT_EQ(text(63, FetchRecord(53, 1, 1, "AGT000002"), 359, 41), "");
    EXPECT_EQ(text(63, FetchRecord(54, 1, 1, "AGT000002"), 28, 41), "loginAGT000002");  // the rest is sent
    // Source passwords: only with write right on the source.
    EXPECT_EQ(item(623, FetchRecord(55, 72, 5), 2), "");
    // The group a request names: ignored for a limited client ...
    EXPECT_EQ(rig.AskShape(FetchRecord(56, 2, 10, "", "PGFULL001")), (V{"1", "|", "61", "65:QUE000001", "62"}));
    // An unknown database name is refused with 13, the code that an unknown kind gets, and not
    // with 14 as an unknown reference would be.
    EXPECT_EQ(rig.AskShape(FetchRecord(61, 62, 1, "X")), V{"2:13"});

    // A client whose community has full access reads everything.
    rig.UseGroup("PGFULL001");
    // No write item exists for this agent, and the same request returned an empty password to the
    // limited client above. The full access of the group alone makes the difference.
    EXPECT_EQ(text(63, FetchRecord(70, 1, 1, "AGT000002"), 76, 21), "scrambled");
    EXPECT_EQ(item(623, FetchRecord(71, 72, 5), 2), "qbttxpse");
    // ... and may name another group to filter by.
    EXPECT_EQ(rig.AskShape(FetchRecord(75, 2, 10, "", "PGU000002")), (V{"1", "|", "61", "65:QUE000001", "62"}));
    // Without a named group both queues arrive. The request just before named the limited group
    // and got one, so that filter comes from the reference in the request and not from the
    // client's own rights.
    EXPECT_EQ(rig.AskShape(FetchRecord(76, 2, 10)), (V{"1", "|", "61", "65:QUE000001", "65:QUE000002", "62"}));
}

// The database details: the password goes to an operator console alone,
// for its direct contact link and in direct contact mode only, and it is
// the direct link's own login's; without one the console gets the server's
// login. No other client type gets a password, whatever its community, nor
// any client the logging database's.
TEST(TConfigFetch, DatabaseDetailsGiveTheirPasswordOnlyToAConsolesDirectLink)
{
    TFetchRig rig;
    ASSERT_NE(rig.Connection, nullptr);
    auto& cfg = *rig.Model.Config.CfgDetails;
    cfg.ConfigDatabaseLogin = "server";
    cfg.ConfigDatabasePassword = "static-pw";
    cfg.LoggingDatabaseLogin = "logger";
    cfg.LoggingDatabasePassword = "dynamic-pw";
    // Builds the expected text with the routine and key of the protocol, so the comparison holds
    // the encoded form and the plain password would not pass.
    const auto scrambled = [](const char* text) { return common::EncodeText(text, common::kPasswordScrambleKey); };
    // Sets the contact database mode. The key is the same each time, so a later call replaces the
    // earlier mode and does not add a second property beside it.
    const auto source = [&](const char* data) {
        auto p = std::make_unique<TEnvironmentProperty>();
        p->Property_Unique = "CONTACTDB";
        p->Property_Name = "CONTACT_DB_SOURCE_TYPE";
        p->Property_Data = data;
        rig.Model.Config.EnvironmentPropertyList->AddOrReplaceObject(
            EnvironmentPropertyKey("CONTACTDB", "CONTACT_DB_SOURCE_TYPE", ""), std::move(p));
    };
    // Raised before each request, so that each answer belongs to an invoke of its own.
    int32_t invoke = 100;
    // Login and password (scrambled) of record 212 for the database named.
    const auto details = [&](const char* database) -> std::string {
        const std::string r = FindRecord(rig.Ask(FetchRecord(++invoke, 62, 1, database)), 212);
        common::TItemRecord record;
        if (!common::ReadItemRecord(r, record) || record.Fields.size() < 8) return "<none>";
        return std::get<std::string>(record.Fields[5]) + "/" + std::get<std::string>(record.Fields[6]);
    };
    struct TWho {
        const char* Name;
        uint16_t Type;
    };
    const TWho others[] = {{"agent", common::ctAgent},
                           {"supervisor", common::ctSupervisor},
                           {"wallboard", common::ctWallboard},
                           {"application", common::ctApplication},
                           {"gateway", common::ctGatewayModule}};
    // Two groups, two modes and own login or not give eight settings, each tried with five other
    // client types and with the console. Running the whole set under full access as well shows
    // that rights on the community do not open the password to other clients.
    for (const char* group : {"PGU000002", "PGFULL001"}) {
        rig.UseGroup(group);
        // The direct mode is given in lower case with blanks around it and must still be
        // recognised, so the comparison has to ignore both.
        for (const char* mode : {"NATIVE", " direct "}) {
            source(mode);
            // Only the direct entry begins with a blank, so the first character is enough to tell
            // the two modes apart.
            const bool direct = mode[0] == ' ';
            for (const bool ownLogin : {false, true}) {
                // An empty login stands for no login of its own. In direct mode the console is
                // then expected to get the server's login with its password.
                cfg.DirectLinkLogin = ownLogin ? "reader" : "";
                cfg.DirectLinkPassword = ownLogin ? "reader-pw" : "";
                SCOPED_TRACE(std::string(group) + " " + mode + (ownLogin ? " own login" : " no own login"));
                for (const TWho& who : others) {
                    SCOPED_TRACE(who.Name);
                    // Written directly to the connection between requests: the type alone is
                    // changed, while agent, group and login state stay as they were.
                    rig.Connection->ClientType = who.Type;
                    EXPECT_EQ(details("STATICDB"), "server/");
                    EXPECT_EQ(details("DYNAMICDB"), "logger/");
                }
                rig.Connection->ClientType = common::ctOperator;
                // Login and password change together. In direct mode with an own login the pair is
                // "reader" with its password, without one "server" with the server's. Outside
                // direct mode the login is "server" with no password, even when an own login is
                // configured.
                EXPECT_EQ(details("STATICDB"), !direct  ? "server/"
                                               : ownLogin ? "reader/" + scrambled("reader-pw")
                                                          : "server/" + scrambled("static-pw"));
                EXPECT_EQ(details("DYNAMICDB"), "logger/");
            }
        }
    }
}

// ---- every other kind: its records, keys and filters ----

// One or two entries in each list the kinds read.
void FillEveryList(TFetchRig& rig)
{
    // The lists follow one pattern. An object listed twice has one owner, and the other place
    // holds a plain pointer that must be taken before the owning list gets the unique_ptr. The
    // references are chosen together with the table in EachKindSendsItsRecords, so a changed entry
    // here changes the answers expected there.
    TICDStaticDetails& c = rig.Model.Config;
    auto queue = std::make_unique<TICDQueueDetails>();
    queue->Queue_Unique_Ref = "QUE000001";
    // Kept because the list takes the queue over in the next line. The break hours, the directory
    // branch and the messages further down are attached through this pointer.
    TICDQueueDetails* q = queue.get();
    c.QueueList->AddQueue(std::move(queue));
    auto filter = std::make_unique<TICDQueueFilter>();
    filter->Filter_Unique_Ref = "FLT000001";
    filter->Queue_Unique_Ref = "QUE000002";  // a queue the limited group may not read
    TICDQueueFilter* f = filter.get();
    c.FilterList->AddFilter(std::move(filter));
    // Two items under one filter. Kind 4 is expected to send a record per item with the queue of
    // the filter, so QUE000002 appears twice for full access and not at all for the limited group.
    for (const char* ref : {"FLI000001", "FLI000002"}) {
        auto item = std::make_unique<TICDQueueFilterItem>();
        item->Filter_Item_Unique_Ref = ref;
        item->Filter = f;
        f->Items.push_back(item.get());
        c.FilterItemList->AddFilterItem(std::move(item));
    }
    // One code of each type, RSN000001 for "ANR" and RSN000002 for "OOT". Both go into the same
    // list, and kinds 5 and 22 have to pick their own type from it.
    for (const char* type : {"ANR", "OOT"}) {
        auto r = std::make_unique<TICDReasonCodeDetails>();
        r->Reason_Unique_ref = std::string("RSN00000") + (type[0] == 'A' ? "1" : "2");
        r->Reason_Type = type;
        c.ReasonCodeList->AddReasonCode(std::move(r));
    }
    auto group = std::make_unique<TICDCompletionGroup>();
    group->Completion_Unique_Ref = "CGT000001";
    auto code = std::make_unique<TICDCompletionGroupCode>();
    code->Completion_Unique_Ref = "CGT000001";
    code->Reason_Unique_Ref = "RSN000003";
    group->Codes.AddOrReplaceObject("RSN000003", std::move(code));
    c.CompletionGroupList->AddOrReplaceObject("CGT000001", std::move(group));
    for (const char* ref : {"CLI000001", "CLI000002"}) {
        auto n = std::make_unique<TICDCLINumber>();
        n->Unique_Ref_No = ref;
        n->CLI_Number = "0123";
        // The unique_ptr goes in without std::move, so AddNumber receives it by reference; a
        // unique_ptr cannot be copied.
        c.CLINumbers->AddNumber(n);
    }
    auto device = std::make_unique<TICDDeviceDetails>();
    device->Device_Unique_Ref = "DEV000001";
    device->Device_Type = "PARK";
    device->Resource_Group_Unique = "RES000001";
    c.DeviceList->AddDevice(std::move(device));
    // The numbers leave out 6, so a request from "6" has to start at page group 7. Text that is
    // not a number fails when one group is asked for and starts at the beginning when several are.
    for (int no : {5, 7}) {
        auto g = std::make_unique<TICDPageGroupDetails>();
        g->Group_No = no;
        g->Group_Description = "Page " + std::to_string(no);
        c.PageGroupList->AddPageGroup(std::move(g));
    }
    auto hours = std::make_unique<TICDBHBreak>(q);
    hours->BH_Unique_Ref = "BHR000001";
    hours->Queue_Unique_Ref = "QUE000001";
    auto brk = std::make_unique<TICDBHBreakItem>(hours.get(), c.ReasonCodeList.get());
    brk->BHI_Unique_Ref = "BHI000001";
    brk->BH_Unique_Ref = "BHR000001";
    brk->Destination_Type = "RVOC";
    hours->Items.AddObject("BHI000001", std::move(brk));
    // The break hours are listed in two places. The common list gets the plain pointer and the
    // queue becomes the owner in the next line, so this order matters: after the move, hours.get()
    // would be nullptr.
    c.BreakHoursList->AddObject("BHR000001", hours.get());
    q->BreakHours.AddObject("BHR000001", std::move(hours));
    // Two properties share ENV000001 and differ in name and type. The key is made of all three
    // parts, so the second does not replace the first, and a request for that one reference sends
    // both to a client with full access.
    for (const auto& [unique, name, type] : {std::tuple{"ENV000001", "A", "SYS"}, {"ENV000001", "B", "JOB"},
                                            {"ENV000002", "C", "SYS"}}) {
        auto p = std::make_unique<TEnvironmentProperty>();
        p->Property_Unique = unique;
        p->Property_Name = name;
        p->Property_Type = type;
        c.EnvironmentPropertyList->AddOrReplaceObject(EnvironmentPropertyKey(unique, name, type), std::move(p));
    }
    auto resources = std::make_unique<TResourceGroup>();
    resources->Resource_Group_Unique = "RES000001";
    auto allocation = std::make_unique<TResourceGroupAllocation>();
    allocation->Device_Unique_Ref = "DEV000001";
    resources->Allocations.AddOrReplaceObject("DEV000001", std::move(allocation));
    c.ResourceGroupList->AddOrReplaceObject("RES000001", std::move(resources));
    auto access = std::make_unique<TResourceAccessGroup>();
    access->Access_Group_Unique = "ACG000001";
    c.ResourceAccessGroupList->AddOrReplaceObject("ACG000001", std::move(access));
    auto property = std::make_unique<TContactProperty>();
    property->Contact_Property_Ref = "CPN000001";
    c.ContactPropertyList->AddOrReplaceObject("CPN000001", std::move(property));
    // DRG000002 is left out so that a request for it has to answer with DRG000003, the nearest
    // region, even when a single record is asked for.
    for (const char* ref : {"DRG000001", "DRG000003"}) {
        auto r = std::make_unique<TDirectoryRegion>();
        r->Dir_Region_Ref = ref;
        r->Voicemail_Dest = "8000";
        c.DirectoryRegionList->AddOrReplaceObject(ref, std::move(r));
    }
    auto branch = std::make_unique<TDirectoryBranch>();
    branch->Dir_Branch_Ref = "DBR000001";
    // A plain pointer to the queue that the queue list owns, so the branch adds a link and not a
    // second queue.
    branch->Queues.AddOrReplaceObject("QUE000001", q);
    c.DirectoryBranchList->AddOrReplaceObject("DBR000001", std::move(branch));
    auto keyword = std::make_unique<TICDNotesKeyword>();
    keyword->Notes_Unique_Ref = "NOT000001";
    c.NotesKeywordList->AddOrReplaceObject("NOT000001", std::move(keyword));
    // One speed dial without an agent and one belonging to an agent for whom no read item exists.
    // The limited group is to get the first alone, full access both.
    for (const auto& [ref, agent] : {std::pair{"SPD000001", ""}, {"SPD000002", "AGT000009"}}) {
        auto d = std::make_unique<TICDSpeedDials>();
        d->Speed_Dials_Unique_Ref = ref;
        d->Agent_Unique_Ref = agent;
        c.SpeedDialList->AddOrReplaceObject(ref, std::move(d));
    }
    for (const char* ref : {"MSG000001", "MSG000002"}) {
        auto m = std::make_unique<TICDQueueMessageDetails>();
        m->Queue_Unique_Ref = "QUE000001";
        m->Message_Unique_Ref = ref;
        q->Messages.AddPointer(std::move(m));
    }
    // A queue the limited group may not read, with one message.
    auto hidden = std::make_unique<TICDQueueDetails>();
    hidden->Queue_Unique_Ref = "QUE000002";
    auto message = std::make_unique<TICDQueueMessageDetails>();
    message->Queue_Unique_Ref = "QUE000002";
    hidden->Messages.AddPointer(std::move(message));
    c.QueueList->AddQueue(std::move(hidden));
    auto messageGroup = std::make_unique<TMessageGroup>();
    messageGroup->Message_Group_Unique = "MGR000001";
    for (const char* ref : {"MGI000001", "MGI000002"}) {
        auto i = std::make_unique<TMessageGroupItem>();
        i->Message_Group_Unique = "MGR000001";
        i->Message_Item_Unique = ref;
        messageGroup->Items.AddOrReplaceObject(ref, i.get());
        // The item list becomes the owner here, after the group has taken its plain pointer in the
        // line above. Kind 48 sends the items alone, kind 49 the group followed by its items.
        c.MessageGroupItemList->AddOrReplaceObject(ref, std::move(i));
    }
    c.MessageGroupList->AddOrReplaceObject("MGR000001", std::move(messageGroup));
    auto presence = std::make_unique<TPresenceStatus>();
    presence->Presence_Status_Ref = "PRS000001";
    c.PresenceStatusList->AddOrReplaceObject("PRS000001", std::move(presence));
    auto status = std::make_unique<TContactStatus>();
    status->Contact_Status_Ref = "CST000001";
    c.ContactStatusList->AddOrReplaceObject("CST000001", std::move(status));
    auto skillTemplate = std::make_unique<TICDSkillTemplate>();
    skillTemplate->Skill_Template_Ref = "SKT000001";
    c.SkillTemplateList->AddOrReplaceObject("SKT000001", std::move(skillTemplate));
    for (const char* skill : {"SKL000001", "SKL000002"}) {
        auto i = std::make_unique<TICDSkillTemplateItem>();
        i->Skill_Template_Ref = "SKT000001";
        i->Skill_Unique_Ref = skill;
        // The key joins both references, each padded to nine characters, as in
        // "SKT000001SKL000001". Without the second part the two items of the template would
        // replace each other.
        c.SkillTemplateItemList->AddOrReplaceObject(PadRight("SKT000001", 9, ' ') + PadRight(skill, 9, ' '),
                                                    std::move(i));
    }
    // One external source with a mapping, a property and two rules.
    auto source = std::make_unique<TExtSourceHeader>();
    source->Source_Unique_Ref = "EXS000001";
    auto mapping = std::make_unique<TExtSourceMapping>();
    mapping->Source_Mapping_Unique_Ref = "MAP000001";
    mapping->Source_Unique_Ref = "EXS000001";
    // The source holds plain pointers to its mapping, property and rules, while the
    // configuration's own lists own them. Kind 76 sends a source with everything below it, so both
    // sides have to be filled.
    source->Mappings.AddMapping(mapping.get());
    c.ExtSourceMappingList->AddMapping(std::move(mapping));
    auto sourceProperty = std::make_unique<TExtSourceProperty>();
    sourceProperty->Source_Unique_Ref = "EXS000001";
    sourceProperty->Property_Name = "HOST";
    source->Properties.AddSourceProperty(sourceProperty.get());
    c.ExtSourcePropertyList->AddSourceProperty(std::move(sourceProperty));
    for (const char* rule : {"RUL000001", "RUL000002"}) {
        auto header = std::make_unique<TExtSourceRuleHeader>();
        header->Source_Rule_Unique_Ref = rule;
        header->Source_Unique_Ref = "EXS000001";
        auto item = std::make_unique<TExtSourceRuleItem>();
        item->Source_Unique_Ref = "EXS000001";
        item->Source_Rule_Unique_Ref = rule;
        item->Rule_Seq = 3;
        // Source and rule padded to nine characters each, then the sequence number, which gives
        // "EXS000001RUL0000013" for the first rule. The last part has to agree with Rule_Seq
        // above.
        const std::string itemKey = PadRight("EXS000001", 9, ' ') + PadRight(rule, 9, ' ') + "3";
        header->RuleItems.AddOrReplaceObject(itemKey, item.get());
        c.ExtSourceRuleItemList->AddOrReplaceObject(itemKey, std::move(item));
        auto ruleGroup = std::make_unique<TExtSourceRuleGroup>();
        ruleGroup->Source_Unique_Ref = "EXS000001";
        ruleGroup->Source_Rule_Unique_Ref = rule;
        ruleGroup->Directory_Group_Unique_Ref = "DGR000001";
        const std::string groupKey = PadRight("EXS000001", 9, ' ') + PadRight(rule, 9, ' ') + "DGR000001";
        header->RuleGroups.AddOrReplaceObject(groupKey, ruleGroup.get());
        c.ExtSourceRuleGroupList->AddOrReplaceObject(groupKey, std::move(ruleGroup));
        // The header goes into the source by plain pointer once its items and groups are attached;
        // the list in the next line then takes ownership.
        source->RuleHeaders.AddOrReplaceObject(rule, header.get());
        c.ExtSourceRuleHeaderList->AddOrReplaceObject(rule, std::move(header));
    }
    c.ExtSourceHeaderList->AddSourceHeader(std::move(source));
    // Completion codes go into a list of their own, apart from the reason codes above, and kind 25
    // reads them from there. RSN000003 is also the code that the completion group names.
    for (const char* ref : {"RSN000003", "RSN000004"}) {
        auto r = std::make_unique<TICDReasonCodeDetails>();
        r->Reason_Unique_ref = ref;
        r->Reason_Type = "CCT";
        c.CompletionReasonCodeList->AddReasonCode(std::move(r));
    }
    for (const char* ref : {"DDI000001", "DDI000002"}) {
        auto n = std::make_unique<TICDDDINumber>();
        n->Unique_Ref_No = ref;
        n->DDI_Number = "0200";
        c.DDINumbers->AddNumber(n);
    }
    for (const char* ref : {"DDP000001", "DDP000003"}) {
        auto d = std::make_unique<TDirectoryDepartment>();
        d->Dir_Dept_Ref = ref;
        d->Dir_Branch_Ref = "DBR000001";
        c.DirectoryDepartmentList->AddOrReplaceObject(ref, std::move(d));
    }
}

TEST(TConfigFetch, EachKindSendsItsRecords)
{
    TFetchRig rig;
    ASSERT_NE(rig.Connection, nullptr);
    FillEveryList(rig);
    struct TCase {
        const char* Group;
        int32_t Kind;
        int32_t Number;
        std::string P, S, T;
        V Records;  // between 61 and 62; {"2:<code>"} for a failure
    };
    const char* full = "PGFULL001";
    const char* limited = "PGU000002";
    // Many pairs differ in one column, so the expected difference has one cause. Kind 40 with an
    // unknown reference fails for one record but gives an empty set for ten. Kind 46 sends three
    // messages with full access and two to the limited group, which may not read QUE000002. Kind
    // 76 sends 606, 607 and 623 once for the source, then 624, 626 and 625 for each of the two
    // rules.
    const TCase cases[] = {
        {full, 4, 10, "", "", "", {"68:QUE000002", "68:QUE000002"}},  // two items of one filter
        {limited, 4, 10, "", "", "", {}},        // their queue may not be read
        {limited, 5, 10, "", "", "", {"69:RSN000001"}},
        {limited, 22, 10, "", "", "", {}},       // OOT codes: no item
        {full, 22, 10, "", "", "", {"69:RSN000002"}},
        {full, 26, 10, "", "", "", {"231:CGT000001", "232:CGT000001"}},
        {limited, 6, 5, "", "", "", {"72:CLI000001", "72:CLI000002"}},
        {limited, 6, 1, "CLI000009", "", "", {"2:14"}},
        {full, 8, 10, "", "", "", {"74:DEV000001"}},
        {limited, 8, 10, "", "", "", {}},
        {limited, 14, 10, "6", "", "", {"101:Page 7"}},
        {limited, 14, 1, "abc", "", "", {"2:14"}},
        {limited, 14, 10, "abc", "", "", {"101:Page 5", "101:Page 7"}},
        {full, 21, 10, "", "", "", {"142:QUE000001", "143:BHR000001"}},
        {limited, 29, 1, "ENV000001", "", "", {"154"}},  // the JOB property may not be read
        {full, 29, 1, "ENV000001", "", "", {"154", "154"}},
        {full, 29, 1, "", "", "", {}},
        {full, 29, 10, "", "", "", {"154", "154", "154"}},
        {limited, 29, 1, "ENV000009", "", "", {"2:14"}},
        {full, 30, 10, "", "", "", {"150:RES000001", "151:RES000001"}},
        {limited, 30, 1, "RES000009", "", "", {"2:14"}},
        {limited, 31, 10, "", "", "", {"152:ACG000001"}},
        {full, 34, 3, "", "", "", {"171x1"}},
        {full, 36, 1, "DRG000002", "", "", {"175:DRG000003"}},  // nearest, even for one
        {full, 36, 1, "DRG000004", "", "", {"2:14"}},
        {full, 37, 10, "", "", "", {"176:DBR000001", "184:DBR000001"}},
        {limited, 44, 10, "", "", "", {"189:NOT000001"}},
        {limited, 45, 10, "", "", "", {"192:SPD000001"}},  // the personal one names an agent it may not read
        {full, 45, 10, "", "", "", {"192:SPD000001", "192:SPD000002"}},
        {full, 46, 1, "", "", "", {"610:QUE000001"}},
        {limited, 46, 10, "", "", "", {"610:QUE000001", "610:QUE000001"}},
        {full, 46, 10, "", "", "", {"610:QUE000001", "610:QUE000001", "610:QUE000002"}},
        {full, 46, 10, "QUE000001", "", "", {"610:QUE000001", "610:QUE000001"}},
        {full, 46, 10, "QUE000009", "", "", {"2:14"}},
        {limited, 46, 10, "QUE000002", "", "", {}},
        {limited, 48, 10, "", "", "", {"311", "311"}},
        {limited, 49, 10, "", "", "", {"310", "311", "311"}},
        {limited, 55, 10, "", "", "", {"316"}},
        {limited, 56, 1, "CST000009", "", "", {"2:14"}},
        {limited, 56, 10, "", "", "", {"320"}},
        {full, 42, 1, "SKT000001", "", "", {"193"}},
        {full, 43, 1, "SKT000001", "", "", {"196", "196"}},
        {limited, 43, 1, "SKT000001", "", "", {}},
        {full, 40, 1, "EXS000009", "", "", {"2:14"}},
        {full, 40, 10, "EXS000009", "", "", {}},
        {full, 41, 10, "", "", "", {"607"}},
        {full, 72, 5, "EXS000001", "", "", {"623"}},  // SRef empty: from the first property
        {full, 73, 10, "RUL000002", "", "", {"624"}},
        {full, 74, 10, "EXS000001", "RUL000002", "DGR000001", {"625"}},
        {full, 75, 10, "EXS000001", "RUL000001", "3", {"626", "626"}},
        {full, 76, 1, "EXS000001", "", "", {"606", "607", "623", "624", "626", "625", "624", "626", "625"}},
        {limited, 76, 10, "", "", "", {}},
        // DDI numbers: exact for one record, nearest for more; no permission.
        {limited, 7, 5, "", "", "", {"73:DDI000001", "73:DDI000002"}},
        {limited, 7, 5, "DDI000002", "", "", {"73:DDI000002"}},
        {limited, 7, 1, "DDI000009", "", "", {"2:14"}},
        // Completion codes: only those the group may read.
        {full, 25, 10, "", "", "", {"230:RSN000003", "230:RSN000004"}},
        {full, 25, 1, "RSN000004", "", "", {"230:RSN000004"}},
        {limited, 25, 10, "", "", "", {}},
        // Directory departments: nearest even for one record.
        {full, 38, 10, "", "", "", {"177:DDP000001", "177:DDP000003"}},
        {full, 38, 1, "DDP000002", "", "", {"177:DDP000003"}},
        {limited, 38, 10, "", "", "", {}},
    };
    int32_t invoke = 500;
    for (const TCase& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.Kind) + " " + c.Group + " " + c.P);
        rig.UseGroup(c.Group);
        V expected = c.Records;
        // A lone entry starting with "2:" is the whole answer, since a failure has no opening or
        // closing record. Anything else is put between them, so an empty list becomes "1", "|",
        // "61", "62": a successful fetch without records.
        if (expected.size() != 1 || !expected[0].starts_with("2:")) {
            expected.insert(expected.begin(), {"1", "|", "61"});
            expected.push_back("62");
        }
        EXPECT_EQ(rig.AskShape(FetchRecord(++invoke, c.Kind, c.Number, c.P, c.S, c.T)), expected);
    }
    // The loop leaves the group of its last case behind, which is the limited one; the records
    // read below need full access.
    rig.UseGroup(full);
    // A break to a voice destination travels as -1; the region's voicemail
    // destination follows its name.
    EXPECT_EQ(static_cast<int32_t>(common::GetUInt32(FindRecord(rig.Ask(FetchRecord(600, 21, 5)), 143), 64)), -1);
    const std::string region = FindRecord(rig.Ask(FetchRecord(601, 36, 5)), 175);
    EXPECT_EQ(common::GetFixedText(region, 59, 41), "8000");
    // An empty contact property indicator travels, and stays, as "N".
    const std::string properties = FindRecord(rig.Ask(FetchRecord(602, 34, 5)), 171);
    // The indicators are the last two bytes of the record. FillEveryList leaves the property's
    // indicator unset, so the "N" is put in during the fetch.
    EXPECT_EQ(properties.substr(properties.size() - 2), "NN");
    // Looks the property up in the model again: the fetch has replaced the empty value there too,
    // and not just in the bytes sent.
    EXPECT_EQ(rig.Model.Config.ContactPropertyList->FindObject("CPN000001")->Permanent_Ind, "N");
}

// ---- communities and permissions ----

// Which lines the fetch routines write: the resource group fetches their
// refusal alone; the message group and presence fetches their success only
// when they found where to start (an empty set after a reference past
// every key writes none), their refusal with a number of 1.
TEST(TConfigFetch, TraceLinesOfResourceGroupAndMessageGroupFetches)
{
    TFetchRig rig;
    ASSERT_NE(rig.Connection, nullptr);
    FillEveryList(rig);
    rig.UseGroup("PGFULL001");
    // The presence fetch uses two tags, "Fetch.PresenceStatusStates" for success and
    // "Fetch.PresenceStatus" for the refusal. The request past every key is therefore made twice,
    // as invoke 57 and 59, to show that neither line is written.
    const struct {
        const char* Name;
        std::string Record;
        const char* Tag;
        V Lines;
    } cases[] = {
        {"resource groups found", FetchRecord(50, 30, 5), "Fetch.ResourceGroups", {}},
        {"resource group unknown, one asked", FetchRecord(51, 30, 1, "RES999999"), "Fetch.ResourceGroups",
         {R"x("Fetch.ResourceGroups","Error(ICDEC_INVALIDREFERENCE)","Invoke:51","Reference:RES999999","Records:1")x"}},
        {"access groups found", FetchRecord(52, 31, 5), "Fetch.ResourceAccessGroups", {}},
        {"message groups found", FetchRecord(53, 47, 5), "Fetch.MessageGroups",
         {R"x("Fetch.MessageGroups","Invoke:53","Reference:","StartIndex:0","Records:5")x"}},
        {"message groups past every key, several asked", FetchRecord(54, 47, 5, "MGR999999"), "Fetch.MessageGroups",
         {}},
        {"message groups past every key, one asked", FetchRecord(55, 47, 1, "MGR999999"), "Fetch.MessageGroups",
         {R"x("Fetch.MessageGroups","Records.Error(ICDEC_INVALIDREFERENCE)","Invoke:55",)x"
          R"x("Reference:MGR999999","Records:1")x"}},
        {"presence statuses found", FetchRecord(56, 55, 5), "Fetch.PresenceStatusStates",
         {R"x("Fetch.PresenceStatusStates","Invoke:56","Reference:","StartIndex:0","Records:5")x"}},
        {"presence statuses past every key, several asked", FetchRecord(57, 55, 5, "PRS999999"),
         "Fetch.PresenceStatus", {}},
        {"nor a success line", FetchRecord(59, 55, 5, "PRS999999"), "Fetch.PresenceStatusStates", {}},
        {"presence status past every key, one asked", FetchRecord(58, 55, 1, "PRS999999"), "Fetch.PresenceStatus",
         {R"x("Fetch.PresenceStatus","Records.Error(ICDEC_INVALIDREFERENCE)","Invoke:58",)x"
          R"x("Reference:PRS999999","Records:1")x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        rig.TakeTraces();
        // An answer has to be there before the traces are read. Otherwise a case that expects no
        // lines would also pass when the request had not been handled.
        ASSERT_FALSE(rig.AskShape(c.Record).empty());
        V lines;
        // The tag is compared together with its closing quote. Without it, "Fetch.PresenceStatus"
        // would also match the lines of "Fetch.PresenceStatusStates".
        for (const std::string& line : rig.TakeTraces())
            if (line.starts_with("\"" + std::string(c.Tag) + "\"")) lines.push_back(line);
        EXPECT_EQ(lines, c.Lines);
    }
}

TEST(TConfigFetch, CommunityAndPermissionKinds)
{
    TFetchRig rig;
    ASSERT_NE(rig.Connection, nullptr);
    // This key sorts before the other communities, so the hidden one falls into the first window.
    // With a number of 2 it uses up one of the two places and a single community is sent, unlike
    // the windows elsewhere that grow past a refused entry.
    rig.Model.AddCommunity("CDU000000", 'N');
    rig.Model.AddGroup("TYO761337", "CDU000001", 'N');
    // Kind 64: the hidden community's place is not refilled.
    EXPECT_EQ(rig.AskShape(FetchRecord(80, 64, 2)), (V{"1", "|", "61", "213x1", "62"}));
    EXPECT_EQ(rig.AskShape(FetchRecord(81, 64, 1, "CDU999999")), V{"2:14"});
    // The same unknown reference as above, but with ten asked for: the search for the nearest key
    // finds none and the answer is a set with a count of 0, not a failure.
    EXPECT_EQ(rig.AskShape(FetchRecord(82, 64, 10, "CDU999999")), (V{"1", "|", "61", "213x0", "62"}));
    // Kind 63: four sets over one page of communities.
    EXPECT_EQ(rig.AskShape(FetchRecord(83, 63, 10)),
              (V{"1", "|", "61", "213x2", "214x1", "215x4", "217x4", "62"}));
    // Kind 65: the element key is the padded community and type.
    EXPECT_EQ(rig.AskShape(FetchRecord(84, 65, 1, "CDU000002", "QUE")), (V{"1", "|", "61", "214x1", "62"}));
    // Kind 69, limited: only the group it may read, the window grown to the end.
    EXPECT_EQ(rig.AskShape(FetchRecord(85, 69, 5)), (V{"1", "|", "61", "217x1", "62"}));
    // The group exists but may not be read, and a window of one does not grow, so the set is
    // empty. The reference is valid, hence no 14.
    EXPECT_EQ(rig.AskShape(FetchRecord(86, 69, 1, "PGSUPER01")), (V{"1", "|", "61", "217x0", "62"}));
    // Kind 70 and 71: items and instances of readable groups.
    EXPECT_EQ(rig.AskShape(FetchRecord(87, 70, 10)), (V{"1", "|", "61", "218x2", "62"}));
    EXPECT_EQ(rig.AskShape(FetchRecord(88, 71, 10)), (V{"1", "|", "61", "219x1", "62"}));
    // Full access: every group but the service group.
    rig.UseGroup("PGFULL001");
    EXPECT_EQ(rig.AskShape(FetchRecord(89, 69, 50)), (V{"1", "|", "61", "217x5", "62"}));
}

TEST(TConfigFetch, AllPermissionGroupsShareOneWindowAcrossThePasses)
{
    TFetchRig rig;
    ASSERT_NE(rig.Connection, nullptr);
    // Limited client: PGU000002 (readable), PGU000003 (not), PGU000004 and
    // PGU000005 (readable).
    for (const char* g : {"PGU000003", "PGU000004", "PGU000005"}) rig.Model.AddGroup(g, "CDU000002", 'N');
    // The third and fourth added groups get a read item and PGU000003 does not, which puts a
    // refused group between two readable ones and makes the window grow in the middle of its walk.
    rig.Readable("CIP000004", "PGU", "PGU000004");
    rig.Readable("CIP000005", "PGU", "PGU000005");
    // From PGNOCOM01 with N = 2: two refused groups, PGU000002, one refused,
    // PGU000004; PGU000005 lies past the window for every pass.
    EXPECT_EQ(rig.AskShape(FetchRecord(90, 68, 2, "PGNOCOM01")),
              (V{"1", "|", "61", "|", "217x1", "|", "217x1", "|", "218x2", "|", "218x0", "|", "219x1", "|", "219x0",
                 "|", "62"}));
    // Asked again under another invoke, so that the 91 found in the record cannot stem from the
    // answer to the request before.
    const auto messages = rig.Ask(FetchRecord(91, 68, 2, "PGNOCOM01"));
    EXPECT_EQ(common::GetUInt32(FindRecord(messages, 217, 1), 4), 91u);  // the request's invoke
}

// ---- status and community/permission records ----

std::string WithWord(std::string record, size_t at, uint32_t value)
{
    // The record came in by value, so the word is written into this copy and the finished copy is
    // returned, which lets a table entry build its bytes in one expression.
    common::PutUInt32(record, at, value);
    return record;
}

TEST(TICDServerStatusRecords, ChecksOfEachHandler)
{
    TFetchRig rig;
    ASSERT_NE(rig.Connection, nullptr);
    std::vector<uint16_t> deviceStatus;
    // Record 601 has an event of its own and does not pass through the fixture's recorded
    // requests, so its invokes are collected separately.
    rig.Fixture.Server.OnDeviceStatusEvent = [&](TICDClientConn*, int32_t invoke, std::string_view) {
        deviceStatus.push_back(static_cast<uint16_t>(invoke));
    };
    uint8_t pendingDuringEvent = 0;
    rig.Fixture.OnRequest = [&](uint16_t, TICDClientConn* c, const TRequestData&, int32_t) {
        pendingDuringEvent = TServerFixture::Pending(c);
    };
    // The state that request 600 is compared with. Sending 5 again changes nothing and is refused
    // with 80; sending 4 clears one bit and is handed on.
    rig.Connection->BroadcastFlags = 5;
    std::string release = Record(271, 0, 120, 8);
    // Each text is preceded by one byte with its length, here 9. With the header of 8 bytes the
    // record is 8 + 10 + 10 = 28 bytes long.
    release += std::string(1, 9) + "PGI000001" + std::string(1, 9) + "QUE000001";
    // The length byte claims 50 characters and three follow, so the first text already runs past
    // the end of the message.
    std::string badRelease = Record(271, 0, 121, 8) + std::string(1, 50) + "PGI";
    struct TCase {
        const char* Name;
        const char* Group;
        TICDClientLoginState State;
        uint8_t Pending;
        std::string Bytes;
        int Failure;  // -1 none
        int Raised;   // -1 none
        uint8_t PendingDuring = 0;
    };
    // Community changes (260 to 265) mark the connection with 60 and need full access; 266, 267
    // and 271 use 61 and are open to the limited group. A pending mark blocks its own kind alone:
    // 261 is refused with 12 while 60 is set, but 266 is handed on and replaces that mark by 61.
    const TCase cases[] = {
        {"600 with the flags it has", "PGU000002", clfLoggedIn, 0, WithWord(Record(600, 0, 100, 12), 8, 5), 80, -1},
        {"600 with a bit changed", "PGU000002", clfLoggedIn, 0, WithWord(Record(600, 0, 101, 12), 8, 4), -1, 600},
        {"600 not logged in", "PGU000002", clfLoggedOut, 0, Record(600, 0, 102, 12), 1, -1},
        {"602 not logged in", "PGU000002", clfLoggedOut, 0, Record(602, 0, 103, 272), 1, -1},
        // Without an identity the event enable is refused before its handler.
        {"604 not logged in", "PGU000002", clfLoggedOut, 0, Record(604, 0, 104, 12), 1, -1},
        {"260 without full access", "PGU000002", clfLoggedIn, 0, Record(260, 0, 105, 84), 7, -1},
        {"264 without full access", "PGU000002", clfLoggedIn, 0, Record(264, 0, 106, 56), 7, -1},
        {"265 without full access", "PGU000002", clfLoggedIn, 0, Record(265, 0, 107, 28), 7, -1},
        {"264 with full access", "PGFULL001", clfLoggedIn, 0, Record(264, 0, 108, 56), -1, 264, 60},
        {"263 with full access", "PGFULL001", clfLoggedIn, 0, Record(263, 0, 109, 28), -1, 263, 60},
        {"261 with its kind pending", "PGFULL001", clfLoggedIn, 60, Record(261, 0, 110, 28), 12, -1},
        {"266 while a community change is pending", "PGU000002", clfLoggedIn, 60, Record(266, 0, 111, 84), -1, 266,
         61},
        {"267 with its kind pending", "PGU000002", clfLoggedIn, 61, Record(267, 0, 112, 28), 12, -1},
        {"260 not logged in", "PGFULL001", clfLoggedOut, 0, Record(260, 0, 113, 84), 1, -1},
        {"271 hands on its header", "PGU000002", clfLoggedIn, 0, release, -1, 271, 61},
        {"271 whose texts run past it", "PGU000002", clfLoggedIn, 0, badRelease, 9, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        rig.UseGroup(c.Group);
        TServerFixture::SetState(rig.Connection, c.State, c.Pending);
        // Reset for each case, so that a value seen by an earlier event cannot pass for one of
        // this case.
        pendingDuringEvent = 0;
        // Empty unless exactly one message came back and it decodes as an answer. A request
        // answered twice would therefore fail the cases that expect a failure code.
        const auto answer = OnlyAnswer(rig.Ask(c.Bytes));
        if (c.Failure >= 0) {
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(answer->Code, c.Failure);
            EXPECT_EQ(answer->Header.InvokeId, common::GetUInt32(c.Bytes, 4));
        } else {
            EXPECT_FALSE(answer.has_value());
        }
        const auto raised = rig.Fixture.TakeRaised();
        if (c.Raised >= 0) {
            ASSERT_EQ(raised.size(), 1u);
            EXPECT_EQ(raised[0].Request, c.Raised);
            // Record 271 hands on its 8 header bytes alone, its two texts being read from the
            // server's current references. The other requests hand on their whole record.
            EXPECT_EQ(raised[0].Record, c.Raised == 271 ? c.Bytes.substr(0, 8) : c.Bytes);
            EXPECT_EQ(pendingDuringEvent, c.PendingDuring);
            // A request that set a mark must leave none once its event has returned: 266 starts
            // with 60, shows 61 during the event and ends with 0. Request 600 sets none, so what
            // was there before remains.
            EXPECT_EQ(TServerFixture::Pending(rig.Connection), c.PendingDuring != 0 ? 0 : c.Pending);
        } else {
            EXPECT_TRUE(raised.empty());
        }
    }
    // Both come from the accepted 271. The case with the overlong text ran after it, so this also
    // shows that a refused record leaves the references as they were.
    EXPECT_EQ(rig.Fixture.Server.CurrentPrimaryReference, "PGI000001");
    EXPECT_EQ(rig.Fixture.Server.CurrentSecondaryReference, "QUE000001");

    // 601 goes to the device status event once logged in.
    TServerFixture::SetState(rig.Connection, clfLoggedOut);
    EXPECT_EQ(OnlyAnswer(rig.Ask(Record(601, 0, 130, 52)))->Code, common::ICDEC_NOTLOGGEDIN);
    TServerFixture::SetState(rig.Connection, clfLoggedIn);
    EXPECT_FALSE(OnlyAnswer(rig.Ask(Record(601, 0, 131, 52))).has_value());
    EXPECT_EQ(deviceStatus, (std::vector<uint16_t>{131}));

    // A client acting for a partner that is missing has no group.
    TServerFixture::SetState(rig.Connection, clfLoggedIn, 0, 10);
    EXPECT_EQ(OnlyAnswer(rig.Ask(Record(260, 0, 132, 84)))->Code, common::ICDEC_NOPRIVILEGE);

    // The two known reason types have a code each; 2, the first number past them, gives an empty
    // text and no error.
    EXPECT_EQ(ReasonTypeToCode(0), "ANR");
    EXPECT_EQ(ReasonTypeToCode(1), "OOT");
    EXPECT_EQ(ReasonTypeToCode(2), "");
}

TEST(TICDServerStatusRecords, RaisingChangeHandlerAnswersOnceAndClearsTheKind)
{
    TFetchRig rig;
    ASSERT_NE(rig.Connection, nullptr);
    TRequestDispatcher dispatcher(rig.Fixture.Server);
    dispatcher.OnRunError = [](const std::string&, const std::string&, const std::string&, const std::string&) {};
    // Replaces the event that the fixture installed, so in this test nothing is added to its
    // recorded requests and its OnRequest is not called. Requests go to the dispatcher, which
    // looks for a handler by number.
    rig.Fixture.Server.OnRequestEvent = [&](uint16_t request, TICDClientConn* c, const TRequestData& d, int32_t i) {
        dispatcher.CRNEvt(request, c, d, i);
    };
    // The handler throws before it has sent anything, so the answer the client receives has to
    // come from the code around the handler.
    ASSERT_TRUE(dispatcher.SetHandler(264, [](TICDClientConn*, int32_t, const TRequestData&) {
        throw std::runtime_error("boom");
    }));
    rig.UseGroup("PGFULL001");
    const auto messages = rig.Ask(Record(264, 0, 140, 56));
    // Gives a value for exactly one message, which is how the test checks that the failure is
    // answered once and not a second time after the exception.
    const auto answer = OnlyAnswer(messages);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->Code, common::ICDEC_UNKNOWN);
    // The mark must go even though the handler threw. If it stayed at 60, request 263 below, which
    // uses the same kind, would be refused with 12 and the client could make no further community
    // change.
    EXPECT_EQ(TServerFixture::Pending(rig.Connection), 0);
    // Request 263 has no handler: the client is told so.
    EXPECT_EQ(OnlyAnswer(rig.Ask(Record(263, 0, 141, 28)))->Code, common::ICDEC_UNKNOWN);
}

}  // namespace
}  // namespace server
