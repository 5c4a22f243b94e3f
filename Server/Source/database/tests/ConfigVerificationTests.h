// Tests of the configuration verification at start, run on SQLite (tests/)
// and on PostgreSQL (postgres/tests/): each file instantiates
// TConfigVerification with its kind. The configuration and logging databases
// are two separate databases, as in a real installation.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "Server/Source/database/CreateEmptyDatabase.h"
#include "Server/Source/database/ServerStartup.h"
#include "Server/Source/database/TICDConfigurationLoad.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/database/TUpdateThread.h"
#include "Server/Source/database/testing/TConfigFixture.h"
#include "Server/Source/database/tests/ServerDatabasesFixture.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TResourceGroup.h"
#include "common/protocol/Security.h"

namespace server::testing {

// Runs the start-up verification against two separate databases and checks what it leaves in both,
// in the in-memory configuration and in the debug log. SetUp connects the databases, creates empty
// schemas and seeds the key counters. A test then inserts its rows into the configuration
// database, calls Load to read them into memory and Verify to have them completed or corrected.
// Load has to come before Verify, because it hands the loaded configuration to Db through
// StaticDetails. Several tests repeat the pair to act out a restart, which must find nothing left
// to write.
class TConfigVerification : public ::testing::TestWithParam<TDbKind> {
protected:
    void SetUp() override
    {
        // Only PostgreSQL needs server databases. For SQLite both pointers stay null, and FillItem
        // below receives a null pointer along with the file name.
        if (GetParam() == TDbKind::PostgreSQL) {
            pgConfig_ = std::make_unique<TPgTestDatabase>();
            pgLogging_ = std::make_unique<TPgTestDatabase>();
            ASSERT_TRUE(pgConfig_->Valid()) << pgConfig_->Error();
            ASSERT_TRUE(pgLogging_->Valid()) << pgLogging_->Error();
        }
        Db = std::make_unique<TICDDatabases>();
        // The handler captures this and writes to Log, so Db must not outlive Log and logLock_.
        // Members are destroyed in reverse order of declaration, which would destroy Db after
        // them; TearDown therefore resets Db explicitly.
        Db->OnDebugEvent = [this](const std::string& text) {
            std::scoped_lock lock(logLock_);
            Log.push_back(text);
        };
        FillItem(*Db->StaticDatabase, GetParam(), pgConfig_.get(), "config.db");
        FillItem(*Db->DynamicDatabase, GetParam(), pgLogging_.get(), "logging.db");
        // The order matters from here: the items are filled before connecting, and Config() and
        // Logging() dereference connection pointers, so the schemas can be created only once both
        // connections stand.
        ASSERT_EQ(Db->ConnectStaticDatabase(), 0);
        ASSERT_EQ(Db->ConnectDynamicDatabase(), 0);
        ASSERT_EQ(CreateEmptyDatabase(Config(), TSchemaDatabase::Configuration), 0);
        ASSERT_EQ(CreateEmptyDatabase(Logging(), TSchemaDatabase::Logging), 0);
        // New keys are drawn from these counters. Without them the verification can write no
        // record that needs a new key, which the test with the emptied Unique_Numbers table relies
        // on.
        ASSERT_EQ(SeedUniqueNumbers(*Db), 0);
    }
    void TearDown() override
    {
        // Db can be null here, because TearDown also runs when an assertion in SetUp failed before
        // Db was created.
        if (Db) Db->DisconnectDatabases(false);
        // Db goes before Cfg because its StaticDetails is a raw pointer into Cfg.
        Db.reset();
        Cfg.reset();
    }

    common::TSQLDatabaseConnectionItem& Config() { return *Db->StaticConnection.load(); }
    common::TSQLDatabaseConnectionItem& Logging() { return *Db->DynamicConnection.load(); }

