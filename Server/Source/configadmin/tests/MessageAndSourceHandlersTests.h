// The handlers of message groups, environment properties, notes keywords,
// speed dials, skill templates and external sources over loopback, on
// SQLite (tests/) and PostgreSQL (postgres/tests/), with the router's event
// queue standing in for the paging side and a logging database of its own
// with the update journal open, so that what reaches the logging database
// (at once, or through the journal's replay) can be read back.
#pragma once

#include "Server/Source/configadmin/tests/ConfigAdministrationTests.h"
#include "Server/Source/database/TUpdateThread.h"
#include "Server/Source/model/TExtSourceHeader.h"
#include "Server/Source/model/TICDSkillTemplate.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TXMLMessageRoutines.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "common/protocol/ChangeRequestFields.h"
#include "common/protocol/EnvironmentPropertyRequests.h"
#include "common/protocol/ExtSourceRequests.h"
#include "common/protocol/MessageGroupRequests.h"
#include "common/protocol/NotesSpeedDialRequests.h"
#include "common/protocol/SkillTemplateRequests.h"

namespace server::testing::messagesources {

// Drives the change handlers with encoded requests from a logged-on client and compares the
// answers with the rows, the in-memory lists and the trace lines left behind. The fixture swaps a
// second pair of databases into D, so the Rows and LoggingRows helpers and the handlers look at
// the same data. Free functions encode the records, and tables of cases send them in sequence. A
// case may depend on the keys and rows of those before it, so inserting or reordering one changes
// later answers. Replay has to run before a test reads logging rows that travel through the
// journal.
class TMessageAndSourceHandlersTest : public TConfigAdministrationTest {
protected:
    void SetUp() override
    {
        // A fatal assertion in the base SetUp returns only from that function, so its outcome is
        // tested here before anything uses the half-built fixture.
        TConfigAdministrationTest::SetUp();
        if (HasFatalFailure()) return;
        // Notes keywords, speed dials and message groups are changed by the
        // administering clients: the requester is a supervisor.
        TServerFixture::SetState(Requester, clfLoggedIn, 0, 1);
        // Tested before the swap below, because the handlers would otherwise be given databases
        // that did not open.
        ASSERT_TRUE(Split.Ready);
        // The handlers write to a configuration and a logging database of
        // their own, with the journal open (the shared one's journal closed
        // first: one writer in the folder).
        D.Db->UpdateWriter.UninitialiseWriter();
        // From here until TearDown, D.Db is the pair made for this test and Split.Db holds the
        // shared one. Code that goes through D, the handlers included, therefore needs no change
        // to reach the new pair.
        std::swap(D.Db, Split.Db);
        // The pair just swapped in has to refer to the same Config the tests inspect, and this
        // must be set before its journal is prepared.
        D.Db->StaticDetails = &Config;
        ASSERT_EQ(D.Db->PrepareUpdateJournal([] { return true; }), 0);
        // Admin only borrows this pointer. Routing keeps owning the environment, so it has to stay
        // alive while requests are handled.
        Admin.Router = Routing.Env.get();
        Routing.Env->XMLMessages.UpdateXMLReplyMessage = [this](TMessageEventRequest& r) {
            Replies.push_back(std::string(r.Urgent ? "add:" : "delete:") + r.ItemReference + ":" + r.DisplaySummary);
        };
        // Records what would go to the PBX SOAP client, in call order, as for example
        // "zelk:page_size=50". The last test replaces this hook with one that throws.
        Admin.Seams.SetZelkConnectionProperty = [this](const std::string& name, const std::string& data) {
            Calls.push_back("zelk:" + name + "=" + data);
        };
    }
    void TearDown() override
    {
        // Undoes the swap of SetUp, so that D and Split each end with the database object they
        // began with. The test for null covers a set-up that stopped before both existed.
        if (Split.Db && D.Db) std::swap(D.Db, Split.Db);
    }

    // The replies the router handed to the paging side since the last call.
    V TakeReplies()
    {
        // The pass has to come first: it works through the router's queue and so calls the hook
        // that fills Replies. The swap then leaves Replies empty, so a later call returns only
        // what came after this one.
        Routing.Pass();
        V out;
        out.swap(Replies);
        return out;
    }
    // Replays the journal into the logging database.
    void Replay()
    {
        // Pass is called directly on the test's own thread, so the replayed rows can be read as
        // soon as Replay returns.
        TUpdateThread thread(*D.Db, false, false);
        thread.Pass();
    }
    // Reads the configuration database. A row comes back as one text with its columns joined by a
    // bar, such as "KAT100002|CAT|INFO|-1".
    V Rows(const std::string& sql) { return TServerDatabases::Rows(*D.Db->StaticConnection.load(), sql); }
    // Reads the logging database in the same form. Changes that travel through the journal show up
    // here only after Replay.
    V LoggingRows(const std::string& sql) { return TServerDatabases::Rows(*D.Db->DynamicConnection.load(), sql); }
    // Changes the rights of the requester, who is logged on as AGT000002, between two requests and
    // without a new logon. PRM000001 is the limited community and PRM000002 the one with full
    // access.
    void Group(const char* group) { Agent("AGT000002")->Permission_Unique = group; }
    // Traces holding `part`.
    size_t TracesWith(const std::string& part) const
    {
        // Counts trace lines, not occurrences: a line that holds the text twice still counts once.
        return static_cast<size_t>(std::count_if(Traces.begin(), Traces.end(), [&](const std::string& t) {
            return t.find(part) != std::string::npos;
        }));
    }
    // A variable deletion (616, 620, 622): header, then byte-counted texts.
    static std::string Counted(uint16_t type, int32_t invoke, std::initializer_list<std::string> texts,
                               const int32_t* sequence = nullptr)
    {
        // A text is preceded by one byte with its length, which limits it to 255 characters. For
        // {"KBH100001", "password"} the texts add 1 + 9 and 1 + 8 bytes, 19 in all, after the
        // header.
        std::string r = Header(type, invoke, 8);
        for (const std::string& t : texts) {
            r.push_back(static_cast<char>(t.size()));
            r += t;
        }
        // Only the deletion of a rule item (622) passes a sequence. It follows the last text as
        // four bytes without a length byte, so the record is made longer first and the number is
        // then written at the new size less four.
        if (sequence != nullptr) {
            r.resize(r.size() + 4);
            common::PutUInt32(r, r.size() - 4, static_cast<uint32_t>(*sequence));
        }
        return r;
    }

