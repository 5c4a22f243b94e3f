// The cases of the configuration load, run on every database server: each
// test binary defines MakeTestDatabase() for its server and includes this
// file once.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Server/Source/database/TICDConfigurationLoad.h"
#include "Server/Source/database/testing/TConfigFixture.h"
#include "Server/Source/model/CommonModel.h"
#include "common/sql/TKTSQLDatabase.h"

namespace server {

// A fresh, empty database for one test on the binary's server.
class TTestDatabase {
public:
    // MakeTestDatabase() hands the object over as a unique_ptr to this base class, so it is
    // deleted through the base. Without the virtual destructor a server's own cleanup of its
    // database would not be reached.
    virtual ~TTestDatabase() = default;
    // Empty when the database is ready, else why not.
    virtual std::string Error() const = 0;
    // Fills in what a connection needs to reach this database. SetUp calls it after Error() has
    // come back empty and before the connection is added and opened.
    virtual void Configure(common::TSQLDatabaseItem& item) = 0;
};
// The result is used at once, without a null check, so an implementation reports a database it
// could not prepare through Error() and still returns an object.
std::unique_ptr<TTestDatabase> MakeTestDatabase();

// The base of all the cases: one empty database with the schema in place, one open connection to
// it and a load that uses that connection. Tests on this class fill the tables themselves, or
// leave them empty; those on TICDConfigurationLoadFilled start with the fixture already loaded.
class TICDConfigurationLoadTest : public ::testing::Test {
protected:
    // An ASSERT that fails here only leaves this function. A derived SetUp that calls it must
    // therefore check HasFatalFailure() before it touches conn_, which may still be null or not
    // connected.
    void SetUp() override
    {
        db_ = MakeTestDatabase();
        ASSERT_EQ(db_->Error(), "");
        // Hooked up before the database is added and connected, so that the lines of a failed
        // connect are already in SqlLog() when the assertion below prints it.
        sql_.OnLog = [this](const std::string& line) {
            sqlLog_.push_back(line);
            bothLogs_.push_back(line);
        };
        auto* item = sql_.Databases.AddDatabase("Static Configuration");
        db_->Configure(*item);
        conn_ = item->Connections.AddConnection();
        // Connect() answers 0 on success. The streamed SqlLog() is built only when the assertion
        // fails.
        ASSERT_EQ(conn_->Connect(), 0) << SqlLog();
        testing::CreateConfigurationSchema(*conn_);
        load_.StaticConnection = conn_;
        load_.OnDebugEvent = [this](const std::string& line) {
            log_.push_back(line);
            bothLogs_.push_back(line);
        };
        // Collects the tables in the order in which the load reports them, which several tests
        // compare exactly. The two expectations run for every reported table in every test: a
        // failed table comes with the configuration database's type and with code 0, even when its
        // select failed.
        load_.OnDatabaseTableErrorEvent = [this](int32_t type, const std::string& table, int32_t code) {
            EXPECT_EQ(type, kConfigurationDatabaseType);
            EXPECT_EQ(code, 0);
            failedTables_.push_back(table);
        };
    }

    // Every call starts from new, empty details and destroys the earlier ones, so pointers taken
    // from an earlier cfg_ are dead afterwards. The details are replaced even when the load is
    // refused, which lets a test check that its lists stayed empty. The result is 0 for a load
    // that ran, also when single tables failed, and -11 without a connected database.
    int32_t Load()
    {
        cfg_ = std::make_unique<TICDStaticDetails>();
        return load_.FetchStaticConfiguration(cfg_.get());
    }

    // Compares the whole line, quotes and all columns included. A column added to a record line
    // breaks the expectations that use it.
    bool Logged(const std::string& line) const
    {
        return std::find(log_.begin(), log_.end(), line) != log_.end();
    }

    // Joins the connection's lines only, as the explanation shown beside a failed assertion. The
    // load's own record lines are in log_.
    std::string SqlLog() const
    {
        std::string out;
        for (const auto& l : sqlLog_) out += l + "\n";
        return out;
    }