    // Loads the configuration database into a fresh in-memory configuration,
    // as the start-up does.
    void Load()
    {
        // Detached first, because the next assignment destroys the previous configuration and Db
        // would otherwise point at freed memory. It is attached again only after a successful
        // fetch; if the fetch fails, the assertion returns and the pointer stays null.
        Db->StaticDetails = nullptr;
        Cfg = std::make_unique<TICDStaticDetails>();
        TICDConfigurationLoad load;
        load.StaticConnection = &Config();
        ASSERT_EQ(load.FetchStaticConfiguration(Cfg.get()), 0);
        load.LoadSystemDefaults(Cfg.get());
        Db->StaticDetails = Cfg.get();
    }
    void Verify()
    {
        {
            // Clearing limits later counts to this one run and drops the lines written during
            // Load. The lock sits in its own block because the debug handler takes the same
            // non-recursive mutex: holding it during the verification would block on the first
            // trace line.
            std::scoped_lock lock(logLock_);
            Log.clear();
        }
        Db->VerifyConfigurationDB();
    }
    int LogCount(const std::string& part)
    {
        // Counts lines, not occurrences: a line that contains the text twice adds one.
        std::scoped_lock lock(logLock_);
        return static_cast<int>(
            std::count_if(Log.begin(), Log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }

    // Each row comes back as one string with its columns joined by "|". An empty last column
    // leaves a trailing bar, as in "CDU100001|Full Access|Y|".
    std::vector<std::string> ConfigRows(const std::string& sql) { return TServerDatabases::Rows(Config(), sql); }
    std::vector<std::string> LoggingRows(const std::string& sql) { return TServerDatabases::Rows(Logging(), sql); }
    // The same rows in both databases.
    std::vector<std::string> BothRows(const std::string& sql)
    {
        // Rows are compared by position, so a query that returns several rows needs an "order by"
        // to give the same result on both sides. A difference is reported without ending the test,
        // and the configuration rows are returned for comparison with the expected values.
        const auto config = ConfigRows(sql);
        EXPECT_EQ(config, LoggingRows(sql)) << sql;
        return config;
    }
    // Writes to the configuration database only. The logging database stays empty of test rows, so
    // whatever LoggingRows finds there later was put there by the verification itself.
    void Row(const std::string& table, const TRowValues& values) { InsertRow(Config(), table, values); }

    // Declared ahead of Db, so the test databases and the folder are destroyed after the object
    // that has connections to them.
    std::unique_ptr<TPgTestDatabase> pgConfig_;
    std::unique_ptr<TPgTestDatabase> pgLogging_;
    TTempProgramFolder folder_;
    std::unique_ptr<TICDStaticDetails> Cfg;
    std::unique_ptr<TICDDatabases> Db;
    std::mutex logLock_;
    std::vector<std::string> Log;
};

using Rows = std::vector<std::string>;

// With empty tables each default record gets the first key of its kind, the prefix followed by
// 100001. The records refer to each other through these keys, so the rows also show that the links
// are right: the agent names PGU100001, and that group names CDU100001.
TEST_P(TConfigVerification, EmptyDatabaseBecomesTheDefaultConfigurationAndASecondRunWritesNothing)
{
    // The password comes from its setting; the default is used unless set.
    EXPECT_EQ(Db->Verifier.AdminDefaultPassword, kDefaultAdminPassword);
    // Set before Verify and different from the built-in default, so the stored row shows that the
    // setting was used and not the constant.
    Db->Verifier.AdminDefaultPassword = "SECRT";
    Load();
    Verify();
    const std::string password = common::EncodeText("SECRT", common::kPasswordScrambleKey);
    // Guards the row check below: if the encoding returned its input unchanged, a password stored
    // in clear would pass that check.
    EXPECT_NE(password, "SECRT");
    EXPECT_EQ(BothRows("select Community_Unique,Community_Name,Full_Access,Resource_Group_Unique from Community_Details"),
              Rows{"CDU100001|Full Access|Y|"});
    EXPECT_EQ(BothRows("select Permission_Unique,Permission_Group_Name,Community_Unique,Super_User from Permission_Groups"),
              Rows{"PGU100001|PG: Super User|CDU100001|Y"});
    EXPECT_EQ(BothRows("select Agent_Unique_Ref,Permission_Unique,Login_Type,Login_Name,Password,Full_Name,"
                       "Information_Level,Security_Level,Device_Options from Agent_Details"),
              Rows{"AGT100001|PGU100001|SUP|ADMIN|" + password + "|ADMINISTRATOR|1|3|DCUSR"});
    EXPECT_EQ(BothRows("select Agent_Unique_Ref,ICD_Ind,Console_Ind,Bespoke_App_Ind from Agent_Options"),
              Rows{"AGT100001|N|Y|N"});
    EXPECT_EQ(BothRows("select Queue_Unique_Ref,Queue_Name,Queue_Type,Queue_Process_Type,In_Service,Hold_Recall_Timer,"
                       "Park_Recall_Timer,Answer_Delay,GOS1_AGR_Percent_Calls,GOS2_AGR_Percent_Calls from Queue_Details"),
              Rows{"QUE100001|Service Queue|SRVQ|TEL|Y|30000|90000|10000|100|99"});
    EXPECT_EQ(BothRows("select Queue_Unique_Ref,Overflow_Type,Queue_Code_Idx,Overflow_Destination_Type,"
                       "Overflow_Destination,Overflow_Data from Queue_Overflow_Details"),
              Rows{"QUE100001|OFNSA|QUE100001OFNSA|RNONE|None|0"});
    EXPECT_EQ(BothRows("select Skill_Unique_Ref,Skill_Name,Skill_Description,Skill_Priority,System_Skill from Skill_Details"),
              Rows{"SKL100001|Service|Service Skill|1|Y"});
    EXPECT_EQ(BothRows("select Queue_Unique_Ref,Skill_Unique_Ref,Skill_Level from Queue_Skills"),
              Rows{"QUE100001|SKL100001|1"});
    EXPECT_EQ(BothRows("select Source_Unique_Ref,Source_Description,Source_Data_Access,Source_Type,Source_Active "
                       "from Ext_Source_Header"),
              Rows{"EXT100001|DVNSource|R|DVN|N"});
    EXPECT_EQ(BothRows("select count(*) from Ext_Source_Properties where Source_Unique_Ref = 'EXT100001'"), Rows{"33"});
    // The result follows the property names, not the list in the query: BASE_DN, then PAGE_SIZE,
    // then UNIQUE_PROPERTY.
    EXPECT_EQ(BothRows("select Property_Data from Ext_Source_Properties where Property_Name in "
                       "('PAGE_SIZE','UNIQUE_PROPERTY','BASE_DN') order by Property_Name"),
              (Rows{"ou=Users, o=brenvo.local", "5000", "pkid"}));

    // Memory holds what was written.
    TCommunityDetail* community = Cfg->CommunityDetailList->FindCommunity("CDU100001");
    ASSERT_NE(community, nullptr);
    // The new group has to be reachable in two ways, through its community and through the overall
    // group list, so a record added to only one of them would fail here.
    EXPECT_NE(community->PermissionGroups.FindGroup("PGU100001"), nullptr);
    EXPECT_NE(Cfg->PermissionGroupList->FindGroup("PGU100001"), nullptr);
    TICDAgentDetails* admin = Cfg->AgentList->FindAgent("AGT100001");
    ASSERT_NE(admin, nullptr);
    EXPECT_EQ(admin->Permission_Unique.str(), "PGU100001");
    EXPECT_EQ(admin->Options.Console_Ind.str(), "Y");
    // The numeric codes are not columns in the rows checked above. The stored DCUSR appears here
    // as 3, and the queue type SRVQ below as 7, so new objects must get their codes as well as
    // their texts.
    EXPECT_EQ(admin->DeviceOptionCode, 3);
    // The comparison is with the configured password "SECRT", not with the constant it replaced.
    EXPECT_TRUE(Db->Verifier.AdminHasDefaultPassword());
    TICDQueueDetails* queue = Cfg->QueueList->FindQueue("QUE100001");
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->QueueTypeCode, 7);
    ASSERT_EQ(queue->Overflows.size(), 1u);
    ASSERT_EQ(queue->Skills.size(), 1u);
    TICDSkillDetails* skill = Cfg->SkillList->FindSkill("SKL100001");
    ASSERT_NE(skill, nullptr);
    // Compares pointers: the queue's skill link must refer to the very object in the skill list,
    // and the skill must in turn list the link, so that both directions can be followed.
    EXPECT_EQ(queue->Skills[0]->Skill, skill);
    ASSERT_EQ(skill->QueueSkills.size(), 1u);
    TExtSourceHeader* source = Cfg->ExtSourceHeaderList->FindSourceHeader("EXT100001");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Properties.Count(), 33);
    EXPECT_EQ(Cfg->ExtSourcePropertyList->Count(), 33);
    // No trace line holds the password in clear.
    EXPECT_EQ(LogCount("SECRT"), 0);