    // Built for the database kind of the current test parameter, so each case runs on the same
    // kind as the shared databases. After SetUp its Db member is the shared one, which is why a
    // log line may have to be looked for in both D and Split.
    TServerDatabases Split{GetParam(), true};
    TRoutingFixture Routing;
    // Filled by the router hook during Routing.Pass and emptied by TakeReplies. An entry reads
    // "add:" or "delete:", then the item key and the text shown.
    V Replies;
};


// Record builders with the fields the cases vary.
inline std::string GroupRecord(int32_t invoke, const std::string& ref, const std::string& type = "ACK",
                               const std::string& category = "CAT")
{
    // A blank reference asks for a new group, a filled one for an amend. The -1 is the timeout
    // that the test later reads back from Message_Timeout.
    return common::EncodeMessageGroupRequest({static_cast<uint32_t>(invoke), ref, "Desc", category, type, -1, 1,
                                              "Shown", "Y"});
}
inline std::string ItemRecord(int32_t invoke, const std::string& group, const std::string& item,
                              const std::string& name)
{
    // A blank item reference asks for a new item in the given group. The group has to be named on
    // an amend too, because the handler compares it with the group the item belongs to.
    return common::EncodeMessageGroupItemRequest({static_cast<uint32_t>(invoke), group, item, 1, 2, name,
                                                  "content", "N"});
}
inline std::string Reference(uint16_t type, int32_t invoke, const std::string& first, const std::string& second = "")
{
    // Serves the requests that carry one or two references. The second is needed where the key
    // alone is not enough, as for a template item (template and skill) or a rule (rule and
    // source).
    std::string r = common::EncodeReferenceRequest(type, {static_cast<uint32_t>(invoke), first, second});
    // The source and rule deletions travel at the size of their amend.
    if (type == 612) r.resize(common::ExtSourceDetailsRequestSize, '\0');
    if (type == 618) r.resize(common::ExtSourceRuleRequestSize, '\0');
    return r;
}

// Follows two groups through their life: KAT100001 of type "ACK", whose items are also posted to
// the router as replies, and KAT100002 of type "INFO", whose items are not. Two further clients
// show who is told of the changes.
TEST_P(TMessageAndSourceHandlersTest, MessageGroupsAndTheirReplies)
{
    // Two more logged-on clients: one of the limited community sees none of
    // the changes, one of the full-access community sees each.
    TTestClient limited;
    TTestClient full;
    Agent("AGT000001")->Permission_Unique = "PRM000001";
    ASSERT_NE(Connect(limited, "AGT000001"), nullptr);
    ASSERT_NE(Connect(full, "AGT000002"), nullptr);
    // Kind 19 and 20 keys: "KAT" and "KAU" with the seeded counters.
    EXPECT_EQ(Ask(GroupRecord(1, "")), (V{"33:KAT100001", "233:47/1/KAT100001/"}));
    EXPECT_EQ(Ask(GroupRecord(2, "", "INFO")), (V{"33:KAT100002", "233:47/1/KAT100002/"}));
    struct TCase {
        const char* Name;
        std::string Record;
        // What the requester receives, in order. An accepted change gives "33:" with the key and
        // then a notice "233:kind/action/key/parent", where action 1 is an addition, 2 an amend
        // and 3 a deletion. A refusal is a single "2:" with the error code, so a refused case also
        // shows that no notice went out.
        V Answer;
    };
    // The order matters. KAU100001 is added to KAT100001, so moving it to KAT100002 is refused
    // with 113, and deleting KAT100001 is refused with 85 while the item is there. Once the item
    // is deleted, the same group deletion succeeds.
    const TCase cases[] = {
        {"amend keeps category and type", GroupRecord(3, "KAT100001", "NEW", "NEWC"),
         {"33:KAT100001", "233:47/2/KAT100001/"}},
        {"unknown group", GroupRecord(4, "MSG999999"), {"2:113"}},
        {"item without group", ItemRecord(5, "", "", "Yes"), {"2:113"}},
        {"item of an unknown group", ItemRecord(6, "MSG999999", "", "Yes"), {"2:113"}},
        {"item added", ItemRecord(7, "KAT100001", "", "Yes"), {"33:KAU100001", "233:48/1/KAU100001/KAT100001"}},
        {"item renamed", ItemRecord(8, "KAT100001", "KAU100001", "Sure"),
         {"33:KAU100001", "233:48/2/KAU100001/KAT100001"}},
        {"item moved to another group", ItemRecord(9, "KAT100002", "KAU100001", "Sure"), {"2:113"}},
        {"unknown item", ItemRecord(10, "KAT100001", "MGI999999", "x"), {"2:114"}},
        {"item of a plain group", ItemRecord(11, "KAT100002", "", "Info"),
         {"33:KAU100002", "233:48/1/KAU100002/KAT100002"}},
        {"group with items", Reference(313, 12, "KAT100001"), {"2:85"}},
        {"blank group", Reference(313, 13, ""), {"2:113"}},
        {"blank item", Reference(315, 14, ""), {"2:114"}},
        {"unknown item deleted", Reference(315, 15, "MGI999999"), {"2:114"}},
        {"item deleted", Reference(315, 16, "KAU100001"), {"33:KAU100001", "233:48/3/KAU100001/KAT100001"}},
        {"group deleted", Reference(313, 17, "KAT100001"), {"33:KAT100001", "233:47/3/KAT100001/"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Ask(c.Record), c.Answer);
    }
    // The "ACK" group's replies went to the router after each answer; a
    // rename names the reply by its old name; the plain group posted nothing.
    EXPECT_EQ(TakeReplies(), (V{"add:KAU100001:Yes", "add:KAU100001:Yes", "delete:KAU100001:Sure"}));
    // The received texts are read after the whole table, so this covers every change in it. The
    // full-access client below gets eight notices: the two groups added before the table and the
    // six accepted cases, without the "33:" answers, which go to the requester alone.
    EXPECT_EQ(Received(limited), V{});
    EXPECT_EQ(Received(full), (V{"233:47/1/KAT100001/", "233:47/1/KAT100002/", "233:47/2/KAT100001/",
                                 "233:48/1/KAU100001/KAT100001", "233:48/2/KAU100001/KAT100001",
                                 "233:48/1/KAU100002/KAT100002", "233:48/3/KAU100001/KAT100001",
                                 "233:47/3/KAT100001/"}));
    // KAT100001 is gone, and the refused cases left no row behind.
    EXPECT_EQ(Rows("select Message_Group_Unique, Message_Category, Message_Type, Message_Timeout from Message_Groups"),
              V{"KAT100002|CAT|INFO|-1"});
    EXPECT_EQ(Rows("select Message_Item_Unique, Display_Name from Message_Group_Items"), V{"KAU100002|Info"});
    EXPECT_EQ(Config.MessageGroupList->FindObject("KAT100001"), nullptr);
    ASSERT_NE(Config.MessageGroupList->FindObject("KAT100002"), nullptr);
    // The group object keeps its own collection of items next to the global list, and both have to
    // agree. Only KAU100002 is left in either.
    EXPECT_EQ(Config.MessageGroupList->FindObject("KAT100002")->Items.Count(), 1);
    EXPECT_EQ(Config.MessageGroupItemList->Count(), 1);
    // Form A lines, with the stage of each failure.
    EXPECT_EQ(TracesWith("\"AmendMessageGroupItem\",\"Group.Error(ICDEC_INVALIDMESSAGEGROUPREF)\""), 2u);
    // Comes from the attempt to delete KAT100001 while it still held an item. The later,
    // successful deletion adds no such line.
    EXPECT_EQ(TracesWith("\"DeleteMessageGroup\",\"Items.Error(ICDEC_DEPENDENCIES)\""), 1u);
    // One request line for each of the group records 1 to 4, the refused one included. The quoted
    // name ends in ".Request" directly after the group's name, so the item requests are not
    // counted.
    EXPECT_EQ(TracesWith("\"AmendMessageGroup.Request\",\"IP=127.0.0.1:"), 4u);
    // The adds and amends reached the logging database through the journal.
    Replay();
    // KAT100001 was deleted from the configuration database, yet its logging row is expected to
    // remain. Its type is still "ACK" although the amend sent "NEW", which shows that the stored
    // type was kept.
    EXPECT_EQ(LoggingRows("select Message_Group_Unique, Message_Type from Message_Groups order by 1"),
              (V{"KAT100001|ACK", "KAT100002|INFO"}));
}

inline std::string PropertyRecord(uint16_t type, int32_t invoke, const std::string& unique, const std::string& name,
                                  const std::string& kind, const std::string& data = "data")
{
    // The builder takes the unique reference before the name, while the encoder wants the name
    // first. Both are plain texts, so the compiler would not notice if they were exchanged.
    return common::EncodeEnvironmentPropertyRequest(
        type, {static_cast<uint32_t>(invoke), name, unique, data, 7, "desc", kind});
}

// One request type (168) both adds and amends: it amends when unique reference, name and type
// match a stored property, and adds otherwise. Most properties sit under a component named by the
// client, while department URLs and job titles get a generated key.
TEST_P(TMessageAndSourceHandlersTest, EnvironmentPropertiesAndJobTitles)
{
    // The limited community (PRM000001) has no right on job titles.
    struct TCase {
        const char* Name;
        const char* Requester;
        std::string Record;
        V Answer;
    };
    // PAGE_TIMEOUT is added with 30 and amended to 45. The same name in small letters is a second
    // property, so its notice says action 1 and not 2. The job title KBB100001 has to survive the
    // refused amend and the refused deletion for the last case to find it.
    const TCase cases[] = {
        {"blank unique of a plain type", "PRM000002", PropertyRecord(168, 1, "", "X", "INT"), {"2:13"}},
        {"setting added under its component", "PRM000002",
         PropertyRecord(168, 2, "XMLMSGSRV", "PAGE_TIMEOUT", "INT", "30"),
         {"33:XMLMSGSRV", "233:29/1/XMLMSGSRV/PAGE_TIMEOUT"}},
        {"setting amended", "PRM000002", PropertyRecord(168, 3, "XMLMSGSRV", "PAGE_TIMEOUT", "INT", "45"),
         {"33:XMLMSGSRV", "233:29/2/XMLMSGSRV/PAGE_TIMEOUT"}},
        {"names compare exactly", "PRM000002", PropertyRecord(168, 4, "XMLMSGSRV", "page_timeout", "INT", "1"),
         {"33:XMLMSGSRV", "233:29/1/XMLMSGSRV/page_timeout"}},
        {"department URL takes a key", "PRM000002", PropertyRecord(168, 5, "", "http://d", "DURL"),
         {"33:KBC100001", "233:29/1/KBC100001/http://d"}},
        {"job title refused", "PRM000001", PropertyRecord(168, 6, "", "Clerk", "JOB"), {"2:118"}},
        {"job title added", "PRM000002", PropertyRecord(168, 7, "", "Clerk", "JOB"),
         {"33:KBB100001", "233:29/1/KBB100001/Clerk"}},
        {"job title amend refused", "PRM000001", PropertyRecord(168, 8, "KBB100001", "Clerk", "JOB"), {"2:118"}},
        {"delete without key", "PRM000002", PropertyRecord(169, 9, "", "", ""), {"2:14"}},
        {"delete unknown", "PRM000002", PropertyRecord(169, 10, "XMLMSGSRV", "NONE", "INT"), {"2:14"}},
        {"job title delete refused", "PRM000001", PropertyRecord(169, 11, "KBB100001", "Clerk", "JOB"), {"2:118"}},
        {"job title deleted", "PRM000002", PropertyRecord(169, 12, "KBB100001", "Clerk", "JOB"),
         {"33:KBB100001", "233:29/3/KBB100001/Clerk"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The requester stays connected throughout, so the rights have to be set before each
        // request. Otherwise the community of the case before would still apply.
        Group(c.Requester);
        EXPECT_EQ(Ask(c.Record), c.Answer);
    }
    // The expected order puts PAGE_TIMEOUT before page_timeout, which holds when the database
    // sorts by byte value, capitals first.
    EXPECT_EQ(Rows("select Property_Unique, Property_Name, Property_Data, Property_Type from Environment_Properties "
                   "order by 1, 2"),
              (V{"KBC100001|http://d|data|DURL", "XMLMSGSRV|PAGE_TIMEOUT|45|INT", "XMLMSGSRV|page_timeout|1|INT"}));
    // Four properties were added (two timeouts, a URL and a job title) and one was deleted, which
    // leaves three.
    EXPECT_EQ(Config.EnvironmentPropertyList->Count(), 3);
    EXPECT_NE(Config.EnvironmentPropertyList->FindObject(EnvironmentPropertyKey("XMLMSGSRV", "PAGE_TIMEOUT", "INT")),
              nullptr);
    // Refusals for want of a right write no trace line.
    EXPECT_EQ(TracesWith("ICDEC_NOPERMISSION"), 0u);
    EXPECT_EQ(TracesWith("\"AmendEnvironmentProperty\",\"Error(ICDEC_INVALIDTYPE)\",\"MA:127.0.0.1\",\"MN:host\""),
              1u);
    Replay();
    // The same three as in the configuration database, so the deleted job title did not come back
    // with the replay.
    EXPECT_EQ(LoggingRows("select count(*) from Environment_Properties"), V{"3"});
}

inline std::string NotesRecord(int32_t invoke, const std::string& ref, const std::string& keyword)
{
    return common::EncodeNotesKeywordRequest({static_cast<uint32_t>(invoke), ref, keyword, "description"});
}
inline std::string DialRecord(int32_t invoke, const std::string& ref, const std::string& agent,
                              const std::string& number)
{
    // A blank agent makes a shared speed dial, a filled one makes it private to that agent. The
    // reference decides between addition and amend as in the other builders.
    return common::EncodeSpeedDialRequest({static_cast<uint32_t>(invoke), ref, agent, number, "Name", "Firm"});
}

// Covers the checks on keywords and speed dials, then what an operator's console may change, and
// last the two ways a deletion can meet an addition or a failure on the logging side.
TEST_P(TMessageAndSourceHandlersTest, NotesKeywordsAndSpeedDials)
{
    struct TCase {
        const char* Name;
        std::string Record;
        V Answer;
    };
    // The empty keyword is refused before a key is drawn, so the next one still gets KBE100001. In
    // "agent tested first" both references are unknown, and the answer is 19 for the agent instead
    // of 14 for the speed dial.
    const TCase cases[] = {
        {"keyword empty: no key taken", NotesRecord(1, "", ""), {"2:10"}},
        {"keyword added", NotesRecord(2, "", "Urgent"), {"33:KBE100001", "233:44/1/KBE100001/"}},
        {"keyword unknown", NotesRecord(3, "NKW999999", "x"), {"2:14"}},
        {"keyword emptied", NotesRecord(4, "KBE100001", ""), {"2:10"}},
        {"keyword amended", NotesRecord(5, "KBE100001", "Later"), {"33:KBE100001", "233:44/2/KBE100001/"}},
        {"agent tested first", DialRecord(6, "SPD999999", "AGT999999", "1"), {"2:19"}},
        // Invoke 0: still answered, so the client's next speed dial is not
        // refused as one already in progress.
        {"unknown agent, invoke 0", DialRecord(0, "", "AGT999999", "1"), {"2:19"}},
        {"unknown speed dial", DialRecord(0, "SPD999999", "", "1"), {"2:14"}},
        {"number empty", DialRecord(7, "", "", ""), {"2:10"}},
        {"speed dial of no agent", DialRecord(8, "", "", "0123"), {"33:KBD100001", "233:45/1/KBD100001/"}},
        {"moved to an agent", DialRecord(9, "KBD100001", "AGT000001", "0456"),
         {"33:KBD100001", "233:45/2/KBD100001/"}},
        {"blank keyword delete", Reference(188, 10, ""), {"2:14"}},
        {"keyword deleted", Reference(188, 11, "KBE100001"), {"33:KBE100001", "233:44/3/KBE100001/"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Ask(c.Record), c.Answer);
    }
    EXPECT_EQ(Config.NotesKeywordList->Count(), 0);
    EXPECT_EQ(Rows("select count(*) from Notes_Keyword"), V{"0"});
    // A single row with the new agent and number: the move changed the stored speed dial and did
    // not add a second one.
    EXPECT_EQ(Rows("select Agent_Unique_Ref, Number, Name, Company_Name from Speed_Dials"),
              V{"AGT000001|0456|Name|Firm"});
    ASSERT_NE(Config.SpeedDialList->FindObject("KBD100001"), nullptr);
    EXPECT_EQ(Config.SpeedDialList->FindObject("KBD100001")->Agent_Unique_Ref.str(), "AGT000001");

    // An operator's console (logged on as AGT000002) keeps the shared speed
    // dials and its own, never another agent's private one.
    TServerFixture::SetState(Requester, clfLoggedIn, 0, 4);
    // KBD100002 starts as a shared speed dial, and the console makes it its own. KBD100001 belongs
    // to AGT000001 since the table above. Both the present owner and the requested one count:
    // taking over KBD100001 fails on the first, giving away KBD100002 on the second.
    const TCase console[] = {
        {"shared added", DialRecord(20, "", "", "0789"), {"33:KBD100002", "233:45/1/KBD100002/"}},
        {"made its own", DialRecord(21, "KBD100002", "AGT000002", "0789"), {"33:KBD100002", "233:45/2/KBD100002/"}},
        {"another's amended", DialRecord(22, "KBD100001", "AGT000001", "1"), {"2:118"}},
        {"another's taken over", DialRecord(23, "KBD100001", "AGT000002", "1"), {"2:118"}},
        {"its own given away", DialRecord(24, "KBD100002", "AGT000001", "1"), {"2:118"}},
    };
    for (const TCase& c : console) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Ask(c.Record), c.Answer);
    }
    // Deleted while its addition is still in the journal: the delete goes
    // behind it, so the replay does not bring the row back into the logging
    // database.
    ASSERT_EQ(LoggingRows("select count(*) from Speed_Dials where Speed_Dials_Unique_Ref = 'KBD100002'"), V{"0"});
    // The deletion follows the same ownership rule as the amends. The refusal also keeps KBD100001
    // in place for the checks below.
    EXPECT_EQ(Ask(Reference(191, 25, "KBD100001")), V{"2:118"});
    EXPECT_EQ(Ask(Reference(191, 26, "KBD100002")), (V{"33:KBD100002", "233:45/3/KBD100002/"}));
    EXPECT_EQ(Rows("select Agent_Unique_Ref, Number from Speed_Dials"), V{"AGT000001|0456"});
    Replay();
    // The addition and the deletion of KBD100002 were replayed in that order and cancel out.
    // KBD100001 arrives with its amended number.
    EXPECT_EQ(LoggingRows("select Speed_Dials_Unique_Ref, Number from Speed_Dials"), V{"KBD100001|0456"});
    // The requester has to be a supervisor again, because the next deletion is of another agent's
    // private speed dial, which the console was just refused.
    TServerFixture::SetState(Requester, clfLoggedIn, 0, 1);

    // The logging database refuses the delete after the configuration
    // database took it: the configuration decides, the journal carries the
    // statement, and its replay removes the mirrored row.
    Replay();
    // The mirrored row has to exist first; without it the zero count at the end would prove
    // nothing.
    ASSERT_EQ(LoggingRows("select count(*) from Speed_Dials"), V{"1"});
    // Renaming the table makes a statement on it fail while its rows are kept, so the row is still
    // there to be removed when the name is restored.
    ASSERT_EQ(D.Dynamic("alter table Speed_Dials rename to Speed_Dials_Away"), 0);
    EXPECT_EQ(Ask(Reference(191, 12, "KBD100001")), (V{"33:KBD100001", "233:45/3/KBD100001/"}));
    EXPECT_EQ(Config.SpeedDialList->FindObject("KBD100001"), nullptr);
    EXPECT_EQ(Rows("select count(*) from Speed_Dials"), V{"0"});
    // The name has to be restored before the replay, or the journalled deletion would fail in the
    // same way as the direct one.
    ASSERT_EQ(D.Dynamic("alter table Speed_Dials_Away rename to Speed_Dials"), 0);
    Replay();
    EXPECT_EQ(LoggingRows("select count(*) from Speed_Dials"), V{"0"});
}

inline std::string TemplateRecord(int32_t invoke, const std::string& ref, double when)
{
    return common::EncodeSkillTemplateRequest({static_cast<uint32_t>(invoke), ref, "Template", "TYP", "Y", when});
}
inline std::string TemplateItemRecord(int32_t invoke, const std::string& templ, const std::string& skill,
                                      int32_t level)
{
    return common::EncodeSkillTemplateItemRequest({static_cast<uint32_t>(invoke), templ, skill, level});
}

// Checks which values a request may leave open: a date-time of zero and a level of -1 mean "keep
// what is stored". It also checks that items need both a known template and a known skill, with 14
// for the first and 21 for the second.
TEST_P(TMessageAndSourceHandlersTest, SkillTemplatesAndTheirItems)
{
    // The half day can be held exactly in a double, so the value read from memory can later be
    // compared for equality.
    const double monday = 46000.5;  // a fixed date-time
    struct TCase {
        const char* Name;
        const char* Requester;
        std::string Record;
        V Answer;
    };
    // The level -1 depends on what is stored. On the addition nothing is there to keep and it
    // becomes 0; after the amend to 5 it leaves the 5 alone. The notice names the template as key
    // and the skill as parent.
    const TCase cases[] = {
        {"unknown template", "PRM000002", TemplateRecord(1, "SKT999999", monday), {"2:14"}},
        {"no create right", "PRM000001", TemplateRecord(2, "", monday), {"2:118"}},
        {"added", "PRM000002", TemplateRecord(3, "", monday), {"33:KBK100001", "233:42/1/KBK100001/"}},
        {"zero date-time keeps the stored one", "PRM000002", TemplateRecord(4, "KBK100001", 0),
         {"33:KBK100001", "233:42/2/KBK100001/"}},
        {"item of an unknown template", "PRM000002", TemplateItemRecord(5, "SKT999999", "SKL999999", 1), {"2:14"}},
        {"item of an unknown skill", "PRM000002", TemplateItemRecord(6, "KBK100001", "SKL999999", 1), {"2:21"}},
        {"item level -1 is stored as 0", "PRM000002", TemplateItemRecord(7, "KBK100001", "SKL000001", -1),
         {"33:KBK100001", "233:43/1/KBK100001/SKL000001"}},
        {"item level 5", "PRM000002", TemplateItemRecord(8, "KBK100001", "SKL000001", 5),
         {"33:KBK100001", "233:43/2/KBK100001/SKL000001"}},
        {"item level -1 keeps 5", "PRM000002", TemplateItemRecord(9, "KBK100001", "SKL000001", -1),
         {"33:KBK100001", "233:43/2/KBK100001/SKL000001"}},
        {"unknown item deleted", "PRM000002", Reference(198, 10, "KBK100001", "SKL000002"), {"2:14"}},
        {"template deleted", "PRM000002", Reference(195, 11, "KBK100001"), {"33:KBK100001", "233:42/3/KBK100001/"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Group(c.Requester);
        // The last case removes the template, so its state can only be looked at between the
        // amends and that request. The case is found by its name, and renaming it would silently
        // skip these checks.
        if (std::string(c.Name) == "template deleted") {
            // Before it goes: memory followed the row.
            const TICDSkillTemplate* t = Config.SkillTemplateList->FindObject("KBK100001");
            ASSERT_NE(t, nullptr);
            // The amend sent a date-time of zero, so the value from the addition must still be
            // here.
            EXPECT_EQ(t->Date_Time.Value, monday);
            // Items are listed under template and skill reference joined without a separator:
            // "KBK100001" and "SKL000001".
            const TICDSkillTemplateItem* item =
                Config.SkillTemplateItemList->FindObject("KBK100001SKL000001");
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->Skill_Level, 5);
            EXPECT_EQ(Rows("select Skill_Level from Skill_Templates_Items"), V{"5"});
        }
        EXPECT_EQ(Ask(c.Record), c.Answer);
    }
    // The template's items stay.
    EXPECT_EQ(Rows("select count(*) from Skill_Templates"), V{"0"});
    // The item row still names a template that no longer exists, so code that reads items cannot
    // count on finding their template.
    EXPECT_EQ(Rows("select Skill_Template_Ref, Skill_Unique_Ref from Skill_Templates_Items"),
              V{"KBK100001|SKL000001"});
    EXPECT_EQ(Config.SkillTemplateItemList->Count(), 1);
    EXPECT_EQ(TracesWith("\"DeleteSkillTemplateItem\",\"Error(ICDEC_INVALIDREFERENCE)\",\"MA:127.0.0.1\""), 1u);
    EXPECT_EQ(TracesWith("\"AmendSkillTemplate\",\"Error("), 0u);  // 14 on an amend is not traced
}


inline std::string SourceRecord(int32_t invoke, const std::string& ref, const std::string& active = "Y")
{
    return common::EncodeExtSourceDetailsRequest({static_cast<uint32_t>(invoke), ref, "Source", "R", active, "LDAP"});
}
inline std::string MappingRecord(int32_t invoke, const std::string& ref, const std::string& source,
                                 const std::string& destination, const std::string& direction)
{
    // Destination is the contact field that is filled and direction how it is used: "R" makes the
    // field read-only for the contact handlers, as the table of fields in the test shows.
    return common::EncodeExtSourceMappingRequest({static_cast<uint32_t>(invoke), ref, source, "Map", "Users",
                                                  "mail", "Contact_Info", destination, "", direction});
}
inline std::string SourcePropertyRecord(int32_t invoke, const std::string& source, const std::string& name,
                                        const std::string& data)
{
    return common::EncodeExtSourcePropertyRequest({static_cast<uint32_t>(invoke), source, name, data});
}
inline std::string RuleRecord(int32_t invoke, const std::string& source, const std::string& rule)
{
    return common::EncodeExtSourceRuleRequest({static_cast<uint32_t>(invoke), source, rule, "Rule", "C", "N"});
}
inline std::string RuleGroupRecord(int32_t invoke, const std::string& source, const std::string& rule,
                                   const std::string& group, int32_t max)
{
    return common::EncodeExtSourceRuleGroupRequest({static_cast<uint32_t>(invoke), source, rule, group, max});
}
inline std::string RuleItemRecord(int32_t invoke, const std::string& source, const std::string& rule, int32_t seq,
                                  const std::string& value = "")
{
    // The sequence number identifies the item within its rule, and 0 is a valid one. The value may
    // be blank.
    return common::EncodeExtSourceRuleItemRequest(
        {static_cast<uint32_t>(invoke), source, rule, seq, "dept", value, "EQ"});
}

// A contact header record as the database fetch fills it: the source at 34.
inline std::string ContactOf(const std::string& source)
{
    // Made of zero bytes throughout, so with an empty source the field at 34 reads as blank.
    std::string record(316, '\0');
    PutText(record, 34, source);
    return record;
}

// Covers a source with its mappings and properties, then uses the mapping that is left to test
// which contact fields may be written.
TEST_P(TMessageAndSourceHandlersTest, ExternalSourcesMappingsAndProperties)
{
    // Kind 33, 34: "KBH", "KBI".
    EXPECT_EQ(Ask(SourceRecord(1, "")), (V{"33:KBH100001", "233:40/1/KBH100001/"}));
    const std::string src = "KBH100001";
    struct TCase {
        const char* Name;
        const char* Requester;
        std::string Record;
        V Answer;
    };
    // The second mapping is deleted again, so that only the read-only one on NOTES is left for the
    // field checks. Property names ignore case here, unlike those of the environment properties:
    // PAGE_SIZE amends page_size, and "password" deletes PASSWORD. The notice repeats the client's
    // spelling.
    const TCase cases[] = {
        {"unknown source", "PRM000002", SourceRecord(2, "EXS999999"), {"2:14"}},
        {"no create right", "PRM000001", SourceRecord(3, ""), {"2:118"}},
        {"no write right", "PRM000001", SourceRecord(4, src), {"2:118"}},
        {"amended", "PRM000002", SourceRecord(5, src), {"33:" + src, "233:40/2/" + src + "/"}},
        {"mapping of an unknown source", "PRM000002", MappingRecord(6, "", "EXS999999", "NOTES", "R"), {"2:14"}},
        {"mapping unknown", "PRM000002", MappingRecord(7, "EXM999999", src, "NOTES", "R"), {"2:14"}},
        {"mapping added", "PRM000002", MappingRecord(8, "", src, "NOTES", "R"),
         {"33:KBI100001", "233:41/1/KBI100001/" + src}},
        {"second mapping", "PRM000002", MappingRecord(9, "", src, "ABSENT_MESSAGE", "W"),
         {"33:KBI100002", "233:41/1/KBI100002/" + src}},
        {"property without name", "PRM000002", SourcePropertyRecord(10, src, "", "1"), {"2:10"}},
        {"property of an unknown source", "PRM000002", SourcePropertyRecord(11, "EXS999999", "X", "1"), {"2:14"}},
        {"property added", "PRM000002", SourcePropertyRecord(12, src, "page_size", "50"),
         {"33:" + src, "233:72/1/" + src + "/page_size"}},
        {"property found without regard to case", "PRM000002", SourcePropertyRecord(13, src, "PAGE_SIZE", "100"),
         {"33:" + src, "233:72/2/" + src + "/PAGE_SIZE"}},
        {"secret property", "PRM000002", SourcePropertyRecord(14, src, "PASSWORD", "s3cr3t"),
         {"33:" + src, "233:72/1/" + src + "/PASSWORD"}},
        {"mapping deleted", "PRM000002", Reference(614, 15, "KBI100002"), {"33:KBI100002", "233:41/3/KBI100002/" + src}},
        {"unknown mapping deleted", "PRM000002", Reference(614, 16, "KBI100002"), {"2:14"}},
        {"property deleted", "PRM000002", Counted(616, 17, {src, "password"}),
         {"33:" + src, "233:72/3/" + src + "/password"}},
        {"unknown property deleted", "PRM000002", Counted(616, 18, {src, "password"}), {"2:14"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Group(c.Requester);
        EXPECT_EQ(Ask(c.Record), c.Answer);
    }
    // The row keeps the spelling it was added with although the amend sent capitals; only the data
    // changed, from 50 to 100.
    EXPECT_EQ(Rows("select Property_Name, Property_Data from Ext_Source_Properties"), V{"page_size|100"});
    // Read without a Replay: changes to external sources are written to the logging database at
    // once, not only through the journal.
    EXPECT_EQ(LoggingRows("select Property_Name, Property_Data from Ext_Source_Properties"), V{"page_size|100"});
    EXPECT_EQ(Rows("select Source_Mapping_Unique_Ref, Destination_Property from Ext_Source_Mapping"),
              V{"KBI100001|NOTES"});
    EXPECT_EQ(Config.ExtSourcePropertyList->Count(), 1);
    EXPECT_EQ(Config.ExtSourceMappingList->Count(), 1);
    // The PBX SOAP client got each property; no trace carries a property's data.
    EXPECT_EQ(Calls, (V{"zelk:page_size=50", "zelk:page_size=100", "zelk:PASSWORD=s3cr3t"}));
    EXPECT_EQ(TracesWith("s3cr3t"), 0u);
    EXPECT_EQ(TracesWith("\"ICDAmendExtSourceProperty\",\"NULL.Error(ICDEC_INVALIDPARAM)\""), 1u);
    // One for each accepted change: the source added and amended, two mappings added and one
    // deleted, and three property writes and one property deletion, nine in all.
    EXPECT_EQ(TracesWith("\"Database\",\"Success\""), 9u);

    // The contact handlers' check, per field.
    struct TField {
        std::string Contact;
        const char* Field;
        bool Writable;
    };
    // A field is refused only if the contact names a loaded source with a read-only mapping onto
    // that field. When the source is missing, unknown or cannot be read from a short record, the
    // field stays writable.
    const TField fields[] = {
        {ContactOf(""), "NOTES", true},            // no source
        {ContactOf("EXS999999"), "NOTES", true},   // a source not loaded
        {ContactOf(src), "notes", false},          // read-only mapping, case ignored
        {ContactOf(src), "ABSENT_MESSAGE", true},  // no read-only mapping names it
        {std::string(20, '\0'), "NOTES", true},    // too short to name a source
    };
    for (const TField& f : fields) EXPECT_EQ(Admin.IsExtSourceFieldWritable(f.Contact, f.Field), f.Writable) << f.Field;
    // Set directly in memory, without a request. An inactive source blocks even the field that no
    // mapping names, which was writable a moment ago.
    Config.ExtSourceHeaderList->FindSourceHeader(src)->Source_Active = "N";
    EXPECT_FALSE(Admin.IsExtSourceFieldWritable(ContactOf(src), "ABSENT_MESSAGE"));
}

// Builds two rules with groups and items, checks that deleting one leaves the other alone, and
// then deletes the source to see everything below it go with it.
TEST_P(TMessageAndSourceHandlersTest, ExternalSourceRulesAndTheWholeSourceDeleted)
{
    // Only the answer matters while the data is set up, so the notices after the first text are
    // not compared.
    ASSERT_EQ(Ask(SourceRecord(1, "")).front(), "33:KBH100001");
    const std::string src = "KBH100001";
    ASSERT_EQ(Ask(SourcePropertyRecord(2, src, "HOST_NAME", "h")).front(), "33:" + src);
    ASSERT_EQ(Ask(SourcePropertyRecord(3, src, "PAGE_SIZE", "5")).front(), "33:" + src);
    ASSERT_EQ(Ask(MappingRecord(4, "", src, "NOTES", "R")).front(), "33:KBI100001");
    // A named variable, because the record builder takes the sequence by address, where null means
    // that there is none.
    const int32_t two = 2;
    struct TCase {
        const char* Name;
        std::string Record;
        V Answer;
    };
    // Sequences 2 and 10 exist side by side, so a look-up that matched only part of a key would be
    // caught. Sending a group again with the same maximum gives 12, while a new maximum is
    // accepted and noticed with action 1. Deleting KBJ100001 gives two item notices, for sequences
    // 0 and 10, since 2 went earlier, then the group's and the rule's own.
    const TCase cases[] = {
        {"rule of an unknown source", RuleRecord(5, "EXS999999", ""), {"2:14"}},
        {"rule added", RuleRecord(6, src, ""), {"33:KBJ100001", "233:73/1/KBJ100001/" + src}},
        {"second rule", RuleRecord(7, src, ""), {"33:KBJ100002", "233:73/1/KBJ100002/" + src}},
        {"unknown rule", RuleRecord(8, src, "EXR999999"), {"2:14"}},
        {"rule amended", RuleRecord(9, src, "KBJ100001"), {"33:KBJ100001", "233:73/2/KBJ100001/" + src}},
        {"group blank", RuleGroupRecord(10, src, "KBJ100001", "", 5), {"2:10"}},
        {"group not in the directory", RuleGroupRecord(11, src, "KBJ100001", "DGP000001", 5), {"2:14"}},
        {"group of an unknown rule", RuleGroupRecord(12, src, "EXR999999", "DGP000002", 5), {"2:14"}},
        // A client's text is only ever a value of the look-up.
        {"group text that would widen the look-up", RuleGroupRecord(12, src, "KBJ100001", "' or ''='", 5), {"2:14"}},
        {"group added", RuleGroupRecord(13, src, "KBJ100001", "DGP000002", 5), {"33:" + src, "233:74/1/" + src + "/KBJ100001"}},
        {"group again", RuleGroupRecord(14, src, "KBJ100001", "DGP000002", 5), {"2:12"}},
        {"group's maximum changed", RuleGroupRecord(15, src, "KBJ100001", "DGP000002", 9),
         {"33:" + src, "233:74/1/" + src + "/KBJ100001"}},
        {"group of the second rule", RuleGroupRecord(16, src, "KBJ100002", "DGP000002", 1),
         {"33:" + src, "233:74/1/" + src + "/KBJ100002"}},
        {"item sequence -1", RuleItemRecord(17, src, "KBJ100001", -1), {"2:10"}},
        {"item 0 with a blank value", RuleItemRecord(18, src, "KBJ100001", 0), {"33:" + src, "233:75/1/" + src + "/KBJ100001"}},
        {"item 2", RuleItemRecord(19, src, "KBJ100001", 2, "a"), {"33:" + src, "233:75/1/" + src + "/KBJ100001"}},
        {"item 10 is another item", RuleItemRecord(20, src, "KBJ100001", 10, "b"),
         {"33:" + src, "233:75/1/" + src + "/KBJ100001"}},
        {"item 2 amended", RuleItemRecord(21, src, "KBJ100001", 2, "c"), {"33:" + src, "233:75/2/" + src + "/KBJ100001"}},
        {"item of the second rule", RuleItemRecord(22, src, "KBJ100002", 1, "x"),
         {"33:" + src, "233:75/1/" + src + "/KBJ100002"}},
        {"item deleted", Counted(622, 23, {src, "KBJ100001"}, &two), {"33:" + src, "233:75/3/" + src + "/KBJ100001"}},
        {"deleted item again", Counted(622, 24, {src, "KBJ100001"}, &two), {"2:14"}},
        {"group of the second rule deleted", Counted(620, 25, {src, "KBJ100002", "DGP000002"}),
         {"33:" + src, "233:74/3/" + src + "/KBJ100002"}},
        {"rule with its items and group deleted", Reference(618, 26, "KBJ100001", src),
         {"33:KBJ100001", "233:75/3/" + src + "/KBJ100001", "233:75/3/" + src + "/KBJ100001",
          "233:74/3/" + src + "/KBJ100001", "233:73/3/KBJ100001/" + src}},
        {"group of a deleted rule", RuleGroupRecord(27, src, "KBJ100001", "DGP000002", 5), {"2:14"}},
    };
    // Rule groups are checked against this table. With only DGP000002 in it, DGP000001 is the
    // group that is not in the directory.
    ASSERT_EQ(D.Static("insert into Directory_Groups (Directory_Group_Unique_Ref) values ('DGP000002')"), 0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Ask(c.Record), c.Answer);
    }
    // The other rule keeps its item, in memory and in both databases.
    for (const auto& rows : {Rows("select Source_Rule_Unique_Ref, Rule_Seq from Ext_Source_Rule_Items"),
                             LoggingRows("select Source_Rule_Unique_Ref, Rule_Seq from Ext_Source_Rule_Items")})
        EXPECT_EQ(rows, V{"KBJ100002|1"});
    // One group was deleted by its own request, the other together with rule KBJ100001.
    EXPECT_EQ(Rows("select count(*) from Ext_Source_Rule_Group"), V{"0"});
    EXPECT_EQ(Config.ExtSourceRuleItemList->Count(), 1);
    EXPECT_EQ(Config.ExtSourceRuleHeaderList->Count(), 1);
    // The four cases answered with 14: the group missing from the directory, the unknown rule, the
    // text used as a group reference and the rule deleted before.
    EXPECT_EQ(TracesWith("\"ICDAmendExtSourceRuleGroup\",\"NULL.Error(ICDEC_INVALIDREFERENCE)\""), 4u);
    EXPECT_EQ(TracesWith("\"DGUR:DGP000001\""), 2u);  // its request line and its error line

    // The whole source: properties, mappings, each rule's items and groups,
    // the rule, the source, in that order, once the client has its answer.
    ASSERT_EQ(Ask(RuleGroupRecord(28, src, "KBJ100002", "DGP000002", 3)).front(), "33:" + src);
    // The order of the notices shows the order of the deletions, from the dependent records up to
    // the source. Properties and mappings come before the rules, and a rule's items before its
    // group and the rule itself.
    EXPECT_EQ(Ask(Reference(612, 29, src)),
              (V{"33:" + src, "233:72/3/" + src + "/HOST_NAME", "233:72/3/" + src + "/PAGE_SIZE",
                 "233:41/3/KBI100001/" + src, "233:75/3/" + src + "/KBJ100002", "233:74/3/" + src + "/KBJ100002",
                 "233:73/3/KBJ100002/" + src, "233:40/3/" + src + "/"}));
    // The logging tables are read without a Replay here too, so the deletions have to reach them
    // directly.
    for (const char* table : {"Ext_Source_Header", "Ext_Source_Properties", "Ext_Source_Mapping",
                              "Ext_Source_Rule_Header", "Ext_Source_Rule_Items", "Ext_Source_Rule_Group"}) {
        EXPECT_EQ(Rows(std::string("select count(*) from ") + table), V{"0"}) << table;
        EXPECT_EQ(LoggingRows(std::string("select count(*) from ") + table), V{"0"}) << table;
    }
    EXPECT_EQ(Config.ExtSourceHeaderList->Count(), 0);
    EXPECT_EQ(Config.ExtSourcePropertyList->Count(), 0);
    EXPECT_EQ(Config.ExtSourceMappingList->Count(), 0);
    EXPECT_EQ(Config.ExtSourceRuleHeaderList->Count(), 0);
    EXPECT_EQ(Config.ExtSourceRuleGroupList->Count(), 0);
    EXPECT_EQ(Config.ExtSourceRuleItemList->Count(), 0);
}

// Makes the configuration database, the logging database, the journal and an outside call fail in
// turn. Only the first stops a change; after the others the client still gets its confirmation.
TEST_P(TMessageAndSourceHandlersTest, FrameFailuresAndTheJournal)
{
    // The configuration database refuses: 15, memory unchanged, the key
    // taken is not given out again.
    const bool sqlite = GetParam() == TDbKind::SQLite;
    // SQLite takes the refusal inside the trigger itself. PostgreSQL needs a function first and a
    // trigger that calls it, which is why a second statement follows for that kind only.
    ASSERT_EQ(D.Static(sqlite ? "create trigger refuse before insert on Notes_Keyword "
                                "begin select raise(abort, 'refused'); end"
                              : "create function refuse() returns trigger as $$ begin raise exception 'refused'; "
                                "end $$ language plpgsql"),
              0);
    if (!sqlite)
        ASSERT_EQ(D.Static("create trigger refuse before insert on Notes_Keyword for each row execute function "
                           "refuse()"),
                  0);
    EXPECT_EQ(Ask(NotesRecord(1, "", "Kw")), V{"2:15"});
    EXPECT_EQ(Config.NotesKeywordList->Count(), 0);
    // PostgreSQL wants the table named when a trigger is dropped, SQLite does not.
    ASSERT_EQ(D.Static(sqlite ? "drop trigger refuse" : "drop trigger refuse on Notes_Keyword"), 0);
    // KBE100001 went to the refused attempt, so the same keyword now gets the next number. An
    // empty keyword, in contrast, is refused before a key is drawn.
    EXPECT_EQ(Ask(NotesRecord(2, "", "Kw")), (V{"33:KBE100002", "233:44/1/KBE100002/"}));

    // The logging database refuses a source after the configuration took it:
    // confirmed, and the row is there once the journal is replayed.
    ASSERT_EQ(D.Dynamic("alter table Ext_Source_Header rename to Ext_Away"), 0);
    EXPECT_EQ(Ask(SourceRecord(3, "")), (V{"33:KBH100001", "233:40/1/KBH100001/"}));
    ASSERT_NE(Config.ExtSourceHeaderList->FindSourceHeader("KBH100001"), nullptr);
    ASSERT_EQ(D.Dynamic("alter table Ext_Away rename to Ext_Source_Header"), 0);
    // Still empty after the table has its name back: the failed write is not repeated by itself,
    // only by the replay.
    EXPECT_EQ(LoggingRows("select count(*) from Ext_Source_Header"), V{"0"});
    Replay();
    EXPECT_EQ(LoggingRows("select Source_Unique_Ref, Source_Active from Ext_Source_Header"), V{"KBH100001|Y"});
    // One row, although the keyword was sent twice: the attempt that the configuration database
    // refused never reached the journal.
    EXPECT_EQ(LoggingRows("select Notes_keyword from Notes_Keyword"), V{"Kw"});

    // The journal refuses, also when tried again: logged, and the change
    // goes ahead as the configuration database has it (confirmed, noticed,
    // in memory); the logging database gets it from the repair.
    D.Db->UpdateWriter.UninitialiseWriter();
    // The size is asserted before the elements are used, so a refusal with a single text ends the
    // test instead of reading past the end.
    const V refused = Ask(GroupRecord(4, "", "INFO"));
    ASSERT_EQ(refused.size(), 2u);
    ASSERT_EQ(refused[0].substr(0, 3), "33:");
    // Cuts off the three characters "33:" and leaves the key, which the later look-ups use in
    // place of a fixed number.
    const std::string info = refused[0].substr(3);
    EXPECT_EQ(refused[1], "233:47/1/" + info + "/");
    EXPECT_NE(Config.MessageGroupList->FindObject(info), nullptr);
    EXPECT_TRUE(D.HasLog("\"AmendMessageGroup\",\"QueueDynamicUpdate\",\"Refused\"") ||
                Split.HasLog("\"AmendMessageGroup\",\"QueueDynamicUpdate\",\"Refused\""));
    // Open again, the next change reaches both databases, and the refused
    // one is there too.
    ASSERT_EQ(D.Db->PrepareUpdateJournal([] { return true; }), 0);
    const V group = Ask(GroupRecord(7, "", "NEWS"));
    ASSERT_EQ(group.size(), 2u);
    ASSERT_EQ(group[0].substr(0, 3), "33:");
    Replay();
    EXPECT_EQ(LoggingRows("select Message_Group_Unique from Message_Groups where Message_Type = 'NEWS'"),
              V{group[0].substr(3)});
    EXPECT_EQ(LoggingRows("select Message_Type from Message_Groups where Message_Group_Unique = '" + info + "'"),
              V{"INFO"});

    // An exception inside a handler: one trace line, one error-file record
    // with the family's codes, at most one answer.
    Admin.Seams.SetZelkConnectionProperty = [](const std::string&, const std::string&) {
        // The handler passes the property on after answering but before sending the notice, so
        // this exception leaves the "33:" without the "233:72" that normally follows.
        throw std::runtime_error("soap down");
    };
    // Emptied so that the count of exception lines below covers this one request.
    Traces.clear();
    // Raised after the answer: no second answer.
    EXPECT_EQ(Ask(SourcePropertyRecord(5, "KBH100001", "HOST_NAME", "h")), V{"33:KBH100001"});
    ASSERT_EQ(RunErrors.size(), 1u);
    // Carries the error text, the name of the handler and the client's host, address and port. The
    // port differs from run to run, so it is taken from the connection.
    EXPECT_EQ(RunErrors[0], "1557/ESP/soap down/ICDAmendExtSourceProperty, host,127.0.0.1," +
                                std::to_string(Requester->Port));
    EXPECT_EQ(TracesWith("\"ICDAmendExtSourceProperty\",\"Exception\",\"soap down\",\"DC=10500\""), 1u);

    // Tracing off: no line at all.
    Admin.OnTrace = nullptr;
    // Lines from earlier requests would otherwise still be here and hide whether this one wrote
    // any.
    Traces.clear();
    // The request is one that is refused, and the refusal must still reach the client when no
    // trace receiver is set.
    EXPECT_EQ(Ask(Reference(313, 6, "MSG999999")), V{"2:113"});
    EXPECT_TRUE(Traces.empty());
}

}  // namespace server::testing::messagesources