    // Declared first and so destroyed last: sql_ and its connections are gone before the test's
    // database is taken away.
    std::unique_ptr<TTestDatabase> db_;
    common::TKTSQLDatabase sql_;
    // Borrowed from the item in sql_, not owned. The load gets the same pointer as its
    // StaticConnection.
    common::TSQLDatabaseConnectionItem* conn_ = nullptr;
    TICDConfigurationLoad load_;
    std::unique_ptr<TICDStaticDetails> cfg_;
    std::vector<std::string> log_;
    std::vector<std::string> sqlLog_;
    // The connection's lines and the load's record lines, in the order written.
    std::vector<std::string> bothLogs_;
    // Empty after a load in which every table was read.
    std::vector<std::string> failedTables_;
};

// The position in `lines` of the first line that starts with `prefix`; -1
// when there is none.
inline int LinePosition(const std::vector<std::string>& lines, const std::string& prefix)
{
    // rfind with start position 0 can match only at the beginning of the line, so this is a plain
    // starts-with test that does not search the rest. With several matching lines the first one
    // counts.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
}

// The fixture configuration, loaded once per test.
class TICDConfigurationLoadFilled : public TICDConfigurationLoadTest {
protected:
    void SetUp() override
    {
        TICDConfigurationLoadTest::SetUp();
        // A failed ASSERT in the base SetUp returns to here and not out of the test, so without
        // this check the fixture would be written through a connection that may not exist.
        if (HasFatalFailure()) return;
        testing::FillConfiguration(*conn_);
        ASSERT_EQ(Load(), 0);
        // front() is evaluated only when the assertion fails, and then the list has at least one
        // entry, so it is not called on an empty vector.
        ASSERT_TRUE(failedTables_.empty()) << failedTables_.front() << "\n" << SqlLog();
    }
};

TEST_F(TICDConfigurationLoadFilled, QueuesSkillsAgentsAndTheirLinks)
{
    TICDQueueDetails* q1 = cfg_->QueueList->FindQueue("QUE000001");
    TICDQueueDetails* q2 = cfg_->QueueList->FindQueue("QUE000002");
    ASSERT_NE(q1, nullptr);
    ASSERT_NE(q2, nullptr);
    EXPECT_EQ(q1->Queue_Name, "Reception");
    EXPECT_EQ(q1->Queue_Unique_Link, "QUE000002");  // cut to 9
    // Paired with the next line: if "ACDQ" were itself an unknown code, both sides here would be 0
    // and the comparison would prove nothing. The check against 0 rules that out.
    EXPECT_EQ(q1->QueueTypeCode, CodeToQueueType("ACDQ"));
    EXPECT_NE(q1->QueueTypeCode, 0);
    EXPECT_EQ(q2->QueueTypeCode, 0);  // unknown code, still loaded
    EXPECT_EQ(q1->Queue_Location, "");  // NULL
    EXPECT_EQ(q1->Wrapup_Time, 15);
    EXPECT_EQ(q2->Wrapup_Time, 0);  // NULL
    EXPECT_EQ(cfg_->QueueList->FindQueueByLocation("Floor 2"), q2);
    EXPECT_EQ(q1->Calls_Waiting_Limit.Threshold, 10);
    // Threshold flags are set by exactly "Y". The lower-case "y" and the "T" of the two ring
    // limits below count as not set.
    EXPECT_TRUE(q1->Calls_Waiting_Limit.Flashing);
    EXPECT_FALSE(q1->Calls_Waiting_Limit.Warning);
    EXPECT_FALSE(q1->Ring_Average_Wait.Flashing);  // "y"
    EXPECT_FALSE(q1->Ring_Longest_Wait.Flashing);  // "T"
    EXPECT_TRUE(q1->Active_Long_Ring.Warning);
    EXPECT_EQ(q1->GOS1_AGR_Percent_Calls, 100);  // the column's 80 is not read
    EXPECT_EQ(q1->GOS2_AGR_Percent_Calls, 90);

    TICDSkillDetails* french = cfg_->SkillList->FindSkill("SKL000001");
    TICDSkillDetails* german = cfg_->SkillList->FindSkill("SKL000002");
    ASSERT_NE(french, nullptr);
    ASSERT_NE(german, nullptr);
    // One link record serves both ends: the queue lists it under Skills, and the skill lists the
    // same object under QueueSkills. The pointer comparison below checks the identity, not just
    // equal contents, so a change of the level is seen from both sides.
    ASSERT_EQ(q1->Skills.size(), 1u);  // the QUE999999 row is skipped
    EXPECT_EQ(q1->Skills[0]->Skill, french);
    EXPECT_EQ(q1->Skills[0]->Skill_Level, 7);
    ASSERT_EQ(french->QueueSkills.size(), 1u);
    EXPECT_EQ(french->QueueSkills[0], q1->Skills[0].get());

    TICDAgentDetails* ann = cfg_->AgentList->FindAgent("AGT000001");
    TICDAgentDetails* bob = cfg_->AgentList->FindAgent("AGT000002");
    ASSERT_NE(ann, nullptr);
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(cfg_->AgentList->FindAgentByLoginName("ann"), ann);
    EXPECT_EQ(ann->Password, "secret");
    EXPECT_EQ(ann->DeviceOptionCode, CodeToDeviceOption("DCHED"));
    // Three cases must stay apart in the option flags: a row with a value gives that value, a row
    // whose column is NULL gives an empty text, and an agent without a row gets "N". Code that
    // tests for "N" therefore does not cover the empty text.
    EXPECT_EQ(ann->Options.ICD_Ind, "Y");
    EXPECT_EQ(ann->Options.Console_Ind, "Y");
    EXPECT_EQ(ann->Options.WEB_Ind, "");    // NULL column
    EXPECT_EQ(ann->Options.Mail_Ind, "");   // row present, column NULL
    EXPECT_EQ(bob->Options.ICD_Ind, "N");   // no row: created "N"
    ASSERT_EQ(ann->Forwardings.size(), 1u);
    EXPECT_EQ(ann->Forwardings[0]->Agent, ann);
    // The forwarding is found by key in the overall list and by position in its agent, and both
    // must be the same object. FWD000002 must not be in the list at all.
    EXPECT_EQ(cfg_->AgentForwardingList->FindForwarding("FWD000001"), ann->Forwardings[0]);
    EXPECT_EQ(cfg_->AgentForwardingList->FindForwarding("FWD000002"), nullptr);
    // The counts fit together from both sides: ann has two skills, one of which is german, and
    // german lists exactly one agent skill, which leads back to ann. Bob's list stays empty, so a
    // skill that is not loaded leaves no half-made link on the agent.
    ASSERT_EQ(ann->Skills.size(), 2u);
    EXPECT_EQ(bob->Skills.size(), 0u);  // its skill is not loaded
    EXPECT_EQ(german->AgentSkills.size(), 1u);
    EXPECT_EQ(german->AgentSkills[0]->Agent, ann);

    ASSERT_NE(cfg_->SkillTemplateList->FindObject("SKT000001"), nullptr);
    EXPECT_EQ(cfg_->SkillTemplateList->FindObject("SKT000001")->Skill_Template_Type, "STD");
    EXPECT_NE(cfg_->SkillTemplateItemList->FindObject("SKT999999SKL000001"), nullptr);  // loaded without its template
}

TEST_F(TICDConfigurationLoadFilled, ReasonCodesCompletionFiltersBusinessHoursAndOverflows)
{
    EXPECT_EQ(cfg_->CompletionReasonCodeList->Count(), 2);  // the CCT codes only
    EXPECT_EQ(cfg_->ReasonCodeList->Count(), 4);
    EXPECT_GE(cfg_->ReasonCodeList->ANRList.IndexOf("RSN000001"), 0);
    EXPECT_GE(cfg_->ReasonCodeList->OOTList.IndexOf("RSN000002"), 0);
    TICDCompletionGroup* group = cfg_->CompletionGroupList->FindObject("CMP000001");
    ASSERT_NE(group, nullptr);
    // The group takes only reasons found among the completion codes. The reason code RSN000001
    // exists, as the ANRList check shows, but it is in the other list, so it does not become a
    // code of this group.
    ASSERT_EQ(group->Codes.Count(), 1);  // RSN000001 is not a completion code
    TICDCompletionGroupCode* code = group->Codes.FindObject("RSN000003");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->ReasonCode, cfg_->CompletionReasonCodeList->FindReasonCode("RSN000003"));
    // The same object is reached from two sides under different keys: the group finds it by the
    // reason's reference, the reason code finds it by the group's reference.
    EXPECT_EQ(code->ReasonCode->CompletionGroups.FindObject("CMP000001"), code);
    // The row that was kept out of the group still gets a plain record line. A record line in the
    // log shows that a row was read, not that it was placed.
    EXPECT_TRUE(Logged("\"Completion_Codes\",\"Record\",\"Completion_Unique_Ref:CMP000001\",\"Reason_Unique_Ref:RSN000001\""));

    TICDQueueDetails* q1 = cfg_->QueueList->FindQueue("QUE000001");
    TICDAgentDetails* ann = cfg_->AgentList->FindAgent("AGT000001");
    // Filters holds the ordinary filters alone. The QUEM filter of a queue and the AGTM and AGTL
    // filters of an agent each have a pointer of their own, with room for one, so a second QUEM of
    // the same queue is dropped.
    ASSERT_EQ(q1->Filters.size(), 2u);
    EXPECT_EQ(q1->Filters[0]->Filter_Unique_Ref, "FLT000001");
    EXPECT_EQ(q1->Filters[1]->Filter_Unique_Ref, "FLT000007");
    ASSERT_NE(q1->QUEMFilter, nullptr);
    EXPECT_EQ(q1->QUEMFilter->Filter_Unique_Ref, "FLT000002");  // the first QUEM wins
    EXPECT_EQ(cfg_->FilterList->IndexOf("FLT000003"), -1);
    ASSERT_NE(ann->AGTMFilter, nullptr);
    ASSERT_NE(ann->AGTLFilter, nullptr);
    EXPECT_EQ(cfg_->FilterList->IndexOf("FLT000006"), -1);  // QUEM of an agent
    // The five are FLT000001 and FLT000007 in the queue's list, its QUEM filter FLT000002, and the
    // agent's AGTM and AGTL filters. FLT000003 and FLT000006 were turned away and must not stay in
    // the overall list either.
    EXPECT_EQ(cfg_->FilterList->Count(), 5);