    // A restart finds everything: no statement, no key.
    const Rows counters = LoggingRows("select * from Unique_Numbers");
    Load();
    Verify();
    EXPECT_EQ(LogCount("[DB-CREATE]"), 0);
    EXPECT_EQ(LogCount("StartTrans"), 0);
    EXPECT_EQ(LoggingRows("select * from Unique_Numbers"), counters);
    // These two lines prove that the second run did go through its steps. Without them the zero
    // counts above would also hold for a run that stopped early.
    EXPECT_EQ(LogCount("AP>CreateAdminUser.Finished"), 1);
    EXPECT_EQ(LogCount("VPREQ>VerifyPREQDevices.Finished"), 1);
}

TEST_P(TConfigVerification, PresentRecordsAreKeptDamagedOnesNotRecognisedMissingOnesAdded)
{
    // A community "Full Access" without full access does not count; a
    // super-user group elsewhere is still the administrator's group.
    Row("Community_Details", {{"Community_Unique", "CDU000005"}, {"Community_Name", "Full Access"},
                              {"Full_Access", "N"}, {"Resource_Group_Unique", ""}});
    // This group hangs on the community that does not count. The verification therefore still
    // creates a new group under the new community, while the administrator below is placed in this
    // older one.
    Row("Permission_Groups", {{"Permission_Unique", "PGU000007"}, {"Permission_Group_Name", "PG: Super User"},
                              {"Community_Unique", "CDU000005"}, {"Super_User", "Y"}});
    // The administrator without options.
    Row("Agent_Details", {{"Agent_Unique_Ref", "AGT000003"}, {"Login_Type", "SUP"}, {"Login_Name", "ADMIN"},
                          {"Password", "own"}, {"Full_Name", "Boss"}, {"Device_Options", "DCHED"}});
    // An agent "ADMIN" of another login type is not the administrator.
    Row("Agent_Details", {{"Agent_Unique_Ref", "AGT000001"}, {"Login_Type", "AGT"}, {"Login_Name", "ADMIN"}});
    // The PBX source with one property missing and a value an administrator set.
    Row("Ext_Source_Header", {{"Source_Unique_Ref", "EXT000001"}, {"Source_Description", "Mine"},
                              {"Source_Data_Access", "R"}, {"Source_Type", "DVN"}, {"Source_Active", "Y"}});
    // These 31 names and HOST_NAME make 32 of the 33 properties, which leaves PAGE_SIZE to be
    // added. "unique_property" is in lower case on purpose: it must be recognised regardless of
    // case, or a second one would be written and the count would reach 34.
    for (const char* name :
         {"AUTO_SYNCH_RECONNECT", "AUTO_SYNCH_STARTUP", "BASE_DN", "INTERNAL_SOURCE_NUMBER_FORMAT",
          "MONITOR_NOTIFICATIONS", "OBJECT_CLASS", "HOST_PORT", "PASSWORD", "PLATFORM", "PROTOCOL_VERSION",
          "REFERRAL_CHASING", "SCHEDULE_DURATION", "SCHEDULE_START", "SCHEDULE_TYPE", "SEARCH_MAX_RETRIES",
          "SEARCH_RETRY_DELAY", "SEARCH_SCOPE", "SEARCH_TIMEOUT", "SYNCH_TYPE_CREATE", "SYNCH_TYPE_DELETE",
          "SYNCH_TYPE_MODIFY", "unique_property", "USER_DN", "DEFAULT_IMPORT_PARTITION", "PASSTHROUGH_USER_DN",
          "PASSTHROUGH_PASSWORD", "PASSTHROUGH_HOST_PORT", "PASSTHROUGH_HOST_NAME", "LDAP_SYS_CONFIG",
          "PASSTHROUGH_SSL", "PASSTHROUGH_SEARCH_TIMEOUT"})
        Row("Ext_Source_Properties", {{"Source_Unique_Ref", "EXT000001"}, {"Property_Name", name}, {"Property_Data", "x"}});
    Row("Ext_Source_Properties",
        {{"Source_Unique_Ref", "EXT000001"}, {"Property_Name", "HOST_NAME"}, {"Property_Data", "pbx.example"}});
    // A service queue under another name with its overflow, a service skill,
    // no link between them.
    Row("Queue_Details", {{"Queue_Unique_Ref", "QUE000002"}, {"Queue_Name", "Front Desk"}, {"Queue_Type", "SRVQ"}});
    Row("Queue_Overflow_Details", {{"Queue_Unique_Ref", "QUE000002"}, {"Overflow_Type", "OFNSA"},
                                   {"Queue_Code_Idx", "QUE000002OFNSA"}, {"Overflow_Destination_Type", "RDEV"},
                                   {"Overflow_Destination", "2001"}, {"Overflow_Data", "4"}});
    // The skill is recognised by its description, as its name is "Mine"; the queue above is
    // recognised by its type.
    Row("Skill_Details", {{"Skill_Unique_Ref", "SKL000004"}, {"Skill_Name", "Mine"}, {"Skill_Description", "Service Skill"}});
    // A queue named "Service Queue" of another type does not count either.
    Row("Queue_Details", {{"Queue_Unique_Ref", "QUE000001"}, {"Queue_Name", "Service Queue"}, {"Queue_Type", "CALLQ"}});
    Load();
    Verify();

    EXPECT_EQ(ConfigRows("select Community_Unique,Full_Access from Community_Details order by Community_Unique"),
              (Rows{"CDU000005|N", "CDU100001|Y"}));
    // The logging database receives only what this run wrote, so the older PGU000007 does not show
    // up in it.
    EXPECT_EQ(LoggingRows("select Permission_Unique,Community_Unique from Permission_Groups"),
              Rows{"PGU100001|CDU100001"});
    // The administrator keeps its row; only its options are written, and its
    // group in memory is the first super-user group in key order.
    EXPECT_EQ(ConfigRows("select Agent_Unique_Ref,Password,Device_Options from Agent_Details order by Agent_Unique_Ref"),
              (Rows{"AGT000001||", "AGT000003|own|DCHED"}));
    EXPECT_EQ(BothRows("select Agent_Unique_Ref,Console_Ind from Agent_Options"), Rows{"AGT000003|Y"});
    EXPECT_EQ(LoggingRows("select count(*) from Agent_Details"), Rows{"0"});
    EXPECT_EQ(Cfg->AgentList->FindAgent("AGT000003")->Permission_Unique.str(), "PGU000007");
    EXPECT_EQ(Cfg->AgentList->FindAgent("AGT000003")->Options.Console_Ind.str(), "Y");
    EXPECT_FALSE(Db->Verifier.AdminHasDefaultPassword());
    // Only the missing property, with its default; the administrator's value stays.
    EXPECT_EQ(ConfigRows("select count(*) from Ext_Source_Properties"), Rows{"33"});
    EXPECT_EQ(ConfigRows("select Property_Data from Ext_Source_Properties where Property_Name in "
                         "('HOST_NAME','PAGE_SIZE') order by Property_Name"),
              (Rows{"pbx.example", "5000"}));
    EXPECT_EQ(LoggingRows("select Property_Name,Property_Data from Ext_Source_Properties"), Rows{"PAGE_SIZE|5000"});
    EXPECT_EQ(ConfigRows("select count(*) from Ext_Source_Header"), Rows{"1"});
    EXPECT_EQ(Cfg->ExtSourceHeaderList->FindSourceHeader("EXT000001")->Properties.Count(), 33);
    // Only the link.
    EXPECT_EQ(ConfigRows("select count(*) from Queue_Details"), Rows{"2"});
    // The existing overflow keeps its own destination and is not set back to the default RNONE.
    EXPECT_EQ(ConfigRows("select Overflow_Destination from Queue_Overflow_Details"), Rows{"2001"});
    EXPECT_EQ(BothRows("select Queue_Unique_Ref,Skill_Unique_Ref,Skill_Level from Queue_Skills"),
              Rows{"QUE000002|SKL000004|1"});
    EXPECT_EQ(LoggingRows("select count(*) from Queue_Details"), Rows{"0"});
    ASSERT_EQ(Cfg->QueueList->FindQueue("QUE000002")->Skills.size(), 1u);
    EXPECT_EQ(Cfg->QueueList->FindQueue("QUE000002")->Skills[0]->Skill, Cfg->SkillList->FindSkill("SKL000004"));
}

TEST_P(TConfigVerification, FailedLoggingWriteLeavesConfigurationDatabaseAndMemoryUnchanged)
{
    Load();
    // Makes the logging half of the administrator's write fail. The agent and its options belong
    // to one group of writes, so the agent row must disappear from both databases too, although
    // its own table is intact.
    ASSERT_EQ(TServerDatabases::Exec(Logging(), "drop table Agent_Options"), 0);
    Verify();
    EXPECT_EQ(ConfigRows("select count(*) from Agent_Details"), Rows{"0"});
    EXPECT_EQ(ConfigRows("select count(*) from Agent_Options"), Rows{"0"});
    EXPECT_EQ(LoggingRows("select count(*) from Agent_Details"), Rows{"0"});
    // Memory must follow the databases: an agent kept here without a row would be found by the
    // running server and be gone after the next start.
    EXPECT_EQ(Cfg->AgentList->Count(), 0);
    // The other groups are written on their own.
    EXPECT_EQ(BothRows("select count(*) from Queue_Details"), Rows{"1"});
    EXPECT_EQ(Cfg->QueueList->Count(), 1);
}

// The journal files the last run left are replayed after the start: the
// verification's logging copy goes into the journal behind them, so that an
// older change to the same row (here the delete of a queue that had the
// same key) cannot undo what the verification wrote.
TEST_P(TConfigVerification, TheLoggingCopyGoesBehindWhatTheLastRunLeftInTheJournal)
{
    Db->PrepareUpdatesFolder();
    {
        // Binary mode keeps the "\r\n" sequences exactly as written on every platform. The
        // surrounding block closes the file before the journal is prepared from the folder.
        std::ofstream last(std::filesystem::path(Db->UpdatesFolder) / "U0000000.db", std::ios::binary);
        // QUE100001 is the first queue key the seeded counters give out, so this old delete aims
        // at the very row the verification is about to write.
        last << "#S\r\ndelete from Queue_Details where Queue_Unique_Ref = 'QUE100001'#E\r\n#C\r\n";
    }
    ASSERT_EQ(Db->PrepareUpdateJournal([] { return true; }), 0);
    // The precondition of the test: with nothing waiting in the journal, the order of the two
    // changes would not be tested.
    ASSERT_TRUE(Db->JournalHoldsUnreplayed());
    Load();
    Verify();
    // Only the configuration database is checked at this point, as the logging copy is still
    // waiting in the journal. BothRows is used after the replay.
    EXPECT_EQ(ConfigRows("select Queue_Unique_Ref from Queue_Details"), Rows{"QUE100001"});
    TUpdateThread thread(*Db, false, false);
    // The limit keeps a journal that never empties from hanging the test; the assertion after the
    // loop reports that case.
    for (int pass = 0; pass < 5 && Db->JournalHoldsUnreplayed(); ++pass) thread.Pass();
    ASSERT_FALSE(Db->JournalHoldsUnreplayed());
    EXPECT_EQ(BothRows("select Queue_Unique_Ref from Queue_Details"), Rows{"QUE100001"});
    EXPECT_EQ(BothRows("select count(*) from Agent_Details"), Rows{"1"});
}

TEST_P(TConfigVerification, NoKeyMeansNothingWrittenNotEvenWhatWasPrepared)
{
    // The service queue exists, so no queue key is needed. Its overflow is identified by the queue
    // key plus the type and needs no drawn key either; the first key asked for is the skill's, and
    // that one fails.
    Row("Queue_Details", {{"Queue_Unique_Ref", "QUE000002"}, {"Queue_Name", "Front Desk"}, {"Queue_Type", "SRVQ"}});
    ASSERT_EQ(TServerDatabases::Exec(Logging(), "delete from Unique_Numbers"), 0);
    Load();
    Verify();
    EXPECT_EQ(LogCount("AP>CreateDefaultServiceQueueandSkills.FetchQueueUnique.Failure(stSkill)"), 1);
    EXPECT_EQ(LogCount("AP>CreateDefCom_PG.Failure(stCommunityDetail)"), 1);
    for (const char* table : {"Queue_Overflow_Details", "Skill_Details", "Community_Details", "Agent_Details",
                              "Ext_Source_Header", "Ext_Source_Properties"})
        EXPECT_EQ(ConfigRows(std::string("select count(*) from ") + table), Rows{"0"}) << table;
    // The overflow could be prepared without a key, yet it must not stay in memory when the rest
    // of its group fails.
    EXPECT_TRUE(Cfg->QueueList->FindQueue("QUE000002")->Overflows.empty());
}

TEST_P(TConfigVerification, NightServiceBuildsTheDaysOfEachConsoleQueueAndKeepsDatedClosures)
{
    Row("Queue_Details", {{"Queue_Unique_Ref", "QUE000010"}, {"Queue_Name", "Reception"}, {"Queue_Type", "CNSLQ"}});
    // The owner decides the scope: WEBCONFIG holds the hours shared by the queues, while a queue's
    // own key holds its night number.
    auto property = [&](const char* owner, const char* name, const char* data) {
        Row("Environment_Properties", {{"Property_Name", name}, {"Property_Unique", owner}, {"Property_Data", data},
                                       {"Property_Value", "0"}, {"Property_Type", ""}});
    };
    property("WEBCONFIG", "NS_From_Time", "08:00:00");
    property("WEBCONFIG", "NS_To_Time", "18:00:00");
    // Turns day 0, Sunday, into a day without service, so it gets one break over the whole day
    // instead of a morning and an evening one.
    property("WEBCONFIG", "NS_WD_D0", "N");
    property("QUE000010", "NS_Number", "2000");
    // A dated closure an administrator entered (Day_Type 0, like Sunday).
    Row("Out_Of_Hours", {{"BH_Unique_Ref", "OOH000001"}, {"Queue_Unique_Ref", "QUE000010"}, {"Type", "DATE"},
                         {"Day_Type", "0"}, {"Day_Desc", ""}, {"Date_Time", "2026-12-25 00:00:00"}});
    Row("Out_Of_Hours_Details", {{"BHI_Unique_Ref", "OHI000001"}, {"BH_Unique_Ref", "OOH000001"},
                                 {"Reason_Unique_Ref", "RSN000002"}, {"Break_Date", "2026-12-25 00:00:00"},
                                 {"From_Time", "00:00:00"}, {"To_Time", "23:59:59"}, {"Destination_Type", "RDEV"},
                                 {"Destination", "2999"}});
    Load();
    Verify();
    EXPECT_EQ(BothRows("select Day_Type,Day_Desc from Out_Of_Hours where Type = 'DAY' order by Day_Type"),
              (Rows{"0|Sunday", "1|Monday", "2|Tuesday", "3|Wednesday", "4|Thursday", "5|Friday", "6|Saturday"}));
    // The breaks lie one second outside the service hours. Service from 08:00:00 to 18:00:00 gives
    // a morning break that ends at 07:59:59 and an evening break that starts at 18:00:01.
    EXPECT_EQ(BothRows("select h.Day_Type,d.From_Time,d.To_Time,d.Destination_Type,d.Destination,d.Reason_Unique_Ref "
                       "from Out_Of_Hours h, Out_Of_Hours_Details d where d.BH_Unique_Ref = h.BH_Unique_Ref and "
                       "h.Type = 'DAY' and h.Day_Type in (0,1) order by h.Day_Type,d.From_Time"),
              (Rows{"0|00:00:00|23:59:59|RDEV|2000|RSN000208", "1|00:00:00|07:59:59|RDEV|2000|RSN000208",
                    "1|18:00:01|23:59:59|RDEV|2000|RSN000208"}));
    // One break for Sunday, two for each of the other six days and the one of the dated closure: 1
    // + 12 + 1 = 14.
    EXPECT_EQ(ConfigRows("select count(*) from Out_Of_Hours_Details"), Rows{"14"});
    // Seven day headers and the dated closure. Were the closure taken for Sunday because of its
    // Day_Type 0, there would be only seven.
    EXPECT_EQ(Cfg->QueueList->FindQueue("QUE000010")->BreakHours.Count(), 8);
    EXPECT_EQ(Cfg->BreakHoursItemList->Count(), 14);

    // Verified: a restart writes nothing.
    Load();
    Verify();
    EXPECT_EQ(LogCount("VNS>VNSC.ConfigDB"), 0);
    EXPECT_EQ(LogCount("[DB-CREATE]"), 0);

    // Night service switched off: its records go, the dated closure stays.
    ASSERT_EQ(TServerDatabases::Exec(Config(), "update Environment_Properties set Property_Data = '' where "
                                               "Property_Name = 'NS_Number'"),
              0);
    // The number was changed in the database only, so the configuration has to be read again
    // before the verification can see it.
    Load();
    Verify();
    EXPECT_EQ(ConfigRows("select BH_Unique_Ref,Type from Out_Of_Hours"), Rows{"OOH000001|DATE"});
    // Zero here but one in the configuration database: the dated closure was inserted by the test
    // there and never copied.
    EXPECT_EQ(LoggingRows("select count(*) from Out_Of_Hours"), Rows{"0"});
    EXPECT_EQ(LoggingRows("select count(*) from Out_Of_Hours_Details"), Rows{"0"});
    EXPECT_EQ(ConfigRows("select BHI_Unique_Ref from Out_Of_Hours_Details"), Rows{"OHI000001"});
    EXPECT_EQ(Cfg->QueueList->FindQueue("QUE000010")->BreakHours.Count(), 1);
    EXPECT_EQ(Cfg->BreakHoursList->Count(), 1);
    EXPECT_EQ(Cfg->BreakHoursItemList->Count(), 1);
}

TEST_P(TConfigVerification, NightServiceCorrectsAnExistingDay)
{
    Row("Queue_Details", {{"Queue_Unique_Ref", "QUE000010"}, {"Queue_Name", "Reception"}, {"Queue_Type", "CNSLQ"}});
    // Service from 00:00:01 leaves no room for a morning break, so each day wants only the evening
    // one, from 18:00:01 to 23:59:59.
    for (auto [name, data] : {std::pair{"NS_From_Time", "00:00:01"}, std::pair{"NS_To_Time", "18:00:00"}})
        Row("Environment_Properties", {{"Property_Name", name}, {"Property_Unique", "WEBCONFIG"},
                                       {"Property_Data", data}, {"Property_Value", "0"}, {"Property_Type", ""}});
    Row("Environment_Properties", {{"Property_Name", "NS_Number"}, {"Property_Unique", "QUE000010"},
                                   {"Property_Data", "2000"}, {"Property_Value", "0"}, {"Property_Type", ""}});
    // Monday's header with three breaks: one wanted break remains (the
    // evening), so the first is corrected and the other two deleted.
    Row("Out_Of_Hours", {{"BH_Unique_Ref", "OOH000001"}, {"Queue_Unique_Ref", "QUE000010"}, {"Type", "DAY"},
                         {"Day_Type", "1"}, {"Day_Desc", "Monday"}, {"Date_Time", "2026-01-05 00:00:00"}});
    for (const char* key : {"OHI000001", "OHI000002", "OHI000003"})
        Row("Out_Of_Hours_Details", {{"BHI_Unique_Ref", key}, {"BH_Unique_Ref", "OOH000001"},
                                     {"Reason_Unique_Ref", "RSN000002"}, {"Break_Date", "2026-01-05 00:00:00"},
                                     {"From_Time", "01:00:00"}, {"To_Time", "02:00:00"}, {"Destination_Type", "RDEV"},
                                     {"Destination", "1000"}});
    Load();
    Verify();
    // The first break keeps its key and its reason RSN000002; only the times and the destination
    // are brought in line with the settings.
    EXPECT_EQ(ConfigRows("select d.BHI_Unique_Ref,d.Reason_Unique_Ref,d.From_Time,d.To_Time,d.Destination from "
                       "Out_Of_Hours_Details d where d.BH_Unique_Ref = 'OOH000001'"),
              Rows{"OHI000001|RSN000002|18:00:01|23:59:59|2000"});
    EXPECT_EQ(LogCount("VNS>VQNS.CBI.Invalid NS From Time"), 6);  // the six days without a header
    // Monday keeps its header and the other six days get one each. No day is switched off in the
    // properties, so Saturday and Sunday count as working days too.
    EXPECT_EQ(ConfigRows("select count(*) from Out_Of_Hours"), Rows{"7"});
    Load();
    Verify();
    EXPECT_EQ(LogCount("VNS>VNSC.ConfigDB"), 0);
}

TEST_P(TConfigVerification, NightServiceHoursThatLeaveNoNightTimeWithdrawTheDaysHeader)
{
    // Service from 00:00:01 to 23:59:59: no morning and no evening break, so
    // each working day's header insert (its key drawn) is withdrawn again.
    Row("Queue_Details", {{"Queue_Unique_Ref", "QUE000010"}, {"Queue_Name", "Reception"}, {"Queue_Type", "CNSLQ"}});
    for (auto [owner, name, data] : {std::tuple{"WEBCONFIG", "NS_From_Time", "00:00:01"},
                                     std::tuple{"WEBCONFIG", "NS_To_Time", "23:59:59"},
                                     std::tuple{"QUE000010", "NS_Number", "2000"}})
        Row("Environment_Properties", {{"Property_Name", name}, {"Property_Unique", owner}, {"Property_Data", data},
                                       {"Property_Value", "0"}, {"Property_Type", ""}});
    Load();
    Verify();
    // One line for each day of the week. The pattern ends within the header key, so it matches
    // only if a key had already been drawn when the header was withdrawn.
    EXPECT_EQ(LogCount("\"VNS>VQNS.CBH(No Start Slot and No End Slot)\",\"QUR:QUE000010\",\"BH_Unique_Ref:OOH"), 7);
    EXPECT_EQ(LogCount("\"VNS>VQNS.CBI.Invalid NS From Time\",\"QUR:QUE000010\",\"BH_Unique_Ref:OOH"), 7);
    // With every header withdrawn there is nothing left to send, so no database write may be
    // traced at all.
    EXPECT_EQ(LogCount("VNS>VNSC.ConfigDB"), 0);
    EXPECT_EQ(BothRows("select count(*) from Out_Of_Hours"), Rows{"0"});
    EXPECT_EQ(Cfg->QueueList->FindQueue("QUE000010")->BreakHours.Count(), 0);
}

TEST_P(TConfigVerification, OverflowFollowsTheQueuesOverflowNumber)
{
    // One overflow row as stored before the run, the queue's overflow number, and the row expected
    // afterwards as type, destination and data joined by "|".
    struct Case {
        const char* Queue;
        const char* Number;  // nullptr: no property
        const char* Type;
        const char* DestType;
        const char* Dest;
        const char* Data;
        const char* Expected;
    };
    // For OFNQA and OFMQL the row points at the queue's number if there is one and Overflow_Data
    // is above zero; otherwise it becomes "RNONE|None|0". With number 2000, "RDEV|1000|5" turns
    // into "RDEV|2000|5" and keeps its 5, while "RDEV|3000|0" is switched off. An empty number
    // counts as none.
    const Case cases[] = {
        {"QUE000001", nullptr, "OFNQA", "RDEV", "1000", "5", "RNONE|None|0"},
        {"QUE000001", nullptr, "OFNSA", "RDEV", "1000", "5", "RDEV|1000|5"},  // never changed here
        {"QUE000002", "2000", "OFNQA", "RDEV", "1000", "5", "RDEV|2000|5"},
        {"QUE000002", "2000", "OFMQL", "RDEV", "3000", "0", "RNONE|None|0"},
        {"QUE000003", "2000", "OFNQA", "RNONE", "None", "0", "RNONE|None|0"},
        {"QUE000003", "2000", "OFMQL", "RDEV", "2000", "7", "RDEV|2000|7"},
        {"QUE000004", "", "OFNQA", "RDEV", "1000", "5", "RNONE|None|0"},
    };
    for (const char* q : {"QUE000001", "QUE000002", "QUE000003", "QUE000004"})
        Row("Queue_Details", {{"Queue_Unique_Ref", q}, {"Queue_Name", q}, {"Queue_Type", "CNSLQ"}});
    for (const Case& c : cases) {
        const std::string idx = std::string(c.Queue) + c.Type;
        Row("Queue_Overflow_Details", {{"Queue_Unique_Ref", c.Queue}, {"Overflow_Type", c.Type}, {"Queue_Code_Idx", idx},
                                       {"Overflow_Destination_Type", c.DestType}, {"Overflow_Destination", c.Dest},
                                       {"Overflow_Data", c.Data}});
        // The number belongs to the queue, not to the overflow row. Each queue has exactly one
        // OFNQA case, so tying the insert to that type writes the property once per queue.
        if (c.Number != nullptr && std::string(c.Type) == "OFNQA")
            Row("Environment_Properties", {{"Property_Name", "Overflow_Number"}, {"Property_Unique", c.Queue},
                                           {"Property_Data", c.Number}, {"Property_Value", "0"}, {"Property_Type", ""}});
    }
    Load();
    Verify();
    for (const Case& c : cases) {
        const std::string idx = std::string(c.Queue) + c.Type;
        EXPECT_EQ(ConfigRows("select Overflow_Destination_Type,Overflow_Destination,Overflow_Data from "
                             "Queue_Overflow_Details where Queue_Code_Idx = '" + idx + "'"),
                  Rows{c.Expected})
            << idx;
        // The same expectation is applied to memory, so a correction made only in the database
        // would be noticed.
        for (const auto& o : Cfg->QueueList->FindQueue(c.Queue)->Overflows) {
            if (o->Overflow_Type != c.Type) continue;
            EXPECT_EQ(o->Overflow_Destination_Type.str() + "|" + o->Overflow_Destination.str() + "|" +
                          std::to_string(o->Overflow_Data),
                      c.Expected)
                << idx;
        }
    }
    // Four of the seven rows change: the first, third, fourth and last cases. The other three are
    // already right or of the type left alone, and must not be written.
    EXPECT_EQ(LogCount("VQO>VQOC.Success"), 4);
    Load();
    Verify();
    EXPECT_EQ(LogCount("VQO>VQOC.ConfigDB"), 0);
}

TEST_P(TConfigVerification, UnusedQueueDevicesLeaveMemoryWithTheirAllocations)
{
    Row("Resource_Groups", {{"Resource_Group_Unique", "RES000001"}, {"Resource_Group_Description", "Reception"}});
    // The location 7001 is what makes the first device a used one; no queue refers to 7002 or
    // 7003.
    Row("Queue_Details", {{"Queue_Unique_Ref", "QUE000001"}, {"Queue_Name", "Q"}, {"Queue_Type", "CALLQ"},
                          {"Queue_Location", "7001"}});
    auto device = [&](const char* key, const char* name, const char* type) {
        Row("Main_Device_Group_List", {{"Device_Unique_Ref", key}, {"Device_Name", name}, {"Device_Type", type},
                                       {"Resource_Group_Unique", "RES000001"}});
    };
    device("DEV000001", "7001", "PREQ");
    device("DEV000002", "7002", "PREQ");
    device("DEV000003", "7003", "PREQ");
    // An extension, used by no queue either. It must survive, because only devices of type PREQ
    // are dropped.
    device("DEV000004", "7004", "EXTN");
    Row("Resource_Group_Allocations", {{"Device_Unique_Ref", "DEV000002"}, {"Resource_Group_Unique", "RES000001"}});
    Row("Resource_Group_Allocations", {{"Device_Unique_Ref", "DEV000004"}, {"Resource_Group_Unique", "RES000001"}});
    Load();
    // The pointer is kept across Verify, which changes the loaded configuration in place; another
    // Load would destroy the group.
    TResourceGroup* group = Cfg->ResourceGroupList->FindObject("RES000001");
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->Allocations.Count(), 2);
    Verify();
    ASSERT_EQ(Cfg->DeviceList->Count(), 2);
    EXPECT_EQ(Cfg->DeviceList->Items(0)->Device_Unique_Ref.str(), "DEV000001");
    EXPECT_EQ(Cfg->DeviceList->Items(1)->Device_Unique_Ref.str(), "DEV000004");
    EXPECT_EQ(LogCount("VPREQ>VPREQ.Deleted"), 2);
    // No allocation or member is left pointing at a dropped device.
    ASSERT_EQ(group->Allocations.Count(), 1);
    EXPECT_EQ(group->Allocations.GetObjectAt(0)->Device, Cfg->DeviceList->FindDevice("DEV000004"));
    EXPECT_EQ(group->Members.FindObject("DEV000002"), nullptr);
    EXPECT_EQ(group->Members.FindObject("DEV000003"), nullptr);
    // The rows stay.
    EXPECT_EQ(ConfigRows("select count(*) from Main_Device_Group_List"), Rows{"4"});
}

}  // namespace server::testing