    ASSERT_EQ(q1->Filters[0]->Items.size(), 2u);
    TICDQueueFilterItem* withGroup = cfg_->FilterItemList->FindFilterItem("FLI000001");
    TICDQueueFilterItem* lostGroup = cfg_->FilterItemList->FindFilterItem("FLI000002");
    ASSERT_NE(withGroup, nullptr);
    ASSERT_NE(lostGroup, nullptr);
    EXPECT_EQ(withGroup->Filter, q1->Filters[0]);
    EXPECT_EQ(withGroup->ResourceGroup, cfg_->ResourceGroupList->FindObject("RES000001"));
    // When the named resource group is not loaded, the item stays, but its reference is emptied
    // along with the null pointer. The two fields therefore agree, and nobody can look up the
    // missing group by a leftover key.
    EXPECT_EQ(lostGroup->Resource_Group_Unique, "");
    EXPECT_EQ(lostGroup->ResourceGroup, nullptr);
    EXPECT_EQ(cfg_->FilterItemList->FindFilterItem("FLI000003")->Data_Content, "");  // AGTL item
    EXPECT_EQ(cfg_->FilterItemList->FindFilterItem("FLI000004")->Data_Content, "INT");  // AGTM item
    EXPECT_EQ(cfg_->FilterItemList->FindFilterItem("FLI000005"), nullptr);  // of the dropped QUEM
    EXPECT_NE(cfg_->FilterItemList->FindFilterItem("FLI000006"), nullptr);  // of the kept QUEM
    // Items 1, 2, 3, 4 and 6 are kept, which makes five. Item 5 goes with its filter: dropping a
    // filter also drops what belongs to it.
    EXPECT_EQ(cfg_->FilterItemList->Count(), 5);

    ASSERT_EQ(q1->Messages.Count(), 1);
    EXPECT_EQ(q1->Messages.GetPointerAt(0)->Play_Interval, 30);

    ASSERT_EQ(q1->BreakHours.Count(), 1);
    TICDBHBreak* header = q1->BreakHours.Items(0);
    EXPECT_EQ(header->Queue, q1);
    EXPECT_EQ(header->Day_Desc, "Monday and");  // cut to 10
    // One header for QUE000001 and one for QUE000002 make the two. Both are also reached through
    // their queues here and below.
    EXPECT_EQ(cfg_->BreakHoursList->Count(), 2);  // BHH000003's queue is not loaded
    ASSERT_EQ(header->Items.Count(), 2);
    EXPECT_EQ(header->Items.Items(0)->BHI_Unique_Ref, "BHI000001");
    EXPECT_EQ(header->Items.Items(0)->ReasonDescription(), "Closed");
    EXPECT_EQ(header->Items.Items(0)->From_Time, common::EncodeTime(8, 0, 0, 0));
    // The same two items as those of the first header, so the overall list has none beyond them.
    // The header of QUE000002 accordingly has no items.
    EXPECT_EQ(cfg_->BreakHoursItemList->Count(), 2);
    EXPECT_EQ(cfg_->QueueList->FindQueue("QUE000002")->BreakHours.Items(0)->Items.Count(), 0);

    // The order matters as well as the count: the overflow after 60 comes before the one after
    // 120, in the order of their index.
    ASSERT_EQ(q1->Overflows.size(), 2u);
    EXPECT_EQ(q1->Overflows[0]->Overflow_Data, 60);
    EXPECT_EQ(q1->Overflows[1]->Overflow_Data, 120);
    EXPECT_TRUE(Logged("\"Queue_Overflow_Details\",\"Record\",\"Queue_Unique_Ref:QUE000001\",\"Overflow_Type:TIME\","
                       "\"Queue_Index:QUE000001-01\",\"Overflow_Destination_Type:QUEUE\","
                       "\"Overflow_Destination:QUE000002\",\"Overflow_Data:60\""));
    // An overflow of a queue that is not loaded leaves no line in the load's log. This differs
    // from the completion code above, whose row is logged although it was not placed.
    for (const auto& line : log_) EXPECT_EQ(line.find("QUE999999-01"), std::string::npos) << line;
}

TEST_F(TICDConfigurationLoadFilled, DefaultsResourcesDevicesAndEnvironment)
{
    // A stored row replaces the defaults column by column, and a NULL counts as a stored value: a
    // number becomes 0 and a text becomes empty. The defaults survive only when the table has no
    // row, as the test with empty tables shows, where the EAT threshold stays 5000.
    EXPECT_EQ(cfg_->Security_Level, 3);
    EXPECT_EQ(cfg_->IQP_Threshold, 500);
    EXPECT_EQ(cfg_->EAT_Max_Threshold, 0);  // NULL over the default 5000
    EXPECT_EQ(cfg_->Main_Device_Group, "MAIN");
    EXPECT_EQ(cfg_->Min_Int_Device_Digit_Size, 3);
    EXPECT_EQ(cfg_->Resource_Group_Unique, "RES000001");
    EXPECT_EQ(cfg_->Campaign_Server_Name, "");  // NULL replaces the not-supplied TAB

    TResourceAccessGroup* local = cfg_->ResourceAccessGroupList->FindObject("ACC000001");
    ASSERT_NE(local, nullptr);
    // Only a flow type that is known exactly as written is taken over. The lower-case "l" and the
    // NULL of the next two groups both become "U".
    EXPECT_EQ(local->Access_Group_Flow_Type, "L");
    EXPECT_EQ(cfg_->ResourceAccessGroupList->FindObject("ACC000002")->Access_Group_Flow_Type, "U");  // "l"
    EXPECT_EQ(cfg_->ResourceAccessGroupList->FindObject("ACC000003")->Access_Group_Flow_Type, "U");  // NULL

    TResourceGroup* reception = cfg_->ResourceGroupList->FindObject("RES000001");
    TResourceGroup* orphan = cfg_->ResourceGroupList->FindObject("RES000002");
    ASSERT_NE(reception, nullptr);
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(reception->AccessGroup, local);
    EXPECT_EQ(local->ResourceGroups.FindObject("RES000001"), reception);
    EXPECT_EQ(reception->Reference, "RES000001");
    // As with filter items, a reference to an access group that is not loaded is emptied together
    // with the pointer, and the resource group itself stays in its list.
    EXPECT_EQ(orphan->AccessGroup, nullptr);
    EXPECT_EQ(orphan->Access_Group_Unique, "");

    ASSERT_EQ(cfg_->DeviceList->Count(), 2);
    EXPECT_EQ(cfg_->DeviceList->Items(0)->Device_Unique_Ref, "DEV000001");  // in key order
    TICDDeviceDetails* d1 = cfg_->DeviceList->FindDevice("DEV000001");
    TICDDeviceDetails* d2 = cfg_->DeviceList->FindDevice("DEV000002");
    EXPECT_EQ(d1->ResourceGroup, reception);
    EXPECT_EQ(reception->Members.FindObject("DEV000001"), d1);
    EXPECT_EQ(d1->Description, "EXTN:2001");
    EXPECT_EQ(d2->ResourceGroup, nullptr);
    EXPECT_EQ(d2->Resource_Group_Unique, "");
    // The device takes its access group from its own column and not through its resource group.
    // That is why DEV000002, which has no resource group, still has one.
    EXPECT_EQ(d2->AccessGroup, local);  // resolved independently
    // The access group lists its devices beside its resource groups.
    EXPECT_EQ(local->ResourceGroups.Count(), 3);
    EXPECT_EQ(local->ResourceGroups.FindObject("DEV000001"), d1);
    EXPECT_EQ(local->ResourceGroups.FindObject("DEV000002"), d2);

    // The single valid allocation is one object with two keys: the group finds it by the device's
    // reference, the device by the group's reference. The rows with a missing partner are not
    // placed, and the exception line names the column that could not be resolved.
    ASSERT_EQ(reception->Allocations.Count(), 1);
    EXPECT_EQ(reception->Allocations.FindObject("DEV000001")->Device, d1);
    EXPECT_EQ(d1->Allocations.FindObject("RES000001"), reception->Allocations.FindObject("DEV000001"));
    EXPECT_TRUE(Logged("\"Resource_Group_Allocations\",\"Exception(Resource_Group_Unique)\","
                       "\"Resource_Group_Unique:RES999999\",\"Device_Unique_Ref:DEV000001\""));
    EXPECT_TRUE(Logged("\"Resource_Group_Allocations\",\"Exception(Device_Unique_Ref)\","
                       "\"Resource_Group_Unique:RES000001\",\"Device_Unique_Ref:DEV999999\""));

    // A link points to a resource group or a device through the same LinkedRecord field. The row
    // of type "QUE" is refused with an exception on Link_Unique_Ref although the queue QUE000001
    // is loaded, so being present in another list does not make a record linkable.
    ASSERT_EQ(local->Links.Count(), 2);
    EXPECT_EQ(local->Links.FindObject("RES000001")->LinkedRecord, reception);
    EXPECT_EQ(local->Links.FindObject("DEV000001")->LinkedRecord, d1);
    EXPECT_EQ(d1->AccessLinks.FindObject("ACC000001"), local->Links.FindObject("DEV000001"));
    EXPECT_TRUE(Logged("\"Resource_Access_Internal\",\"Exception(Link_Unique_Ref)\",\"Access_Group_Unique:ACC000001\","
                       "\"Link_Type:QUE\",\"Link_Unique_Ref:QUE000001\""));
    EXPECT_TRUE(Logged("\"Resource_Access_Internal\",\"Exception(Access_Group_Unique)\","
                       "\"Access_Group_Unique:ACC999999\",\"Link_Unique_Ref:RES000001\""));

    // The key is two names filled up with blanks: "ENV" takes 9 characters and "VERSION" takes 12,
    // together 21. The size check below catches an edit that loses a blank before it shows up as a
    // lookup that finds nothing.
    const std::string key = "ENV      VERSION     ";
    ASSERT_EQ(key.size(), 21u);
    ASSERT_NE(cfg_->EnvironmentPropertyList->FindObject(key), nullptr);
    EXPECT_EQ(cfg_->EnvironmentPropertyList->FindObject(key)->Property_Value, 7);
}

TEST_F(TICDConfigurationLoadFilled, DirectoryExtensionsPresenceAndMailboxes)
{
    TContactProperty* first = cfg_->ContactPropertyList->FindObject("CPN000003");
    ASSERT_NE(first, nullptr);
    // The stored name is trimmed, while the record line checked next keeps the blanks around it.
    // The log shows the column as read, the list shows it as used.
    EXPECT_EQ(first->Property_Name, "First Name");
    EXPECT_TRUE(Logged("\"Contact_Properties\",\"Record\",\"Contact_Property_Ref:CPN000003\","
                       "\"Property_Name:  First Name  \",\"Property_Size:50\",\"Keyword_Search_Ind:Y\""));

    TDirectoryRegion* north = cfg_->DirectoryRegionList->FindObject("REG000001");
    TDirectoryBranch* leeds = cfg_->DirectoryBranchList->FindObject("BRN000001");
    ASSERT_NE(north, nullptr);
    ASSERT_NE(leeds, nullptr);
    EXPECT_EQ(leeds->Branch_Code, "LDS");
    EXPECT_EQ(leeds->Region, north);
    EXPECT_EQ(north->Branches.FindObject("BRN000001"), leeds);
    EXPECT_EQ(cfg_->DirectoryBranchList->Count(), 1);
    // The branch lists the loaded queue itself and not a copy, so changes to the queue are visible
    // through the branch.
    EXPECT_EQ(leeds->Queues.Count(), 1);
    EXPECT_EQ(leeds->Queues.FindObject("QUE000001"), cfg_->QueueList->FindQueue("QUE000001"));
    EXPECT_EQ(cfg_->DirectoryDepartmentList->Count(), 1);
    EXPECT_EQ(leeds->Departments.FindObject("DPT000001")->Branch, leeds);

    TExtensionDirectory& dir = *cfg_->ExtensionDirectory;
    EXPECT_EQ(dir.Count(), 2);  // CON000003 is external, CON000004 has none of the five properties
    TExtensionDirectoryNode* ann = dir.FindByExtension("2001", true);
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->Contact_Unique_Ref, "CON000001");
    EXPECT_EQ(ann->Number_Unique_Ref, "NUM000001");
    EXPECT_EQ(ann->PropertyPair("CPN000003")->Property_Data, "Ann");
    // Besides its text, a property pair keeps the reference of the contact item it came from. The
    // pair for CPN000043 exists too, with empty data, so callers can read it without first asking
    // whether the contact has that property.
    EXPECT_EQ(ann->PropertyPair("CPN000005")->Contact_Item_Ref, "CIT000002");
    EXPECT_EQ(ann->PropertyPair("CPN000043")->Property_Data, "");
    EXPECT_EQ(dir.FindByContact("CON000002", true)->PropertyPair("CPN000003")->Property_Data, "Bob");
    EXPECT_TRUE(Logged("\"Public.ExtensionDirectory\",\"Record\",\"Contact_Unique_Ref:CON000001\","
                       "\"Number_Unique_Ref:NUM000001\",\"Extension:2001\""));

    TPresenceStatus* meeting = cfg_->PresenceStatusList->FindObject("PRS000001");
    ASSERT_NE(meeting, nullptr);
    EXPECT_EQ(meeting->DND, "Y");
    TContactStatus* annStatus = cfg_->ContactStatusList->FindObject("CST000001");
    TContactStatus* carlStatus = cfg_->ContactStatusList->FindObject("CST000002");
    TContactStatus* doraStatus = cfg_->ContactStatusList->FindObject("CST000003");
    ASSERT_NE(annStatus, nullptr);
    // The contact status is the middle of two links, each held from both ends: to its presence
    // status, which lists it by key, and to the directory entry of the same contact, which points
    // back. A missing partner on either side leaves a null pointer, as the next two statuses show.
    EXPECT_EQ(annStatus->PresenceStatus, meeting);
    EXPECT_EQ(meeting->ContactStatuses.FindObject("CST000001"), annStatus);
    EXPECT_EQ(annStatus->DirectoryEntry, ann);
    EXPECT_EQ(ann->ContactStatus, annStatus);
    EXPECT_EQ(carlStatus->PresenceStatus, nullptr);  // a "SYS" status lists no contacts
    EXPECT_EQ(cfg_->PresenceStatusList->FindObject("PRS000002")->ContactStatuses.Count(), 0);
    EXPECT_EQ(doraStatus->DirectoryEntry, nullptr);  // no directory entry

    EXPECT_EQ(cfg_->MailboxAddressList->Count(), 2);
    EXPECT_NE(cfg_->MailboxAddressList->FindObject("ann.smith@example.com"), nullptr);
    EXPECT_NE(cfg_->MailboxAddressList->FindObject("dora@example.com"), nullptr);
}

TEST_F(TICDConfigurationLoadFilled, ExternalSourcesWithMappingsPropertiesAndRules)
{
    TExtSourceHeader* ad = cfg_->ExtSourceHeaderList->FindSourceHeader("SRC000001");
    ASSERT_NE(ad, nullptr);
    // A source type that is empty or consists only of blanks falls back to "LDAP". Any real text,
    // such as "PBX" below, is kept as it is.
    EXPECT_EQ(ad->Source_Type, "LDAP");  // empty
    EXPECT_EQ(cfg_->ExtSourceHeaderList->FindSourceHeader("SRC000002")->Source_Type, "LDAP");  // blanks
    EXPECT_EQ(cfg_->ExtSourceHeaderList->FindSourceHeader("SRC000003")->Source_Type, "PBX");

    ASSERT_EQ(ad->Mappings.Count(), 1);
    TExtSourceMapping* mapping = ad->Mappings.FindMapping("MAP000001");
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(mapping->Source_Mapping_Description, "padded");
    EXPECT_EQ(cfg_->ExtSourceMappingList->FindMapping("MAP000001"), mapping);
    // Unlike the orphaned community elements, a mapping that is not placed in a source is not kept
    // in the overall list either.
    EXPECT_EQ(cfg_->ExtSourceMappingList->FindMapping("MAP000002"), nullptr);

    TExtSourceProperty* host = ad->Properties.FindSourcePropertyByName("Host");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->Property_Data, "ldap.example");
    EXPECT_EQ(cfg_->ExtSourcePropertyList->FindObject(ExtSourcePropertyKey("SRC000001", "Host")), host);

    TExtSourceRuleHeader* rule = ad->RuleHeaders.FindObject("RUL000001");
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(cfg_->ExtSourceRuleHeaderList->FindObject("RUL000001"), rule);
    ASSERT_EQ(rule->RuleItems.Count(), 2);  // the other source's and the unknown source's rows are skipped
    // The key is the source, the rule and the item number put together without padding, so the
    // list is ordered as text. "...10" comes before "...2" because '1' is less than '2'. Code that
    // needs the numeric order cannot rely on the position.
    EXPECT_EQ(rule->RuleItems.KeyAt(0), "SRC000001RUL00000110");  // "10" sorts before "2"
    EXPECT_EQ(rule->RuleItems.KeyAt(1), "SRC000001RUL0000012");
    EXPECT_EQ(cfg_->ExtSourceRuleItemList->Count(), 2);
    // A directory group counts for a rule only when it is itself loaded. IsDirectoryGroupUsed()
    // below is asked on the list of sources and must find the group through this link.
    ASSERT_EQ(rule->RuleGroups.Count(), 1);  // DGP000009 is not in Directory_Groups
    EXPECT_EQ(rule->RuleGroups.KeyAt(0), "SRC000001RUL000001DGP000001");
    EXPECT_TRUE(cfg_->ExtSourceHeaderList->IsDirectoryGroupUsed("DGP000001"));
}

TEST_F(TICDConfigurationLoadFilled, CommunitiesPermissionsAndTheSystemDefaults)
{
    TCommunityDetail* front = cfg_->CommunityDetailList->FindCommunity("CDU000001");
    ASSERT_NE(front, nullptr);
    // The flags of communities and permissions are single characters, and only an exact 'Y' in the
    // column gives 'Y'. A lower-case "y" and a NULL both give 'N', so an unclear value does not
    // grant the right.
    EXPECT_EQ(front->Full_Access, 'N');  // "y"
    EXPECT_EQ(cfg_->CommunityDetailList->FindCommunity("CDU000002")->Full_Access, 'Y');
    TCommunityElement* element = front->Elements.FindElement(CommunityElementKey("CDU000001", "QUE"));
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->Permission_Create, 'Y');
    EXPECT_EQ(element->Permission_Delete, 'N');  // "y"
    // An element whose community is missing stays in the overall list and is merely in no
    // community. The number of entries in this list can thus be larger than the sum over the
    // communities.
    EXPECT_NE(cfg_->CommunityElementList->FindElement(CommunityElementKey("CDU999999", "USR")), nullptr);
    EXPECT_NE(front->Items.FindCommunityItem("CMI000001"), nullptr);
    EXPECT_NE(front->Items.FindByInstanceKey(CommunityInstanceKey("CDU000001", "QUE", "QUE000001")), nullptr);
    EXPECT_NE(cfg_->CommunityItemList->FindCommunityItem("CMI000002"), nullptr);  // in the list, in no community
    EXPECT_EQ(cfg_->PermissionPropertyList->FindProperty("QUEUES")->Boolean_Feature, 'N');  // NULL

    TPermissionGroup* operators = cfg_->PermissionGroupList->FindGroup("PGR000001");
    ASSERT_NE(operators, nullptr);
    EXPECT_EQ(front->PermissionGroups.FindGroup("PGR000001"), operators);
    TPermissionGroupItem* item = operators->Items.FindGroupItem("PGI000001");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Permission_Read, 'Y');
    EXPECT_EQ(item->Instances.Count(), 1);
    EXPECT_NE(cfg_->PermissionGroupList->FindGroup("PGR000003"), nullptr);
    // The record line repeats the column as read, "y", while the loaded community has 'N'. The log
    // cannot be used to tell which access was in fact granted.
    EXPECT_TRUE(Logged("\"Community_Details\",\"Record\",\"Community_Unique:CDU000001\",\"Community_Name:Front desk\","
                       "\"Full_Access:y\",\"Resource_Group_Unique:RES000001\""));

    // The defaults replace the stored records of their references; no list
    // keeps the replaced ones.
    load_.LoadSystemDefaults(cfg_.get());
    TCommunityDetail* def = cfg_->CommunityDetailList->FindCommunity("CDU000000");
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->Community_Name, "Default Community");
    EXPECT_EQ(def->Full_Access, 'Y');
    // The default community takes its resource group from the loaded default details, so the
    // defaults have to be loaded after the configuration. With empty tables this reference stays
    // empty.
    EXPECT_EQ(def->Resource_Group_Unique, "RES000001");  // from Default_details
    TPermissionGroup* super = cfg_->PermissionGroupList->FindGroup("TYO761337");
    ASSERT_NE(super, nullptr);
    EXPECT_EQ(super->Super_User, 'Y');
    EXPECT_EQ(super->Community_Unique, "CDU000000");
    // The default permission group names the default community by its reference but is not put
    // into that community's list. Code that walks PermissionGroups will not meet it there and has
    // to look it up in the overall list.
    EXPECT_EQ(def->PermissionGroups.FindGroup("TYO761337"), nullptr);
    // A group replaced by a default must also leave the community that listed it, or this list
    // would still lead to the old record.
    EXPECT_EQ(cfg_->CommunityDetailList->FindCommunity("CDU000002")->PermissionGroups.Count(), 0);
    EXPECT_EQ(super->Items.FindGroupItem("PGI000002"), cfg_->PermissionGroupItemList->FindGroupItem("PGI000002"));
    EXPECT_TRUE(Logged("\"LoadSystemDefaults\",\"Default->PermissionGroup\",\"Ref:TYO761337\","
                       "\"Name:Default Permission Group\",\"CommunityRef:CDU000000\",\"SuperUser:Y\""));
}

TEST_F(TICDConfigurationLoadFilled, MessageGroupsPageGroupsKeywordsSpeedDialsAndNumbers)
{
    TMessageGroup* group = cfg_->MessageGroupList->FindObject("MSG000001");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->Message_Timeout, 0);  // NULL
    ASSERT_EQ(group->Items.Count(), 1);
    EXPECT_EQ(group->Items.FindObject("MSI000001")->Group, group);
    // The item whose group is missing is logged as a record, yet it is not kept in the overall
    // list, so only the placed one is counted.
    EXPECT_EQ(cfg_->MessageGroupItemList->Count(), 1);
    EXPECT_TRUE(Logged("\"Message_Group_Items\",\"Record\",\"Message_Item_Unique:MSI000002\","
                       "\"Message_Group_Unique:MSG999999\""));

    ASSERT_EQ(cfg_->PageGroupList->Count(), 3);
    // The list is in the order of the group numbers: position 0 has number 1 and position 2 has
    // number 3.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cfg_->PageGroupList->Items(i)->Group_No, i + 1);

    ASSERT_NE(cfg_->NotesKeywordList->FindObject("NOT000001"), nullptr);
    EXPECT_EQ(cfg_->NotesKeywordList->FindObject("NOT000001")->Notes_keyword, "urgent");
    EXPECT_NE(cfg_->SpeedDialList->FindObject("SPD000001"), nullptr);  // its agent is not loaded

    std::string ref, tag, data;
    // The two adjacent literals join into one number of twelve digits. The call fills ref, tag and
    // data only as outputs, so the same three variables can be used again for the next lookup.
    ASSERT_TRUE(cfg_->CLINumbers->GetNumberDetails("44207946000" "0", ref, tag, data));
    EXPECT_EQ(ref, "CLI000001");
    EXPECT_EQ(tag, "Head office");
    // A caller number need not consist of digits: "Withheld" is stored and found like any other
    // number.
    ASSERT_TRUE(cfg_->CLINumbers->GetNumberDetails("Withheld", ref, tag, data));
    EXPECT_EQ(ref, "CLI000002");
    ASSERT_TRUE(cfg_->DDINumbers->GetNumberDetails("01132496000", ref, tag));
    EXPECT_EQ(tag, "Sales line");
}

TEST_F(TICDConfigurationLoadFilled, ExtensionEntryFilledWhileRunning)
{
    TExtensionDirectoryNode entry("CON000001");
    // Fills one entry that the caller owns, by reading the database again, and links it to the
    // contact status already loaded in cfg_. The entry does not have to be in the extension
    // directory.
    EXPECT_TRUE(load_.FetchExtensionDirectoryNode(cfg_.get(), &entry));
    EXPECT_EQ(entry.PropertyPair("CPN000003")->Property_Data, "Ann");
    EXPECT_EQ(entry.PropertyPair("CPN000005")->Contact_Item_Ref, "CIT000002");
    TContactStatus* status = cfg_->ContactStatusList->FindObject("CST000001");
    EXPECT_EQ(entry.ContactStatus, status);
    // The fetch moved the status from the entry made by the load to this local one, so the back
    // pointer now leads to an object on the stack.
    EXPECT_EQ(status->DirectoryEntry, &entry);
    // The status belongs to cfg_ and outlives this test body. Without unlinking it here, it would
    // keep a pointer to an entry that is destroyed at the end of the test.
    status->LinkDirectoryEntry(nullptr);

    // A contact reference with an apostrophe reaches the select as data.
    TExtensionDirectoryNode odd("CON'00001");
    // The call succeeds and finds nothing, which is the proof: an apostrophe put into the
    // statement unescaped would have ended the text early and made the select fail, giving false.
    EXPECT_TRUE(load_.FetchExtensionDirectoryNode(cfg_.get(), &odd));
    EXPECT_EQ(odd.PropertyPair("CPN000003")->Property_Data, "");

    ASSERT_TRUE(conn_->Disconnect());
    TExtensionDirectoryNode offline("CON000001");
    // Without a connection the answer is false, which sets this apart from a contact that has no
    // rows. The entry is still usable: its property pairs exist and are empty, and no status was
    // linked to it.
    EXPECT_FALSE(load_.FetchExtensionDirectoryNode(cfg_.get(), &offline));
    EXPECT_EQ(offline.PropertyPair("CPN000003")->Property_Data, "");
    EXPECT_EQ(offline.ContactStatus, nullptr);
}

TEST_F(TICDConfigurationLoadTest, AFailedTableIsReportedOnceAndTheRestLoads)
{
    // The tables are filled first and broken afterwards, so that everything not dropped has its
    // usual rows and the effect of each missing table can be seen on its own.
    testing::FillConfiguration(*conn_);
    testing::Execute(*conn_, "drop table Queue_Skills");
    testing::Execute(*conn_, "drop table Community_Details");
    // A page group number that is no number ends the walk of its table.
    testing::Execute(*conn_, "drop table Page_Group");
    // Group_No is a text column here so that the table can hold "x". The select then succeeds, and
    // the failure comes only when that row's number is read.
    testing::Execute(*conn_, "create table Page_Group (Group_No VARCHAR(10), Group_Description VARCHAR(50))");
    testing::Execute(*conn_, "insert into Page_Group values ('1', 'First'), ('3', 'Third'), ('x', 'Bad')");
    ASSERT_EQ(Load(), 0);
    // The tables appear in the order in which the load reaches them, not in the order in which
    // they were dropped above. Each appears once, and the load as a whole still returned 0.
    EXPECT_EQ(failedTables_, (std::vector<std::string>{"Community_Details", "Queue_Skills", "Page_Group"}));
    // The two are the groups 1 and 3. A walk that breaks off does not undo the rows it has already
    // placed, so a table reported as failed can still have entries in its list.
    EXPECT_EQ(cfg_->PageGroupList->Count(), 2);  // the rows before the bad one stay
    TICDQueueDetails* q1 = cfg_->QueueList->FindQueue("QUE000001");
    ASSERT_NE(q1, nullptr);
    EXPECT_TRUE(q1->Skills.empty());
    EXPECT_TRUE(cfg_->SkillList->FindSkill("SKL000001")->QueueSkills.empty());
    // Agent skills come from a table of their own, so they are complete although the queue skills
    // are gone.
    EXPECT_EQ(cfg_->AgentList->FindAgent("AGT000001")->Skills.size(), 2u);
    // Without communities their elements and groups load without links.
    EXPECT_EQ(cfg_->CommunityDetailList->Count(), 0);
    EXPECT_NE(cfg_->PermissionGroupList->FindGroup("PGR000001"), nullptr);
    EXPECT_EQ(cfg_->DDINumbers->Count(), 1);  // the last table still loads
}

// The extension directory is read ahead of its step, on a connection of its
// own; its lines still come at its step, between the departments' and the
// presence statuses' reads, and in the order of its rows.
TEST_F(TICDConfigurationLoadFilled, TheDirectoryReadAheadWritesItsLinesAtItsStep)
{
    const int departments = LinePosition(bothLogs_, "\"Directory_Depts\",\"Fetch\",\"Update Success\"");
    const int directory = LinePosition(bothLogs_, "\"Contact_Header\",\"Fetch\",\"Update Success\"");
    const int presence = LinePosition(bothLogs_, "\"Presence_Status\",\"Fetch\",\"Update Success\"");
    ASSERT_GE(departments, 0) << SqlLog();
    // Exact neighbours: no line of the read ahead, or of anything else, may slip in between the
    // departments' line and the directory's.
    ASSERT_EQ(directory, departments + 1);
    ASSERT_GT(presence, directory);
    // Takes the lines strictly between the two fetch lines, without either of them. Comparing them
    // with all the directory's record lines from log_ proves two things at once: nothing foreign
    // stands between, and no record line was written elsewhere.
    std::vector<std::string> between(bothLogs_.begin() + directory + 1, bothLogs_.begin() + presence);
    std::vector<std::string> records;
    for (const std::string& line : log_)
        if (line.rfind("\"Public.ExtensionDirectory\",\"Record\"", 0) == 0) records.push_back(line);
    EXPECT_EQ(between, records);
    size_t entries = 0;
    // The directory is locked for the whole walk, as ForEachEntry is called between Lock() and
    // Unlock(). The count must equal the number of record lines, so each entry is logged exactly
    // once.
    cfg_->ExtensionDirectory->Lock();
    cfg_->ExtensionDirectory->ForEachEntry([&entries](const TExtensionDirectoryNode&) { ++entries; });
    cfg_->ExtensionDirectory->Unlock();
    ASSERT_GT(entries, 0u);
    ASSERT_EQ(records.size(), entries);
    EXPECT_NE(records.front().find("CON000001"), std::string::npos);  // in the select's order
}

// A failed directory select is reported at its step, with the connection's
// exception lines there, between the failures of the tables around it.
TEST_F(TICDConfigurationLoadTest, AFailedDirectoryReadIsReportedAtItsStep)
{
    testing::FillConfiguration(*conn_);
    // The regions are loaded before the directory and the speed dials after it. With both missing
    // as well, the position of the directory's failure in the list shows at which step it was
    // reported. Contact_Numbers is the table that makes the directory's select fail.
    testing::Execute(*conn_, "drop table Directory_Regions");
    testing::Execute(*conn_, "drop table Contact_Numbers");
    testing::Execute(*conn_, "drop table Speed_Dials");
    ASSERT_EQ(Load(), 0);
    // The failure is reported as "ExtensionDirectory", whereas the connection's exception line
    // further below carries "Contact_Header", the name given to the select. Both names stand for
    // the same read.
    EXPECT_EQ(failedTables_, (std::vector<std::string>{"Directory_Regions", "ExtensionDirectory", "Speed_Dials"}));
    EXPECT_EQ(cfg_->ExtensionDirectory->Count(), 0);
    TContactStatus* annStatus = cfg_->ContactStatusList->FindObject("CST000001");
    ASSERT_NE(annStatus, nullptr);
    EXPECT_EQ(annStatus->DirectoryEntry, nullptr);

    const int departments = LinePosition(bothLogs_, "\"Directory_Depts\",\"Fetch\",\"Update Success\"");
    const int presence = LinePosition(bothLogs_, "\"Presence_Status\",\"Fetch\",\"Update Success\"");
    ASSERT_GE(departments, 0) << SqlLog();
    // At least one line must lie between the two, which also makes the index departments + 1 used
    // below a valid one before the presence line.
    ASSERT_GT(presence, departments + 1);
    // The select's exception and each of its records, and nothing else.
    EXPECT_EQ(bothLogs_[departments + 1].rfind("\"SQL.Exception(", 0), 0u) << bothLogs_[departments + 1];
    EXPECT_NE(bothLogs_[departments + 1].find("\"Exception\",\"Contact_Header\""), std::string::npos);
    // The server may add further records to its exception, and how many depends on the server.
    // With none, the loop does not run and the test still holds.
    for (int i = departments + 2; i < presence; ++i)
        EXPECT_EQ(bothLogs_[i].rfind("\"SQL.SubError[", 0), 0u) << bothLogs_[i];
}

// The queue filters with their items, and the mailbox addresses after the
// directory, are read ahead too; each line still comes at its step, right
// before the next step's, once, and what they read is placed.
TEST_F(TICDConfigurationLoadFilled, TheOtherReadsAheadWriteTheirLinesAtTheirSteps)
{
    // Each pair is a table and the table whose fetch line must follow directly. The first two
    // pairs overlap at Queue_Filter_Items, so together they fix three lines in a row.
    const std::pair<const char*, const char*> steps[] = {{"Queue_Filters", "Queue_Filter_Items"},
                                                         {"Queue_Filter_Items", "Queue_Messages"},
                                                         {"Skill_Templates_Items", "Contact_Items"},
                                                         {"Contact_Items", "CLI_Numbers"}};
    const auto fetchLine = [](const std::string& table) { return "\"" + table + "\",\"Fetch\",\"Update Success\""; };
    for (const auto& [table, next] : steps) {
        SCOPED_TRACE(table);
        const int at = LinePosition(bothLogs_, fetchLine(table));
        ASSERT_GE(at, 0) << SqlLog();
        EXPECT_EQ(LinePosition(bothLogs_, fetchLine(next)), at + 1);
        // Exactly once: a line held back from the read ahead must not also have been written at
        // the moment of reading.
        EXPECT_EQ(std::count(bothLogs_.begin(), bothLogs_.end(), bothLogs_[at]), 1);
    }
    EXPECT_GT(cfg_->FilterList->Count(), 0);
    EXPECT_GT(cfg_->FilterItemList->Count(), 0);
    EXPECT_GT(cfg_->MailboxAddressList->Count(), 0);
}

// With Queue_Filter_Items and Contact_Items gone, the reads ahead of the
// filter items, the directory and the mailbox addresses fail, each reported
// at its own step with its exception lines there, in step order among the
// other failed tables; what needs them loads without them.
TEST_F(TICDConfigurationLoadTest, FailedReadsAheadAreReportedAtTheirSteps)
{
    testing::FillConfiguration(*conn_);
    // Two dropped tables cause three failed reads, since Contact_Items is needed by the extension
    // directory and by the mailbox addresses. Speed_Dials is dropped as a marker between those two
    // steps.
    testing::Execute(*conn_, "drop table Queue_Filter_Items");
    testing::Execute(*conn_, "drop table Contact_Items");
    testing::Execute(*conn_, "drop table Speed_Dials");
    ASSERT_EQ(Load(), 0);
    // The directory is reported before Speed_Dials and the mailbox addresses after it, although
    // both fail for want of the same table.
    EXPECT_EQ(failedTables_, (std::vector<std::string>{"Queue_Filter_Items", "ExtensionDirectory", "Speed_Dials",
                                                       "Contact_Items"}));
    EXPECT_GT(cfg_->FilterList->Count(), 0);
    EXPECT_EQ(cfg_->FilterItemList->Count(), 0);
    EXPECT_EQ(cfg_->MailboxAddressList->Count(), 0);
    EXPECT_EQ(cfg_->ExtensionDirectory->Count(), 0);
    EXPECT_NE(cfg_->ContactStatusList->FindObject("CST000001"), nullptr);

    // For each failed read: the last table that was read before its step, the name that its
    // exception line must carry, and the first table that is read after it.
    const struct {
        const char* Before;
        const char* Context;
        const char* After;
    } steps[] = {{"\"Queue_Filters\"", "\"Exception\",\"Queue_Filter_Items\"", "\"Queue_Messages\""},
                 {"\"Directory_Depts\"", "\"Exception\",\"Contact_Header\"", "\"Presence_Status\""},
                 {"\"Skill_Templates_Items\"", "\"Exception\",\"Contact_Items\"", "\"CLI_Numbers\""}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Context);
        const int before = LinePosition(bothLogs_, std::string(step.Before) + ",\"Fetch\",\"Update Success\"");
        const int after = LinePosition(bothLogs_, std::string(step.After) + ",\"Fetch\",\"Update Success\"");
        ASSERT_GE(before, 0) << SqlLog();
        // Makes sure that there is at least one line between the two steps, so that the checks of
        // before + 1 look at the failed read and not at the next step.
        ASSERT_GT(after, before + 1) << SqlLog();
        // The select's exception and each of its records, and nothing else.
        EXPECT_EQ(bothLogs_[before + 1].rfind("\"SQL.Exception(", 0), 0u) << bothLogs_[before + 1];
        EXPECT_NE(bothLogs_[before + 1].find(step.Context), std::string::npos) << bothLogs_[before + 1];
        for (int i = before + 2; i < after; ++i) EXPECT_EQ(bothLogs_[i].rfind("\"SQL.SubError[", 0), 0u) << bothLogs_[i];
    }
}

// A row reader remembers where the columns it was asked for lie: asked in
// another order, in another case or for a column asked before, it still
// answers the column of that name, and a missing column still throws.
TEST_F(TICDConfigurationLoadTest, ARowReaderAnswersEachColumnByNameWhateverTheOrderAsked)
{
    testing::Execute(*conn_, "create table Row_Test (A VARCHAR(10), B INTEGER, C VARCHAR(10))");
    testing::Execute(*conn_, "insert into Row_Test values ('a1', 1, 'c1'), ('a2', 2, 'c2'), ('a3', 3, 'c3')");
    int32_t code = 0;
    // The order by B fixes the row order, which the loop below relies on when it asks each row in
    // a different way.
    conn_->FetchSQL("select A, B, C from Row_Test order by B", code, 1, "Row_Test");
    ASSERT_EQ(code, 0) << SqlLog();
    // Made once, before the loop, and used for all rows: it reads the query's current row, so what
    // it remembers about the columns has to stay right while Next() moves on.
    const TConfigRow row(conn_->Query);
    std::vector<std::string> read;
    for (int n = 1; !conn_->Query.Eof(); ++n, conn_->Query.Next()) {
        // The first row is asked in the order of the select and gives "a1" + "1" + "c1", that is
        // "a11c1". The second starts with C, asks for "b" in lower case and repeats C, which gives
        // "c2a22c2".
        if (n == 1) read.push_back(row.Text("A") + std::to_string(row.Int("B")) + row.Text("C"));
        if (n == 2) read.push_back(row.Text("C") + row.Text("A") + std::to_string(row.Int("b")) + row.Text("C"));
        if (n == 3) {
            read.push_back(std::to_string(row.Int("B")) + row.Text("A"));
            // The third row skips ahead to a column that is not in the result. C is read right
            // after the exception to show that a failed lookup does not spoil the following ones.
            EXPECT_THROW(row.Text("D"), std::exception);
            read.push_back(row.Text("C"));
        }
    }
    conn_->Query.Close();
    EXPECT_EQ(read, (std::vector<std::string>{"a11c1", "c2a22c2", "3a3", "c3"}));
}

// The load reads the configuration database alone: these tests give it no
// logging database at all.
TEST_F(TICDConfigurationLoadTest, EmptyTablesLoadEmptyListsAndKeepTheDefaults)
{
    bool loadedRan = false;
    // Called at the end of a load that ran, with the same details the caller passed in and the
    // result so far, which is still 0 here because empty tables are not an error.
    load_.OnLoaded = [&](TICDStaticDetails& cfg, int32_t& result) {
        loadedRan = true;
        EXPECT_EQ(&cfg, cfg_.get());
        EXPECT_EQ(result, 0);
    };
    ASSERT_EQ(Load(), 0);
    EXPECT_TRUE(loadedRan);
    EXPECT_TRUE(failedTables_.empty());
    EXPECT_EQ(cfg_->QueueList->Count(), 0);
    EXPECT_EQ(cfg_->ExtensionDirectory->Count(), 0);
    EXPECT_EQ(cfg_->IQP_Threshold, 999);
    EXPECT_EQ(cfg_->EAT_Max_Threshold, 5000);
    EXPECT_EQ(cfg_->Min_Int_Device_Digit_Size, 1);
    EXPECT_EQ(cfg_->Max_Int_Device_Digit_Size, 4);

    load_.LoadSystemDefaults(cfg_.get());
    TCommunityDetail* def = cfg_->CommunityDetailList->FindCommunity("CDU000000");
    ASSERT_NE(def, nullptr);
    // There is no row of default details to take a resource group from, so the reference is empty.
    // The default community and its permission group are made all the same.
    EXPECT_EQ(def->Resource_Group_Unique, "");
    ASSERT_NE(cfg_->PermissionGroupList->FindGroup("TYO761337"), nullptr);
    EXPECT_EQ(def->PermissionGroups.Count(), 0);
}

TEST_F(TICDConfigurationLoadTest, WithoutAConnectedConfigurationDatabaseNothingIsRead)
{
    testing::FillConfiguration(*conn_);
    bool loadedRan = false;
    load_.OnLoaded = [&](TICDStaticDetails&, int32_t&) { loadedRan = true; };
    ASSERT_TRUE(conn_->Disconnect());
    // A connection that exists but is closed and, below, a missing one give the same -11. In both
    // cases OnLoaded is not called and no table is reported as failed, so the return value is the
    // only sign the caller gets.
    EXPECT_EQ(Load(), -11);
    load_.StaticConnection = nullptr;
    EXPECT_EQ(Load(), -11);
    EXPECT_FALSE(loadedRan);
    EXPECT_TRUE(failedTables_.empty());
    EXPECT_EQ(cfg_->QueueList->Count(), 0);
}

TEST_F(TICDConfigurationLoadTest, SiteDetailsAreInsertedOnceThenUpdated)
{
    // The logging database's online updates, here on the same database.
    load_.OnlineSiteUpdates = [this](TICDDatabaseUpdateList& list) {
        // All statements of the list form one transaction. The first one that fails rolls back the
        // earlier ones and ends the run with false, which UpdateSiteDetails passes on through its
        // failed flag.
        conn_->Database.StartTransaction();
        for (const std::string& sql : list.BuildSQL()) {
            int32_t code = 0;
            conn_->ExecSQL(sql, code, 1, "Site_Details");
            if (code != 0) {
                conn_->EndTransaction(false);
                return false;
            }
        }
        // EndTransaction answers 1 for a commit that worked. Any other answer must count as a
        // failure, or an update that was not stored would be taken as done.
        return conn_->EndTransaction(true) == 1;
    };
    // The apostrophe checks that the name is escaped on its way into the statement and comes back
    // unchanged.
    load_.CompanyName = "O'Brien & Co";
    load_.ProductName = "Switchboard";
    cfg_ = std::make_unique<TICDStaticDetails>();
    cfg_->CfgDetails->Version = "7.1.0.12 and more";
    cfg_->CfgDetails->VersionMajor = 7;
    cfg_->CfgDetails->VersionMinor = 1;
    // Starts at 1 so that the 0 expected after the first call must have been written by
    // UpdateSiteDetails.
    uint8_t failed = 1;
    load_.UpdateSiteDetails(conn_, cfg_.get(), failed);
    EXPECT_EQ(failed, 0) << SqlLog();
    // Only the minor version changes before the second call. The value 2 together with a single
    // row, checked below, shows that the second call updated the row and did not insert another.
    cfg_->CfgDetails->VersionMinor = 2;
    load_.UpdateSiteDetails(conn_, cfg_.get(), failed);
    EXPECT_EQ(failed, 0) << SqlLog();

    int32_t code = 0;
    conn_->FetchSQL("select Company_Name, Version, Minor from Site_Details", code, 0, "Test");
    ASSERT_EQ(code, 0);
    ASSERT_FALSE(conn_->Query.Eof());
    EXPECT_EQ(conn_->Query.FieldByName("Company_Name").AsString(), "O'Brien & Co");
    EXPECT_EQ(conn_->Query.FieldByName("Version").AsString(), "7.1.0.12 a");  // cut to 10
    EXPECT_EQ(conn_->Query.FieldByName("Minor").AsInteger(), 2);
    conn_->Query.Next();
    EXPECT_TRUE(conn_->Query.Eof());  // one row
    conn_->Query.Close();

    load_.OnlineSiteUpdates = [](TICDDatabaseUpdateList&) { return false; };  // rolled back
    // The select still works here, so the 1 comes from the refused update alone. Further below it
    // is the other way round: the callback would accept anything, and the missing table is the
    // only cause.
    load_.UpdateSiteDetails(conn_, cfg_.get(), failed);
    EXPECT_EQ(failed, 1);
    testing::Execute(*conn_, "drop table Site_Details");
    load_.OnlineSiteUpdates = [](TICDDatabaseUpdateList&) { return true; };
    load_.UpdateSiteDetails(conn_, cfg_.get(), failed);
    EXPECT_EQ(failed, 1);  // the select failed
}

}  // namespace server
